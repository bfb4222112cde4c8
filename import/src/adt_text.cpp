/*
 * Turns a file's bytes into one CR LF text with a table of line starts, and cuts identifier and
 * content out of a line by position. fromBytes measures first, so the text is allocated once at
 * its final size, or not at all if it can keep the file's buffer. Lines, identifiers and contents
 * are views into that text and end with it. findStructure uses them to mark the rows between which
 * the import walks.
 */
#include "quenlor/import/adt_text.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "quenlor/shell/error.h"

namespace quenlor::import {
namespace {

[[noreturn]] void tooLarge() { throw Error("EOutOfResources", "Text überschreitet Memo-Kapazität"); }

// Offsets are 32 bits wide; the sentinel of a last line without line end sits 2 past the end.
constexpr size_t kMaxTextBytes = std::numeric_limits<uint32_t>::max() - 2;

}  // namespace

LoadedText LoadedText::fromBytes(std::string bytes) {
    try {
        const char* in = bytes.data();
        const void* zero = std::memchr(in, '\0', bytes.size());
        const size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - in) : bytes.size();

        // First pass: size with CR LF line ends, and whether any line end must grow.
        size_t outSize = 0;
        size_t lineEnds = 0;
        bool grows = false;
        for (size_t i = 0; i < end; ++i) {
            const char c = in[i];
            // CR LF counts as one line end, a lone CR or LF grows by a byte: "a\rb\n" has 4 bytes,
            // outSize 6 and 2 line ends.
            if (c == '\r') {
                if (i + 1 < end && in[i + 1] == '\n') ++i;
                else grows = true;
                outSize += 2;
                ++lineEnds;
            } else if (c == '\n') {
                grows = true;
                outSize += 2;
                ++lineEnds;
            } else {
                ++outSize;
            }
        }
        // Checked before anything is allocated or narrowed: line starts are stored in 32 bits.
        if (outSize > kMaxTextBytes) tooLarge();

        LoadedText t;
        if (!grows) {
            // Already CR LF throughout: keep the file's own buffer.
            bytes.resize(end);
            t.text_ = std::move(bytes);
        } else {
            t.text_.resize(outSize);
            char* out = t.text_.data();
            for (size_t i = 0; i < end; ++i) {
                const char c = in[i];
                if (c == '\r' || c == '\n') {
                    // Must pair CR and LF exactly as the counting loop does, or the writes would
                    // not fit outSize.
                    if (c == '\r' && i + 1 < end && in[i + 1] == '\n') ++i;
                    *out++ = '\r';
                    *out++ = '\n';
                } else {
                    *out++ = c;
                }
            }
            // Releases the input before the line table is allocated, which lowers the peak.
            std::string().swap(bytes);
        }

        // Second pass: every LF of the text now ends a line, right after its CR.
        const std::string& s = t.text_;
        const bool lastPieceEmpty = s.empty() || s.back() == '\n';
        t.starts_.reserve(lineEnds + 2);
        t.starts_.push_back(0);
        const char* base = s.data();
        const char* p = base;
        const char* stop = base + s.size();
        while (p < stop) {
            const void* lf = std::memchr(p, '\n', static_cast<size_t>(stop - p));
            if (!lf) break;
            p = static_cast<const char*>(lf) + 1;
            t.starts_.push_back(static_cast<uint32_t>(p - base));
        }
        if (!lastPieceEmpty) t.starts_.push_back(static_cast<uint32_t>(s.size() + 2));
        return t;
    } catch (const std::bad_alloc&) {
        tooLarge();
    } catch (const std::length_error&) {
        tooLarge();
    }
}

// Swapping with empty objects gives the memory back, where clear() may keep the capacity.
void LoadedText::clear() {
    std::string().swap(text_);
    std::vector<uint32_t>().swap(starts_);
}

// "0153113Ulm" gives "3113". A line of 5 characters gives an identifier of 2, which matches no
// field.
std::string_view fieldIdOf(std::string_view line) {
    if (line.size() > kMaxLineChars) line = line.substr(0, kMaxLineChars);
    if (line.size() <= 3) return {};
    return line.substr(3, 4);
}

std::string_view contentOf(std::string_view line) {
    if (line.size() > kMaxLineChars) line = line.substr(0, kMaxLineChars);
    if (line.size() <= 7) return {};
    return line.substr(7);
}

bool firstLineIsAdt(const LoadedText& text) {
    return text.lineCount() > 0 && fieldIdOf(text.line(0)) == "8000";
}

// The row index only moves forward, so the three rows are in file order. The end search begins at
// the start row itself; if that row holds "adt9", start and end coincide and the walk has no rows.
std::optional<AdtStructure> findStructure(const FieldTable& table) {
    const size_t rows = table.rowCount();
    AdtStructure s;
    size_t r = 0;
    while (r < rows && table.fieldId(r) != "0102") ++r;
    if (r == rows) return std::nullopt;
    s.vendorRow = r;
    ++r;
    while (r < rows && table.fieldId(r) != "8000") ++r;
    if (r == rows) return std::nullopt;
    s.startRow = r;
    while (r < rows && table.content(r) != "adt9") ++r;
    if (r == rows) return std::nullopt;
    s.endRow = r;
    return s;
}

}  // namespace quenlor::import
