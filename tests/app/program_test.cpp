// The program's start and end, each run in a child process: the start-up
// error box and exit code 1, the normal end with exit code 0 and the final
// commit, the end of the session (SIGTERM, SIGHUP, the session manager's end)
// wherever it comes, a request to save that ends nothing, and closing the
// window while an import runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <regex>

#include "quenlor/app/program.h"
#include "quenlor/db/practice_db.h"
#include "quenlor/ibx/ibx.h"
#include "quenlor/ui/Unit1.h"
#include "quenlor/vcl/application_title.h"
#include "quenlor/vcl/startup_error.h"
#include "scripted_dialogs.h"
#include "support.h"

namespace quenlor::test {
namespace {

// What a child tells its parent: records of a kind and a text.
class Report {
public:
    // The descriptor stays owned by the code that opened it: inChild closes it, and copies of a
    // Report can share it.
    explicit Report(int fd) : fd_(fd) {}
    // A record is the kind, a 0x1f byte, the text and a 0x1e byte, so say("count", "1") sends 8
    // bytes. Neither part may contain those two bytes, or inChild would split the record in the
    // wrong place. write goes straight to the pipe with no buffer in between, so a record already
    // sent survives a child that is killed right afterwards.
    void say(const std::string& kind, const std::string& text) const {
        std::string rec = kind + '\x1f' + text + '\x1e';
        const char* p = rec.data();
        size_t left = rec.size();
        while (left > 0) {
            // write may take less than it was given, so the loop goes on from where it stopped. An
            // error ends the record silently, and the parent then drops whatever incomplete piece
            // has arrived.
            ssize_t n = ::write(fd_, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

private:
    int fd_;
};

// What the parent knows of a finished child: how it ended and its records in the order they were
// sent.
struct ChildRun {
    int exitCode = -1;  // -1 when the child did not exit by itself
    std::vector<std::pair<std::string, std::string>> records;
    // The result is empty when no record has this kind. Comparing it with a one-element vector
    // therefore checks both the text and that it was reported exactly once.
    std::vector<std::string> texts(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& r : records)
            if (r.first == kind) out.push_back(r.second);
        return out;
    }
};

// Runs `body` in a forked child with its own application object; its return
// value is the child's exit code.
ChildRun inChild(const std::function<int(const Report&)>& body) {
    // The pipe has to exist before the fork so that parent and child hold the same one: the child
    // writes to fds[1], the parent reads from fds[0].
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        // Stays 99 when the body throws, which sets such a child apart from the codes the tests
        // use: 0, 1 and 7.
        int rc = 99;
        try {
            // Qt picks its platform plugin while the application object is built, so this must be
            // set before it. With "offscreen" no display is needed.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // QApplication keeps a reference to argc and uses argv for as long as it lives, so
            // both are declared ahead of it and outlive it.
            int argc = 1;
            char arg0[] = "quenlor";
            char* argv[] = {arg0, nullptr};
            QApplication app(argc, argv);
            // The temporary Report lives until the body has returned, so callbacks inside the body
            // may hold a reference to it.
            rc = body(Report(fds[1]));
        } catch (const std::exception& e) {
            // By now unwinding has destroyed the application object. The text reaches the parent
            // as an "exception" record, since the exit code alone would not tell the cause.
            Report(fds[1]).say("exception", e.what());
        }
        ::close(fds[1]);
        // The child is a copy of the test runner and must not go back into it. _Exit leaves at
        // once, without exit handlers, static destructors or a second flush of output the parent
        // had buffered before the fork.
        std::_Exit(rc);
    }
    ::close(fds[1]);
    // The parent has closed its own write end first, because read reports end of file only once no
    // process holds one open. Reading to the end comes before waitpid: a child with more to say
    // than the pipe can hold would block in write, and waiting for it first would never finish.
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildRun r;
    // A child killed by a signal has no exit code and gives -1.
    // ARequestToSaveEndsNothingAndCommitsNothing relies on this to tell a kill from an end of the
    // program.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    size_t pos = 0;
    while (pos < all.size()) {
        // For the bytes of ("count", "1") from position 0, us is 5 and rs is 7. The kind is the 5
        // characters before us, the text the 1 character between the two, and the next record
        // starts at 8. A last record that was cut off lacks a separator and is dropped.
        size_t us = all.find('\x1f', pos), rs = all.find('\x1e', pos);
        if (us == std::string::npos || rs == std::string::npos) break;
        r.records.emplace_back(all.substr(pos, us - pos), all.substr(us + 1, rs - us - 1));
        pos = rs + 1;
    }
    return r;
}

// Boxes and dialogs of the window in the child: answered from queues, each
// reported to the parent at once (the process may end right after it).
class ReportingDialogs : public ScriptedDialogs {
public:
    // Keeps a reference, so the Report must outlive this object. In the tests both live inside the
    // same body.
    explicit ReportingDialogs(const Report& report) : report_(report) {}
    // Hooks that run at the moment a file dialog would open, before its scripted answer is
    // returned. They let a test raise a signal or queue work at exactly that point.
    std::function<void()> onOpen;
    std::function<void()> onSave;
    // Messages and errors go to the parent and are not passed on to the base class; tests look for
    // them in the child's records.
    void message(const std::string& t) override { report_.say("message", t); }
    void error(const std::string& t) override { report_.say("error", t); }
    bool confirm(const std::string& t) override {
        // Reported before the answer is fetched, so the question is known even if answering it
        // fails.
        report_.say("confirm", t);
        return ScriptedDialogs::confirm(t);
    }
    std::optional<std::string> openFile() override {
        // The hook is taken out and cleared before it runs, so it fires once, even if it leads to
        // another open-file request. The explicit nullptr is needed because a moved-from
        // std::function is not guaranteed to be empty.
        auto hook = std::move(onOpen);
        onOpen = nullptr;
        if (hook) hook();
        return ScriptedDialogs::openFile();
    }
    std::optional<std::string> saveFile() override {
        auto hook = std::move(onSave);
        onSave = nullptr;
        if (hook) hook();
        return ScriptedDialogs::saveFile();
    }

private:
    const Report& report_;
};

// Gives each test a temporary folder with a settings file that names the tests' usual database. No
// database is made here: a test that needs one creates it in a child, and a start without one is a
// failure case of its own.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        settingsFile = dir.path() / "config" / "quenlor.ini";
        std::filesystem::create_directories(settingsFile.parent_path());
        const Settings s = testSettings();
        writeSettings(s.databasePassword, s.databaseName);
    }

    // User name and archive password come from the test settings. Password and database name are
    // parameters because the failure tests vary just these two.
    void writeSettings(const std::string& password, const std::string& databaseName) const {
        const Settings s = testSettings();
        spit(settingsFile, "[database]\nuser=" + s.userName + "\npassword=" + password + "\nname=" + databaseName +
                               "\n[export]\narchive_password=" + s.archivePassword + "\n");
    }

    // Describes a start in the test's folder with the start-up box replaced by records. Dialogs
    // and whenShown are left for the caller to set. The callback holds `report` by reference, so
    // the result must not outlive it.
    app::Startup startup(const Report& report) const {
        app::Startup s;
        s.programFile = dir.folder() + "quenlor";
        s.programFolder = dir.path();
        s.settingsFile = settingsFile;
        s.startupError = [&report](const std::string& kind, const std::string& file, const std::string& text) {
            report.say("kind", kind);
            report.say("startup", vcl::startupErrorText(kind, file, text));
            report.say("title", vcl::applicationTitle());
            // Looks at the top-level widgets at the moment the error is raised, so a main window
            // already on screen would be reported as "shown".
            bool anyShown = false;
            for (QWidget* w : QApplication::topLevelWidgets()) anyShown = anyShown || w->isVisible();
            report.say("window", anyShown ? "shown" : "none");
        };
        return s;
    }

    // The program in a child on a fresh practice database with the scripted
    // boxes; `whenShown` drives the window. "returned" is reported only if
    // the program comes back instead of ending the process.
    using Driver = std::function<void(ReportingDialogs&, ui::TForm1&, db::PracticeDb&)>;
    // Returns 7 if runProgram comes back, a code the program's own ends (0 and 1) do not use. The
    // lambdas capture by reference, which holds because the whole run takes place inside this
    // call.
    ChildRun programInChild(const Driver& whenShown) const {
        return inChild([&](const Report& report) {
            makePracticeDatabase(dir.path());
            app::Startup s = startup(report);
            ReportingDialogs dialogs(report);
            s.dialogs = &dialogs;
            s.whenShown = [&](ui::TForm1& form, db::PracticeDb& db) { whenShown(dialogs, form, db); };
            app::runProgram(s);
            report.say("returned", "");
            return 7;
        });
    }

    // Counts rows in a child of its own, so this process never loads the engine.
    int countIn(const std::string& sql) { return countIn(sql, dir.path()); }
    // Expects SQL with a single count as its one column. It opens its own connection after the
    // program's process is gone, so it sees what was committed and nothing else. A child that
    // fails gives -1, which keeps a failed count from passing as an expected 0.
    int countIn(const std::string& sql, const std::filesystem::path& folder) {
        const ChildRun r = inChild([&](const Report& report) {
            db::PracticeDb db(testSettings(), folder);
            db.openAtCreation();
            db.IBQuery1.setSQL(sql);
            db.IBQuery1.open();
            report.say("count", std::to_string(db.IBQuery1.field(1).asInteger()));
            return 0;
        });
        const auto c = r.texts("count");
        return c.size() == 1 ? std::stoi(c[0]) : -1;
    }

    TempDir dir;
    std::filesystem::path settingsFile;
};

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstFullStopWithTheRestInLowerCase) {
    // The first letter keeps its case: QUENLOR.EXE is cut to QUENLOR and becomes Quenlor, while
    // quenlor stays as it is. A name that begins with a full stop has nothing before it, so the
    // title is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/Praxis/Quenlor.exe", "Quenlor"},
        {"/opt/ADT.Tools/QUENLOR.EXE", "Quenlor"},  // a full stop in a folder does not count
        {"/opt/Tools/adt.import.exe", "adt"},
        {"/usr/local/bin/quenlor", "quenlor"},      // no full stop: the whole name
        {"/usr/local/bin/QUENLOR", "Quenlor"},
        {"/opt/.hidden", ""},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(vcl::applicationTitle(path), title) << path;
}

// One way for the start to fail. A null prepare leaves the folder empty; `kind` is the exception
// name the box must show, and checkText gets the message cut out of the box.
struct FailureCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;  // the folder's database, made beforehand
    const char* clientLibrary;                                  // nullptr: the usual one
    const char* kind;
    std::function<void(const std::string&)> checkText;
    const char* databaseName = nullptr;  // nullptr: the tests' usual name
};

TEST_F(ProgramTest, AFailedStartShowsTheStartupBoxWithoutAWindowAndEndsWithCode1) {
    // [^;]* cannot run past a semicolon, so the pattern takes out this one CREATE TABLE statement
    // and leaves the rest of the schema whole.
    const std::string noTableSchema =
        std::regex_replace(db::schemaSql(), std::regex("CREATE TABLE QUARTALE \\([^;]*;"), "");
    // If the schema's wording changed and the pattern no longer matched, the "missing table" case
    // would test a complete database. This stops the test instead.
    ASSERT_NE(noTableSchema, db::schemaSql());
    const FailureCase cases[] = {
        {"no database file", nullptr, nullptr, ibx::kEngineError,
         [](const std::string& t) { EXPECT_NE(t.find("ADT_A.gdb"), std::string::npos) << t; }},
        {"table QUARTALE missing", [&](const std::filesystem::path& f) { makeDatabaseWithSchema(f, noTableSchema); },
         nullptr, ibx::kEngineError,
         [](const std::string& t) { EXPECT_NE(t.find("QUARTALE"), std::string::npos) << t; }},
        {"client library missing", [](const std::filesystem::path& f) { makePracticeDatabase(f); },
         "libfbclient-not-here.so.2", ibx::kClientError,
         [](const std::string& t) {
             EXPECT_EQ(t, "InterBase-DLL libfbclient-not-here.so.2 wurde im Pfad nicht gefunden.");
         }},
        {"a file that is no database", [](const std::filesystem::path& f) { spit(f / "ADT_A.gdb", "keine Datenbank\n"); },
         nullptr, ibx::kEngineError,
         [](const std::string& t) { EXPECT_NE(t.find("ADT_A.gdb"), std::string::npos) << t; }},
        {"a truncated database file",
         [](const std::filesystem::path& f) {
             makePracticeDatabase(f);
             // Keeps the first 24576 bytes. resize_file would pad a shorter file with zeros, so
             // the case needs a fresh database larger than that to be a truncation.
             std::filesystem::resize_file(f / "ADT_A.gdb", 3 * 8192);
         },
         nullptr, ibx::kEngineError, [](const std::string& t) { EXPECT_FALSE(t.empty()); }},
        {"no server at that address", nullptr, nullptr, ibx::kEngineError,
         [](const std::string& t) { EXPECT_NE(t.find("Unable to complete network request to host \"127.0.0.1\""), std::string::npos) << t; },
         "127.0.0.1/3059:adt_a.gdb"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, since one case uses another database name and the settings
        // file is shared by the whole loop.
        writeSettings(testSettings().databasePassword, c.databaseName ? c.databaseName : testSettings().databaseName);
        TempDir folder;
        if (c.prepare) {
            // The database is made in a child of its own, which keeps the engine out of the test
            // process. A throw in prepare gives 99, not 0, so a broken preparation is not mistaken
            // for the failure under test.
            ASSERT_EQ(inChild([&](const Report&) {
                          c.prepare(folder.path());
                          return 0;
                      }).exitCode,
                      0);
        }
        ChildRun r = inChild([&](const Report& report) {
            // The name is changed in the child alone and is gone with it, so the next case starts
            // with the usual library again.
            if (c.clientLibrary) ibx::setClientLibraryName(c.clientLibrary);
            app::Startup s = startup(report);
            // Programme file and folder are set apart here: the file supplies "QUENLOR.EXE" in the
            // box and the title "Quenlor", while the database is looked for in the case's
            // temporary folder.
            s.programFile = "/opt/ADT.Tools/QUENLOR.EXE";
            s.programFolder = folder.path();
            ReportingDialogs dialogs(report);
            s.dialogs = &dialogs;
            s.whenShown = [](ui::TForm1& form, db::PracticeDb&) { form.close(); };  // never hangs
            return app::runProgram(s);
        });
        EXPECT_EQ(r.exitCode, 1);
        // When no box came, the failure output shows the child's exception text, if it sent one.
        ASSERT_EQ(r.texts("startup").size(), 1u) << (r.texts("exception").empty() ? "" : r.texts("exception")[0]);
        const std::string box = r.texts("startup")[0];
        // The box is checked piece by piece: this opening, 8 hexadecimal digits with a full stop
        // and line break (11 characters), the message, and a closing line break (2 characters).
        const std::string first = "Exception " + std::string(c.kind) + " in Modul QUENLOR.EXE bei ";
        ASSERT_EQ(box.rfind(first, 0), 0u) << box;
        EXPECT_TRUE(std::regex_match(box.substr(first.size(), 11), std::regex("[0-9A-F]{8}\\.\r\n"))) << box;
        // 11 + 2 = 13 characters must follow the opening. Without this check the subtraction below
        // could wrap round to a huge length, and the message would be cut wrongly.
        ASSERT_GE(box.size(), first.size() + 13);
        // With 53 characters after the opening, the message is the 40 that start at offset 11: 53
        // - 13 = 40.
        const std::string text = box.substr(first.size() + 11, box.size() - first.size() - 13);
        EXPECT_EQ(box.substr(box.size() - 2), "\r\n");
        EXPECT_EQ(text.back(), '.') << "the text ends with a full stop";
        c.checkText(text);
        EXPECT_EQ(r.texts("window"), std::vector<std::string>{"none"});
        EXPECT_EQ(r.texts("title"), std::vector<std::string>{"Quenlor"});
        // A failed start speaks through the start-up box alone; the window's own message and error
        // boxes stay unused.
        EXPECT_TRUE(r.texts("message").empty());
        EXPECT_TRUE(r.texts("error").empty());
    }
}

TEST_F(ProgramTest, AMissingSettingsFileIsCreatedOwnerOnly) {
    std::filesystem::remove(settingsFile);
    // The start still fails because the folder has no database, but by then the settings file must
    // have been written.
    ChildRun r = inChild([&](const Report& report) { return app::runProgram(startup(report)); });
    EXPECT_EQ(r.exitCode, 1) << "no database in the folder";
    ASSERT_TRUE(std::filesystem::exists(settingsFile));
    struct stat st {};
    ASSERT_EQ(::stat(settingsFile.c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string ini = slurp(settingsFile);
    for (const char* key : {"[database]", "user=", "password=", "name=", "[export]", "archive_password=", "drive_a="})
        EXPECT_NE(ini.find(key), std::string::npos) << key;
}

// A quarter inserted and not committed: only the end of the program commits it.
void insertPendingQuarter(db::PracticeDb& db, const char* quarter) {
    // Runs on the program's own connection, so the row belongs to its open transaction and no
    // other connection can see it before a commit.
    db.IBQuery1.setSQL(std::string("insert into QUARTALE (QUARTAL) values (") + db::sqlLiteral(quarter) + ")");
    db.IBQuery1.execSQL();
}

TEST_F(ProgramTest, ClosingTheWindowEndsWithCode0AndCommitsWhatIsPending) {
    ChildRun r = inChild([&](const Report& report) {
        makePracticeDatabase(dir.path());
        app::Startup s = startup(report);
        ReportingDialogs dialogs(report);
        s.dialogs = &dialogs;
        s.whenShown = [&](ui::TForm1& form, db::PracticeDb& db) {
            insertPendingQuarter(db, "42025");
            report.say("shown", form.isVisible() ? "yes" : "no");
            // A zero timer puts the close off until the program handles messages, after this
            // callback has returned.
            QTimer::singleShot(0, &form, [&form] { form.close(); });
        };
        return app::runProgram(s);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.texts("shown"), std::vector<std::string>{"yes"});
    EXPECT_TRUE(r.texts("startup").empty());
    // The row was never committed by the test, so finding it from a new connection shows that
    // closing the window did it.
    EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '42025'"), 1);
}

// The three real ends of a session, raised inside the child.
struct SessionEndCase {
    const char* name;
    std::function<void()> end;
};
const SessionEndCase kSessionEnds[] = {
    {"SIGTERM", [] { ::raise(SIGTERM); }},
    {"SIGHUP", [] { ::raise(SIGHUP); }},
    // What Qt does when the session manager says "die": a quit event sent to
    // the application object on the window's thread.
    {"the session manager's end",
     [] {
         // sendEvent delivers the event before it returns, so an event on the stack is enough;
         // postEvent would need one on the heap.
         QEvent quit(QEvent::Quit);
         QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
     }},
};

// The session manager's request to save, as Qt passes it on (a checkpoint, or
// a logout that may still be cancelled).
void saveRequest() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Qt's session manager is looked up among the application's children. Throwing when there is
    // none keeps a request that was never sent from looking like one that changed nothing.
    QSessionManager* manager = app->findChild<QSessionManager*>();
    if (!manager) throw std::runtime_error("no session manager");
    emit app->commitDataRequest(*manager);
    emit app->saveStateRequest(*manager);
}

TEST_F(ProgramTest, TheEndOfTheSessionEndsWithCode0AndCommitsWhatIsPending) {
    for (const SessionEndCase& c : kSessionEnds) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ChildRun r = inChild([&](const Report& report) {
            makePracticeDatabase(folder.path());
            app::Startup s = startup(report);
            s.programFolder = folder.path();
            ReportingDialogs dialogs(report);
            s.dialogs = &dialogs;
            s.whenShown = [&](ui::TForm1&, db::PracticeDb& db) {
                insertPendingQuarter(db, "42025");
                // Called directly and not through a timer, so the end of the session arrives while
                // whenShown is still running.
                c.end();
            };
            app::runProgram(s);
            report.say("returned", "");
            return 7;  // the end of the session does not come back here
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.texts("returned").empty());
        // The database is opened again in a fresh child. One quarter in the list means the pending
        // row was committed.
        const ChildRun check = inChild([&](const Report& report) {
            db::PracticeDb db(testSettings(), folder.path());
            db.openAtCreation();
            report.say("quarters", std::to_string(db.quarterList().size()));
            return 0;
        });
        EXPECT_EQ(check.texts("quarters"), std::vector<std::string>{"1"});
    }
}

TEST_F(ProgramTest, ARequestToSaveEndsNothingAndCommitsNothing) {
    ChildRun r = inChild([&](const Report& report) {
        makePracticeDatabase(dir.path());
        app::Startup s = startup(report);
        ReportingDialogs dialogs(report);
        s.dialogs = &dialogs;
        s.whenShown = [&](ui::TForm1& form, db::PracticeDb& db) {
            insertPendingQuarter(db, "42025");
            saveRequest();
            // Messages handled after the request: still running, window open.
            QTimer::singleShot(0, &form, [&form, &report] {
                // This runs in a later round of messages than the request, so a program that had
                // reacted by closing would be reported as "closed" or would have ended before
                // sending the record.
                report.say("running", form.isVisible() ? "shown" : "closed");
                ::kill(::getpid(), SIGKILL);  // no end of the program that would commit
            });
        };
        return app::runProgram(s);
    });
    EXPECT_EQ(r.exitCode, -1) << "killed, not ended";
    EXPECT_EQ(r.texts("running"), std::vector<std::string>{"shown"});
    // The kill rules out the final commit, so a row found here could have come only from the save
    // request. An expected 0 is also distinct from the -1 of a failed count.
    EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '42025'"), 0) << "nothing committed";
}

// Each modal box or dialog of the window, opened by a click, with the end of
// the session coming while it is shown.
TEST_F(ProgramTest, TheEndOfTheSessionEndsTheProgramWhileABoxOrDialogIsShown) {
    // The same button leads to two cases: without quarter and site number BitBtn1 answers with a
    // message box, with them it goes on to the file dialog.
    struct Case {
        const char* what;
        const char* button;
        bool withQuarter;  // quarter and site number typed first
        const char* shownKind;
    } cases[] = {
        {"plain message box", "BitBtn1", false, "QMessageBox"},
        {"open-file dialog", "BitBtn1", true, "QFileDialog"},
        {"confirmation box", "Button5", false, "QMessageBox"},
        {"save dialog", "Button3", false, "QFileDialog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ChildRun r = inChild([&](const Report& report) {
            makePracticeDatabase(folder.path());
            app::Startup s = startup(report);
            // No scripted dialogs are set here, as they would return at once and leave no modal
            // loop for the signal to arrive in.
            s.programFolder = folder.path();  // the real boxes and dialogs
            s.whenShown = [&](ui::TForm1& form, db::PracticeDb& db) {
                insertPendingQuarter(db, "42025");
                if (c.withQuarter) {
                    form.Edit1->setFocus();
                    QTest::keyClicks(form.Edit1, "12026");
                    form.Memo3->setText("123456789");
                    form.Button2->click();
                }
                // Two timers are needed because click() blocks while the box is open. The outer
                // one makes the click; the inner one, queued just before it, is handled by the
                // loop of the box that the click opens.
                QTimer::singleShot(0, &form, [&form, &c, &report] {
                    // Runs inside the box's or dialog's own loop.
                    QTimer::singleShot(0, &form, [&report] {
                        QWidget* modal = QApplication::activeModalWidget();
                        // The class name proves that the intended kind of box was up when the
                        // signal came. If none had opened, the record would say "nothing" and the
                        // comparison would fail.
                        report.say("shown", modal ? modal->metaObject()->className() : "nothing");
                        ::raise(SIGTERM);
                    });
                    form.findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
                    // Reached only if the click comes back, that is, if the box was closed and the
                    // program went on.
                    report.say("returned", "");
                });
            };
            return app::runProgram(s);
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.texts("shown"), std::vector<std::string>{c.shownKind});
        EXPECT_TRUE(r.texts("returned").empty()) << "ended while shown";
        EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '42025'", folder.path()), 1);
    }
}

TEST_F(ProgramTest, TheEndOfTheSessionDuringTheStartupBoxEndsWithCode1) {
    struct Case {
        const char* name;
        const char* clientLibrary;  // nullptr: the usual one, started and then refused
        int signal;
    } cases[] = {
        {"no database file, SIGTERM", nullptr, SIGTERM},
        {"no database file, SIGHUP", nullptr, SIGHUP},
        {"client library missing, SIGTERM", "libfbclient-not-here.so.2", SIGTERM},
    };
    // The exit code stays 1 in these cases although the session ends: the start had already
    // failed, and the signal does not turn that into a normal end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;  // no database in it
        ChildRun r = inChild([&](const Report& report) {
            if (c.clientLibrary) ibx::setClientLibraryName(c.clientLibrary);
            app::Startup s = startup(report);
            s.programFolder = folder.path();
            s.startupError = nullptr;  // the real box
            // Queued before runProgram, while no message loop is running yet. It waits until the
            // box starts its own loop and so finds the box as the active modal widget.
            QTimer::singleShot(0, [&] {
                // The first messages handled are the box's own.
                QWidget* modal = QApplication::activeModalWidget();
                report.say("box", modal ? modal->windowTitle().toStdString() : "none");
                ::raise(c.signal);
                // Only when the signal went unnoticed: close the box so the
                // test reports instead of hanging.
                QTimer::singleShot(30000, [&report] {
                    // Makes an unnoticed signal visible as a record of its own. The box is then
                    // closed, so runProgram can return and the parent's read comes to an end.
                    report.say("ignored", "");
                    if (QWidget* box = QApplication::activeModalWidget()) box->close();
                });
            });
            app::runProgram(s);
            report.say("returned", "");
            return 7;
        });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.texts("box"), std::vector<std::string>{"Anwendungsfehler"});
        EXPECT_TRUE(r.texts("ignored").empty());
        EXPECT_TRUE(r.texts("returned").empty());
    }
}

// The import of the KBV file, started from the window in the child; `duringImport`
// runs when the file dialog would open.
ChildRun importInChild(const ProgramTest& t, const std::function<app::Startup(const Report&)>& makeStartup,
                       const std::filesystem::path& folder, const std::function<void(ui::TForm1&)>& duringImport) {
    // Order matters in the body: the pending quarter goes in first, then quarter and site number
    // are entered, and the click that starts the import is queued last. The database is made in
    // `folder`, so makeStartup must point the program at that same folder.
    return inChild([&](const Report& report) {
        makePracticeDatabase(folder);
        app::Startup s = makeStartup(report);
        ReportingDialogs dialogs(report);
        dialogs.openAnswers.push_back(kbvTestFile());
        s.dialogs = &dialogs;
        s.whenShown = [&](ui::TForm1& form, db::PracticeDb& db) {
            insertPendingQuarter(db, "42025");
            form.Edit1->setFocus();
            QTest::keyClicks(form.Edit1, "12026");
            form.Memo3->setText("123456789");
            form.Button2->click();
            // The hook runs before the file name is handed back, so what it does directly precedes
            // the import. What it queues with a timer waits until the import lets messages be
            // handled.
            dialogs.onOpen = [&form, &duringImport] { duringImport(form); };
            QTimer::singleShot(0, &form, [&form] { form.BitBtn1->click(); });
        };
        return app::runProgram(s);
    });
}

TEST_F(ProgramTest, ClosingTheWindowDuringAnImportEndsAfterItsClosingStepsWithCode0) {
    // The close is queued before the file name is returned and so falls within the import. The
    // import still has to finish, with its "Fertig" message, before the program ends.
    ChildRun r = importInChild(
        *this, [&](const Report& report) { return startup(report); }, dir.path(),
        [](ui::TForm1& form) { QTimer::singleShot(0, &form, [&form] { form.close(); }); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.texts("message"), std::vector<std::string>{"Fertig"});
    EXPECT_TRUE(r.texts("error").empty());
    EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '12026'"), 1);
    // The path the import's end writes is committed only by the end of the program.
    EXPECT_EQ(countIn("select count(*) from BESNR where PATH = " + db::sqlLiteral(kbvTestFile())), 1);
}

TEST_F(ProgramTest, TheEndOfTheSessionDuringAnImportEndsAtOnceWithCode0) {
    for (const SessionEndCase& c : kSessionEnds) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        // Both the new database and programFolder use this round's folder, so rows left by one way
        // of ending the session cannot satisfy the counts of the next.
        ChildRun r = importInChild(
            *this,
            [&](const Report& report) {
                app::Startup s = startup(report);
                s.programFolder = folder.path();
                return s;
            },
            // Comes while the import lets pending messages be handled.
            folder.path(), [&c](ui::TForm1& form) { QTimer::singleShot(0, &form, c.end); });
        EXPECT_EQ(r.exitCode, 0);
        // "Fertig" comes at the end of a complete import, so its absence shows that this end did
        // not wait, unlike closing the window.
        EXPECT_TRUE(r.texts("message").empty()) << "the import did not reach its end";
        EXPECT_TRUE(r.texts("error").empty());
        EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '42025'", folder.path()), 1)
            << "pending work committed";
        EXPECT_EQ(countIn("select count(*) from BESNR where BSNR = '123456789' and PATH is null", folder.path()), 1)
            << "the site row the import made is kept; its closing steps never ran";
    }
}

TEST_F(ProgramTest, ARequestToSaveDuringAnImportLetsItRunToItsEnd) {
    ChildRun r = importInChild(
        *this, [&](const Report& report) { return startup(report); }, dir.path(), [](ui::TForm1& form) {
            // The request is made directly in the hook, before the import begins; the close
            // follows as a queued message. "Fertig" and the imported quarter then show that the
            // request did not cut the import short.
            saveRequest();
            QTimer::singleShot(0, &form, [&form] { form.close(); });  // the window closes after the import
        });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.texts("message"), std::vector<std::string>{"Fertig"});
    EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '12026'"), 1);
}

// Steps that handle no messages (the restore's copy, the export's files) run
// to their end; the program ends as soon as messages are handled again.
TEST_F(ProgramTest, TheEndOfTheSessionDuringARestoreLeavesAUsableDatabase) {
    const std::string backup = dir.folder() + "sicherung.gdb";
    ChildRun r = programInChild([&](ReportingDialogs& dialogs, ui::TForm1& form, db::PracticeDb& db) {
        // Quarter 12025 is committed before the backup and 22025 after it. The restored database
        // must therefore hold the first and not the second, which tells it apart from the one it
        // replaced.
        insertPendingQuarter(db, "12025");
        db.commitRetaining();
        dialogs.saveAnswers.push_back(backup);
        form.Button3->click();
        insertPendingQuarter(db, "22025");
        // Committed on purpose: if 22025 is gone afterwards, the restore removed it, not the loss
        // of pending work.
        db.commitRetaining();
        dialogs.confirmAnswers.push_back(true);
        dialogs.openAnswers.push_back(backup);
        // The signal comes while the backup file is being asked for, ahead of the copy. The
        // success message expected below shows that the restore was carried through all the same.
        dialogs.onOpen = [] { ::raise(SIGTERM); };
        QTimer::singleShot(0, &form, [&form] { form.Button5->click(); });
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.texts("returned").empty());
    EXPECT_EQ(r.texts("message"), (std::vector<std::string>{"Datenbank wurde erfolgreich gesichert",
                                                            "Die Datenbank wurde erfolgreich eingespielt"}));
    // One row in total means that 22025 is gone; the next count shows that the remaining row is
    // 12025.
    EXPECT_EQ(countIn("select count(*) from QUARTALE"), 1) << "the backup's content, and it opens";
    EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '12025'"), 1);
}

TEST_F(ProgramTest, TheEndOfTheSessionDuringAnExportLeavesNoPartialArchive) {
    const std::string target = dir.folder() + "export";
    ChildRun r = programInChild([&](ReportingDialogs& dialogs, ui::TForm1& form, db::PracticeDb&) {
        // The export needs imported rows, so a full import runs first, by direct clicks. This
        // answer is for its file dialog; the signal is tied to the later save dialog.
        dialogs.openAnswers.push_back(kbvTestFile());
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, "12026");
        form.Memo3->setText("123456789");
        form.Button2->click();
        form.BitBtn1->click();
        form.DBLookupComboBox1->choose("12026");
        form.RadioGroup1->setItemIndex(2);
        dialogs.saveAnswers.push_back(target);
        // Raised before the target name is returned, so the end of the session is already pending
        // when the export starts on its files.
        dialogs.onSave = [] { ::raise(SIGTERM); };
        QTimer::singleShot(0, &form, [&form] { form.Button1->click(); });
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.texts("returned").empty());
    EXPECT_TRUE(r.texts("error").empty());
    // Either no archive or a whole one that opens with the password.
    const std::string archive = target + ".30";
    // Both outcomes are accepted, since the program may end before the archive is made or after it
    // is complete. An archive that exists must be whole.
    if (std::filesystem::exists(archive)) {
        std::string out;
        // unzip -t reads the entries and checks them without writing files, and returns 0 only if
        // they are intact. The quotes keep the shell from splitting the path.
        EXPECT_EQ(run("unzip -t -P " + testSettings().archivePassword + " '" + archive + "'", &out), 0) << out;
    }
    // Nothing of the export stays behind: no text files with patient data, no
    // temporary archive beside the target.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".TXT"), std::string::npos) << name;
        // rfind with position 0 tests for a prefix: ".export.30.x" would fail here, while the
        // finished "export.30" passes because it has no leading full stop.
        EXPECT_NE(name.rfind(".export.30.", 0), 0u) << name;
    }
    EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '12026'"), 1) << "the import's work is kept";
}

TEST_F(ProgramTest, AWrongPasswordIsRefusedAndNeverShown) {
    if (!serverLane()) GTEST_SKIP() << "the embedded engine checks no password";
    // A real database must be in place, or the start would fail over the missing file and say
    // nothing about the password.
    ASSERT_EQ(inChild([&](const Report&) {
                  makePracticeDatabase(dir.path());
                  return 0;
              }).exitCode,
              0);
    // The prefix makes the password differ from the right one whatever that is, and gives a
    // distinct string to search for in the box.
    const std::string wrong = "falsch-" + testSettings().databasePassword;
    writeSettings(wrong, testSettings().databaseName);
    ChildRun r = inChild([&](const Report& report) {
        app::Startup s = startup(report);
        ReportingDialogs dialogs(report);
        s.dialogs = &dialogs;
        return app::runProgram(s);
    });
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.texts("startup").size(), 1u);
    const std::string box = r.texts("startup")[0];
    EXPECT_NE(box.find("Your user name and password are not defined"), std::string::npos) << box;
    EXPECT_EQ(box.find(wrong), std::string::npos) << box;
    EXPECT_EQ(r.texts("window"), std::vector<std::string>{"none"});
}

TEST_F(ProgramTest, WithoutDiaPidTheProgramStartsAndImportsAndOnlyTheExportFails) {
    std::string schema = db::schemaSql();
    const auto view = schema.find("CREATE VIEW DIA_PID");
    ASSERT_NE(view, std::string::npos);
    // Removes the statement up to and including its semicolon: with the view at 100 and the
    // semicolon at 150, 150 + 1 - 100 = 51 characters go. The check before it matters, as an
    // unfound position would make the erase throw.
    schema.erase(view, schema.find(';', view) + 1 - view);
    ChildRun r = inChild([&](const Report& report) {
        makeDatabaseWithSchema(dir.path(), schema);
        app::Startup s = startup(report);
        ReportingDialogs dialogs(report);
        dialogs.openAnswers.push_back(kbvTestFile());
        s.dialogs = &dialogs;
        s.whenShown = [&](ui::TForm1& form, db::PracticeDb&) {
            // The steps run one after another in a single callback: each click returns when its
            // work is done, so the import has finished before the quarter is chosen and the export
            // is tried.
            QTimer::singleShot(0, &form, [&form, &report] {
                form.Edit1->setFocus();
                QTest::keyClicks(form.Edit1, "12026");
                form.Memo3->setText("123456789");
                form.Button2->click();
                form.BitBtn1->click();
                form.DBLookupComboBox1->choose("12026");
                report.say("chosen", form.DBLookupComboBox1->text());
                form.Button1->click();
                form.close();
            });
        };
        return app::runProgram(s);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.texts("message"), std::vector<std::string>{"Fertig"});
    EXPECT_EQ(r.texts("chosen"), std::vector<std::string>{"12026"});
    // Stops the test unless there is exactly one error, so the access to the first element below
    // is valid.
    ASSERT_EQ(r.texts("error").size(), 1u);
    EXPECT_NE(r.texts("error")[0].find("DIA_PID"), std::string::npos) << r.texts("error")[0];
    // The import's rows are in the database although the view is missing and the export failed in
    // the same run.
    EXPECT_EQ(countIn("select count(*) from DIAGNOSEN where QUARTAL = '12026'"), 32);
}

}  // namespace
}  // namespace quenlor::test
