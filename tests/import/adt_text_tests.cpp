// Loading an ADT file as lines and splitting it into the field table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenlor/import/adt_text.h"

using quenlor::import::AdtStructure;
using quenlor::import::FieldTable;
using quenlor::import::findStructure;
using quenlor::import::firstLineIsAdt;
using quenlor::import::LoadedText;

namespace {

// Checks how the bytes of an ADT file become lines, then rows of field id and content, and how
// those rows are searched for the file's structure. LoadedText unifies the line ends and stops at
// a zero byte. FieldTable reads the id from characters 4 to 7 of a line and the content from what
// follows, and findStructure answers with row numbers counted from 0. The three digits at the
// start of a line are not used for splitting, which is why many inputs carry wrong ones.
std::vector<std::pair<std::string, std::string>> rows(const LoadedText& t) {
    FieldTable table(t);
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < table.rowCount(); ++i)
        out.emplace_back(std::string(table.fieldId(i)), std::string(table.content(i)));
    return out;
}

// The blank after the name and the empty content of the last row are deliberate: neither may be
// trimmed or dropped.
const std::vector<std::pair<std::string, std::string>> kThreeRows = {
    {"8000", "con0"}, {"3101", "M\xfcller "}, {"6001", ""}};

}  // namespace

TEST(LoadedTextTest, LineEndsAllGiveTheSameFieldTableAndCrLfText) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"crlf", "0138000con0\r\n0153101M\xfcller \r\n0106001\r\n"},
        {"cr only", "0138000con0\r0153101M\xfcller \r0106001\r"},
        {"lf only", "0138000con0\n0153101M\xfcller \n0106001\n"},
        {"mixed", "0138000con0\r0153101M\xfcller \n0106001\r\n"},
        {"no final line end", "0138000con0\r\n0153101M\xfcller \r\n0106001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedText t = LoadedText::fromBytes(c.bytes);
        EXPECT_EQ(rows(t), kThreeRows);
        // A missing final line end is not added: the text gets a closing CR LF only if the input
        // ended in a line end of some kind.
        const bool endsWithLineEnd = c.bytes.back() == '\r' || c.bytes.back() == '\n';
        EXPECT_EQ(t.text(), std::string("0138000con0\r\n0153101M\xfcller \r\n0106001") + (endsWithLineEnd ? "\r\n" : ""));
    }
}

TEST(LoadedTextTest, LineCountingAtTheEnd) {
    // A line end closes a line and does not open another, so "a\r\n" is one line and "a" is one
    // too. CR LF counts as one end, but LF CR as two: "a\n\r" gives "a" and an empty line.
    struct Case {
        std::string bytes;
        size_t lines;
        std::string text;
    } cases[] = {
        {"", 0, ""},
        {"a", 1, "a"},
        {"a\r\n", 1, "a\r\n"},
        {"a\r\n\r\n", 2, "a\r\n\r\n"},
        {"a\n\r", 2, "a\r\n\r\n"},
        {"a\n\rb", 3, "a\r\n\r\nb"},  // LF CR: two line ends with an empty line between
        {"\r\n", 1, "\r\n"},
        {"\n\n\n", 3, "\r\n\r\n\r\n"},
        {"a\r\rb", 3, "a\r\n\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        LoadedText t = LoadedText::fromBytes(c.bytes);
        EXPECT_EQ(t.lineCount(), c.lines);
        EXPECT_EQ(t.text(), c.text);
    }
    LoadedText t = LoadedText::fromBytes("x\n\ry");
    EXPECT_EQ(t.line(0), "x");
    EXPECT_EQ(t.line(1), "");
    EXPECT_EQ(t.line(2), "y");
}

TEST(LoadedTextTest, ZeroByteEndsTheText) {
    // The length 42 is given because a plain literal would end at its first zero byte, before the
    // text under test is complete. The cut falls inside the second line, so that line stays,
    // without a line end.
    LoadedText t = LoadedText::fromBytes(std::string("0138000con0\r\n0143101Ka\0sse\r\n0143102Georg\r\n", 42));
    ASSERT_EQ(t.lineCount(), 2u);
    EXPECT_EQ(t.line(1), "0143101Ka");
    EXPECT_EQ(t.text(), "0138000con0\r\n0143101Ka");
    // A zero byte right after a lone CR: the CR still ends its line.
    LoadedText u = LoadedText::fromBytes(std::string("ab\r\0\ncd", 7));
    EXPECT_EQ(u.text(), "ab\r\n");
    EXPECT_EQ(u.lineCount(), 1u);
    EXPECT_EQ(LoadedText::fromBytes(std::string("\0abc", 4)).lineCount(), 0u);
}

TEST(FieldTableTest, ShortLinesAndTheCap) {
    // The id is whatever exists of characters 4 to 7, so "01380" yields "80". Content is capped at
    // 4089 characters: of 5000, the first 7 go to length and id, and 4089 of the remaining 4993
    // are kept.
    struct Case {
        std::string line;
        std::string id;
        std::string content;
    } cases[] = {
        {"0138000", "8000", ""},     // exactly 7 characters
        {"01380", "80", ""},         // 5 characters
        {"013", "", ""},             // 3 characters
        {"", "", ""},
        {"0103110M  ", "3110", "M  "},  // spaces stay
        {std::string(5000, 'x'), "xxxx", std::string(4089, 'x')},
        {"0133101" + std::string(4089, 'a') + "TAIL", "3101", std::string(4089, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 20));
        LoadedText t = LoadedText::fromBytes("0138000con0\r\n" + c.line + "\r\n");
        FieldTable table(t);
        // Two rows are expected even when the tested line is empty, because an empty line still
        // takes a row.
        ASSERT_EQ(table.rowCount(), 2u);
        EXPECT_EQ(table.fieldId(1), c.id);
        EXPECT_EQ(table.content(1), c.content);
    }
}

TEST(FieldTableTest, LongLineStaysWholeInTheText) {
    const std::string longLine = "0003101" + std::string(100000, 'z');
    LoadedText t = LoadedText::fromBytes("0138000con0\r\n" + longLine + "\r\n0138000adt9\r\n");
    EXPECT_EQ(t.line(1), longLine);
    // The cap belongs to the field table alone; the loaded text above keeps all 100,007
    // characters. The next row is unaffected, so the cut part does not spill over into it.
    EXPECT_EQ(FieldTable(t).content(1).size(), 4089u);
    EXPECT_EQ(FieldTable(t).content(2), "adt9");
}

TEST(FirstLineTest, AcceptsOnlyField8000AtCharacters4To7) {
    // The first three characters do not matter, but the position does: a byte-order mark shifts
    // the id by three, and a leading empty line is itself the first line. The split literals keep
    // a hex escape from swallowing the characters after it.
    struct Case {
        std::string bytes;
        bool adt;
    } cases[] = {
        {"0138000con0\r\n", true},
        {"xyz8000whatever it holds", true},
        {"0138000", true},
        {"\xef\xbb\xbf" "0138000con0\r\n", false},  // byte-order mark
        {"013800", false},
        {"", false},
        {"\r\n0138000con0\r\n", false},
        {"0138001con0\r\n", false},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(firstLineIsAdt(LoadedText::fromBytes(c.bytes)), c.adt);
    }
}

TEST(StructureTest, NeedsVendorThenRecordThenEnd) {
    auto structure = [](const std::string& bytes) { return findStructure(FieldTable(LoadedText::fromBytes(bytes))); };
    // These are rows 0 to 2, with the vendor field 0102 in row 2, so whatever a case appends
    // begins at row 3.
    const std::string head = "0138000con0\r\n0138000adt0\r\n0170102Vendor\r\n";
    auto s = structure(head + "0103101\r\n0138000adt9\r\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->vendorRow, 2u);
    // The start is the first 8000 after the vendor. Here that is the adt9 row itself, so start and
    // end coincide and the range between them is empty.
    EXPECT_EQ(s->startRow, 4u);
    EXPECT_EQ(s->endRow, 4u);

    s = structure(head + "01380000101\r\n0143101Kasse\r\n0138000adt9\r\n0170102Second\r\n");
    ASSERT_TRUE(s);
    // Row 3 opens the record and row 5 is the end; the second vendor line in row 6 comes too late
    // to change the result.
    EXPECT_EQ(s->startRow, 3u);
    EXPECT_EQ(s->endRow, 5u);

    // The end may be any field whose content is exactly "adt9".
    s = structure(head + "01380000101\r\n0119999adt9\r\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->endRow, 4u);

    EXPECT_FALSE(structure("0138000con0\r\n01380000101\r\n0138000adt9\r\n"));          // no "0102"
    EXPECT_FALSE(structure(head + "0143101Kasse\r\n"));                                   // no record after it
    EXPECT_FALSE(structure(head + "01380000101\r\n0143101Kasse\r\n"));                  // cut short
    EXPECT_FALSE(structure(head + "01380000101\r\n0138000ADT9\r\n0138000adt9 \r\n"));  // not exactly "adt9"
    // A "8000" before the vendor line does not count as the start.
    EXPECT_FALSE(structure("0138000con0\r\n0138000adt9\r\n0170102Vendor\r\n"));
}
