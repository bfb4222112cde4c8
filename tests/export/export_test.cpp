// The quarter export against real practice databases, with the archives read
// back by Info-ZIP unzip and 7z.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quenlor/db/practice_db.h"
#include "quenlor/export/quarter_export.h"
#include "quenlor/shell/error.h"
#include "mounts.h"
#include "scripted_dialogs.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace quenlor;
using quenlor::test::ScriptedDialogs;
using exporting::ExportRequest;
using test::run;
using test::slurp;
using test::spit;
using test::TempDir;

namespace {

// The order in which the export writes them. The archive holds the same names in another order,
// with BESNR.TXT before PATIENTEN.TXT, so this list can't serve for checking the entries.
const std::vector<std::string> kFiles = {"DIAGNOSEN.TXT", "DAUERDIAGNOSEN.TXT", "PATIENTEN.TXT", "BESNR.TXT"};
// One 7z call in expectEveryEntryLocked passes it without quotes, so it must hold no blank and no
// character that the shell treats specially.
const char* kPassword = "Ab,cd3e";

// The schema with DIA_PID as a plain table, for rows the view would never give.
std::string schemaWithDiaPidTable() {
    std::string s = db::schemaSql();
    size_t b = s.find("CREATE VIEW DIA_PID");
    // A failed first search is carried over into e, so the single check below covers both a
    // missing view and a missing semicolon.
    size_t e = b == std::string::npos ? b : s.find(';', b);
    if (e == std::string::npos) throw std::runtime_error("schema has no DIA_PID view");
    // The replaced range ends just before the semicolon, which then closes the CREATE TABLE.
    return s.replace(b, e - b, "CREATE TABLE DIA_PID (PID INTEGER, QUARTAL VARCHAR(5))");
}

std::string schemaWithoutDiaPid() {
    std::string s = db::schemaSql();
    size_t b = s.find("CREATE VIEW DIA_PID");
    size_t e = b == std::string::npos ? b : s.find(';', b);
    if (e == std::string::npos) throw std::runtime_error("schema has no DIA_PID view");
    // Unlike the replacement above, this takes the semicolon too, so no empty statement is left in
    // the script.
    return s.erase(b, e - b + 1);
}

// A program folder with a practice database as the import leaves it (upgraded).
struct Practice {
    // The schema must exist before openAtCreation, and the three added columns before any helper
    // below runs: patient() names GENDAT, and site() fills both new BESNR columns.
    explicit Practice(const std::string& schema = db::schemaSql()) {
        test::makeDatabaseWithSchema(dir.path(), schema);
        db = std::make_unique<db::PracticeDb>(test::testSettings(), dir.path());
        db->openAtCreation();
        exec("ALTER TABLE PATIENTEN ADD GENDAT VARCHAR(5) COLLATE WIN1251");
        exec("ALTER TABLE BESNR ADD SID INTEGER");
        exec("ALTER TABLE BESNR ADD SIDGENDAT VARCHAR(5) COLLATE WIN1251");
        // Firebird carries out table changes at the commit, so without it the inserts that follow
        // could not use the new columns.
        db->commitRetaining();
    }
    void exec(const std::string& sql) {
        db->IBQuery1.close();
        db->IBQuery1.setSQL(sql);
        db->IBQuery1.execSQL();
    }
    // A null pointer becomes SQL NULL, which is not the same as an empty string; the tests use it
    // for patients with no sex, birth date or GENDAT.
    void patient(int id, const char* sex, const char* gebdat, const char* gendat) {
        auto v = [](const char* s) { return s ? db::sqlLiteral(s) : std::string("NULL"); };
        exec("insert into PATIENTEN (ID, NAME, GESCHLECHT, GEBDAT, GENDAT) values (" + std::to_string(id) +
             ", 'Name', " + v(sex) + ", " + v(gebdat) + ", " + v(gendat) + ")");
    }
    // The table name goes into the statement as it is, and only the values are quoted. It has to
    // be DIAGNOSEN or DAUERDIAGNOSEN, which share these four columns.
    void diagnosis(const char* table, int pid, const std::string& code, const std::string& certainty,
                   const std::string& quarter) {
        exec(std::string("insert into ") + table + " (PID, DIAGNOSE, DIAGNOSESICHERHEIT, QUARTAL) values (" +
             std::to_string(pid) + ", " + db::sqlLiteral(code) + ", " + db::sqlLiteral(certainty) + ", " +
             db::sqlLiteral(quarter) + ")");
    }
    // There is no column list, so the six values must follow the table's order: the four original
    // columns, then SID (99) and SIDGENDAT ('12026') as the constructor added them. The last two
    // never show up in BESNR.TXT, so fixed values do.
    void site(const std::string& bsnr, const std::string& path, const std::string& software, int random) {
        exec("insert into BESNR values (" + db::sqlLiteral(bsnr) + ", " + db::sqlLiteral(path) + ", " +
             db::sqlLiteral(software) + ", " + std::to_string(random) + ", 99, '12026')");
    }
    std::string file(const std::string& name) const { return slurp(dir.path() / name); }
    bool anyTextFile() const {
        return std::any_of(kFiles.begin(), kFiles.end(), [&](const std::string& f) { return fs::exists(dir.path() / f); });
    }

    // Members are destroyed in reverse order, so the database object goes before the folder that
    // holds its file. Keep dir above db.
    TempDir dir;
    std::unique_ptr<db::PracticeDb> db;
    ScriptedDialogs dialogs;
};

// The standard fixture: one site row, patients and diagnoses in two quarters.
void fill(Practice& p) {
    // The semicolon in the path and the single byte \xe4 are both expected in BESNR.TXT unchanged:
    // the export neither escapes the separator nor converts the character set.
    p.site("123456789", "/home/praxis/adt;2026.con", "Praxissoft \xe4", 4711);
    p.patient(1, "1", "24121950", "12026");
    // "0101" has no characters 5 to 8, so the year comes out empty, and the NULL GENDAT gives an
    // empty last field: "123456789;2;2;;".
    p.patient(2, "2", "0101", nullptr);
    // GENDAT says 42025, yet this patient belongs in the 12026 files because of the diagnosis
    // below. GENDAT is only written out and doesn't select anyone.
    p.patient(3, nullptr, nullptr, "42025");
    p.patient(4, "0", "01.01.2019", "12026");
    p.patient(5, "W", "010119", "42025");
    p.diagnosis("DIAGNOSEN", 1, "I10.90", "G", "12026");
    p.diagnosis("DIAGNOSEN", 1, "I10.90", "G", "12026");  // merged by distinct
    // The semicolon inside the certainty is written as it stands, so this line has one field more
    // than the others: "123456789;2;E11.9;V;x;12026".
    p.diagnosis("DIAGNOSEN", 2, "E11.9", "V;x", "12026");
    p.diagnosis("DIAGNOSEN", 3, "M54.5", "\xfc", "12026");
    p.diagnosis("DIAGNOSEN", 4, "Z00.0", "G", "42025");
    p.diagnosis("DAUERDIAGNOSEN", 1, "E78.0", "G", "12026");
    p.diagnosis("DAUERDIAGNOSEN", 4, "E11.9", "A", "42025");
    p.diagnosis("DAUERDIAGNOSEN", 5, "E11.9", "A", "42025");
}

// The lines of a file, sorted (no statement orders its rows); every line must end CR LF.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t b = 0;
    while (b < text.size()) {
        size_t e = text.find("\r\n", b);
        if (e == std::string::npos) {
            // A rest without CR LF becomes a marked line rather than being dropped, so the
            // comparison fails and the message shows the text.
            out.push_back("<no CR LF after: " + text.substr(b) + ">");
            break;
        }
        std::string l = text.substr(b, e - b);
        // Splitting at CR LF leaves only single CR or LF characters behind. "a\nb\r\n" is thus one
        // marked line and can't pass for two good ones.
        if (l.find_first_of("\r\n") != std::string::npos) l = "<stray line break in: " + l + ">";
        out.push_back(l);
        b = e + 2;
    }
    std::sort(out.begin(), out.end());
    return out;
}

using Lines = std::vector<std::string>;

// lines() returns its result sorted, so these constants have to be in ascending byte order as
// well.
const Lines kDiagnoses12026 = {"123456789;1;I10.90;G;12026", "123456789;2;E11.9;V;x;12026",
                               "123456789;3;M54.5;\xfc;12026"};
const Lines kPermanent12026 = {"123456789;1;E78.0;G;12026"};
// The fields are site number, patient id, sex, characters 5 to 8 of the birth date, and GENDAT.
// Patient 1 has "24121950", which gives 1950.
const Lines kPatients12026 = {"123456789;1;1;1950;12026", "123456789;2;2;;", "123456789;3;;;42025"};
const std::string kSite = "123456789;/home/praxis/adt;2026.con;Praxissoft \xe4;4711\r\n";

TEST(ExportFiles, FourFilesForAQuarter) {
    Practice p;
    fill(p);
    // A leftover file must be replaced, not extended; its text would otherwise turn up as an extra
    // line in the comparison below.
    spit(p.dir.path() / "DIAGNOSEN.TXT", "left by an interrupted export\r\n");
    ASSERT_TRUE(exporting::WriteExportFiles(*p.db, "12026", p.dialogs));
    EXPECT_TRUE(p.dialogs.shown.empty());
    EXPECT_EQ(lines(p.file("DIAGNOSEN.TXT")), kDiagnoses12026);
    EXPECT_EQ(p.file("DAUERDIAGNOSEN.TXT"), "123456789;1;E78.0;G;12026\r\n");
    EXPECT_EQ(lines(p.file("PATIENTEN.TXT")), kPatients12026);
    EXPECT_EQ(p.file("BESNR.TXT"), kSite);
    for (const auto& f : kFiles) {
        struct stat st {};
        ASSERT_EQ(stat((p.dir.path() / f).c_str(), &st), 0) << f;
        // The mask drops the file type bits. Owner-only access is also expected of DIAGNOSEN.TXT,
        // which existed before this export with whatever mode spit gave it.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }

    // The other quarter: characters 5 to 8 of whatever form the birth date has.
    ASSERT_TRUE(exporting::WriteExportFiles(*p.db, "42025", p.dialogs));
    EXPECT_EQ(p.file("DIAGNOSEN.TXT"), "123456789;4;Z00.0;G;42025\r\n");
    EXPECT_EQ(lines(p.file("DAUERDIAGNOSEN.TXT")), (Lines{"123456789;4;E11.9;A;42025", "123456789;5;E11.9;A;42025"}));
    // "01.01.2019" is not reduced to its digits first, so characters 5 to 8 are "1.20"; "010119"
    // ends early and gives "19".
    EXPECT_EQ(lines(p.file("PATIENTEN.TXT")), (Lines{"123456789;4;0;1.20;12026", "123456789;5;W;19;42025"}));
}

TEST(ExportFiles, QuarterWithoutRowsGivesEmptyFiles) {
    Practice p;
    fill(p);
    ASSERT_TRUE(exporting::WriteExportFiles(*p.db, "32026", p.dialogs));
    for (const char* f : {"DIAGNOSEN.TXT", "DAUERDIAGNOSEN.TXT", "PATIENTEN.TXT"}) {
        EXPECT_TRUE(fs::exists(p.dir.path() / f)) << f;
        EXPECT_EQ(p.file(f), "") << f;
    }
    // The site row is written whatever quarter is asked for, even though its SIDGENDAT is 12026.
    EXPECT_EQ(p.file("BESNR.TXT"), kSite);
}

TEST(ExportFiles, SiteTableDecidesEveryPrefix) {
    Practice p;
    fill(p);
    p.exec("delete from BESNR");
    ASSERT_TRUE(exporting::WriteExportFiles(*p.db, "12026", p.dialogs));
    // Without a site row the prefix is empty but its separator stays, and the diagnosis is still
    // written rather than lost with the missing row.
    EXPECT_EQ(p.file("DAUERDIAGNOSEN.TXT"), ";1;E78.0;G;12026\r\n");
    EXPECT_EQ(p.file("BESNR.TXT"), "");

    p.site("111111111", "/a.con", "Erste", 1);
    p.site("222222222", "/b.con", "Zweite", 2);
    // site() can only write quoted strings, so the NULL path is set afterwards.
    p.exec("update BESNR set PATH=NULL where SOFTWARE='Zweite'");
    ASSERT_TRUE(exporting::WriteExportFiles(*p.db, "12026", p.dialogs));
    // The first site's number leads both lines, including the one for the second site, whose NULL
    // path leaves an empty field. The two site rows don't double the diagnosis checked below
    // either.
    EXPECT_EQ(p.file("BESNR.TXT"), "111111111;/a.con;Erste;1\r\n111111111;;Zweite;2\r\n");
    EXPECT_EQ(p.file("DAUERDIAGNOSEN.TXT"), "111111111;1;E78.0;G;12026\r\n");
}

// DIA_PID as a table, with rows the view would never hold.
TEST(ExportFiles, DiaPidRowsDecideWhoIsWritten) {
    Practice p(schemaWithDiaPidTable());
    p.site("123456789", "/x.con", "S", 7);
    p.patient(1, "1", "24121950", "12026");
    p.patient(2, "2", "01021960", "12026");
    p.patient(3, "1", "01031970", "12026");
    p.diagnosis("DIAGNOSEN", 1, "I10.90", "G", "12026");
    p.diagnosis("DIAGNOSEN", 2, "E11.9", "G", "12026");
    p.diagnosis("DIAGNOSEN", 3, "J06.9", "G", "12026");   // no DIA_PID row at all: not written
    p.diagnosis("DAUERDIAGNOSEN", 2, "E78.0", "V", "12026");
    p.exec("insert into DIA_PID values (1, '12026')");
    p.exec("insert into DIA_PID values (1, '12026')");  // twice: two patient lines, diagnoses once
    p.exec("insert into DIA_PID values (2, '42025')");  // other quarters only: diagnoses, no patient line
    p.exec("insert into DIA_PID values (2, '12025')");
    p.exec("insert into DIA_PID values (9, '12026')");  // no such patient: no line
    ASSERT_TRUE(exporting::WriteExportFiles(*p.db, "12026", p.dialogs));
    // A diagnosis needs its own QUARTAL to match and its patient to have some DIA_PID row, of
    // whatever quarter. That is why patient 2 is here with only 42025 and 12025, while patient 3
    // is missing.
    EXPECT_EQ(lines(p.file("DIAGNOSEN.TXT")), (Lines{"123456789;1;I10.90;G;12026", "123456789;2;E11.9;G;12026"}));
    EXPECT_EQ(p.file("DAUERDIAGNOSEN.TXT"), "123456789;2;E78.0;V;12026\r\n");
    // Patients, by contrast, are written once for each DIA_PID row of the chosen quarter. The
    // double row of patient 1 gives two equal lines, so no sorting is needed to compare them.
    EXPECT_EQ(p.file("PATIENTEN.TXT"), "123456789;1;1;1950;12026\r\n123456789;1;1;1950;12026\r\n");
}

TEST(ExportFiles, NoQuarterChosen) {
    Practice p;
    fill(p);
    ExportRequest r{"", exporting::kTargetChosen, "", kPassword};
    exporting::ExportQuarter(*p.db, r, p.dialogs);
    ASSERT_EQ(p.dialogs.shown.size(), 1u);
    EXPECT_EQ(p.dialogs.shown[0].kind, "message");
    EXPECT_EQ(p.dialogs.shown[0].text, "Kein Quartal ausgewählt");
    EXPECT_FALSE(p.anyTextFile());
    EXPECT_FALSE(p.db->IBQuery1.active());
}

TEST(ExportFiles, ErrorsEndTheExportWhereTheyOccur) {
    {
        Practice p(schemaWithoutDiaPid());
        p.site("123456789", "/x.con", "S", 7);
        try {
            exporting::ExportQuarter(*p.db, {"12026", exporting::kTargetChosen, "", kPassword}, p.dialogs);
            // ADD_FAILURE records the failure and goes on, so the checks after the catch still run
            // when no error comes.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("DIA_PID"), std::string::npos) << e.what();
        }
        // Not even an empty DIAGNOSEN.TXT is there: the statement has to succeed before its file
        // is created.
        EXPECT_FALSE(p.anyTextFile());
        EXPECT_TRUE(p.dialogs.shown.empty());
    }
    {
        Practice p;
        fill(p);
        // Third in the writing order, so two files are finished before the error and BESNR.TXT is
        // not yet begun.
        fs::create_directory(p.dir.path() / "PATIENTEN.TXT");  // cannot be replaced by a file
        std::string path = p.dir.folder() + "PATIENTEN.TXT";
        try {
            exporting::ExportQuarter(*p.db, {"12026", exporting::kTargetChosen, "", kPassword}, p.dialogs);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Datei \"" + path + "\" kann nicht erstellt werden. Is a directory");
        }
        EXPECT_EQ(lines(p.file("DIAGNOSEN.TXT")), kDiagnoses12026);  // saved before: stays
        EXPECT_TRUE(fs::exists(p.dir.path() / "DAUERDIAGNOSEN.TXT"));
        EXPECT_FALSE(fs::exists(p.dir.path() / "BESNR.TXT"));
        EXPECT_TRUE(p.dialogs.shown.empty());  // no save dialog: the export ended before
    }
}

// ---------------------------------------------------------------- the archive

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty means the variable was not set at all, and the destructor then removes it. A variable
    // set to an empty string is put back as such.
    std::optional<std::string> old_;
};

void expectEveryEntryLocked(const std::string& arc);

// Reads the archive with both real readers and checks its four entries.
void expectArchive(const std::string& arc, const fs::path& scratch) {
    std::string names, log;
    // -Z1 prints just the names, one to a line and in the archive's order, so the order of the
    // entries is checked as well.
    ASSERT_EQ(run("unzip -Z1 '" + arc + "'", &names), 0) << names;
    EXPECT_EQ(names, "DIAGNOSEN.TXT\nDAUERDIAGNOSEN.TXT\nBESNR.TXT\nPATIENTEN.TXT\n");
    // Each reader unpacks into a folder of its own; in a shared one the second would meet the
    // first one's files.
    fs::path u = scratch / "unzip", z = scratch / "7z";
    ASSERT_EQ(run("unzip -P '" + std::string(kPassword) + "' -d '" + u.string() + "' '" + arc + "'", &log), 0) << log;
    ASSERT_EQ(run("7z x -p'" + std::string(kPassword) + "' -o'" + z.string() + "' '" + arc + "'", &log), 0) << log;
    for (const fs::path& d : {u, z}) {
        EXPECT_EQ(lines(slurp(d / "DIAGNOSEN.TXT")), kDiagnoses12026);
        EXPECT_EQ(slurp(d / "DAUERDIAGNOSEN.TXT"), "123456789;1;E78.0;G;12026\r\n");
        EXPECT_EQ(lines(slurp(d / "PATIENTEN.TXT")), kPatients12026);
        EXPECT_EQ(slurp(d / "BESNR.TXT"), kSite);
    }
    expectEveryEntryLocked(arc);
}

// Both readers see all four entries encrypted, and a wrong password opens none of them.
void expectEveryEntryLocked(const std::string& arc) {
    std::string info, log;
    ASSERT_EQ(run("unzip -Z -v '" + arc + "'", &info), 0) << info;
    size_t encrypted = 0;
    // The label is 21 characters long; after it and the blanks the status must begin with
    // "encrypted". A plain search for that word would also count "not encrypted".
    for (size_t at = 0; (at = info.find("file security status:", at)) != std::string::npos; ++at)
        encrypted += info.compare(info.find_first_not_of(' ', at + 21), 9, "encrypted") == 0;
    EXPECT_EQ(encrypted, 4u) << info;
    ASSERT_EQ(run("7z l -slt -p" + std::string(kPassword) + " '" + arc + "'", &info), 0) << info;
    size_t locked = 0;
    for (size_t at = 0; (at = info.find("Encrypted = +", at)) != std::string::npos; ++at) ++locked;
    EXPECT_EQ(locked, 4u) << info;
    // Each entry is tried on its own, because over the whole archive one locked entry would be
    // enough for a failing exit code and could hide an open one. Output goes to stdout, so nothing
    // is unpacked to disk.
    for (const char* name : {"DIAGNOSEN.TXT", "DAUERDIAGNOSEN.TXT", "BESNR.TXT", "PATIENTEN.TXT"}) {
        EXPECT_NE(run("unzip -P wrong -p '" + arc + "' " + name, &log), 0) << name;
        EXPECT_NE(run("7z x -so -pwrong '" + arc + "' " + name, &log), 0) << name;
    }
}

TEST(ExportArchive, DesktopTarget) {
    Practice p;
    fill(p);
    TempDir home;
    ScopedEnv h("HOME", home.str());
    ScopedEnv x("XDG_CONFIG_HOME", home.str() + "/config");  // no user-dirs.dirs: ~/Desktop
    fs::create_directory(home.path() / "Desktop");
    // Stops the test before anything is exported if the desktop does not resolve to the temporary
    // home.
    ASSERT_EQ(exporting::GetSpecialFolderPath(0), home.str() + "/Desktop");
    exporting::ExportQuarter(*p.db, {"12026", exporting::kTargetDesktop, "", kPassword}, p.dialogs);
    EXPECT_TRUE(p.dialogs.shown.empty());
    EXPECT_FALSE(p.anyTextFile());
    std::string arc = home.str() + "/Desktop/sorvane_export_12026.30";
    ASSERT_TRUE(fs::exists(arc));
    expectArchive(arc, home.path());
}

// Drive A: with a medium: a file system mounted at its mount point, in a child
// process's own mount namespace. The bind mount writes into the folder itself.
TEST(ExportArchive, DriveATarget) {
    if (!test::mountNamespacesAvailable()) GTEST_SKIP() << "needs a mount namespace of its own";
    Practice p;
    fill(p);
    // The text files are written here in the parent, which holds the database connection; the
    // child only packs them.
    ASSERT_TRUE(exporting::WriteExportFiles(*p.db, "12026", p.dialogs));
    TempDir media;
    const std::string floppy = media.str() + "/floppy";
    fs::create_directory(floppy);
    const std::string got = test::inChild([&] {
                                if (!test::ownMountNamespace() || !test::bindOntoItself(floppy)) return std::string("no mount");
                                // The child has its own copy of memory, so dialogs recorded in
                                // p.dialogs there would not be seen here. Its own object is turned
                                // into text and handed back; an empty string means that nothing
                                // was shown.
                                ScriptedDialogs d;
                                exporting::WriteExportArchive(p.dir.folder(),
                                                              {"12026", exporting::kTargetDriveA, floppy, kPassword}, d);
                                std::string msg;
                                for (const auto& s : d.shown) msg += s.kind + ":" + s.text + "\n";
                                return msg;
                            }).output;
    EXPECT_EQ(got, "");
    EXPECT_FALSE(p.anyTextFile());
    std::string arc = floppy + "/sorvane_export_12026.30";
    ASSERT_TRUE(fs::exists(arc));
    expectArchive(arc, media.path());
}

TEST(ExportArchive, ChosenPlaceGetsThirtyAppended) {
    Practice p;
    fill(p);
    TempDir out;
    std::string chosen = out.str() + "/quartal.gdb";  // the dialog's default suffix came with it
    // The chosen name itself is not the archive's name. ".30" is added even after an existing
    // suffix, giving quartal.gdb.30, and this file must stay as it was.
    spit(chosen, "picked in the dialog");
    p.dialogs.saveAnswers.push_back(chosen);
    exporting::ExportQuarter(*p.db, {"12026", exporting::kTargetChosen, "", kPassword}, p.dialogs);
    ASSERT_EQ(p.dialogs.shown.size(), 1u);
    EXPECT_EQ(p.dialogs.shown[0].kind, "save");
    EXPECT_FALSE(p.anyTextFile());
    EXPECT_EQ(slurp(chosen), "picked in the dialog");
    ASSERT_TRUE(fs::exists(chosen + ".30"));
    expectArchive(chosen + ".30", out.path());
}

// A quarter without permanent diagnoses: their file is empty, and its entry
// needs the password like the others.
TEST(ExportArchive, AnEmptyFileIsEncryptedToo) {
    Practice p;
    fill(p);
    // Only the permanent diagnoses of 12026 go. The ordinary ones remain, so the other entries
    // still have content.
    p.exec("delete from DAUERDIAGNOSEN where QUARTAL='12026'");
    TempDir out;
    const std::string arc = out.str() + "/quartal.30";
    p.dialogs.saveAnswers.push_back(out.str() + "/quartal");
    exporting::ExportQuarter(*p.db, {"12026", exporting::kTargetChosen, "", kPassword}, p.dialogs);
    ASSERT_TRUE(fs::exists(arc));
    expectEveryEntryLocked(arc);
    std::string text, log;
    ASSERT_EQ(run("unzip -P '" + std::string(kPassword) + "' -p '" + arc + "' DAUERDIAGNOSEN.TXT", &text), 0);
    EXPECT_EQ(text, "");
    ASSERT_EQ(run("7z x -so -p'" + std::string(kPassword) + "' '" + arc + "' DAUERDIAGNOSEN.TXT", &text), 0);
    EXPECT_EQ(text, "");
    // Reading an entry with known content shows that the password works; empty output alone would
    // not prove that.
    EXPECT_EQ(run("7z x -so -p'" + std::string(kPassword) + "' '" + arc + "' BESNR.TXT", &text), 0);
    EXPECT_EQ(text, kSite);
}

// Every way the archive is not written: what is shown, and that no text file stays.
TEST(ExportArchive, NoArchiveCases) {
    TempDir out;
    TempDir emptyDrive;  // the mount point of drive A:, without a medium
    TempDir home;
    ScopedEnv h("HOME", home.str());
    ScopedEnv x("XDG_CONFIG_HOME", home.str() + "/config");
    struct Case {
        std::string label;
        ExportRequest request;
        // The dialogs expected, in order. The last case lists only the error and no "save", so a
        // missing password has to be noticed before the user is asked for a place.
        std::vector<ScriptedDialogs::Shown> shown;
    } cases[] = {
        {"drive A: not defined", {"12026", exporting::kTargetDriveA, "", kPassword},
         {{"writer", "Drive a:\\ is NOT defined"}}},
        {"drive A: folder missing", {"12026", exporting::kTargetDriveA, out.str() + "/floppy", kPassword},
         {{"writer", "Destination directory 'a:\\' must exist!"}}},
        {"drive A: nothing mounted", {"12026", exporting::kTargetDriveA, emptyDrive.str(), kPassword},
         {{"writer", "Destination directory 'a:\\' must exist!"}}},
        {"desktop folder missing", {"12026", exporting::kTargetDesktop, "", kPassword},
         {{"writer", "Destination directory '" + home.str() + "/Desktop/' must exist!"}}},
        {"dialog cancelled", {"12026", exporting::kTargetChosen, "", kPassword}, {{"save", ""}}},
        {"no archive password", {"12026", exporting::kTargetChosen, out.str(), ""},
         {{"error", exporting::kNoPasswordText}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new Practice for each case starts with no recorded dialogs and no prepared save
        // answer; a save dialog without an answer counts as cancelled.
        Practice p;
        fill(p);
        exporting::ExportQuarter(*p.db, c.request, p.dialogs);
        // Must be an ASSERT, since the loop below indexes both lists with the same i.
        ASSERT_EQ(p.dialogs.shown.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(p.dialogs.shown[i].kind, c.shown[i].kind);
            EXPECT_EQ(p.dialogs.shown[i].text, c.shown[i].text);
        }
        // The text files are removed in every one of these cases, although no archive took over
        // their content.
        EXPECT_FALSE(p.anyTextFile());
        EXPECT_TRUE(fs::is_empty(out.path()));
        EXPECT_TRUE(fs::is_empty(home.path()));
        EXPECT_TRUE(fs::is_empty(emptyDrive.path()));
    }
}

// A disk that fills while the archive is written (a file-size limit in a child
// process stands in for it): the earlier archive stays, nothing partial appears,
// and the text files are gone.
TEST(ExportArchive, FullDiskKeepsTheEarlierArchive) {
    Practice p;
    fill(p);
    // The extra codes make the archive larger than the 1024 bytes that the child may write.
    for (int i = 0; i < 300; ++i) p.diagnosis("DIAGNOSEN", 1, "C" + std::to_string(i), "G", "12026");
    // Done before the child sets its limit, which would otherwise stop the text files already.
    ASSERT_TRUE(exporting::WriteExportFiles(*p.db, "12026", p.dialogs));
    TempDir out;
    std::string arc = out.str() + "/sorvane_export_12026.30";
    spit(arc, "archive of an earlier export");

    const std::string got = test::inChild([&] {
                                // By default this signal ends the process. Ignored, the write
                                // fails with EFBIG instead, which is error 27, the 1B in the
                                // expected message.
                                signal(SIGXFSZ, SIG_IGN);
                                struct rlimit lim = {1024, 1024};
                                setrlimit(RLIMIT_FSIZE, &lim);
                                ScriptedDialogs d;
                                d.saveAnswers.push_back(out.str() + "/sorvane_export_12026");
                                exporting::WriteExportArchive(p.dir.folder(),
                                                              {"12026", exporting::kTargetChosen, "", kPassword}, d);
                                std::string msg;
                                for (const auto& s : d.shown) msg += s.kind + ":" + s.text + "\n";
                                return msg;
                            }).output;
    EXPECT_EQ(got, "save:\nwriter:Cannot write to " + arc + " <1B:File too large>\n");
    EXPECT_EQ(slurp(arc), "archive of an earlier export");
    // Listing the whole folder also catches a partly written file under some other name, which a
    // check of arc alone would miss.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"sorvane_export_12026.30"});
    EXPECT_FALSE(p.anyTextFile());
}

}  // namespace
