// The test-file generator writes files the import reads as intended.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "adtgen.h"
#include "quenlor/import/adt_text.h"

using namespace quenlor::adtgen;
using quenlor::import::FieldTable;
using quenlor::import::findStructure;
using quenlor::import::firstLineIsAdt;
using quenlor::import::LoadedText;

namespace {

// Checks that generated ADT text can be read back by the import's own loader and holds what the
// options asked for. The text is split into a field table, and the rows between the start and end
// of the structure are tallied by field id. Other cases flatten chosen fields into one string to
// compare whole files, or look at the generated records directly. Seeds are fixed, so the counts
// and ranges expected here are repeatable.
struct Counts {
    size_t records = 0, diagnoses = 0, permanent = 0, cards = 0, quarters = 0;
    std::set<std::string> sexes;
};

// The range leaves out the row at `to`. Callers pass the end row there, and since that row is
// normally an 8000 field too, including it would count one record too many.
Counts count(const FieldTable& t, size_t from, size_t to) {
    Counts c;
    for (size_t i = from; i < to; ++i) {
        const auto id = t.fieldId(i);
        if (id == "8000") ++c.records;
        if (id == "6003") ++c.diagnoses;
        if (id == "3674") ++c.permanent;
        if (id == "3119") ++c.cards;
        if (id == "4101") ++c.quarters;
        if (id == "3110") c.sexes.insert(std::string(t.content(i)));
    }
    return c;
}

// The fields are joined in file order, so two equal strings mean the same contents in the same
// sequence, not merely the same set of values.
std::string fieldSequence(const FieldTable& t, std::set<std::string> ids) {
    std::string out;
    for (size_t i = 0; i < t.rowCount(); ++i)
        if (ids.count(std::string(t.fieldId(i)))) out += std::string(t.fieldId(i)) + "=" + std::string(t.content(i)) + ";";
    return out;
}

}  // namespace

TEST(AdtGenTest, WritesWellFormedLinesAndRecords) {
    AdtGenOptions o;
    o.seed = 7;
    o.patients = 300;
    o.diagnosesPerPatient = 3;
    o.permanentPerPatient = 1;
    o.quarter = "32025";
    const std::string text = generateAdt(o);

    // Every line: CR LF, and its three digits give its length with the line end.
    size_t pos = 0, lines = 0;
    bool highBytes = false;
    while (pos < text.size()) {
        const size_t crlf = text.find("\r\n", pos);
        ASSERT_NE(crlf, std::string::npos);
        const std::string line = text.substr(pos, crlf - pos);
        ASSERT_GE(line.size(), 7u);
        // The digits include the line end: "0138000con0" has 11 characters and announces 13. stoi
        // reads base 10, so the leading zero does not make it octal.
        EXPECT_EQ(std::stoi(line.substr(0, 3)), static_cast<int>(line.size() + 2)) << line;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        // The cast is needed where char is signed; there an umlaut byte such as 0xfc would be
        // negative and fail the comparison.
        for (char ch : line) highBytes = highBytes || static_cast<unsigned char>(ch) >= 0xc0;
        pos = crlf + 2;
        ++lines;
    }
    EXPECT_TRUE(highBytes) << "umlauts as single ISO 8859-15 bytes";

    LoadedText t = LoadedText::fromBytes(text);
    // The loader rewrites line ends to CR LF, so getting the identical text back shows that it had
    // nothing to change.
    EXPECT_EQ(t.text(), text);
    EXPECT_EQ(t.lineCount(), lines);
    ASSERT_TRUE(firstLineIsAdt(t));
    FieldTable table(t);
    auto s = findStructure(table);
    ASSERT_TRUE(s);
    const std::set<std::string> kinds = {"0101", "0102", "0103", "0104"};
    EXPECT_TRUE(kinds.count(std::string(table.content(s->startRow))));
    // With 300 patients, 3 diagnoses and 1 permanent one per patient, the tally must give 300
    // records, 900 diagnoses and 300 permanent ones. Cards are checked as a range because some
    // patients come without one.
    const Counts c = count(table, s->startRow, s->endRow);
    EXPECT_EQ(c.records, 300u);
    EXPECT_EQ(c.quarters, 300u);
    EXPECT_EQ(c.diagnoses, 900u);
    EXPECT_EQ(c.permanent, 300u);
    EXPECT_GT(c.cards, 180u);
    EXPECT_LT(c.cards, 300u);
    EXPECT_TRUE(c.sexes.count("M") && c.sexes.count("W"));
    for (const auto& sex : c.sexes) EXPECT_TRUE(sex == "M" || sex == "W" || sex == "U" || sex == "D" || sex == "X");
    for (size_t i = 0; i < table.rowCount(); ++i)
        if (table.fieldId(i) == "3103") {
            const auto d = table.content(i);
            ASSERT_EQ(d.size(), 8u);
            EXPECT_TRUE(d.substr(0, 2) == "19" || d.substr(0, 2) == "20") << d;  // year first
        }
    EXPECT_EQ(table.content(table.rowCount() - 1), "con9");
}

TEST(AdtGenTest, SameSeedSamePatientsInEveryQuarter) {
    AdtGenOptions o;
    o.seed = 42;
    o.patients = 50;
    const std::string a = generateAdt(o);
    EXPECT_EQ(generateAdt(o), a);
    AdtGenOptions q2 = o;
    // The quarter is the one option that differs, so the personal fields must match while field
    // 4101 changes.
    q2.quarter = "22026";
    const std::string b = generateAdt(q2);
    EXPECT_NE(a, b);
    LoadedText ta = LoadedText::fromBytes(a), tb = LoadedText::fromBytes(b);
    const std::set<std::string> who = {"3101", "3102", "3103", "3105", "3119", "3107", "3112", "3113", "3110"};
    EXPECT_EQ(fieldSequence(FieldTable(ta), who), fieldSequence(FieldTable(tb), who));
    EXPECT_NE(fieldSequence(FieldTable(ta), {"4101"}), fieldSequence(FieldTable(tb), {"4101"}));
    o.seed = 43;
    EXPECT_NE(fieldSequence(FieldTable(LoadedText::fromBytes(generateAdt(o))), who), fieldSequence(FieldTable(ta), who));
}

TEST(AdtGenTest, ReturningPatientsRepeatAnEarlierIdentity) {
    AdtGenOptions o;
    o.seed = 3;
    o.patients = 200;
    o.returningShare = 0.25;
    const auto records = generateRecords(o);
    // 200 patients with a share of 0.25 suggest about 250 records; the bounds leave room for 30
    // either way.
    EXPECT_GT(records.size(), 220u);
    EXPECT_LT(records.size(), 280u);
    std::set<int> seen;
    size_t repeats = 0;
    for (const auto& r : records) {
        // The insert reports false when the number was seen before, which marks a returning
        // patient. The search below cannot come up empty, since the record at hand matches as
        // well.
        if (!seen.insert(r.patient).second) {
            ++repeats;
            const GenRecord& first = *std::find_if(records.begin(), records.end(),
                                                   [&](const GenRecord& x) { return x.patient == r.patient; });
            EXPECT_EQ(r.surname, first.surname);
            EXPECT_EQ(r.cardNumber, first.cardNumber);
            EXPECT_EQ(r.birthDate, first.birthDate);
        }
    }
    // Repeats equal to the records beyond 200 means that exactly 200 different patients occur, so
    // none was left out.
    EXPECT_EQ(repeats, records.size() - 200u);
}

TEST(AdtGenTest, LineLengthIncludesTheLineEnd) {
    // 3 length digits, 4 of the id, 4 of content and 2 for the line end make 13; without content
    // it is 9.
    EXPECT_EQ(adtLine("8000", "con0"), "0138000con0\r\n");
    EXPECT_EQ(adtLine("6003", ""), "0096003\r\n");
    // 991 characters plus the 9 fixed ones make 1000, one more than three digits can express, so
    // the line is refused.
    EXPECT_THROW(adtLine("3101", std::string(991, 'x')), std::invalid_argument);
}
