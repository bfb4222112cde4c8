// The ADT import against real database files: what the database holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "import_fixture.h"

using namespace quenlor;
using namespace quenlor::test;

namespace {

// Builds small ADT texts from lists of field lines, runs them through the importer and queries the
// tables afterwards. The order of the lines matters: patient fields are gathered first, a 4101
// line then finds or creates the patient, and a 6003 or 3674 line stores a diagnosis for the
// current patient. rows() and one() read in the import's own transaction, committed() through a
// second connection, and the difference shows what is still pending. Messages add up over several
// imports in a test unless they are cleared.
const char* const kDone = "Fertig";
const char* const kAlreadyRead = "Dieses Quartal wurde bereits eingelesen, Einleseprozedur wird beendet";

// An empty vnr or card leaves its line out altogether. The caller has to add the 4101 line after
// these lines, since it looks the patient up with the fields read so far.
Lines patient(const std::string& surname, const std::string& first, const std::string& born, const std::string& sex,
              const std::string& vnr = "", const std::string& card = "") {
    Lines l = {{"8000", "0101"}, {"3101", surname}, {"3102", first}, {"3103", born}};
    if (!vnr.empty()) l.push_back({"3105", vnr});
    if (!card.empty()) l.push_back({"3119", card});
    l.push_back({"3110", sex});
    return l;
}

Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Changes the first occurrence only, so from needs enough neighbouring text to hit the right
// table. If it is not found, the test is marked as failed and goes on with the text unchanged.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

std::string schemaWith(const std::string& from, const std::string& to) { return replaced(db::schemaSql(), from, to); }

}  // namespace

TEST_F(ImportTest, KbvFileGivesItsPatientsDiagnosesSiteRowAndText) {
    importFile(kbvTestFile());
    EXPECT_EQ(messages(), std::vector<std::string>{kDone});

    // 26 patient records, all different people or cases: 26 rows, all of this quarter.
    EXPECT_EQ(one("select count(*), count(distinct GENDAT), min(GENDAT) from PATIENTEN"), "26|1|12026");
    EXPECT_EQ(one("select count(*) from PATIENTEN where EGK is not null"), "15");
    EXPECT_EQ(one("select count(*) from PATIENTEN where VERSICHERTENNUMMER is null"), "19");
    // Year-first dates turned for the sex letters M and W, sexes mapped.
    EXPECT_EQ(one("select NAME, VORNAME, GEBDAT, GESCHLECHT, STRASSE, PLZ, ORT from PATIENTEN where ID=1"),
              "Kasse|Georg|04101958|1|Siegburger Str. 155|51105|K\xf6ln");
    EXPECT_EQ(one("select count(*) from PATIENTEN where GESCHLECHT not in ('1', '2')"), "0");
    EXPECT_EQ(one("select NAME from PATIENTEN where ID=8"), "M\xfcller-Neu");

    // 32 diagnoses over 26 different PIDs leave no patient without one, given that each PID exists
    // in PATIENTEN, which the next check makes sure of.
    EXPECT_EQ(one("select count(*), count(distinct PID), min(QUARTAL), max(QUARTAL) from DIAGNOSEN"), "32|26|12026|12026");
    EXPECT_EQ(one("select count(*) from DIAGNOSEN d where not exists (select 1 from PATIENTEN p where p.ID = d.PID)"), "0");
    EXPECT_EQ(one("select count(*) from DAUERDIAGNOSEN"), "0");
    EXPECT_EQ(rows("select DIAGNOSE, DIAGNOSESICHERHEIT from DIAGNOSEN where PID=20 order by ID"),
              (std::vector<std::string>{"G24.5|G", "F41.1|G", "G51.3|A"}));

    const std::string site = one("select BSNR, PATH, SOFTWARE, SIDGENDAT from BESNR");
    EXPECT_EQ(site, "123456789|" + kbvTestFile() + "|PCS 7010|12026");
    // The two numbers cannot be foretold here, so their range is checked; the count shows that one
    // site row was written.
    EXPECT_EQ(one("select count(*) from BESNR where ZUFALL between 0 and 15999999 and SID between 0 and 15999999"), "1");

    // The stored text is the file itself (already CR LF), and all of it is committed.
    CommittedView after = committed();
    EXPECT_EQ(after.rows("select ADT from QUARTALE where QUARTAL='12026'"), std::vector<std::string>{slurp(kbvTestFile())});
    EXPECT_EQ(after.rows("select count(*) from DIAGNOSEN"), std::vector<std::string>{"32"});
    // The path is written after the commit: pending until the next one.
    EXPECT_EQ(after.rows("select PATH from BESNR"), std::vector<std::string>{"<null>"});
    EXPECT_EQ(db->quarterList(), std::vector<std::string>{"12026"});
    EXPECT_EQ(importer->CurrentPatientId, 26);
}

TEST_F(ImportTest, SecondQuarterOfTheSameFileFindsCardHoldersAndStoresEverythingAgain) {
    importFile(kbvTestFile(), "12026");
    importFile(kbvTestFile(), "22026");
    EXPECT_EQ(messages(), (std::vector<std::string>{kDone, kDone}));
    // Card holders are found by their card; the others were stored with a turned
    // birth date, so lookups 2 and 3 miss them and they are created again.
    EXPECT_EQ(one("select count(*) from PATIENTEN"), "37");
    // The 15 card holders are reused, so the second run adds 26 - 15 = 11 rows, which makes 37.
    // None of the added ones may have a card.
    EXPECT_EQ(one("select count(*) from PATIENTEN where GENDAT='22026' and EGK is not null"), "0");
    EXPECT_EQ(one("select count(*) from DIAGNOSEN where QUARTAL='22026'"), "32");
    EXPECT_EQ(db->quarterList(), (std::vector<std::string>{"12026", "22026"}));
}

TEST_F(ImportTest, AQuarterAlreadyReadRunsOnlyTheClosingSteps) {
    importFile(kbvTestFile());
    // The same bytes under another name: a changed PATH then shows that the closing steps ran
    // although the quarter was refused.
    const std::string second = writeFile("again.con", slurp(kbvTestFile()));
    progress.values.clear();
    importFile(second);
    // The first entry is from the first import. The refused one gives two messages, as its closing
    // steps still report Fertig.
    EXPECT_EQ(messages(), (std::vector<std::string>{kDone, kAlreadyRead, kDone}));
    EXPECT_EQ(one("select count(*) from PATIENTEN"), "26");
    EXPECT_EQ(one("select count(*) from DIAGNOSEN"), "32");
    EXPECT_EQ(one("select PATH from BESNR"), second);
    // Lines before the first 4101 line report progress; 100 comes from the closing steps only.
    ASSERT_GE(progress.values.size(), 2u);
    EXPECT_EQ(progress.values.back(), 100);
    EXPECT_LT(*std::max_element(progress.values.begin(), progress.values.end() - 1), 100);
    EXPECT_EQ(importer->CurrentPatientId, 26);  // nothing resolved
}

TEST_F(ImportTest, ChecksBeforeTheFileIsAsked) {
    // The cases follow the order of the checks: quarter, bsnr.txt, file choice, content. The first
    // lacks both quarter and bsnr.txt and still shows one message, so a failed check ends the
    // import there.
    struct Case {
        const char* name;
        std::string quarter;
        bool siteFile;
        std::optional<std::string> file;
        std::vector<std::string> shown;  // kind:text
    } cases[] = {
        {"no quarter and no bsnr.txt", "", false, "x", {"message:Bitte das einzulesende Quartal eingeben"}},
        {"no bsnr.txt", "12026", false, "x", {"message:Bitte erst die BSNR eingeben"}},
        {"dialog cancelled", "12026", true, std::nullopt, {"open:"}},
        {"not an ADT file", "12026", true, "notadt.txt", {"open:", "message:Keine gültige ADT-Datei"}},
    };
    writeFile("notadt.txt", "Hallo\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.path() / "bsnr.txt");
        // An empty bsnr.txt is enough: its presence counts, and the site number comes in as an
        // argument.
        if (c.siteFile) saveSite("");
        dialogs.shown.clear();
        // The first two cases end before the file dialog and leave their answer unused; it could
        // otherwise be given to a later case.
        dialogs.openAnswers.clear();
        dialogs.openAnswers.push_back(c.file ? std::optional<std::string>(dir.folder() + *c.file) : std::nullopt);
        progress.values.clear();
        importer->ImportAdtFile(c.quarter, "1", dialogs, progress);
        std::vector<std::string> shown;
        for (auto& s : dialogs.shown) shown.push_back(s.kind + ":" + s.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(one("select count(*) from BESNR"), "0");
    }
}

TEST_F(ImportTest, AFileThatCannotBeOpenedIsAnErrorWithItsPath) {
    const std::string path = dir.folder() + "missing.con";
    try {
        importFile(path);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Datei " + path + " kann nicht geöffnet werden. No such file or directory");
    }
    EXPECT_EQ(progress.values, std::vector<int>{0});
    EXPECT_EQ(one("select count(*) from BESNR"), "0");
}

TEST_F(ImportTest, SiteRowAndUpgradeOnAnEmptyDatabaseAreCommittedAtOnce) {
    saveSite("");  // the file's content plays no part
    dialogs.openAnswers.push_back(writeFile("a.con", adtFile(patient("Kasse", "Georg", "19581004", "M") + Lines{{"4101", "32025"}},
                                                               "Vendor's \"Praxis\" " + std::string(120, 'v'))));
    importer->ImportAdtFile("32025", "O'Brien-123456789", dialogs, progress);
    // BSNR takes 12 characters: O'Brien- is 8, so 1234 remains of the digits. SOFTWARE takes 100:
    // the vendor text up to its last space is 18, so 82 of the 120 v are kept. The quote marks
    // have to arrive as they are.
    EXPECT_EQ(one("select BSNR, SOFTWARE, SIDGENDAT from BESNR"),
              "O'Brien-1234|Vendor's \"Praxis\" " + std::string(100 - 18, 'v') + "|32025");
    // The upgrade adds SID and SIDGENDAT behind the four existing columns. trim removes the blanks
    // that pad names in the system tables.
    EXPECT_EQ(rows("select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME='BESNR' order by RDB$FIELD_POSITION"),
              (std::vector<std::string>{"BSNR", "PATH", "SOFTWARE", "ZUFALL", "SID", "SIDGENDAT"}));
    EXPECT_EQ(one("select GENDAT from PATIENTEN"), "32025");

    // A later import changes neither the row nor the columns, whatever it is given.
    const std::string before = one("select BSNR, SOFTWARE, ZUFALL, SID, SIDGENDAT from BESNR");
    dialogs.openAnswers.push_back(
        writeFile("b.con", adtFile(patient("Gosse", "Georg", "19581004", "M") + Lines{{"4101", "42025"}}, "Other")));
    importer->ImportAdtFile("42025", "999", dialogs, progress);
    EXPECT_EQ(one("select BSNR, SOFTWARE, ZUFALL, SID, SIDGENDAT from BESNR"), before);
    EXPECT_EQ(rows("select GENDAT from PATIENTEN order by ID"), (std::vector<std::string>{"32025", "42025"}));
}

TEST_F(ImportTest, UpgradeStatementsAreCommittedBeforeTheWalkAndAnErrorLeavesTheRowsPending) {
    // A certainty column of one character makes the second certainty fail.
    recreateWithSchema(schemaWith("DIAGNOSESICHERHEIT VARCHAR(4089),\n    QUARTAL            VARCHAR(5),\n    "
                                  "CONSTRAINT PK_DIAGNOSEN",
                                  "DIAGNOSESICHERHEIT VARCHAR(1),\n    QUARTAL            VARCHAR(5),\n    "
                                  "CONSTRAINT PK_DIAGNOSEN"));
    // The first certainty, G, fits the one-character column and its row is stored. GG fails, so
    // the walk stops with one patient and one diagnosis written.
    const std::string file =
        adtFile(patient("Kasse", "Georg", "19581004", "M") + Lines{{"4101", "12026"}, {"6001", "G30.1"}, {"6003", "G"},
                                                               {"6001", "F41.1"}, {"6003", "GG"}});
    try {
        importText(file, "12026");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Versuch, String mit der Länge 2 in einem Feld zu speichern, das nur 1 aufnehmen kann");
    }
    EXPECT_TRUE(messages().empty());  // no "Fertig"
    EXPECT_LT(progress.values.back(), 100);
    // The import's transaction holds the rows; another connection sees only the upgrade and the site row.
    EXPECT_EQ(one("select count(*) from DIAGNOSEN"), "1");
    EXPECT_EQ(one("select count(*) from PATIENTEN"), "1");
    // Also used further down: each rows() call starts a new transaction, so it sees commits made
    // in the meantime.
    CommittedView other = committed();
    EXPECT_EQ(other.rows("select count(*), min(SIDGENDAT) from BESNR"), std::vector<std::string>{"1|12026"});
    EXPECT_EQ(other.rows("select count(*) from DIAGNOSEN"), std::vector<std::string>{"0"});
    EXPECT_EQ(other.rows("select count(*) from QUARTALE"), std::vector<std::string>{"0"});

    // The lookups' results left open do not block the next import; it commits the pending rows too.
    importText(adtFile(patient("Gosse", "Georg", "19581004", "M") + Lines{{"4101", "22026"}, {"6001", "A"}, {"6003", "V"}}),
               "22026");
    EXPECT_EQ(messages(), std::vector<std::string>{kDone});
    EXPECT_EQ(other.rows("select QUARTAL, count(*) from DIAGNOSEN group by QUARTAL order by 1"),
              (std::vector<std::string>{"12026|1", "22026|1"}));
    // 0 means that the text is there. The failed import had already written its quarter row with
    // the text, and the second import's commit made that visible as well.
    EXPECT_EQ(other.rows("select QUARTAL, ADT is null from QUARTALE order by 1"),
              (std::vector<std::string>{"12026|0", "22026|0"}));
}

TEST_F(ImportTest, UpgradeFillsEveryRowAndRunsOnce) {
    // Two site rows in the four-column form from before the upgrade, not committed when the import
    // starts.
    for (const char* sql : {"insert into BESNR values ('111', NULL, 'A', 1)", "insert into BESNR values ('222', NULL, 'B', 2)"}) {
        db->IBQuery1.close();
        db->IBQuery1.setSQL(sql);
        db->IBQuery1.execSQL();
    }
    importText(adtFile(patient("Kasse", "Georg", "19581004", "M") + Lines{{"4101", "12026"}}), "12026");
    auto site = rows("select BSNR, SOFTWARE, ZUFALL, SIDGENDAT from BESNR order by BSNR");
    // Existing values stay: the file's vendor Testsoftware 1.0 replaces neither A nor B. The new
    // SIDGENDAT gets the import's quarter in both rows.
    EXPECT_EQ(site, (std::vector<std::string>{"111|A|1|12026", "222|B|2|12026"}));
    EXPECT_EQ(one("select count(distinct SID) from BESNR"), "1");
    importText(adtFile(patient("Gosse", "Georg", "19581004", "M") + Lines{{"4101", "22026"}}), "22026");
    // Had the upgrade run again, SIDGENDAT would now read 22026.
    EXPECT_EQ(rows("select BSNR, SOFTWARE, ZUFALL, SIDGENDAT from BESNR order by BSNR"), site);

}

TEST_F(ImportTest, WorkPendingBeforeTheImportIsCommittedByTheUpgradeOnly) {
    // Both databases refuse the walk's certainty "GG"; only the first one needs the upgrade.
    const std::string narrow = replaced(db::schemaSql(), "DIAGNOSESICHERHEIT VARCHAR(4089)", "DIAGNOSESICHERHEIT VARCHAR(1)");
    std::string upgraded = replaced(narrow, "    ZUFALL   INTEGER\n", "    ZUFALL   INTEGER, SID INTEGER, SIDGENDAT VARCHAR(5)\n");
    // With SID, SIDGENDAT and GENDAT already there, this schema leaves the upgrade nothing to add.
    upgraded = replaced(upgraded, "    EGK                VARCHAR(50),\n", "    EGK                VARCHAR(50), GENDAT VARCHAR(5),\n");
    struct Case {
        const char* name;
        std::string schema;
        const char* siteRow;  // committed before the import, or nothing
        std::string pendingAfterwards;
    } cases[] = {
        {"upgrade runs", narrow, nullptr, "1"},
        {"SID exists", upgraded, "insert into BESNR values ('1', NULL, 'V', 1, 2, '12025')", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recreateWithSchema(c.schema);
        auto exec = [&](const char* sql) {
            db->IBQuery1.close();
            db->IBQuery1.setSQL(sql);
            db->IBQuery1.execSQL();
        };
        // The site row is committed on its own first, so that the row added below is the only work
        // pending when the import starts.
        if (c.siteRow) {
            exec(c.siteRow);
            db->commitRetaining();
        }
        // Goes into a table that the file's lines do not write to, so a row counted there
        // afterwards can only be this one.
        exec("insert into DAUERDIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (99, 'pending', '42024')");
        // The walk fails at GG and never gets to the closing commit. If the pending row is visible
        // afterwards, a commit before the walk made it so.
        EXPECT_THROW(importText(adtFile(patient("Kasse", "Georg", "19581004", "M") + Lines{{"4101", "12026"}, {"6003", "GG"}})),
                     Error);
        EXPECT_EQ(committed().rows("select count(*) from DAUERDIAGNOSEN"), std::vector<std::string>{c.pendingAfterwards});
    }
}

TEST_F(ImportTest, TheWalkRunsFromTheFirstRecordAfterTheVendorLineToAdt9) {
    // Uses adtLines, not adtFile, because the header itself is under test. A stray 6003 line would
    // leave a row in DIAGNOSEN if it were read, so the rows at the end show where the walk starts
    // and stops.
    const std::string file = adtLines({{"8000", "con0"},
                                       {"6003", "before the vendor line"},
                                       {"0102", "First vendor"},
                                       {"6003", "between vendor and record"},
                                       {"0102", "Second vendor"},
                                       {"8000", "0101"},
                                       {"6003", "G"},  // before any 4101: patient 0
                                       {"3101", "Kasse"},
                                       {"3101", "Gosse"},  // the later one counts
                                       {"3103", "19581004"},
                                       {"4101", "12026"},
                                       {"6003", "V"},
                                       {"8000", "0102"},
                                       {"8000", "0103"},  // two record starts in a row
                                       {"6003", "A"},  // no 4101 in this record: the patient before
                                       {"3673", "I10.90"},
                                       {"3674", "G"},
                                       {"4102", "adt9 "},
                                       {"4102", "ADT9"},
                                       {"9999", "adt9"},  // any field with content adt9 ends the walk
                                       {"8000", "0101"},
                                       {"3101", "Nachher"},
                                       {"4101", "12026"},
                                       {"6001", "X"},
                                       {"6003", "Z"}});
    importText(file);
    EXPECT_EQ(messages(), std::vector<std::string>{kDone});
    EXPECT_EQ(one("select SOFTWARE from BESNR"), "First vendor");
    // There is one patient although three record starts come before the end, since a 4101 line
    // creates the patient, not an 8000 line. Without a 3110 line the sex is NULL and the birth
    // date stays year first.
    EXPECT_EQ(rows("select ID, NAME, GEBDAT, GESCHLECHT from PATIENTEN"), std::vector<std::string>{"1|Gosse|19581004|<null>"});
    // The diagnosis is empty because no 6001 line was read. PID 0 stands for no patient resolved
    // yet; record 0103 has no 4101 line, so its A goes to patient 1.
    EXPECT_EQ(rows("select PID, DIAGNOSE, DIAGNOSESICHERHEIT from DIAGNOSEN order by ID"),
              (std::vector<std::string>{"0||G", "1||V", "1||A"}));
    EXPECT_EQ(rows("select PID, DIAGNOSE, DIAGNOSESICHERHEIT, QUARTAL from DAUERDIAGNOSEN"),
              std::vector<std::string>{"1|I10.90|G|12026"});
}

TEST_F(ImportTest, CurrentPatientOutlivesTheImport) {
    importText(adtFile(patient("Kasse", "Georg", "19581004", "M") + Lines{{"4101", "12026"}}), "12026");
    EXPECT_EQ(importer->CurrentPatientId, 1);
    // The next import's first record has its diagnosis before its 4101 line.
    importText(adtFile(Lines{{"8000", "0101"}, {"6001", "J06.9"}, {"6003", "G"}} +
                       patient("Neu", "Nina", "20000101", "W") + Lines{{"4101", "22026"}, {"6001", "R51"}, {"6003", "G"}}),
               "22026");
    // J06.9 lands on patient 1 of the previous import because the current patient is not reset in
    // between. R51 comes after the new 4101 line and gets patient 2.
    EXPECT_EQ(rows("select PID, DIAGNOSE from DIAGNOSEN order by ID"), (std::vector<std::string>{"1|J06.9", "2|R51"}));
}

TEST_F(ImportTest, BuffersAreCutToTheirWidths) {
    importText(adtFile({{"8000", "0101"},
                        {"3101", std::string(45, 'N')},
                        {"3102", std::string(35, 'V')},
                        {"3103", "1958100412345678901234567890123456"},
                        {"3105", "1234567890123456789"},
                        {"3119", std::string(55, 'K')},
                        {"3107", std::string(85, 'S')},
                        {"3112", "511050"},
                        {"3113", std::string(45, 'O')},
                        {"3110", "1x"},
                        {"4101", "12026"},
                        {"6001", "G30.1234567"},
                        {"6003", std::string(300, 'G')},
                        {"3673", "I10.90ABCDEF"},
                        {"3674", "V"}}));
    // Each field is cut at its own width: the birth date from 34 to 30 characters, the insurance
    // number from 19 to 15, the postcode 511050 to 51105. The sex 1x becomes 1, which is not a
    // letter that turns the date.
    EXPECT_EQ(one("select NAME, VORNAME, GEBDAT, VERSICHERTENNUMMER, EGK, STRASSE, PLZ, ORT, GESCHLECHT from PATIENTEN"),
              std::string(40, 'N') + "|" + std::string(30, 'V') + "|195810041234567890123456789012|123456789012345|" +
                  std::string(50, 'K') + "|" + std::string(80, 'S') + "|51105|" + std::string(40, 'O') + "|1");
    EXPECT_EQ(one("select DIAGNOSE, char_length(DIAGNOSESICHERHEIT) from DIAGNOSEN"), "G30.123456|300");
    EXPECT_EQ(one("select DIAGNOSE from DAUERDIAGNOSEN"), "I10.90ABCD");
}

TEST_F(ImportTest, CreatedPatientsBirthDateAndSex) {
    // Turning puts the last two digits first, then the middle two, then the year: 19581004 becomes
    // 04101958. For 195810 the day part is empty, which leaves 10 and 1958. M, W, U and X turn the
    // date; m, 1 and a missing sex leave it as it came.
    struct Case {
        std::string sex;   // "-" = no 3110 line
        std::string born;
        std::string stored;  // GEBDAT|GESCHLECHT
    } cases[] = {
        {"M", "19581004", "04101958|1"}, {"W", "19581004", "04101958|2"}, {"U", "19581004", "04101958|0"},
        {"X", "19581004", "04101958|X"}, {"m", "19581004", "19581004|m"}, {"1", "19581004", "19581004|1"},
        {"-", "19581004", "19581004|<null>"}, {"", "19581004", "19581004|<null>"}, {"M", "195810", "101958|1"},
        {"W", "", "<null>|2"},
    };
    Lines records;
    int n = 0;
    for (const Case& c : cases) {
        // The running number makes each surname different, so no record finds the patient of an
        // earlier one and each creates its own row.
        records = records + Lines{{"8000", "0101"}, {"3101", "P" + std::to_string(n++)}, {"3103", c.born}};
        // A dash leaves the 3110 line out, while an empty string writes the line without content;
        // both end up as NULL.
        if (c.sex != "-") records.push_back({"3110", c.sex});
        records.push_back({"4101", "12026"});
    }
    importText(adtFile(records));
    auto stored = rows("select GEBDAT, GESCHLECHT from PATIENTEN order by ID");
    ASSERT_EQ(stored.size(), std::size(cases));
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], cases[i].stored) << "case " << i;
}

TEST_F(ImportTest, LookupsInTheirOrderAndTheCardUpdate) {
    // Stored patients: a card holder, one with insurance number, and one without.
    importText(adtFile(patient("Alt", "Anna", "19500101", "1", "V111", "CARD-A") + Lines{{"4101", "12026"}} +
                       patient("Berg", "Bernd", "19600202", "1", "V222", "CARD-OLD") + Lines{{"4101", "12026"}} +
                       patient("Chor", "Clara", "19700303", "2", "V333") + Lines{{"4101", "12026"}}),
               "12026");
    // The sexes were given as 1 and 2, so the birth dates are stored unturned and can match again
    // in the second import.
    ASSERT_EQ(one("select count(*) from PATIENTEN"), "3");
    const std::string unchanged = one("select * from PATIENTEN where ID=1");

    importText(adtFile(
                   // 1: the card decides, whatever else differs
                   patient("Anders", "Xaver", "20000101", "1", "V999", "CARD-A") + Lines{{"4101", "22026"}, {"6003", "1"}} +
                   // 2: insurance number, birth date and surname; the card replaces the old one
                   patient("Berg", "Other", "19600202", "1", "V222", "CARD-NEW") + Lines{{"4101", "22026"}, {"6003", "2"}} +
                   // 3: first name, birth date and surname, another insurance number; card added
                   patient("Chor", "Clara", "19700303", "2", "V000", "CARD-C") + Lines{{"4101", "22026"}, {"6003", "3"}} +
                   // 4: nothing matches: created
                   patient("Chor", "Clara", "19700304", "2", "V333") + Lines{{"4101", "22026"}, {"6003", "4"}}),
               "22026");
    // The certainty serves as a label for the record, so each row tells which patient that record
    // was resolved to. Record 4 differs from patient 3 by one day in the birth date and becomes a
    // new patient.
    EXPECT_EQ(rows("select DIAGNOSESICHERHEIT, PID from DIAGNOSEN order by ID"),
              (std::vector<std::string>{"1|1", "2|2", "3|3", "4|4"}));
    EXPECT_EQ(one("select * from PATIENTEN where ID=1"), unchanged);
    // A match by lookup 2 or 3 changes the card alone: patient 2 keeps the first name Bernd and
    // patient 3 keeps V333, although the file says Other and V000. GENDAT remains the quarter of
    // the import that created the row.
    EXPECT_EQ(rows("select ID, NAME, VORNAME, VERSICHERTENNUMMER, EGK, GENDAT from PATIENTEN order by ID"),
              (std::vector<std::string>{"1|Alt|Anna|V111|CARD-A|12026", "2|Berg|Bernd|V222|CARD-NEW|12026",
                                        "3|Chor|Clara|V333|CARD-C|12026", "4|Chor|Clara|V333|<null>|22026"}));
}

TEST_F(ImportTest, SeveralMatchesTakeTheFirstAndEmptyFieldsNeverMatchNull) {
    importText(adtFile(Lines{{"8000", "0101"}, {"4101", "12026"}} +   // no patient fields at all
                       Lines{{"8000", "0101"}, {"4101", "12026"}} +   // again: NULL never equals ""
                       patient("Zwei", "Zora", "19900101", "1", "V1") + Lines{{"4101", "12026"}}),
               "12026");
    // Missing fields are stored as NULL, and NULL equals nothing in SQL, so the second bare record
    // does not find the first and gets a row of its own.
    EXPECT_EQ(rows("select ID, NAME, VORNAME, GEBDAT, VERSICHERTENNUMMER, EGK, GESCHLECHT, STRASSE, GENDAT from PATIENTEN order by ID"),
              (std::vector<std::string>{"1|<null>|<null>|<null>|<null>|<null>|<null>|<null>|12026",
                                        "2|<null>|<null>|<null>|<null>|<null>|<null>|<null>|12026",
                                        "3|Zwei|Zora|19900101|V1|<null>|1|<null>|12026"}));
    // A twin row in the table: lookup 2 finds one of the two; nothing is created.
    db->IBQuery1.close();
    // ID 50 is set by hand and does not move the generator. Surname, birth date and insurance
    // number equal those of row 3, which gives lookup 2 two hits.
    db->IBQuery1.setSQL("insert into PATIENTEN (ID, NAME, VORNAME, GEBDAT, VERSICHERTENNUMMER) values (50, 'Zwei', 'Zora', '19900101', 'V1')");
    db->IBQuery1.execSQL();
    importText(adtFile(patient("Zwei", "Zora", "19900101", "1", "V1") + Lines{{"4101", "22026"}, {"6003", "x"}}), "22026");
    EXPECT_EQ(one("select count(*) from PATIENTEN"), "4");
    const std::string pid = one("select PID from DIAGNOSEN");
    EXPECT_TRUE(pid == "3" || pid == "50") << pid;
}

TEST_F(ImportTest, TextsAreCutToTheColumnsAndRefusedAsLookupParameters) {
    recreateWithSchema(schemaWith("STRASSE            VARCHAR(80)", "STRASSE            VARCHAR(20)"));
    importText(adtFile(patient("Kasse", "Georg", "19581004", "M") + Lines{{"3107", std::string(30, 's')}, {"4101", "12026"}}));
    // The street plays no part in the lookups, so its 30 characters are cut to 20 on storing,
    // without an error.
    EXPECT_EQ(one("select STRASSE from PATIENTEN"), std::string(20, 's'));

    recreateWithSchema(schemaWith("NAME               VARCHAR(40)", "NAME               VARCHAR(30)"));
    try {
        // 35 characters pass the 40-character buffer, but the name goes into a lookup as a
        // parameter, and there the column's 30 are a hard limit. The error comes before a row is
        // created.
        importText(adtFile(patient(std::string(35, 'n'), "Georg", "19581004", "M") + Lines{{"4101", "12026"}}));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Versuch, String mit der Länge 35 in einem Feld zu speichern, das nur 30 aufnehmen kann");
    }
    EXPECT_EQ(one("select count(*) from PATIENTEN"), "0");
}

TEST_F(ImportTest, ACreatedPatientLackingANotNullColumnIsRefusedAfterItsKeyIsDrawn) {
    recreateWithSchema(schemaWith("VORNAME            VARCHAR(30)", "VORNAME            VARCHAR(30) NOT NULL"));
    importText(adtFile(patient("Kasse", "Georg", "19581004", "M") + Lines{{"4101", "12026"}}));
    EXPECT_EQ(rows("select ID, VORNAME from PATIENTEN"), std::vector<std::string>{"1|Georg"});
    try {  // no "3102" line
        importText(adtFile(Lines{{"8000", "0101"}, {"3101", "Ohne"}, {"3103", "19600101"}, {"4101", "22026"}}), "22026");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Feld 'VORNAME' muss einen Wert haben");
    }
    EXPECT_EQ(one("select count(*) from PATIENTEN"), "1");
    // The drawn key becomes the current patient before the row is stored, so it stays at 2
    // although no row 2 exists.
    EXPECT_EQ(importer->CurrentPatientId, 2);
    // Generators stand outside transactions, so a refused row does not give its key back. Step 0
    // reads the value without changing it.
    EXPECT_EQ(one("select gen_id(PATIENTEN_ID_GEN, 0) from RDB$DATABASE"), "2");  // used up
}

TEST_F(ImportTest, FilesWithoutQuarterOrRecords) {
    // No 4101: no quarter recorded, the quarter can be read later.
    importText(adtFile({{"8000", "0101"}, {"3101", "Kasse"}, {"6001", "A"}, {"6003", "G"}}));
    EXPECT_EQ(messages(), std::vector<std::string>{kDone});
    EXPECT_EQ(one("select count(*) from QUARTALE"), "0");
    EXPECT_EQ(one("select count(*) from PATIENTEN"), "0");
    EXPECT_EQ(one("select PID from DIAGNOSEN"), "0");
    // The first record line after the vendor line is the end: only the closing steps.
    const std::string path = writeFile("empty.con", adtFile({}));
    importFile(path);
    // The first entry belongs to the file before. A file without patients is accepted because its
    // adt9 line counts as the record line that has to follow the vendor line.
    EXPECT_EQ(messages(), (std::vector<std::string>{kDone, kDone}));
    EXPECT_EQ(one("select PATH from BESNR"), path);
    EXPECT_EQ(progress.values.back(), 100);
}

TEST_F(ImportTest, StoredTextHasCrLfLineEnds) {
    std::string crlf = adtFile(patient("Kasse", "Georg", "19581004", "M") + Lines{{"4101", "12026"}});
    std::string lf;
    for (char c : crlf)
        if (c != '\r') lf += c;
    lf.pop_back();  // and no final line end
    importText(lf);
    // The expected text loses its final CR LF, as the input lost its final LF. The import has to
    // turn each remaining LF into CR LF but must not add a line end at the close.
    crlf.resize(crlf.size() - 2);
    EXPECT_TRUE(one("select ADT from QUARTALE") == crlf);
}

TEST_F(ImportTest, ProgressCountsProcessedLinesAndReachesHundredOnlyAtTheEnd) {
    // 400 lines; every record line but the 8000 lines is processed.
    Lines records;
    // This line is part of the count: 394 record lines, 4 header lines and 2 end lines make 400.
    records.push_back({"8000", "0101"});
    while (records.size() < 400 - 6) records.push_back({"9999", "x"});
    importText(adtFile(records));
    ASSERT_EQ(importer->loadedText().lineCount(), 400u);
    // 0 before loading; then every change once, in order; 100 only from the closing steps.
    std::vector<int> expected = {0};
    // Index 4 is the 8000 line and 398 the adt9 line, so 5 to 397 are processed. Each line is
    // worth 0.25: index 5 gives 1, 120 gives 30, 397 gives 99.
    for (size_t i = 5; i < 398; ++i) {
        int v = static_cast<int>(100.0 / 400 * static_cast<double>(i));
        // Up to four lines in a row share a value, and an unchanged value is not reported again.
        if (v != expected.back()) expected.push_back(v);
    }
    expected.push_back(100);
    EXPECT_EQ(progress.values, expected);
    EXPECT_NE(std::find(expected.begin(), expected.end(), 30), expected.end());
    EXPECT_EQ(progress.repaints, static_cast<int>(expected.size()));
    EXPECT_GE(progress.pumps, 1);
}
