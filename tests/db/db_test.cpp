// The practice database as the schema tool creates it, and the site-number file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quenlor/db/practice_db.h"
#include "support.h"

using namespace quenlor;
using quenlor::test::TempDir;

namespace {
// Runs sql through the shared IBQuery1 and returns its first column as text, in the order the rows
// arrive; field() counts from 1. A statement without rows gives an empty vector, so a caller that
// takes [0] needs a select that yields at least one row.
std::vector<std::string> column(db::PracticeDb& pdb, const std::string& sql) {
    auto& q = pdb.IBQuery1;
    q.close();
    q.setSQL(sql);
    q.open();
    q.fetchAll();
    std::vector<std::string> out;
    for (q.first(); !q.eof(); q.next()) out.push_back(q.field(1).asString());
    q.close();
    return out;
}
// Shares IBQuery1 with column(), so any result still open there is closed before the new text is
// set. Nothing is committed here.
void exec(db::PracticeDb& pdb, const std::string& sql) {
    pdb.IBQuery1.close();
    pdb.IBQuery1.setSQL(sql);
    pdb.IBQuery1.execSQL();
}
}  // namespace

TEST(Schema, EmptyDatabaseHasTheExpectedObjectsAndForcedWrites) {
    TempDir dir;
    std::string path = test::makePracticeDatabase(dir.path());
    db::PracticeDb pdb(test::testSettings(), dir.path());
    pdb.openAtCreation();
    // BESNR has exactly four columns before the import's upgrade
    auto cols = column(pdb, "select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME='BESNR' "
                            "order by RDB$FIELD_POSITION");
    EXPECT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[1], "PATH");
    // Names in the system tables are fixed-width and padded with blanks, hence the cut to seven
    // characters here and the trim() in the select above.
    EXPECT_EQ(column(pdb, "select RDB$CHARACTER_SET_NAME from RDB$DATABASE")[0].substr(0, 7), "WIN1251");
    // the engine fills the diagnosis ids; DIA_PID lists each patient's quarters once
    exec(pdb, "insert into DIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (5, 'A', '12026')");
    exec(pdb, "insert into DIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (5, 'B', '12026')");
    exec(pdb, "insert into DAUERDIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (5, 'C', '12026')");
    exec(pdb, "insert into DAUERDIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (6, 'C', '22026')");
    // The inserts name no ID, and count(distinct) skips NULL, so 2 means that both rows got an id
    // and that the ids differ.
    EXPECT_EQ(column(pdb, "select count(distinct ID) from DIAGNOSEN")[0], "2");
    // Patient 5 has three rows over the two diagnosis tables, all in 12026, and comes out as one
    // line; patient 6 is known from DAUERDIAGNOSEN alone.
    EXPECT_EQ(column(pdb, "select PID || '/' || QUARTAL from DIA_PID order by 1"),
              (std::vector<std::string>{"5/12026", "6/22026"}));
    pdb.endOfProgram();
    std::string out;
    EXPECT_EQ(test::run("fbstat -h " + path, &out), 0);
    EXPECT_NE(out.find("force write"), std::string::npos) << out;
}

TEST(Schema, ACertaintyOfAWholeAdtLineFits) {
    TempDir dir;
    test::makePracticeDatabase(dir.path());
    db::PracticeDb pdb(test::testSettings(), dir.path());
    pdb.openAtCreation();
    auto& q = pdb.IQ_DIAGNOSEN;
    q.paramByName("PID").setInteger(1);
    q.paramByName("DIAGNOSE").setString("0123456789");
    q.paramByName("DIAGNOSESICHERHEIT").setString(std::string(4089, 'G'));
    q.paramByName("QUARTAL").setString("12026");
    q.execSQL();
    // Counting the stored characters would show a value that was cut short on the way in.
    EXPECT_EQ(column(pdb, "select char_length(DIAGNOSESICHERHEIT) from DIAGNOSEN")[0], "4089");
}

TEST(SiteNumberFile, SavedBytesAndLoadedText) {
    struct Case {
        const char* name;
        std::string saved;       // the field's text
        std::string fileBytes;   // what bsnr.txt then holds
    };
    const std::vector<Case> cases = {
        {"nine digits", "123456789", "123456789"},
        {"empty", "", ""},
        {"two lines", "123456789\r\nzweite", "123456789\r\nzweite"},
        {"ends with a break", "123\r\n", "123\r\n"},
        {"umlaut bytes", "Praxis M\xfc" "ller", "Praxis M\xfc" "ller"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        db::saveSiteNumber(dir.folder(), c.saved);
        EXPECT_EQ(test::slurp(dir.path() / "bsnr.txt"), c.fileBytes) << c.name;
        // value() throws when nothing was loaded, so the "empty" case also shows that an empty
        // file counts as a present, empty text and not as a missing one.
        EXPECT_EQ(db::loadSiteNumber(dir.folder()).value(), c.saved) << c.name;
    }
}

TEST(SiteNumberFile, LoadingMakesEveryLineEndCrLfAndStopsAtAZeroByte) {
    // In the third case LF CR is no pair: each becomes a break of its own, giving two. The last
    // string needs its length of 5, or it would end at the zero byte, and it is split because
    // "\034" would be read as one octal character.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb", "a\r\nb"},
        {"a\n\rb", "a\r\n\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {std::string("12\0" "34", 5), "12"},
    };
    for (const auto& [file, text] : cases) {
        TempDir dir;
        test::spit(dir.path() / "bsnr.txt", file);
        EXPECT_EQ(db::loadSiteNumber(dir.folder()).value(), text);
    }
    TempDir none;
    EXPECT_FALSE(db::loadSiteNumber(none.folder()).has_value());
}

TEST(SiteNumberFile, AFolderThatCannotBeWrittenKeepsTheOldFile) {
    if (geteuid() == 0) {
        // root writes anywhere; an unwritable place for root is a file in place of the folder
        TempDir dir;
        test::spit(dir.path() / "notafolder", "x");
        try {
            db::saveSiteNumber(dir.str() + "/notafolder/", "1");
            FAIL();
        } catch (const Error& e) {
            // rfind with position 0 tests for a prefix; the system's reason after it is left open.
            EXPECT_EQ(std::string(e.what()).rfind("Datei \"" + dir.str() + "/notafolder/bsnr.txt\" kann nicht erstellt werden. ", 0), 0u) << e.what();
        }
        return;
    }
    TempDir dir;
    test::spit(dir.path() / "bsnr.txt", "alt");
    // Only the folder loses write permission, while bsnr.txt keeps its own. The expected error
    // therefore means that saving has to create something in the folder and doesn't overwrite the
    // old file in place.
    chmod(dir.str().c_str(), 0500);
    EXPECT_THROW(db::saveSiteNumber(dir.folder(), "neu"), Error);
    // Removing entries needs write permission on the folder, so it is given back before the
    // TempDir goes.
    chmod(dir.str().c_str(), 0700);
    EXPECT_EQ(test::slurp(dir.path() / "bsnr.txt"), "alt");
}
