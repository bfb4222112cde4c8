// The data-access rules, against real database files.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "../../platform/ibx/src/client.h"
#include "quenlor/db/practice_db.h"
#include "quenlor/ibx/ibx.h"
#include "support.h"

using namespace quenlor;
using quenlor::test::TempDir;

namespace {

// Exercises the data-access objects of a practice database against real files in temp folders. A
// Fixture builds the database from schema text, opens the program's objects on it and lends
// IBQuery1 as a scratch statement, so its helpers close whatever that query had open. Failures are
// compared as text, taken from the caught exception. Several cases edit the schema text first to
// provoke an error the normal schema would not give, and a search text that is absent there is
// itself reported as a failure. The later cases use child processes and a local listener to see
// what survives a kill and where a connection goes.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    auto p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// A practice database in a temp folder with the program's objects opened on it.
struct Fixture {
    explicit Fixture(const std::string& schema = db::schemaSql())
        : path(test::makeDatabaseWithSchema(dir.path(), schema)), db(test::testSettings(), dir.path()) {
        db.openAtCreation();
    }
    // Declaration order matters here: path is built from dir, and db opens files in that folder,
    // so dir must come first. Destruction runs the other way round, so db ends while dir still
    // exists.
    TempDir dir;
    std::string path;
    db::PracticeDb db;

    // Closes first because execSQL refuses an open data set. The work is left uncommitted in the
    // running transaction, which is what the commit tests build on.
    void exec(const std::string& sql) {
        db.IBQuery1.close();
        db.IBQuery1.setSQL(sql);
        db.IBQuery1.execSQL();
    }
    // Gives the first column of the first row; fields count from 1. NULL becomes the marker
    // "<NULL>", so a test can tell it from an empty text, which comes back as "".
    std::string text(const std::string& sql) {
        db.IBQuery1.close();
        db.IBQuery1.setSQL(sql);
        db.IBQuery1.open();
        std::string v = db.IBQuery1.field(1).isNull() ? "<NULL>" : db.IBQuery1.field(1).asString();
        db.IBQuery1.close();
        return v;
    }
    // A NULL result arrives as "<NULL>", which stoll refuses with an exception, so it cannot pass
    // for a 0.
    int64_t scalar(const std::string& sql) { return std::stoll(text(sql)); }
    // The column the import's upgrade adds; the patients' update object writes it.
    void addGendat() {
        db.IBQuery1.close();
        db.IBQuery1.setSQL("ALTER TABLE PATIENTEN ADD GENDAT VARCHAR(5) COLLATE WIN1251");
        db.IBQuery1.open();
        db.commitRetaining();
        // The view was opened before the column existed, so it has to be closed and opened again;
        // a plain open on an active query would keep the old result.
        db.IBQuery2.close();
        db.IBQuery2.open();
    }
};

// Turns success and failure into one comparable string. An exception not derived from
// std::exception passes through to the test framework.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(Lookups, TwoMatchesGiveRowCountOneAndTheFirstRow) {
    Fixture f;
    f.exec("insert into PATIENTEN (ID, NAME, GEBDAT, VERSICHERTENNUMMER) values (7, 'Muster', '01011970', 'A1')");
    f.exec("insert into PATIENTEN (ID, NAME, GEBDAT, VERSICHERTENNUMMER) values (8, 'Muster', '01011970', 'A1')");
    auto& q = f.db.IQ_PAT1;
    q.paramByName("vnr").setString("A1");  // names ignore letter case
    q.paramByName("GEBDAT").setString("01011970");
    q.paramByName("NachName").setString("Muster");
    q.open();
    // The count covers the rows fetched so far, not the matches in the table: opening fetches one
    // row, and the second is counted after fetchAll.
    EXPECT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.fieldByName("ID").asInteger(), 7);
    q.fetchAll();
    EXPECT_EQ(q.recordCount(), 2);
}

TEST(Lookups, ReopenWithoutCloseKeepsTheOldResult) {
    Fixture f;
    f.exec("insert into PATIENTEN (ID, EGK) values (1, 'X111')");
    f.exec("insert into PATIENTEN (ID, EGK) values (2, 'X222')");
    auto& q = f.db.IQ_EGK;
    q.paramByName("EGK").setString("X111");
    q.open();
    q.paramByName("EGK").setString("X222");
    // The query is still active, so this open changes nothing and the row for X111 stays. The new
    // parameter value takes effect after the close and open below.
    q.open();
    EXPECT_EQ(q.fieldByName("id").asInteger(), 1);
    q.close();
    q.open();
    EXPECT_EQ(q.fieldByName("ID").asInteger(), 2);
}

TEST(Statements, ExecutingAnOpenQueryFailsAndDoesNotRun) {
    Fixture f;
    auto& q = f.db.IBQuery1;
    q.setSQL("select * from BESNR");
    q.open();
    q.setSQL("insert into BESNR VALUES('1',NULL,'x',5)");  // replacing the text closes it
    q.open();                                             // a non-SELECT runs once on open
    EXPECT_TRUE(q.active());
    EXPECT_EQ(q.recordCount(), 0);
    // The open above has already run the insert and left the query active, so execSQL must throw
    // before it reaches the engine. The count of 1 on the next line shows that no second row was
    // stored.
    EXPECT_EQ(errorOf([&] { q.execSQL(); }), "IBQuery1: Operation bei geöffneter Datenmenge nicht ausführbar");
    EXPECT_EQ(f.scalar("select count(*) from BESNR"), 1);
}

TEST(Statements, AlterTableRunsThroughOpenAndTheQueryHasNoRows) {
    Fixture f;
    auto& q = f.db.IBQuery1;
    q.setSQL("ALTER TABLE BESNR ADD SID INTEGER");
    q.open();
    // A statement without a result set still leaves the query active, merely with no rows, so it
    // needs a close like a SELECT does.
    EXPECT_TRUE(q.active());
    EXPECT_TRUE(q.eof());
    q.close();
    f.db.commitRetaining();
    std::string name = f.text("select RDB$FIELD_NAME from RDB$RELATION_FIELDS where RDB$RELATION_NAME='BESNR' and "
                              "RDB$FIELD_NAME='SID'");
    EXPECT_EQ(name.substr(0, 4), "SID ");  // a fixed-width column keeps its blanks
    EXPECT_EQ(name.find_first_not_of(' ', 3), std::string::npos);
}

TEST(Statements, ErrorsOfTheLayerNameTheObject) {
    Fixture f;
    EXPECT_EQ(errorOf([&] { f.db.IQ_EGK.paramByName("NOPE"); }), "IQ_EGK: Parameter 'NOPE' nicht gefunden");
    EXPECT_EQ(errorOf([&] { f.db.IBQuery2.fieldByName("NOPE"); }), "IBQuery2: Das Feld 'NOPE' wurde nicht gefunden");
    // The view was opened with the other objects, so it is closed first to reach the state in
    // which append and edit are refused.
    f.db.IBQuery2.close();
    EXPECT_EQ(errorOf([&] { f.db.IBQuery2.append(); }),
              "IBQuery2: Operation bei geschlossener Datenmenge nicht ausführbar");
    EXPECT_EQ(errorOf([&] { f.db.IBQuery2.edit(); }),
              "IBQuery2: Operation bei geschlossener Datenmenge nicht ausführbar");
}

TEST(Statements, QuotedParameterNamesAndLiteralsThatLookLikeParameters) {
    Fixture f;
    auto& q = f.db.IBQuery1;
    // The count is 1 only if both comparisons hold. That needs ':X' inside quotes to stay a
    // literal, :"p" to be found under the name P, and the doubled quote in 'a''b' not to end the
    // literal early; otherwise :q would be missed.
    q.setSQL("select count(*) from RDB$DATABASE where ':X' = :\"p\" and 'a''b' = :q");
    q.paramByName("P").setString(":X");
    q.paramByName("Q").setString("a'b");
    q.open();
    EXPECT_EQ(q.field(1).asInteger(), 1);
}

TEST(Views, EmptyTextStoredAsNullIsNotFoundByTheFirstNameLookup) {
    Fixture f;
    f.addGendat();
    auto& v = f.db.IBQuery2;
    v.append();
    int64_t id = v.fieldByName("ID").asInteger();
    EXPECT_GT(id, 0);  // drawn before posting
    v.setFieldString("NAME", "Muster");
    v.setFieldString("VORNAME", "");
    v.setFieldString("GEBDAT", "01011970");
    v.post();
    EXPECT_EQ(f.text("select VORNAME from PATIENTEN where ID=" + std::to_string(id)), "<NULL>");
    auto& q = f.db.IQ_PAT2;
    // The row above holds NULL in VORNAME, and in SQL a comparison of NULL with '' is not true.
    // The same empty first name that was entered therefore finds no row.
    q.paramByName("VORNAME").setString("");
    q.paramByName("GEBDAT").setString("01011970");
    q.paramByName("NACHNAME").setString("Muster");
    q.open();
    EXPECT_EQ(q.recordCount(), 0);
}

TEST(Views, ALongTextIsCutByTheViewButRefusedAsAParameter) {
    // Narrowing the column to 30 characters makes a 40-character name too long, so the two ways of
    // writing it can be compared.
    std::string schema = replaced(db::schemaSql(), "NAME               VARCHAR(40)", "NAME               VARCHAR(30)");
    Fixture f(schema);
    f.addGendat();
    const std::string forty(40, 'x');
    auto& v = f.db.IBQuery2;
    v.append();
    int64_t id = v.fieldByName("ID").asInteger();
    v.setFieldString("NAME", forty);
    v.post();
    EXPECT_EQ(f.text("select NAME from PATIENTEN where ID=" + std::to_string(id)), std::string(30, 'x'));
    auto& q = f.db.IQ_PAT1;
    q.paramByName("VNR").setString("");
    q.paramByName("GEBDAT").setString("");
    q.paramByName("NACHNAME").setString(forty);
    // Setting the long parameter is accepted; the length is checked when the query opens. The
    // exception leaves the query closed, so nothing has to be cleaned up before the next use.
    EXPECT_EQ(errorOf([&] { q.open(); }),
              "Versuch, String mit der Länge 40 in einem Feld zu speichern, das nur 30 aufnehmen kann");
    EXPECT_FALSE(q.active());
}

TEST(Views, NotNullIsCheckedBeforeAnythingIsWritten) {
    // The GENDAT column is not added in this case, although the insert statement of the update
    // object names it. If post reached the engine, a different error would come back, so the exact
    // message below shows that the check runs first.
    std::string schema = replaced(db::schemaSql(), "VORNAME            VARCHAR(30)", "VORNAME            VARCHAR(30) NOT NULL");
    Fixture f(schema);
    auto& v = f.db.IBQuery2;
    v.append();
    v.setFieldString("NAME", "Muster");
    EXPECT_EQ(errorOf([&] { v.post(); }), "Feld 'VORNAME' muss einen Wert haben");
    EXPECT_EQ(f.scalar("select count(*) from PATIENTEN"), 0);
}

TEST(Views, ChangingARowFoundByLocateWritesThroughTheModifyStatement) {
    Fixture f;
    f.addGendat();
    for (int id : {3, 5, 9}) f.exec("insert into PATIENTEN (ID, NAME, EGK) values (" + std::to_string(id) + ", 'N', 'OLD')");
    auto& v = f.db.IBQuery2;
    // The view was opened before the three rows were inserted, so it is reopened to read them.
    v.close();
    v.open();
    // ID 9 is not the first of the rows, so the edit also proves that the update goes to the
    // located row. The checks below read row 5 to see it untouched and NAME to see that an
    // unedited column keeps its value.
    ASSERT_TRUE(v.locate("ID", 9));
    v.edit();
    v.setFieldString("EGK", "NEW");
    v.post();
    EXPECT_EQ(f.text("select EGK from PATIENTEN where ID=9"), "NEW");
    EXPECT_EQ(f.text("select EGK from PATIENTEN where ID=5"), "OLD");
    EXPECT_EQ(f.text("select NAME from PATIENTEN where ID=9"), "N");
    EXPECT_FALSE(v.locate("ID", 4));
}

TEST(Views, UpdateObjectsUseTheQuotedTableQualifiedForm) {
    Fixture f;
    // The where clause takes the key from OLD_QUARTAL while the set list takes it from QUARTAL.
    // Keeping the two apart lets an edit change the key itself and still find the row under its
    // former value.
    EXPECT_EQ(f.db.IBUpdateSQL4.modifySQL(),
              "update \"QUARTALE\"\nset\n  \"QUARTALE\".\"QUARTAL\" = :\"QUARTAL\",\n  \"QUARTALE\".\"ADT\" = "
              ":\"ADT\"\nwhere\n  \"QUARTALE\".\"QUARTAL\" = :\"OLD_QUARTAL\"");
    EXPECT_NE(f.db.IBUpdateSQL1.insertSQL().find("\"PATIENTEN\".\"GENDAT\""), std::string::npos);
}

TEST(Views, ANewTextSetIntoAStoredBlobIsWhatIsReadAndWritten) {
    // An empty text is stored as NULL, yet the view's asString gives "" before and after the post.
    // The second value of the pair is therefore what a separate query reads, not what the view
    // shows.
    const std::pair<std::string, std::string> cases[] = {{"neuer Text", "neuer Text"}, {"", "<NULL>"}};
    for (const auto& [text, stored] : cases) {
        SCOPED_TRACE(text);
        Fixture f;
        f.exec("insert into QUARTALE VALUES('12026','alter Text')");
        auto& v = f.db.IBQuery6;
        v.setSQL("select * from QUARTALE where QUARTAL='12026'");
        v.open();
        v.edit();
        v.setFieldString("ADT", text);
        EXPECT_EQ(v.fieldByName("ADT").asString(), text);
        v.post();
        EXPECT_EQ(v.fieldByName("ADT").asString(), text);
        EXPECT_EQ(f.text("select ADT from QUARTALE where QUARTAL='12026'"), stored);  // a fresh query
    }
}

TEST(Bytes, EveryByteComesBackUnchangedFromTextColumnAndBlob) {
    Fixture f;
    std::string all;
    // Starts at 1, so the zero byte is left out and the text has 255 bytes.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    // one diagnosis row holds the bytes in a WIN1251 VARCHAR through a parameter
    auto& ins = f.db.IQ_DIAGNOSEN;
    ins.paramByName("PID").setInteger(1);
    ins.paramByName("DIAGNOSE").setString("X");
    ins.paramByName("DIAGNOSESICHERHEIT").setString(all);
    ins.paramByName("QUARTAL").setString("12026");
    ins.execSQL();
    EXPECT_EQ(f.text("select DIAGNOSESICHERHEIT from DIAGNOSEN"), all);
    // and the file-text blob through the view and its update object
    f.exec("insert into QUARTALE VALUES('12026',NULL)");
    auto& v = f.db.IBQuery6;
    v.setSQL("select * from QUARTALE where QUARTAL='12026'");
    v.open();
    v.edit();
    // 400 times 255 bytes gives 102,000. A blob segment carries a 16-bit length, at most 65,535
    // bytes, so this text cannot fit into one.
    std::string big;
    for (int k = 0; k < 400; ++k) big += all;  // several blob segments
    v.setFieldString("ADT", big);
    v.post();
    EXPECT_EQ(f.text("select ADT from QUARTALE where QUARTAL='12026'"), big);
}

TEST(Transaction, CommitRetainingKeepsViewsOpenAndAHardCommitClosesThem) {
    Fixture f;
    f.db.IQ_EGK.paramByName("EGK").setString("x");
    f.db.IQ_EGK.prepare();
    // A retaining commit keeps the transaction going, so open views and prepared statements
    // survive it. The hard commit further down ends the transaction and takes both with it.
    f.db.commitRetaining();
    EXPECT_TRUE(f.db.IBQuery2.active());
    EXPECT_TRUE(f.db.IQ_EGK.prepared());
    f.db.hardCommit();
    for (auto* q : {&f.db.IBQuery2, &f.db.IBQuery3, &f.db.IBQuery4, &f.db.IBQuery5, &f.db.IBQuery6})
        EXPECT_FALSE(q->active()) << q->name();
    EXPECT_FALSE(f.db.IQ_EGK.prepared());
    EXPECT_FALSE(f.db.IBTransaction1.active());
    // the next statement starts the transaction again
    EXPECT_EQ(f.scalar("select count(*) from PATIENTEN"), 0);
    EXPECT_TRUE(f.db.IBTransaction1.active());
}

namespace {
// A commit trigger that refuses every commit while the quarter 99999 is stored:
// the engine's commit then fails and the transaction stays active.
std::string schemaWithRefusingCommit() {
    // The trigger body contains semicolons, so the script switches its terminator to ^ and back
    // again; otherwise the first semicolon in the body would end the statement. The trigger runs
    // inside the committing transaction and therefore sees that transaction's own uncommitted row.
    return db::schemaSql() +
           "\nCREATE EXCEPTION KEIN_COMMIT 'Commit abgelehnt';\n"
           "SET TERM ^ ;\n"
           "CREATE TRIGGER COMMIT_PRUEFEN ON TRANSACTION COMMIT AS\n"
           "BEGIN\n"
           "    IF (EXISTS (SELECT 1 FROM QUARTALE WHERE QUARTAL = '99999')) THEN EXCEPTION KEIN_COMMIT;\n"
           "END^\n"
           "SET TERM ; ^\n";
}
}  // namespace

TEST(Transaction, ACommitThatFailsAtTheEndIsRolledBackAndTheConnectionStillDetaches) {
    const std::string schema = schemaWithRefusingCommit();
    // Each way the connection ends with the transaction still active.
    const std::vector<std::pair<const char*, std::function<void(db::PracticeDb&)>>> ends = {
        {"closing the connection", [](db::PracticeDb& d) { d.IBDatabase1.close(); }},
        {"the end of the program", [](db::PracticeDb& d) { d.endOfProgram(); }},
    };
    for (const auto& [how, end] : ends) {
        SCOPED_TRACE(how);
        Fixture f(schema);
        // This row arms the trigger: from here on a commit of this transaction is refused.
        f.exec("insert into QUARTALE VALUES('99999',NULL)");
        EXPECT_NE(errorOf([&] { f.db.hardCommit(); }).find("Commit abgelehnt"), std::string::npos);
        // The case makes sense only while the transaction is still active, because the ending step
        // must then deal with a commit that fails again. It has to roll back and detach without
        // letting the error out.
        ASSERT_TRUE(f.db.IBTransaction1.active());
        EXPECT_EQ(errorOf([&] { end(f.db); }), "<no error>");
        EXPECT_FALSE(f.db.IBTransaction1.active());
        EXPECT_FALSE(f.db.IBDatabase1.connected());

        // A second set of objects on the same file looks from outside. Its own connection is
        // excluded from the count and MON$SYSTEM_FLAG = 0 leaves out the engine's internal ones,
        // so 0 means the first connection is really gone.
        db::PracticeDb probe(test::testSettings(), f.dir.path());
        probe.openAtCreation();
        auto value = [&](const std::string& sql) {
            probe.IBQuery1.close();
            probe.IBQuery1.setSQL(sql);
            probe.IBQuery1.open();
            return probe.IBQuery1.field(1).asInteger();
        };
        EXPECT_EQ(value("select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG = 0 and "
                        "MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
                  0);
        EXPECT_EQ(value("select count(*) from QUARTALE"), 0);  // rolled back
    }
}

TEST(Transaction, ObjectsDestroyedWithAFailingCommitLeaveNoAttachment) {
    Fixture f(schemaWithRefusingCommit());
    {
        // The order of these objects is the point: they are destroyed in reverse, the query first,
        // then the transaction, then the database. The transaction thus still has a connection to
        // roll back on when its commit is refused.
        ibx::Database d("Zweite");
        ibx::Transaction t(d, "T");
        d.setDatabaseName(f.db.IBDatabase1.databaseName());
        d.setLogin(f.db.IBDatabase1.userName(), f.db.IBDatabase1.password());
        ibx::Query q(d, t, "Q");
        q.setSQL("insert into QUARTALE VALUES('99999',NULL)");
        q.execSQL();
    }  // the transaction's commit fails in its destructor; it rolls back, and the connection detaches
    EXPECT_EQ(f.scalar("select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG = 0 and "
                       "MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
              0);
    EXPECT_EQ(f.scalar("select count(*) from QUARTALE"), 0);
}

TEST(Transaction, KeyGeneratorDrawsFromThePatientGenerator) {
    Fixture f;
    // A draw adds one to the value set here, so 41 gives 42. The number is already in the ID field
    // after append, before anything is posted.
    f.exec("ALTER SEQUENCE PATIENTEN_ID_GEN RESTART WITH 41");
    f.db.IBQuery2.append();
    EXPECT_EQ(f.db.IBQuery2.fieldByName("ID").asInteger(), 42);
    f.db.IBQuery2.cancel();
}

TEST(EngineErrors, LinesJoinedByCrLfWithoutTheFinalFullStop) {
    struct Case {
        std::vector<std::string> lines;
        std::string expected;
    };
    // The cases fix the joining rules. Lines are joined by CR LF, except after a line that already
    // ends in a line feed: "eins\n" and "zwei" give "eins\nzwei". One full stop is dropped at the
    // very end, so "nur eine.." keeps its first one, and a full stop at the end of an inner line
    // stays.
    const std::vector<Case> cases = {
        {{"Erste Zeile", "zweite Zeile", "dritte Zeile."}, "Erste Zeile\r\nzweite Zeile\r\ndritte Zeile"},
        {{"eins\n", "zwei"}, "eins\nzwei"},
        {{"nur eine.."}, "nur eine."},
        {{std::string(5000, 'x') + ".", "kurz"}, std::string(5000, 'x') + ".\r\nkurz"},  // no line is cut
    };
    for (const auto& c : cases) {
        std::vector<ISC_STATUS> sv;
        // Builds a status vector as the client library would fill it: isc_random is the error
        // whose message is its string argument. The vector holds bare pointers into c.lines, so
        // those strings must stay alive until engineText has run.
        for (const auto& l : c.lines) {
            sv.push_back(isc_arg_gds);
            sv.push_back(isc_random);
            sv.push_back(isc_arg_string);
            sv.push_back(reinterpret_cast<ISC_STATUS>(l.c_str()));
        }
        sv.push_back(isc_arg_end);
        EXPECT_EQ(ibx::detail::engineText(sv.data()), c.expected);
    }
}

TEST(EngineErrors, AMissingTableStopsTheOpeningWithTheEnginesText) {
    TempDir dir;
    std::string schema = db::schemaSql();
    // The table can be left out only together with what refers to it: two indexes, one half of a
    // UNION and a trigger. Otherwise the schema script would fail while the database is being
    // made, and the opening would not be tested.
    schema = replaced(schema, "CREATE INDEX IDX_DIAGNOSEN_QUARTAL ON DIAGNOSEN (QUARTAL);", "");
    schema = replaced(schema, "CREATE INDEX IDX_DIAGNOSEN_PID_QUARTAL ON DIAGNOSEN (PID, QUARTAL);", "");
    schema = replaced(schema, "    SELECT PID, QUARTAL FROM DIAGNOSEN\n    UNION\n", "");
    auto a = schema.find("CREATE TABLE DIAGNOSEN");
    // The offsets take the end mark along: 2 for ");" and, for the trigger below, 4 for "END^". A
    // start text that is not found makes erase throw, so a changed schema shows up here.
    schema.erase(a, schema.find(");", a) + 2 - a);
    auto t = schema.find("CREATE TRIGGER DIAGNOSEN_BI");
    schema.erase(t, schema.find("END^", t) + 4 - t);
    test::makeDatabaseWithSchema(dir.path(), schema);
    db::PracticeDb pdb(test::testSettings(), dir.path());
    std::string err = errorOf([&] { pdb.openAtCreation(); });
    EXPECT_NE(err.find("Table unknown\r\nDIAGNOSEN"), std::string::npos) << err;
    EXPECT_EQ(err.find("\n\n"), std::string::npos);
    EXPECT_NE(err.back(), '.');
    // The objects open in sequence and the first error stops the rest: IBQuery2 is already open,
    // while IBQuery3, which fails, stays closed.
    EXPECT_TRUE(pdb.IBQuery2.active());
    EXPECT_FALSE(pdb.IBQuery3.active());
}

TEST(EngineErrors, AMissingDatabaseFileGivesTheEnginesText) {
    TempDir dir;
    db::PracticeDb pdb(test::testSettings(), dir.path());
    std::string err = errorOf([&] { pdb.openAtCreation(); });
    EXPECT_NE(err.find(dir.str() + "/ADT_A.gdb"), std::string::npos) << err;
    EXPECT_EQ(err.find("masterkey"), std::string::npos);  // the password never shows
}

namespace {
// Runs `body` in a child process; returns its exit status.
int inChild(const std::function<void()>& body, bool kill9) {
    // The shared helper expects a body that returns text; an empty one is supplied and the output
    // dropped. The result is a wait status, so it is read with WIFSIGNALED, and 0 means a normal
    // exit with code 0.
    return test::inChild(
               [&] {
                   body();
                   return std::string();
               },
               kill9)
        .status;
}
}  // namespace

TEST(Durability, PendingWorkIsKeptByANormalEndAndLostByAKill) {
    TempDir dir;
    test::makePracticeDatabase(dir.path());
    {
        db::PracticeDb pdb(test::testSettings(), dir.path());
        pdb.openAtCreation();
        for (const char* q : {"insert into QUARTALE VALUES('12026',NULL)", "insert into QUARTALE VALUES('22026',NULL)"}) {
            pdb.IBQuery1.setSQL(q);
            pdb.IBQuery1.execSQL();
        }
    }  // the end of the program commits
    // The returned function keeps dir by reference and the quarter as a pointer, so both must
    // outlive the child run; the callers pass a string literal.
    auto deleteQuarter = [&](const char* q) {
        return [&dir, q] {
            db::PracticeDb pdb(test::testSettings(), dir.path());
            pdb.openAtCreation();
            pdb.IBQuery1.setSQL(std::string("delete from QUARTALE where QUARTAL='") + q + "'");
            pdb.IBQuery1.execSQL();
            pdb.endOfProgram();
        };
    };
    int killed = inChild(
        [&] {
            // Destroying the object would commit the delete, just as the end of the block above
            // commits the inserts. Leaving it allocated keeps the delete pending when the kill
            // arrives.
            db::PracticeDb* pdb = new db::PracticeDb(test::testSettings(), dir.path());  // never destroyed
            pdb->openAtCreation();
            pdb->IBQuery1.setSQL("delete from QUARTALE where QUARTAL='12026'");
            pdb->IBQuery1.execSQL();
        },
        true);
    EXPECT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(inChild(deleteQuarter("22026"), false), 0);
    db::PracticeDb pdb(test::testSettings(), dir.path());
    pdb.openAtCreation();
    pdb.IBQuery5.fetchAll();
    // Both quarters were stored and both deleted. The delete of 22026 was committed by
    // endOfProgram, while the one of 12026 died with its process, so 12026 is still listed.
    EXPECT_EQ(pdb.quarterList(), std::vector<std::string>{"12026"});
}

namespace {
// A client configuration root (FIREBIRD=dir) whose Loopback provider would try
// a local name it cannot open on a server at `port`: the machine's engine files,
// linked.
void loopbackClientRoot(const std::filesystem::path& dir, int port) {
    std::string root;
    for (const auto& lib : std::filesystem::directory_iterator("/usr/lib"))
        if (std::filesystem::exists(lib.path() / "firebird/3.0/plugins/libEngine12.so"))
            root = (lib.path() / "firebird/3.0").string();
    // A failed assertion here returns from this helper alone; the calling test carries on with its
    // next line.
    ASSERT_FALSE(root.empty());
    for (const char* f : {"plugins", "intl", "UDF", "firebird.msg", "plugins.conf"})
        std::filesystem::create_symlink(root + "/" + f, dir / f);
    test::spit(dir / "firebird.conf",
               "Providers = Remote, Engine12, Loopback\nRemoteServicePort = " + std::to_string(port) + "\n");
}
}  // namespace

// A local database name never leaves the machine's own engine: a file that is
// missing or cannot be created is not tried on a server at localhost, which
// would get the login and its password.
TEST(EngineErrors, ALocalNameIsNeverTriedOnAServer) {
    if (test::serverLane()) GTEST_SKIP() << "local names only";
    TempDir dir;
    // Non-blocking, so that accept4 in the server thread returns at once even if the peer has gone
    // again between poll and accept.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, which lets the system pick a free port. The chosen number
    // is read back here because the client configuration needs it.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::filesystem::create_directory(dir.path() / "root");
    loopbackClientRoot(dir.path() / "root", ntohs(addr.sin_port));
    // Every connection is counted and closed at once, so a client that came
    // gets its answer instead of waiting.
    std::atomic<int> logins{0};
    std::atomic<bool> done{false};
    std::thread server([&] {
        while (!done) {
            // The timeout of 50 milliseconds lets the loop look at done regularly; without it the
            // thread would wait forever when no client comes, which is the expected result, and
            // join would hang.
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0) {
                    ++logins;
                    ::close(peer);
                }
            }
        }
    });

    struct Case {
        const char* what;
        std::function<void(ibx::Database&)> step;
    };
    const std::string missing = dir.folder() + "ADT_A.gdb";
    const std::string uncreatable = dir.folder() + "kein/Ordner/ADT_A.gdb";
    const Case cases[] = {
        {"attach to a missing file", [&](ibx::Database& db) { db.setDatabaseName(missing); db.open(); }},
        {"create in a missing folder", [&](ibx::Database& db) {
             db.setDatabaseName(uncreatable);
             db.createDatabase(8192, "WIN1251");
         }},
    };
    for (const Case& c : cases) {
        // The child sets FIREBIRD for itself, so the client library there starts with the prepared
        // folder while the test process keeps its own environment.
        auto r = test::inChild([&] {
            ::setenv("FIREBIRD", (dir.path() / "root").c_str(), 1);
            ibx::Database db("IBDatabase1");
            db.setLogin("SYSDBA", "geheim-123");
            try {
                c.step(db);
            } catch (const std::exception& e) {
                return std::string("refused: ") + e.what();
            }
            return std::string("opened");
        });
        // Looking for the prefix at position 0 means "starts with". These checks are EXPECT, not
        // ASSERT: returning before the join below would destroy a running thread object and end
        // the whole test program.
        EXPECT_EQ(r.output.rfind("refused: ", 0), 0u) << c.what << ": " << r.output;
        // Reads the count and resets it in one step, so each case starts from 0.
        EXPECT_EQ(logins.exchange(0), 0) << c.what << ": the login went to a server";
    }
    // The flag comes first, then the join, and the socket is closed last, because the thread polls
    // it until it ends.
    done = true;
    server.join();
    ::close(listener);
}
