// libFuzzer target: loading an ADT file, the first-line and structure checks,
// the field table and the record walk's buffer filling, with no database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quenlor/import/adt_text.h"
#include "quenlor/import/record_walk.h"

using namespace quenlor::import;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const LoadedText text = LoadedText::fromBytes(bytes);

    // The text holds no zero byte, and every CR is followed by LF and every LF preceded by CR.
    const std::string& t = text.text();
    check(t.size() <= 2 * size);
    for (size_t i = 0; i < t.size(); ++i) {
        check(t[i] != '\0');
        if (t[i] == '\r') check(i + 1 < t.size() && t[i + 1] == '\n');
        if (t[i] == '\n') check(i > 0 && t[i - 1] == '\r');
    }
    // Lines joined with CR LF give the text back.
    std::string joined;
    for (size_t i = 0; i < text.lineCount(); ++i) {
        joined += text.line(i);
        if (i + 1 < text.lineCount() || (!t.empty() && t.back() == '\n')) joined += "\r\n";
    }
    check(joined == t);

    const FieldTable table(text);
    check(table.rowCount() == text.lineCount());
    for (size_t i = 0; i < table.rowCount(); ++i) {
        check(table.fieldId(i).size() <= 4);
        check(table.content(i).size() <= kMaxLineChars - 7);
    }
    if (!firstLineIsAdt(text)) return 0;
    const auto s = findStructure(table);
    if (!s) return 0;
    check(s->vendorRow < s->startRow && s->startRow <= s->endRow && s->endRow < table.rowCount());
    check(table.fieldId(s->startRow) == "8000" && table.content(s->endRow) == "adt9");

    // The walk from the start line to the end line, as the import runs it.
    RecordBuffers b;
    size_t row = s->startRow;
    for (; row < table.rowCount(); ++row) {
        const LineEffect e = applyLine(table.fieldId(row), table.content(row), b);
        if (e == LineEffect::EndOfWalk) break;
        check(b.surname.view().size() <= 40 && b.street.view().size() <= 80 && b.sex.view().size() <= 1);
        if (e == LineEffect::Quarter && sexIsCapitalLetter(b.sex.view())) {
            b.birthDate.assign(turnBirthDate(b.birthDate.view()));
            check(b.birthDate.view().size() <= 8);
            b.sex.assign(mapSex(b.sex.view()));
        }
        if (e != LineEffect::RecordStart) {
            const int p = progressValue(row, text.lineCount());
            check(p >= 0 && p < 100);
        }
    }
    check(row == s->endRow);
    return 0;
}
