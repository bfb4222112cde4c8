// The walk's buffers and trigger lines, the progress value, the birth-date
// turn and sex mapping, and the site row's random numbers.
#include <gtest/gtest.h>

#include <string>

#include "quenlor/import/record_walk.h"

using namespace quenlor::import;

// One RecordBuffers object serves the whole table, so each case also runs with the earlier fields
// still filled. Inputs are mostly one character longer than their buffer: 45 N are cut to 40, the
// 16-digit insurance number to 15, and "G30.1234567" with its 11 characters to 10. The town keeps
// its trailing blank and the byte \xf6, so nothing is trimmed or converted.
TEST(RecordBuffersTest, FieldsFillTheirBuffersCutToWidth) {
    RecordBuffers b;
    struct Case {
        const char* id;
        std::string content;
        // A plain function pointer is enough because the lambdas capture nothing. The view it
        // returns points into the buffers, so it is compared at once, before another applyLine()
        // changes them.
        std::string_view (*get)(const RecordBuffers&);
        std::string expected;
    } cases[] = {
        {"3101", std::string(45, 'N'), [](const RecordBuffers& r) { return r.surname.view(); }, std::string(40, 'N')},
        {"3102", std::string(31, 'V'), [](const RecordBuffers& r) { return r.firstName.view(); }, std::string(30, 'V')},
        {"3103", "19581004", [](const RecordBuffers& r) { return r.birthDate.view(); }, "19581004"},
        {"3105", "9876543210012345", [](const RecordBuffers& r) { return r.insuranceNumber.view(); }, "987654321001234"},
        {"3119", std::string(51, 'K'), [](const RecordBuffers& r) { return r.cardNumber.view(); }, std::string(50, 'K')},
        {"3107", std::string(81, 'S'), [](const RecordBuffers& r) { return r.street.view(); }, std::string(80, 'S')},
        {"3112", "511050", [](const RecordBuffers& r) { return r.postcode.view(); }, "51105"},
        {"3113", "K\xf6ln ", [](const RecordBuffers& r) { return r.town.view(); }, "K\xf6ln "},
        {"3110", "WM", [](const RecordBuffers& r) { return r.sex.view(); }, "W"},
        {"6001", "G30.1234567", [](const RecordBuffers& r) { return r.diagnosisCode.view(); }, "G30.123456"},
        {"3673", "I10.90XXXXX", [](const RecordBuffers& r) { return r.permanentCode.view(); }, "I10.90XXXX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(applyLine(c.id, c.content, b), LineEffect::Buffered);
        EXPECT_EQ(c.get(b), c.expected);
    }
    // A later line of the same field wins.
    applyLine("3101", "Kasse", b);
    applyLine("3101", "Gosse", b);
    EXPECT_EQ(b.surname.view(), "Gosse");
    // A record start empties all of them.
    EXPECT_EQ(applyLine("8000", "0101", b), LineEffect::RecordStart);
    // The last values were "Gosse" and the table's contents, so an empty view here proves that the
    // record start cleared that buffer.
    for (const Case& c : cases) EXPECT_EQ(c.get(b), "") << c.id;
}

// The end of the walk hangs on the exact content: "adt9" ends it even on an 8000 line, while
// "ADT9" on the same id is an ordinary record start. A trailing blank or a three-character id
// triggers nothing.
TEST(RecordBuffersTest, TriggerLinesAndTheEnd) {
    RecordBuffers b;
    struct Case {
        std::string id, content;
        LineEffect effect;
    } cases[] = {
        {"4101", "12026", LineEffect::Quarter},
        {"6003", "G", LineEffect::Diagnosis},
        {"3674", "G", LineEffect::PermanentDiagnosis},
        {"9999", "adt9", LineEffect::EndOfWalk},
        {"8000", "adt9", LineEffect::EndOfWalk},
        {"8000", "ADT9", LineEffect::RecordStart},
        {"4102", "adt9 ", LineEffect::Nothing},
        {"410", "1", LineEffect::Nothing},
        {"", "", LineEffect::Nothing},
        {"0102", "Vendor", LineEffect::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + "/" + c.content);
        EXPECT_EQ(applyLine(c.id, c.content, b), c.effect);
    }
    // Certainty lines leave the codes as they were.
    applyLine("6001", "J06.9", b);
    applyLine("3673", "I10.90", b);
    applyLine("6003", "G", b);
    applyLine("3674", "V", b);
    EXPECT_EQ(b.diagnosisCode.view(), "J06.9");
    EXPECT_EQ(b.permanentCode.view(), "I10.90");
}

// The share is cut, not rounded: 123 of 400 is 30.75 and gives 30, and 999999 of 1000000 still
// gives 99.
TEST(ProgressTest, TruncatedShareOfTheLines) {
    EXPECT_EQ(progressValue(123, 400), 30);
    EXPECT_EQ(progressValue(0, 1), 0);
    EXPECT_EQ(progressValue(399, 400), 99);
    EXPECT_EQ(progressValue(999999, 1000000), 99);
    // Where the product is mathematically whole, either value is acceptable.
    const int v = progressValue(21, 35);
    // 21/35 has no exact binary form, so the product with 100 may land just below 60 and be cut to
    // 59.
    EXPECT_TRUE(v == 59 || v == 60);
}

// The turn joins characters 7-8, 5-6 and 1-4, each as far as present: "1958100" gives "0" + "10" +
// "1958", and anything after the eighth character is dropped. For the sex, "@" and "[" are the
// ASCII neighbours of A and Z, and \xc4 shows that a capital outside ASCII does not count. M, W
// and U are translated; the other inputs pass through unchanged.
TEST(NewPatientTest, BirthDateTurnAndSexMapping) {
    struct Case {
        std::string date, turned;
    } turns[] = {
        {"19581004", "04101958"}, {"195810", "101958"}, {"1958", "1958"},  {"", ""},
        {"19581", "11958"},       {"1958100", "0101958"}, {"19581004123456", "04101958"},
    };
    for (const Case& c : turns) EXPECT_EQ(turnBirthDate(c.date), c.turned) << c.date;

    struct Sex {
        std::string in;
        bool capital;
        std::string mapped;
    } sexes[] = {
        {"M", true, "1"}, {"W", true, "2"}, {"U", true, "0"}, {"X", true, "X"}, {"D", true, "D"},
        {"m", false, "m"}, {"1", false, "1"}, {"", false, ""}, {"\xc4", false, "\xc4"},
        {"@", false, "@"}, {"[", false, "["},
    };
    for (const Sex& s : sexes) {
        EXPECT_EQ(sexIsCapitalLetter(s.in), s.capital) << s.in;
        EXPECT_EQ(mapSex(s.in), s.mapped) << s.in;
    }
}

TEST(SiteRandomTest, LinearCongruentialDrawsBelowTheBound) {
    uint32_t state = 12345;
    // The state is advanced first and then scaled: 1655067934 * 16000000 / 2^32 is about
    // 6165608.5, cut to 6165608. The result therefore stays below the bound without a modulo.
    EXPECT_EQ(drawBelow(state, 16000000), 6165608u);
    EXPECT_EQ(state, 1655067934u);
    EXPECT_EQ(drawBelow(state, 16000000), 4629670u);
    EXPECT_EQ(drawBelow(state, 16000000), 1275760u);
    // The largest state checks that the multiplication wraps at 32 bits.
    state = 0xFFFFFFFFu;
    EXPECT_EQ(drawBelow(state, 16000000), 15497920u);
    // The seed is not fixed here, so the bound is all that can be checked.
    for (int i = 0; i < 1000; ++i) EXPECT_LT(seededDrawBelow(16000000), 16000000u);
}
