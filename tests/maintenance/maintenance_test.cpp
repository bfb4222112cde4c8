// Quarter deletion, backup and restore against real database files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "quenlor/db/practice_db.h"
#include "quenlor/import/adt_importer.h"
#include "quenlor/maintenance/maintenance.h"
#include "scripted_dialogs.h"
#include "support.h"

using namespace quenlor;
using quenlor::test::ScriptedDialogs;
using quenlor::test::TempDir;
namespace fs = std::filesystem;
namespace mt = quenlor::maintenance;
using Strings = std::vector<std::string>;

namespace {

// A program folder with its database and the program's objects opened on it.
struct Practice {
    // Members are built in the order of their declaration: the folder must exist before the
    // database file is made in it, and start() needs both. Destruction runs backwards, so the
    // program's objects let go of the file before the folder goes.
    Practice() : file(test::makePracticeDatabase(dir.path())) { start(); }
    TempDir dir;
    std::string file;
    // Held by pointer so that a test can end the program and start it again on the same file.
    std::unique_ptr<db::PracticeDb> db;

    // Tests that open a PracticeDb themselves take the same two steps before they read
    // quarterList(), unless a restore comes in between.
    void start() {
        db = std::make_unique<db::PracticeDb>(test::testSettings(), dir.path());
        db->openAtCreation();
        db->IBQuery5.fetchAll();
    }
    // db is null afterwards: exec(), rows() and the other helpers that use it need a start()
    // first. The folder and the file remain.
    void end() { db.reset(); }  // a normal end of the program

    // Works on IBQuery1, the scratch query that the program's own actions use too, so it is closed
    // before its text is replaced. Nothing is committed here; the change stays pending in the
    // running transaction.
    void exec(const std::string& sql) {
        db->IBQuery1.close();
        db->IBQuery1.setSQL(sql);
        db->IBQuery1.execSQL();
    }
    // Gives back the first column alone, as text, so callers that want several columns join them
    // with || in the SQL. It reads in the program's own transaction and therefore sees uncommitted
    // changes.
    Strings rows(const std::string& sql) {
        Strings out;
        db->IBQuery1.close();
        db->IBQuery1.setSQL(sql);
        db->IBQuery1.open();
        for (db->IBQuery1.first(); !db->IBQuery1.eof(); db->IBQuery1.next())
            out.push_back(db->IBQuery1.field(1).asString());
        // Left closed so that the next user of the scratch query finds it free.
        db->IBQuery1.close();
        return out;
    }
    // Asks the table itself. db->quarterList() is the program's list, which may lag behind: after
    // a deletion it still offers the quarter that is gone here.
    Strings quarters() { return rows("select QUARTAL from QUARTALE order by 1"); }

    // Everything a deletion or a restore may touch, as comparable text.
    Strings contents() {
        Strings out;
        // In SQL, joining with NULL gives NULL, so a quarter without a stored file text would lose
        // its name without the coalesce. The fixed order makes two snapshots comparable whatever
        // order the rows are stored in.
        for (const char* sql : {"select QUARTAL || ':' || coalesce(ADT, '-') from QUARTALE order by 1",
                                "select PID || ':' || DIAGNOSE || ':' || QUARTAL from DIAGNOSEN order by 1",
                                "select PID || ':' || DIAGNOSE || ':' || QUARTAL from DAUERDIAGNOSEN order by 1",
                                "select ID || ':' || NAME from PATIENTEN order by 1"}) {
            Strings r = rows(sql);
            // The row count before each table's rows marks where a table begins. After seed() the
            // list starts "2", "12026:adt eins", "22026:adt zwei", "3", "101:A01:12026".
            out.push_back(std::to_string(r.size()));
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }

    // Two quarters with diagnoses and permanent diagnoses of several patients, committed.
    void seed() {
        // Quarter 12026 gets two diagnoses and two permanent ones, 22026 one of each. Deleting
        // 12026 must therefore leave exactly C03 of patient 103 and F06 of patient 101, and all
        // three patients.
        for (const char* sql : {
                 "insert into PATIENTEN (ID, NAME) values (101, 'Eins')",
                 "insert into PATIENTEN (ID, NAME) values (102, 'Zwei')",
                 "insert into PATIENTEN (ID, NAME) values (103, 'Drei')",
                 "insert into QUARTALE values ('12026', 'adt eins')",
                 "insert into QUARTALE values ('22026', 'adt zwei')",
                 "insert into DIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (101, 'A01', '12026')",
                 "insert into DIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (102, 'B02', '12026')",
                 "insert into DIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (103, 'C03', '22026')",
                 "insert into DAUERDIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (102, 'D04', '12026')",
                 "insert into DAUERDIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (103, 'E05', '12026')",
                 "insert into DAUERDIAGNOSEN (PID, DIAGNOSE, QUARTAL) values (101, 'F06', '22026')",
             })
            exec(sql);
        // Without the commit the rows would be pending work: a file copy would not hold them, and
        // a refused or killed action could not be told from one that lost them.
        db->commitRetaining();
        // The views were opened on empty tables; after this the program's list offers both
        // quarters, which the deletion tests rely on.
        db->reopenViewsAfterImport();
    }

    // Names in the program folder other than the database file.
    std::set<std::string> strayFiles(const std::set<std::string>& expected = {}) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            std::string n = e.path().filename().string();
            // Tests that run an import pass "bsnr.txt" as expected. Anything else beside the
            // database, such as a half-made copy, comes back and fails the comparison with the
            // empty set. Subfolders are not searched, but their names are reported.
            if (n != "ADT_A.gdb" && !expected.count(n)) out.insert(n);
        }
        return out;
    }
};

// The importer demands a sink, and these tests do not look at the progress.
struct NoProgress : import::ProgressSink {
    void setProgress(int) override {}
    void repaint() override {}
    void processMessages() override {}
};

// The real import of the KBV test file for `quarter`.
void importKbv(Practice& p, const std::string& quarter, ScriptedDialogs& dialogs) {
    // The same number is stored in the program folder and handed to the importer below, so the two
    // agree.
    db::saveSiteNumber(p.dir.folder(), "123456789");
    // Appended, so one ScriptedDialogs can serve several imports; its record of shown messages
    // keeps growing as well.
    dialogs.openAnswers.push_back(test::kbvTestFile());
    NoProgress progress;
    import::AdtImporter importer(*p.db);
    importer.ImportAdtFile(quarter, "123456789", dialogs, progress);
}

bool viewsOpen(db::PracticeDb& d) {
    // IBQuery1 is left out: as the scratch query it is normally closed, and a restore is expected
    // to leave it so.
    for (ibx::Query* q : {&d.IBQuery2, &d.IBQuery3, &d.IBQuery4, &d.IBQuery5, &d.IBQuery6})
        if (!q->active()) return false;
    return true;
}

// Runs `body` in a child process; gives back its exit status and what it returned.
std::pair<int, std::string> inChild(const std::function<std::string()>& body, bool kill9 = false) {
    // The status is the raw one from waiting for the child, to be taken apart with WIFEXITED,
    // WIFSIGNALED and their companions. With kill9 the child ends by SIGKILL, yet its output still
    // arrives.
    test::ChildResult r = test::inChild(body, kill9);
    return {r.status, r.output};
}

// Flattens a list so that a child process can hand it back inside one string. Every entry gets a
// comma, the last too: {"Fertig"} becomes "Fertig," and an empty list stays empty.
std::string joined(const Strings& s) {
    std::string out;
    for (const auto& x : s) out += x + ",";
    return out;
}

}  // namespace

// ---------------------------------------------------------------- deletion

TEST(DeleteQuarter, EmptyFieldAsksNothingAndDeletesNothing) {
    Practice p;
    p.seed();
    Strings before = p.contents();
    ScriptedDialogs d;
    // A Yes lies ready although no question may come: if one were asked, the deletion would go
    // ahead and show up in the checks.
    d.confirmAnswers = {true};
    mt::DeleteQuarter(*p.db, "", d);
    // ASSERT rather than EXPECT, because the next lines index into the list.
    ASSERT_EQ(d.shown.size(), 1u);
    EXPECT_EQ(d.shown[0].kind, "message");
    EXPECT_EQ(d.shown[0].text, "Bitte das zu löschende Quartal eingeben");
    EXPECT_EQ(p.contents(), before);
}

TEST(DeleteQuarter, AnyAnswerButYesEndsWithoutAChange) {
    // No, Esc and closing the box all come back as "not Yes".
    Practice p;
    p.seed();
    Strings before = p.contents();
    ScriptedDialogs d;
    d.confirmAnswers = {false};
    mt::DeleteQuarter(*p.db, "12026", d);
    ASSERT_EQ(d.shown.size(), 1u);
    EXPECT_EQ(d.shown[0].kind, "confirm");
    EXPECT_EQ(d.shown[0].text, "Sind Sie sicher, dass alle Daten zu Quartal 12026 gelöscht werden sollen?");
    EXPECT_EQ(p.contents(), before);
}

// "Fertig" reports that the statements ran, not that they found rows; 32026 matches none.
TEST(DeleteQuarter, QuarterNeverImportedSaysFertigAndChangesNothing) {
    Practice p;
    p.seed();
    Strings before = p.contents();
    ScriptedDialogs d;
    d.confirmAnswers = {true};
    mt::DeleteQuarter(*p.db, "32026", d);
    EXPECT_EQ(d.texts("message"), Strings{"Fertig"});
    EXPECT_EQ(p.contents(), before);
}

TEST(DeleteQuarter, RemovesTheQuarterAndAllItsDiagnosesButNoPatient) {
    Practice p;
    p.seed();
    // An earlier action left the scratch query open.
    p.db->IBQuery1.setSQL("select * from PATIENTEN");
    // The deletion has to cope with an open scratch query. If it did not, the error list below
    // would not be empty.
    p.db->IBQuery1.open();
    ScriptedDialogs d;
    d.confirmAnswers = {true};
    mt::DeleteQuarter(*p.db, "12026", d);
    EXPECT_EQ(d.texts("error"), Strings{});
    EXPECT_EQ(d.texts("message"), Strings{"Fertig"});
    EXPECT_EQ(p.quarters(), Strings{"22026"});
    // The three columns run together: 103, C03 and 22026 give "103C0322026".
    EXPECT_EQ(p.rows("select PID || DIAGNOSE || QUARTAL from DIAGNOSEN"), Strings{"103C0322026"});
    EXPECT_EQ(p.rows("select PID || DIAGNOSE || QUARTAL from DAUERDIAGNOSEN"), Strings{"101F0622026"});
    EXPECT_EQ(p.rows("select ID from PATIENTEN order by 1"), (Strings{"101", "102", "103"}));
    // The list is not read again: it still offers the deleted quarter.
    EXPECT_EQ(p.db->quarterList(), (Strings{"12026", "22026"}));
    // The transaction goes on, with the deletion still pending in it.
    EXPECT_TRUE(p.db->IBTransaction1.active());
}

TEST(DeleteQuarter, QuarterTextGoesInAsALiteral) {
    Practice p;
    // Inside an SQL literal a doubled quote stands for one, so the stored quarter is 1'026.
    p.exec("insert into QUARTALE values ('1''026', NULL)");
    p.exec("insert into QUARTALE values ('12026', NULL)");
    ScriptedDialogs d;
    d.confirmAnswers = {true, true};
    // Pasted unescaped between quotes, this text would read QUARTAL='' or ''='', which is true for
    // every row, and both quarters would go. Escaped, it is just a name that no quarter has.
    mt::DeleteQuarter(*p.db, "' or ''='", d);  // matches nothing, deletes nothing
    EXPECT_EQ(p.quarters(), (Strings{"1'026", "12026"}));
    mt::DeleteQuarter(*p.db, "1'026", d);
    EXPECT_EQ(p.quarters(), Strings{"12026"});
    EXPECT_EQ(d.texts("message"), (Strings{"Fertig", "Fertig"}));
}

// A deletion must clear everything by which an import recognises a quarter as already read, and
// must do so within the same transaction. The diagnoses before and after are compared as sorted
// text.
TEST(DeleteQuarter, DeletedQuarterIsImportedAgainInTheSameRun) {
    Practice p;
    ScriptedDialogs d;
    importKbv(p, "12026", d);
    ASSERT_EQ(p.quarters(), Strings{"12026"});
    const char* diagnosesSql = "select DIAGNOSE || ' ' || DIAGNOSESICHERHEIT from DIAGNOSEN where QUARTAL='12026' order by 1";
    const char* permanentSql =
        "select DIAGNOSE || ' ' || DIAGNOSESICHERHEIT from DAUERDIAGNOSEN where QUARTAL='12026' order by 1";
    Strings diagnoses = p.rows(diagnosesSql);
    Strings permanent = p.rows(permanentSql);
    // With both lists empty the comparisons after the second import would prove nothing.
    ASSERT_FALSE(diagnoses.empty() && permanent.empty());
    size_t patients = p.rows("select ID from PATIENTEN").size();

    d.confirmAnswers = {true};
    mt::DeleteQuarter(*p.db, "12026", d);
    EXPECT_EQ(p.quarters(), Strings{});
    EXPECT_EQ(p.rows("select ID from PATIENTEN").size(), patients);

    ScriptedDialogs again;
    importKbv(p, "12026", again);
    // Other messages are allowed; what matters is that none of them says the quarter has already
    // been read.
    for (const auto& m : again.texts("message")) EXPECT_EQ(m.find("bereits eingelesen"), std::string::npos) << m;
    EXPECT_EQ(p.quarters(), Strings{"12026"});
    EXPECT_EQ(p.rows("select char_length(ADT) from QUARTALE"), Strings{std::to_string(test::slurp(test::kbvTestFile()).size())})
        << "file text stored anew";
    EXPECT_EQ(p.rows(diagnosesSql), diagnoses);
    EXPECT_EQ(p.rows(permanentSql), permanent);
    // The patients survived the deletion, so the second import meets them again. The test fails
    // only if some are lost.
    EXPECT_GE(p.rows("select ID from PATIENTEN").size(), patients);
}

TEST(DeleteQuarter, DurableAfterANormalEndLostAfterAKill) {
    Practice p;
    p.seed();
    p.end();  // the child processes must have the file to themselves
    // Builds the body for a child process. The quarter is captured by value because the returned
    // lambda outlives this call's parameter; p lives until the end of the test.
    auto deleteIn = [&p](const std::string& quarter) {
        return [&p, quarter] {
            // As a local object it would be destroyed when the body returns, before the kill, and
            // that normal end would commit the deletion.
            auto* pdb = new db::PracticeDb(test::testSettings(), p.dir.path());  // a killed program frees nothing
            pdb->openAtCreation();
            ScriptedDialogs d;
            d.confirmAnswers = {true};
            mt::DeleteQuarter(*pdb, quarter, d);
            return joined(d.texts("message"));
        };
    };
    auto [killed, said] = inChild(deleteIn("12026"), true);
    // The message below shows that the deletion had finished when the signal came, so the loss is
    // due to the missing commit and not to an interrupted deletion.
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL);
    EXPECT_EQ(said, "Fertig,");
    // Opens the file anew, so the list comes from what is really stored there.
    p.start();
    EXPECT_EQ(p.db->quarterList(), (Strings{"12026", "22026"})) << "a killed program loses the deletion";

    ScriptedDialogs d;
    d.confirmAnswers = {true};
    mt::DeleteQuarter(*p.db, "12026", d);
    // Destroying the PracticeDb commits; start() then reads the result from the file.
    p.end();
    p.start();
    EXPECT_EQ(p.db->quarterList(), Strings{"22026"}) << "a normal end commits the deletion";
    EXPECT_EQ(p.rows("select count(*) from DIAGNOSEN where QUARTAL='12026'"), Strings{"0"});
    EXPECT_EQ(p.rows("select count(*) from DAUERDIAGNOSEN where QUARTAL='12026'"), Strings{"0"});
}

// ---------------------------------------------------------------- backup

TEST(BackupDatabase, ByteCopyThatLeavesAPendingDeletionPending) {
    Practice p;
    p.seed();
    ScriptedDialogs d;
    d.confirmAnswers = {true};
    mt::DeleteQuarter(*p.db, "12026", d);

    TempDir target;
    std::string backup = target.str() + "/sicherung.gdb";
    d.saveAnswers = {backup};
    mt::BackupDatabase(*p.db, d);
    // The same dialogs object served the deletion, hence the first "Fertig".
    EXPECT_EQ(d.texts("message"), (Strings{"Fertig", "Datenbank wurde erfolgreich gesichert"}));
    // Compared before anything else is written to the database. EXPECT_TRUE with == keeps a
    // failure from printing two whole databases.
    EXPECT_TRUE(test::slurp(backup) == test::slurp(p.file));
    EXPECT_TRUE(p.db->IBTransaction1.active());
    EXPECT_TRUE(viewsOpen(*p.db));
    // A backup that ended the transaction by a rollback would bring 12026 back here; one that
    // committed would show in the copy below.
    EXPECT_EQ(p.quarters(), Strings{"22026"}) << "the running program still sees its deletion";
    EXPECT_EQ(p.strayFiles(), std::set<std::string>{});

    // Nothing was committed: the copy still holds the quarter.
    TempDir other;
    // PracticeDb looks for ADT_A.gdb in its folder, so the backup has to take that name to be
    // opened.
    fs::copy_file(backup, other.path() / "ADT_A.gdb");
    // a database server opens it under a user of its own
    fs::permissions(other.path() / "ADT_A.gdb", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    db::PracticeDb copy(test::testSettings(), other.path());
    copy.openAtCreation();
    copy.IBQuery5.fetchAll();
    EXPECT_EQ(copy.quarterList(), (Strings{"12026", "22026"}));
}

TEST(BackupDatabase, NeverOverwritesAnExistingFile) {
    Practice p;
    p.seed();
    TempDir target;
    std::string existing = target.str() + "/alt.gdb";
    test::spit(existing, "alte Sicherung");
    // Besides a foreign file, the running database itself is chosen, once by its plain path and
    // once with "./" in it. A check that merely compared the names would miss the second spelling.
    for (const std::string& name : {existing, p.file, p.dir.folder() + "./ADT_A.gdb"}) {
        SCOPED_TRACE(name);
        std::string before = test::slurp(name);
        ScriptedDialogs d;
        d.saveAnswers = {name};
        mt::BackupDatabase(*p.db, d);
        EXPECT_EQ(d.texts("message"),
                  Strings{"Datenbank konnte nicht gesichert werden (z.B. weil die Datei bereits existiert)"});
        EXPECT_TRUE(test::slurp(name) == before);
    }
    EXPECT_EQ(test::slurp(existing), "alte Sicherung");
    EXPECT_EQ(p.strayFiles(), std::set<std::string>{});
    // Just alt.gdb is there: the refused attempts left no partial file in the target folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.path()), fs::directory_iterator()), 1);

    // A cancelled dialog and a folder that cannot be written.
    ScriptedDialogs cancelled;
    // With no answer scripted, the save dialog counts as cancelled and the backup ends without a
    // word.
    mt::BackupDatabase(*p.db, cancelled);
    EXPECT_EQ(cancelled.texts("message"), Strings{});
    ScriptedDialogs nowhere;
    // The folder "fehlt" does not exist. The user sees the same text as for an existing file,
    // since the message covers both failures.
    nowhere.saveAnswers = {target.str() + "/fehlt/sicherung.gdb"};
    mt::BackupDatabase(*p.db, nowhere);
    EXPECT_EQ(nowhere.texts("message"),
              Strings{"Datenbank konnte nicht gesichert werden (z.B. weil die Datei bereits existiert)"});
    EXPECT_TRUE(p.db->IBTransaction1.active());
}

// ---------------------------------------------------------------- restore

TEST(RestoreDatabase, OnlyYesAndAChosenFileGoOn) {
    Practice p;
    p.seed();
    ScriptedDialogs no;
    no.confirmAnswers = {false};
    // A file is scripted too, so the single shown dialog proves that the file dialog was never
    // reached after a No.
    no.openAnswers = {p.file};
    EXPECT_FALSE(mt::RestoreDatabase(*p.db, no));
    ASSERT_EQ(no.shown.size(), 1u);
    EXPECT_EQ(no.shown[0].text,
              "ACHTUNG! Alle Daten werden gelöscht und mit der Sicherung überschrieben. Möchten Sie wirklich fortfahren?");

    ScriptedDialogs cancelled;
    cancelled.confirmAnswers = {true};
    EXPECT_FALSE(mt::RestoreDatabase(*p.db, cancelled));
    // The question and the file dialog, and nothing after them.
    EXPECT_EQ(cancelled.shown.size(), 2u);
    EXPECT_EQ(cancelled.texts("message"), Strings{});
    EXPECT_TRUE(viewsOpen(*p.db));
}

TEST(RestoreDatabase, BringsBackTheStateOfTheBackupMadeJustBefore) {
    Practice p;
    p.seed();
    Strings atBackup = p.contents();
    TempDir target;
    std::string backup = target.str() + "/sicherung.gdb";
    ScriptedDialogs d;
    d.saveAnswers = {backup};
    mt::BackupDatabase(*p.db, d);

    // Work since then: a quarter deleted, another one imported.
    d.confirmAnswers = {true};
    // Neither change may survive the restore: 12026 has to come back and 32026 has to vanish.
    mt::DeleteQuarter(*p.db, "12026", d);
    importKbv(p, "32026", d);
    // Unlike the deletion, the import reads the list again, so this is where 12026 drops out of
    // it.
    ASSERT_EQ(p.db->quarterList(), (Strings{"22026", "32026"}));

    ScriptedDialogs r;
    r.confirmAnswers = {true};
    r.openAnswers = {backup};
    EXPECT_TRUE(mt::RestoreDatabase(*p.db, r));
    EXPECT_EQ(r.texts("error"), Strings{});
    EXPECT_EQ(r.texts("message"), Strings{"Die Datenbank wurde erfolgreich eingespielt"});
    EXPECT_EQ(p.db->quarterList(), (Strings{"12026", "22026"})) << "the list shows the restored quarters at once";
    EXPECT_EQ(p.db->IBDatabase1.databaseName(), p.db->restoredDatabaseName());
    EXPECT_TRUE(p.db->IBTransaction1.active());
    EXPECT_TRUE(viewsOpen(*p.db));
    // Checked before contents(), which uses this query itself.
    EXPECT_FALSE(p.db->IBQuery1.active());
    EXPECT_EQ(p.contents(), atBackup);
    EXPECT_EQ(p.strayFiles({"bsnr.txt"}), std::set<std::string>{});
    EXPECT_TRUE(fs::exists(backup));

    // The next import tests its quarter against the restored table.
    ScriptedDialogs i;
    importKbv(p, "12026", i);
    // The refusal has to be the first message, so the restored table was consulted before anything
    // was read in.
    EXPECT_EQ(i.texts("message").front(), "Dieses Quartal wurde bereits eingelesen, Einleseprozedur wird beendet");

    // What the restore brought in is durable.
    p.end();
    // The restored state must be in the file itself and not just in the connection that made the
    // restore.
    p.start();
    EXPECT_EQ(p.db->quarterList(), (Strings{"12026", "22026"}));
}

TEST(RestoreDatabase, OntoItselfAndTwiceInARow) {
    Practice p;
    p.seed();
    TempDir target;
    std::string backup = target.str() + "/sicherung.gdb";
    ScriptedDialogs d;
    d.saveAnswers = {backup};
    mt::BackupDatabase(*p.db, d);
    d.confirmAnswers = {true};
    mt::DeleteQuarter(*p.db, "12026", d);  // pending: the restore's commit keeps it in the file

    // The order matters. The running file comes first and twice, while the deletion is the state
    // to keep; the first restore from the backup brings 12026 back for good.
    for (const std::string& chosen : {p.file, p.file, backup, backup}) {
        SCOPED_TRACE(chosen);
        ScriptedDialogs r;
        r.confirmAnswers = {true};
        r.openAnswers = {chosen};
        EXPECT_TRUE(mt::RestoreDatabase(*p.db, r));
        EXPECT_EQ(r.texts("error"), Strings{});
        EXPECT_EQ(r.texts("message"), Strings{"Die Datenbank wurde erfolgreich eingespielt"});
        // The backup was made before the deletion and holds both quarters; the running file, with
        // the deletion committed by the restore, holds 22026 alone.
        EXPECT_EQ(p.db->quarterList(), chosen == backup ? (Strings{"12026", "22026"}) : Strings{"22026"});
        EXPECT_EQ(p.db->IBDatabase1.databaseName(), p.db->restoredDatabaseName());
        EXPECT_TRUE(viewsOpen(*p.db));
        EXPECT_EQ(p.strayFiles(), std::set<std::string>{});
    }
}

TEST(RestoreDatabase, RightAfterAnImportReopensTheQuarterView) {
    Practice p;
    TempDir target;
    std::string backup = target.str() + "/sicherung.gdb";
    ScriptedDialogs d;
    // This import goes into the backup, the next one does not, so the two files differ by quarter
    // 22026.
    importKbv(p, "12026", d);
    d.saveAnswers = {backup};
    mt::BackupDatabase(*p.db, d);
    importKbv(p, "22026", d);
    // The view keeps the quarter of the last import in its SQL text, and the restore has to reopen
    // it with that text.
    ASSERT_EQ(p.db->IBQuery6.sql(), "select * from QUARTALE where QUARTAL='22026'");

    ScriptedDialogs r;
    r.confirmAnswers = {true};
    r.openAnswers = {backup};
    EXPECT_TRUE(mt::RestoreDatabase(*p.db, r));
    EXPECT_EQ(r.texts("error"), Strings{});
    EXPECT_EQ(r.texts("message"), Strings{"Die Datenbank wurde erfolgreich eingespielt"});
    EXPECT_EQ(p.db->quarterList(), Strings{"12026"});
    EXPECT_EQ(p.db->IBQuery6.sql(), "select * from QUARTALE where QUARTAL='22026'");
    EXPECT_TRUE(p.db->IBQuery6.active());
    // An open view without rows is the wanted result; a restore that took it for a failure would
    // put the old database back.
    EXPECT_EQ(p.db->IBQuery6.recordCount(), 0) << "that quarter is not in the restored file";
    EXPECT_TRUE(viewsOpen(*p.db));
}

TEST(RestoreDatabase, FileThatIsNoDatabaseChangesNothing) {
    Practice p;
    p.seed();
    ScriptedDialogs d;
    d.confirmAnswers = {true};
    mt::DeleteQuarter(*p.db, "12026", d);  // pending work must stay pending
    // Taken after the deletion, so it is the uncommitted state that has to survive each refusal.
    Strings before = p.contents();
    std::string name = p.db->IBDatabase1.databaseName();
    TempDir target;
    std::string good = target.str() + "/gut.gdb";
    d.saveAnswers = {good};
    mt::BackupDatabase(*p.db, d);
    // A genuine database, cut in half below: that file starts like a valid one and must still be
    // refused.
    std::string bytes = test::slurp(good);

    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: the file does not exist
    };
    for (const Case& c : {Case{"text.gdb", "Das ist keine Datenbank\r\n"}, Case{"leer.gdb", ""},
                          Case{"halb.gdb", bytes.substr(0, bytes.size() / 2)}, Case{"fehlt.gdb", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        std::string chosen = target.str() + "/" + c.name;
        // "fehlt.gdb" is not written, so its case fails at the copying and not at the opening.
        if (c.content) test::spit(chosen, *c.content);
        ScriptedDialogs r;
        r.confirmAnswers = {true};
        r.openAnswers = {chosen};
        EXPECT_FALSE(mt::RestoreDatabase(*p.db, r));
        EXPECT_EQ(r.texts("message"), Strings{});
        ASSERT_EQ(r.texts("error").size(), 1u);
        // The two refusals differ: a file that exists is reported as no database, with the
        // engine's own words after it, while a missing one gives the system's reason for the
        // failed copy. The engine's words are not fixed, so just the beginning is compared.
        const std::string lead =
            c.content ? "Die gewählte Datei \"" + chosen +
                            "\" ist keine Datenbank, die sich öffnen lässt. Es wurde nichts verändert.\r\n"
                      : "Die Datenbank konnte nicht eingespielt werden. Es wurde nichts verändert.\r\nDie Datei \"" +
                            chosen + "\" konnte nicht kopiert werden: No such file or directory";
        EXPECT_EQ(r.texts("error")[0].substr(0, lead.size()), lead);
        if (c.content) {
            EXPECT_GT(r.texts("error")[0].size(), lead.size()) << "the engine's text follows";
        }
        // The same name as before shows that the connection was not moved to another file.
        EXPECT_EQ(p.db->IBDatabase1.databaseName(), name);
        EXPECT_TRUE(p.db->IBTransaction1.active());
        EXPECT_TRUE(viewsOpen(*p.db));
        // A list read again would show 22026 alone, because the deletion is already visible in
        // this transaction.
        EXPECT_EQ(p.db->quarterList(), (Strings{"12026", "22026"})) << "the list was not read again";
        EXPECT_EQ(p.contents(), before);
        EXPECT_EQ(p.strayFiles(), std::set<std::string>{});
        EXPECT_TRUE(test::slurp(chosen) == c.content.value_or("")) << "the chosen file stays as it was";
    }

    // The program goes on working: write, back up, restore.
    p.exec("insert into QUARTALE values ('42026', NULL)");
    std::string later = target.str() + "/spaeter.gdb";
    ScriptedDialogs w;
    // One dialogs object answers both actions: the save answer goes to the backup, the Yes and the
    // open answer to the restore.
    w.saveAnswers = {later};
    w.confirmAnswers = {true};
    w.openAnswers = {later};
    mt::BackupDatabase(*p.db, w);
    EXPECT_TRUE(mt::RestoreDatabase(*p.db, w));
    EXPECT_EQ(w.texts("message"),
              (Strings{"Datenbank wurde erfolgreich gesichert", "Die Datenbank wurde erfolgreich eingespielt"}));
    // The copy holds committed work only: the refused restores committed nothing.
    EXPECT_EQ(p.db->quarterList(), (Strings{"12026", "22026"}));
}

TEST(RestoreDatabase, DatabaseThatTheViewsCannotReadPutsThePreviousBack) {
    Practice p;
    p.seed();
    Strings before = p.contents();
    TempDir target;
    // It opens as a database, so the check that turns away text files lets it pass. The failure
    // comes later, when the views ask for tables it does not have.
    std::string foreign = test::makeDatabaseWithSchema(target.path(), "CREATE TABLE PATIENTEN (ID INTEGER);", "fremd.gdb");
    std::string foreignBytes = test::slurp(foreign);

    // The second round shows that a failed restore leaves nothing behind that gets in the way of
    // the next one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ScriptedDialogs r;
        r.confirmAnswers = {true};
        r.openAnswers = {foreign};
        // True does not mean success. It says that the data was read again, which also happens
        // when the previous database is put back.
        EXPECT_TRUE(mt::RestoreDatabase(*p.db, r));
        EXPECT_EQ(r.texts("message"), Strings{});
        ASSERT_EQ(r.texts("error").size(), 1u);
        const std::string text = r.texts("error")[0];
        // rfind with position 0 tests for a prefix. The text does not claim that nothing was
        // changed, as it does when a file is refused before the switch.
        EXPECT_EQ(text.rfind("Die Datenbank konnte nicht eingespielt werden.\r\n", 0), 0u) << text;
        // The reason names the missing table that stopped the views.
        EXPECT_NE(text.find("DIAGNOSEN"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\nDie bisherige Datenbank ist wieder geöffnet."), std::string::npos) << text;
        EXPECT_TRUE(p.db->IBTransaction1.active());
        EXPECT_TRUE(viewsOpen(*p.db));
        EXPECT_EQ(p.db->quarterList(), (Strings{"12026", "22026"}));
        EXPECT_EQ(p.contents(), before);
        EXPECT_EQ(p.strayFiles(), std::set<std::string>{});
        EXPECT_TRUE(test::slurp(foreign) == foreignBytes) << "the chosen file stays as it was";
    }
    // After a normal end and a new start the file under the usual name must still be the previous
    // database.
    p.end();
    p.start();
    EXPECT_EQ(p.contents(), before);
}

namespace {

// A practice database of many megabytes.
std::string makeLargeDatabase(const fs::path& folder) {
    std::string path = test::makePracticeDatabase(folder);
    db::PracticeDb b(test::testSettings(), folder);
    b.openAtCreation();
    // 2500 rows of 4000 characters are about 10,000,000 bytes, more than the 8,388,608 that the
    // tests below demand as twice their limit. Each row is filled from a fresh UUID.
    b.IBQuery1.setSQL(
        "execute block as declare i integer = 0; begin while (i < 2500) do begin "
        "insert into DIAGNOSEN (PID, DIAGNOSE, DIAGNOSESICHERHEIT, QUARTAL) "
        "values (1, 'X', lpad('', 4000, uuid_to_char(gen_uuid())), '92026'); i = i + 1; end end");
    b.IBQuery1.execSQL();
    b.IBQuery1.sqlClear();
    b.IBQuery1.sqlAdd("insert into QUARTALE values ('92026', NULL)");
    b.IBQuery1.execSQL();
    // b is destroyed on return, which commits the rows and frees the file for the child process.
    return path;
}

// A restore in a child process whose files may not grow beyond `limit`; what it showed and left.
// With `killedByLimit` the process dies of SIGXFSZ where the copy crosses the limit.
std::pair<int, std::string> restoreUnderLimit(const fs::path& folder, const std::string& chosen, rlim_t limit,
                                              bool killedByLimit = false) {
    // The limit and the signal setting hold for the whole process, and a lowered hard limit cannot
    // in general be raised again, so they must not touch the test program itself.
    return inChild([&] {
        db::PracticeDb pdb(test::testSettings(), folder);
        pdb.openAtCreation();
        pdb.IBQuery5.fetchAll();
        // Ignored, SIGXFSZ turns the write beyond the limit into an ordinary error, "File too
        // large". With the default action the process dies at that write.
        signal(SIGXFSZ, killedByLimit ? SIG_DFL : SIG_IGN);
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return std::string("setrlimit failed");
        ScriptedDialogs r;
        r.confirmAnswers = {true};
        r.openAnswers = {chosen};
        bool reread = mt::RestoreDatabase(pdb, r);
        // Six fields split by "|": whether the data was read again, the messages, the quarters,
        // the transaction, the views and the errors. The lists come from joined(), so their
        // entries end in commas.
        std::string out = std::string(reread ? "reread" : "not reread") + "|" + joined(r.texts("message")) + "|" +
                          joined(pdb.quarterList()) + "|" + (pdb.IBTransaction1.active() ? "active" : "inactive") +
                          "|" + (viewsOpen(pdb) ? "open" : "closed") + "|" + joined(r.texts("error"));
        pdb.endOfProgram();
        return out;
    });
}

}  // namespace

TEST(RestoreDatabase, CopyFailingMidwayLeavesThePreviousDatabaseOpen) {
    // 4u << 20 is 4,194,304 bytes.
    constexpr rlim_t limit = 4u << 20;
    Practice p;
    p.seed();
    Strings before = p.contents();
    p.end();  // the child has the file to itself
    // The running database has to stay under the limit, so that the copy is what fails.
    ASSERT_LT(fs::file_size(p.file), limit);
    TempDir big;
    std::string backup = makeLargeDatabase(big.path());
    ASSERT_GT(fs::file_size(backup), 2 * limit);

    // A backup too large to copy: refused before anything changes.
    auto [status, said] = restoreUnderLimit(p.dir.path(), backup, limit);
    // WEXITSTATUS has a meaning only after a normal exit, hence ASSERT here.
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    // The empty field after "not reread" is the message list. The final comma was added by
    // joined() and is not part of the error text.
    std::string expected =
        "not reread||12026,22026,|active|open|Die Datenbank konnte nicht eingespielt werden. Es wurde nichts "
        "verändert.\r\nDie Datei \"" + backup + "\" konnte nicht kopiert werden: File too large,";
    EXPECT_EQ(said, expected);
    p.start();
    EXPECT_EQ(p.contents(), before);
    EXPECT_EQ(p.strayFiles(), std::set<std::string>{});
}

TEST(RestoreDatabase, OwnFileFailingToCopyAfterTheCloseIsOpenedAgain) {
    // The running database chosen again is copied only after the close; the copy fails there.
    constexpr rlim_t limit = 4u << 20;
    // No Practice here: the large database is itself the running one and is also the file chosen
    // for the restore.
    TempDir folder;
    std::string file = makeLargeDatabase(folder.path());
    ASSERT_GT(fs::file_size(file), 2 * limit);
    std::string bytes = test::slurp(file);

    auto [status, said] = restoreUnderLimit(folder.path(), file, limit);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    // "reread" although the restore failed: the database had been closed by then, so it was opened
    // and read anew. For the same reason the text ends with the previous database being open
    // again, not with nothing having been changed.
    std::string expected = "reread||92026,|active|open|Die Datenbank konnte nicht eingespielt werden.\r\nDie Datei \"" +
                           file + "\" konnte nicht kopiert werden: File too large\r\nDie bisherige Datenbank ist wieder "
                           "geöffnet.,";
    EXPECT_EQ(said, expected);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder.path())) left.insert(e.path().filename().string());
    // The partial copy has been removed as well.
    EXPECT_EQ(left, std::set<std::string>{"ADT_A.gdb"});
    db::PracticeDb again(test::testSettings(), folder.path());
    again.openAtCreation();
    again.IBQuery5.fetchAll();
    EXPECT_EQ(again.quarterList(), Strings{"92026"});
    again.IBQuery1.setSQL("select count(*) from DIAGNOSEN");
    again.IBQuery1.open();
    // All 2500 rows are still there, so the failed copy did not cut into the running file.
    EXPECT_EQ(again.IBQuery1.field(1).asInteger(), 2500);
}

TEST(RestoreDatabase, ProgramKilledWhileCopyingAfterTheCloseLeavesTheDatabaseFile) {
    constexpr rlim_t limit = 4u << 20;
    TempDir folder;
    std::string file = makeLargeDatabase(folder.path());
    // With the default action for SIGXFSZ the child dies inside the copy and has no chance to tidy
    // up or to reopen anything.
    auto [status, said] = restoreUnderLimit(folder.path(), file, limit, true);
    ASSERT_TRUE(WIFSIGNALED(status)) << said;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // The database must be usable under its own name straight after the kill, with no second file
    // to bring back first.
    EXPECT_FALSE(fs::exists(file + ".vorher"));
    db::PracticeDb again(test::testSettings(), folder.path());
    again.openAtCreation();
    again.IBQuery5.fetchAll();
    EXPECT_EQ(again.quarterList(), Strings{"92026"});
    again.IBQuery1.setSQL("select count(*) from DIAGNOSEN");
    again.IBQuery1.open();
    EXPECT_EQ(again.IBQuery1.field(1).asInteger(), 2500);
    // Ended explicitly because the object lives on to the end of the test, while the next
    // PracticeDb needs the file.
    again.endOfProgram();

    // The next restore clears what the killed one left beside the database file.
    test::spit(file + ".einspielen", "Rest");
    ScriptedDialogs r;
    r.confirmAnswers = {true};
    r.openAnswers = {file};
    db::PracticeDb next(test::testSettings(), folder.path());
    next.openAtCreation();
    EXPECT_TRUE(mt::RestoreDatabase(next, r));
    EXPECT_EQ(r.texts("message"), Strings{"Die Datenbank wurde erfolgreich eingespielt"});
    EXPECT_FALSE(fs::exists(file + ".einspielen"));
    // No fetchAll() was called on this object; the restore itself filled the list.
    EXPECT_EQ(next.quarterList(), Strings{"92026"});
}
