#pragma once
// The loaded ADT file and its field table. Rows are views into one buffer,
// so a file of a million lines costs a few bytes per line beyond its text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::import {

// A line is read with at most this many characters.
inline constexpr size_t kMaxLineChars = 4096;

// The file's bytes up to a zero byte, every line end (CR LF, lone CR, lone LF)
// written CR LF; a last empty piece is no line.
class LoadedText {
public:
    LoadedText() = default;
    // Throws quenlor::Error "Text überschreitet Memo-Kapazität" when the text cannot be held.
    static LoadedText fromBytes(std::string bytes);

    const std::string& text() const { return text_; }
    size_t lineCount() const { return starts_.empty() ? 0 : starts_.size() - 1; }
    // Line i as the file holds it, without its line end and without the cap.
    std::string_view line(size_t i) const {
        return std::string_view(text_).substr(starts_[i], starts_[i + 1] - 2 - starts_[i]);
    }
    void clear();

private:
    std::string text_;
    // Start of every line plus one entry past the last: line i ends 2 bytes
    // before starts_[i + 1] (a last line without line end gets a virtual one).
    std::vector<uint32_t> starts_;
};

// Field identifier: characters 4 to 7 of the line (fewer for a short line).
// Content: character 8 to the end. Both of the line cut to kMaxLineChars.
std::string_view fieldIdOf(std::string_view line);
std::string_view contentOf(std::string_view line);

// Two columns per line of a loaded text: field identifier and content.
class FieldTable {
public:
    FieldTable() = default;
    explicit FieldTable(const LoadedText& text) : text_(&text), rows_(text.lineCount()) {}
    size_t rowCount() const { return rows_; }
    std::string_view fieldId(size_t row) const { return fieldIdOf(text_->line(row)); }
    std::string_view content(size_t row) const { return contentOf(text_->line(row)); }

private:
    const LoadedText* text_ = nullptr;
    size_t rows_ = 0;
};

// Characters 4 to 7 of the first line are "8000" (an empty text fails).
bool firstLineIsAdt(const LoadedText& text);

// Where the walk runs: the first "0102" row, the first "8000" row after it and
// the first row from there whose content is "adt9".
struct AdtStructure {
    size_t vendorRow = 0;
    size_t startRow = 0;
    size_t endRow = 0;
};
// nullopt when one of the three is missing: the file is cut short or no ADT file.
std::optional<AdtStructure> findStructure(const FieldTable& table);

}  // namespace quenlor::import
