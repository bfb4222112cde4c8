// Files that are no ADT file, or are cut short, get a message and leave the
// database as it was; odd line ends and long lines are read as intended.
#include <gtest/gtest.h>

#include <chrono>

#include "adtgen.h"
#include "import_fixture.h"

using namespace quenlor;
using namespace quenlor::test;

namespace {

// Feeds broken or unusual ADT files to the importer through the ImportTest fixture and checks its
// messages and the database. The refusal tests compare a snapshot taken before the import with one
// taken afterwards, so the starting content has to be in place first. The tests of odd but
// readable files look at the stored rows and the stored text instead. Sample files are generated
// or put together line by line, then cut or altered as text.
const char* const kNotAdt = "Keine gültige ADT-Datei";

class BadInputTest : public ImportTest {
protected:
    // Everything an import could touch, read in the import's own transaction.
    std::vector<std::string> snapshot() {
        std::vector<std::string> all;
        // Each row carries the first 30 characters of its statement, so equal values from
        // different tables still differ. The column list reveals a schema upgrade, and gen_id with
        // step 0 reads the key generator without moving it, which reveals a key that was drawn.
        for (const char* sql : {
                 "select * from BESNR",
                 "select * from PATIENTEN order by ID",
                 "select * from DIAGNOSEN order by ID",
                 "select * from DAUERDIAGNOSEN order by ID",
                 "select QUARTAL, char_length(ADT) from QUARTALE order by 1",
                 "select RDB$RELATION_NAME, RDB$FIELD_NAME from RDB$RELATION_FIELDS where RDB$RELATION_NAME in "
                 "('BESNR', 'PATIENTEN') order by 1, 2",
                 "select gen_id(PATIENTEN_ID_GEN, 0) from RDB$DATABASE",
             })
            for (auto& r : rows(sql)) all.push_back(std::string(sql).substr(0, 30) + ": " + r);
        return all;
    }
    std::string validFile() {
        adtgen::AdtGenOptions o;
        o.seed = 11;
        o.patients = 3;
        return adtgen::generateAdt(o);
    }
};

}  // namespace

TEST_F(BadInputTest, RefusedFilesLeaveTheDatabaseAsItWas) {
    // This takes quarter 12026. The cases ask for 22026, so none of them can end with the message
    // about a quarter already read.
    importFile(kbvTestFile());  // a database with content, and the schema upgraded
    const std::string valid = validFile();
    const std::string head = adtLines({{"8000", "con0"}, {"8000", "adt0"}, {"0102", "Vendor"}});
    std::string binary;
    // 7919 is odd, so the 256 byte values come in scattered order, each 16 times in 4096 bytes;
    // the first three are 0, 239 and 222.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) % 256));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"byte-order mark", "\xef\xbb\xbf" + valid},
        {"binary", binary},
        {"ELF header", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16) + valid},
        {"first line shorter than 7", "01380\r\n" + valid},
        {"blank first line", "\r\n" + valid},
        {"UTF-16", std::string("\xff\xfe" "0\0" "1\0" "3\0" "8\0" "0\0" "0\0" "0\0", 16)},
        {"no vendor line", adtLines({{"8000", "con0"}, {"8000", "0101"}, {"3101", "Kasse"}, {"4101", "12026"},
                                     {"8000", "adt9"}})},
        {"no record after the vendor line", head},
        {"cut short: no adt9", valid.substr(0, valid.size() * 2 / 3)},
        {"cut short in the last line", valid.substr(0, valid.find("adt9") + 2)},
        {"zero byte before the end", valid.substr(0, valid.size() / 2) + std::string(1, '\0') + valid.substr(valid.size() / 2)},
        {"zero byte at the start", std::string(1, '\0') + valid},
    };
    const auto before = snapshot();
    const size_t patientsBefore = before.size();
    // Counts the rows of the whole snapshot, not just patients: 26 patients and 32 diagnoses alone
    // give 58. A nearly empty snapshot would prove nothing.
    ASSERT_GT(patientsBefore, 30u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        importText(c.bytes, "22026");
        EXPECT_EQ(messages(), std::vector<std::string>{kNotAdt});
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_TRUE(importer->fieldTable().rowCount() == 0);
}

TEST_F(BadInputTest, CrOnlyAndMixedLineEndsImportLikeCrLf) {
    const std::string crlf = validFile();
    auto convert = [&](int mode) {
        std::string out;
        int n = 0;
        for (size_t i = 0; i < crlf.size(); ++i) {
            if (crlf[i] == '\r') {
                ++i;  // the LF
                const int m = mode == 3 ? n++ % 3 : mode;
                out += m == 0 ? "\r\n" : m == 1 ? "\r" : "\n";
            } else {
                out += crlf[i];
            }
        }
        return out;
    };
    std::vector<std::string> results;
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        // A new database makes the quarter unread again and restarts the keys, so rows with IDs
        // can be compared between modes.
        recreateWithSchema(db::schemaSql());
        importText(convert(mode));
        EXPECT_EQ(messages().back(), "Fertig");
        std::vector<std::string> r = rows("select * from PATIENTEN order by ID");
        for (auto& d : rows("select PID, DIAGNOSE, DIAGNOSESICHERHEIT from DIAGNOSEN order by ID")) r.push_back(d);
        for (auto& d : rows("select PID, DIAGNOSE from DAUERDIAGNOSEN order by ID")) r.push_back(d);
        EXPECT_TRUE(rows("select ADT from QUARTALE") == std::vector<std::string>{crlf});
        results.push_back(testing::PrintToString(r));
    }
    for (const auto& r : results) EXPECT_EQ(r, results.front());
}

TEST_F(BadInputTest, ALineOf100000CharactersIsReadAsItsFirst4096) {
    const std::string file = adtFile({{"8000", "0101"}, {"3101", "Kasse"}, {"4101", "12026"}, {"6001", "G30.1"}})
                                 .insert(0, "")  // keep adtFile's layout
        ;
    // The certainty line is longer than any line length can say.
    std::string longLine = "0006003" + std::string(100000, 'G') + "\r\n";
    std::string text = file;
    text.insert(text.find("0138000adt9"), longLine);
    importText(text);
    EXPECT_EQ(messages().back(), "Fertig");
    // The 7 characters of length and field number count towards the limit, so 4096 - 7 = 4089 are
    // left for the content.
    EXPECT_EQ(one("select char_length(DIAGNOSESICHERHEIT), DIAGNOSE from DIAGNOSEN"), "4089|G30.1");
    EXPECT_EQ(one("select char_length(ADT) from QUARTALE"), std::to_string(text.size()));
}

TEST_F(BadInputTest, A200MegabyteFileCutShortIsRefusedQuickly) {
    // Records repeated up to 200 MB, without the end line.
    const std::string one = validFile();
    // One block of patient records, from the first record start up to the end line. Repeating
    // whole blocks keeps the lines well formed, so just the end is missing.
    const std::string records = one.substr(one.find("0138000010"), one.find("0138000adt9") - one.find("0138000010"));
    std::string big = one.substr(0, one.find("0138000010"));
    big.reserve(200u << 20);
    while (big.size() < (200u << 20)) big += records;
    const std::string path = writeFile("big.con", big);
    const size_t size = big.size();
    // Swapping with an empty string releases the 200 MB, which clear() need not do; the size was
    // noted beforehand.
    std::string().swap(big);
    // No import has run yet, so this holds the columns from before the upgrade, and a refused file
    // must not add any.
    const auto before = snapshot();
    const auto start = std::chrono::steady_clock::now();
    importFile(path, "22026");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(messages(), std::vector<std::string>{kNotAdt});
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(importer->loadedText().text().size(), size);
    EXPECT_LT(seconds, 20.0);
    std::printf("200 MB file refused in %.2f s\n", seconds);
}
