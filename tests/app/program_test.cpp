// The program's start and end, each run in a child process: the start-up
// error box and exit code 1, the normal end with exit code 0 and the final
// commit, the end of the session (also in the middle of an import), and
// closing the window while an import runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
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
#include "support.h"

namespace quenlor::test {
namespace {

// What a child tells its parent: records of a kind and a text.
class Report {
public:
    explicit Report(int fd) : fd_(fd) {}
    void say(const std::string& kind, const std::string& text) const {
        std::string rec = kind + '\x1f' + text + '\x1e';
        const char* p = rec.data();
        size_t left = rec.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

private:
    int fd_;
};

struct ChildRun {
    int exitCode = -1;  // -1 when the child did not exit by itself
    std::vector<std::pair<std::string, std::string>> records;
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
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        int rc = 99;
        try {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            int argc = 1;
            char arg0[] = "quenlor";
            char* argv[] = {arg0, nullptr};
            QApplication app(argc, argv);
            rc = body(Report(fds[1]));
        } catch (const std::exception& e) {
            Report(fds[1]).say("exception", e.what());
        }
        ::close(fds[1]);
        std::_Exit(rc);
    }
    ::close(fds[1]);
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    size_t pos = 0;
    while (pos < all.size()) {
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
    explicit ReportingDialogs(const Report& report) : report_(report) {}
    std::function<void()> onOpen;
    void message(const std::string& t) override { report_.say("message", t); }
    void error(const std::string& t) override { report_.say("error", t); }
    bool confirm(const std::string& t) override {
        report_.say("confirm", t);
        return ScriptedDialogs::confirm(t);
    }
    std::optional<std::string> openFile() override {
        auto hook = std::move(onOpen);
        onOpen = nullptr;
        if (hook) hook();
        return ScriptedDialogs::openFile();
    }

private:
    const Report& report_;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        settingsFile = dir.path() / "config" / "quenlor.ini";
        std::filesystem::create_directories(settingsFile.parent_path());
        const Settings s = testSettings();
        writeSettings(s.databasePassword, s.databaseName);
    }

    void writeSettings(const std::string& password, const std::string& databaseName) const {
        const Settings s = testSettings();
        spit(settingsFile, "[database]\nuser=" + s.userName + "\npassword=" + password + "\nname=" + databaseName +
                               "\n[export]\narchive_password=" + s.archivePassword + "\n");
    }

    app::Startup startup(const Report& report) const {
        app::Startup s;
        s.programFile = dir.folder() + "quenlor";
        s.programFolder = dir.path();
        s.settingsFile = settingsFile;
        s.startupError = [&report](const std::string& kind, const std::string& file, const std::string& text) {
            report.say("kind", kind);
            report.say("startup", vcl::startupErrorText(kind, file, text));
            report.say("title", vcl::applicationTitle());
            bool anyShown = false;
            for (QWidget* w : QApplication::topLevelWidgets()) anyShown = anyShown || w->isVisible();
            report.say("window", anyShown ? "shown" : "none");
        };
        return s;
    }

    // Counts rows in a child of its own, so this process never loads the engine.
    int countIn(const std::string& sql) {
        const ChildRun r = inChild([&](const Report& report) {
            db::PracticeDb db(testSettings(), dir.path());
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

struct FailureCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;  // the folder's database, made beforehand
    const char* clientLibrary;                                  // nullptr: the usual one
    const char* kind;
    std::function<void(const std::string&)> checkText;
    const char* databaseName = nullptr;  // nullptr: the tests' usual name
};

TEST_F(ProgramTest, AFailedStartShowsTheStartupBoxWithoutAWindowAndEndsWithCode1) {
    const std::string noTableSchema =
        std::regex_replace(db::schemaSql(), std::regex("CREATE TABLE QUARTALE \\([^;]*;"), "");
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
             std::filesystem::resize_file(f / "ADT_A.gdb", 3 * 8192);
         },
         nullptr, ibx::kEngineError, [](const std::string& t) { EXPECT_FALSE(t.empty()); }},
        {"no server at that address", nullptr, nullptr, ibx::kEngineError,
         [](const std::string& t) { EXPECT_NE(t.find("Unable to complete network request to host \"127.0.0.1\""), std::string::npos) << t; },
         "127.0.0.1/3059:adt_a.gdb"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(testSettings().databasePassword, c.databaseName ? c.databaseName : testSettings().databaseName);
        TempDir folder;
        if (c.prepare) {
            ASSERT_EQ(inChild([&](const Report&) {
                          c.prepare(folder.path());
                          return 0;
                      }).exitCode,
                      0);
        }
        ChildRun r = inChild([&](const Report& report) {
            if (c.clientLibrary) ibx::setClientLibraryName(c.clientLibrary);
            app::Startup s = startup(report);
            s.programFile = "/opt/ADT.Tools/QUENLOR.EXE";
            s.programFolder = folder.path();
            ReportingDialogs dialogs(report);
            s.dialogs = &dialogs;
            s.whenShown = [](ui::TForm1& form, db::PracticeDb&) { form.close(); };  // never hangs
            return app::runProgram(s);
        });
        EXPECT_EQ(r.exitCode, 1);
        ASSERT_EQ(r.texts("startup").size(), 1u) << (r.texts("exception").empty() ? "" : r.texts("exception")[0]);
        const std::string box = r.texts("startup")[0];
        const std::string first = "Exception " + std::string(c.kind) + " in Modul QUENLOR.EXE bei ";
        ASSERT_EQ(box.rfind(first, 0), 0u) << box;
        EXPECT_TRUE(std::regex_match(box.substr(first.size(), 11), std::regex("[0-9A-F]{8}\\.\r\n"))) << box;
        ASSERT_GE(box.size(), first.size() + 13);
        const std::string text = box.substr(first.size() + 11, box.size() - first.size() - 13);
        EXPECT_EQ(box.substr(box.size() - 2), "\r\n");
        EXPECT_EQ(text.back(), '.') << "the text ends with a full stop";
        c.checkText(text);
        EXPECT_EQ(r.texts("window"), std::vector<std::string>{"none"});
        EXPECT_EQ(r.texts("title"), std::vector<std::string>{"Quenlor"});
        EXPECT_TRUE(r.texts("message").empty());
        EXPECT_TRUE(r.texts("error").empty());
    }
}

TEST_F(ProgramTest, AMissingSettingsFileIsCreatedOwnerOnly) {
    std::filesystem::remove(settingsFile);
    ChildRun r = inChild([&](const Report& report) { return app::runProgram(startup(report)); });
    EXPECT_EQ(r.exitCode, 1) << "no database in the folder";
    ASSERT_TRUE(std::filesystem::exists(settingsFile));
    struct stat st {};
    ASSERT_EQ(::stat(settingsFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string ini = slurp(settingsFile);
    for (const char* key : {"[database]", "user=", "password=", "name=", "[export]", "archive_password=", "drive_a="})
        EXPECT_NE(ini.find(key), std::string::npos) << key;
}

// A quarter inserted and not committed: only the end of the program commits it.
void insertPendingQuarter(db::PracticeDb& db, const char* quarter) {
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
            QTimer::singleShot(0, &form, [&form] { form.close(); });
        };
        return app::runProgram(s);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.texts("shown"), std::vector<std::string>{"yes"});
    EXPECT_TRUE(r.texts("startup").empty());
    EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '42025'"), 1);
}

TEST_F(ProgramTest, TheEndOfTheSessionEndsWithCode0AndCommitsWhatIsPending) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir folder;
        ChildRun r = inChild([&](const Report& report) {
            makePracticeDatabase(folder.path());
            app::Startup s = startup(report);
            s.programFolder = folder.path();
            ReportingDialogs dialogs(report);
            s.dialogs = &dialogs;
            s.whenShown = [&](ui::TForm1&, db::PracticeDb& db) {
                insertPendingQuarter(db, "42025");
                ::raise(sig);
            };
            app::runProgram(s);
            report.say("returned", "");
            return 7;  // the end of the session does not come back here
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.texts("returned").empty());
        const ChildRun check = inChild([&](const Report& report) {
            db::PracticeDb db(testSettings(), folder.path());
            db.openAtCreation();
            report.say("quarters", std::to_string(db.quarterList().size()));
            return 0;
        });
        EXPECT_EQ(check.texts("quarters"), std::vector<std::string>{"1"});
    }
}

// The import of the KBV file, started from the window in the child; `duringImport`
// runs when the file dialog would open.
ChildRun importInChild(const ProgramTest& t, const std::function<app::Startup(const Report&)>& makeStartup,
                       const std::filesystem::path& folder, const std::function<void(ui::TForm1&)>& duringImport) {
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
            dialogs.onOpen = [&form, &duringImport] { duringImport(form); };
            QTimer::singleShot(0, &form, [&form] { form.BitBtn1->click(); });
        };
        return app::runProgram(s);
    });
}

TEST_F(ProgramTest, ClosingTheWindowDuringAnImportEndsAfterItsClosingStepsWithCode0) {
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
    ChildRun r = importInChild(
        *this, [&](const Report& report) { return startup(report); }, dir.path(),
        [](ui::TForm1&) { ::raise(SIGTERM); });  // noticed when the import lets messages be handled
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.texts("message").empty()) << "the import did not reach its end";
    EXPECT_TRUE(r.texts("error").empty());
    EXPECT_EQ(countIn("select count(*) from QUARTALE where QUARTAL = '42025'"), 1) << "pending work committed";
    EXPECT_EQ(countIn("select count(*) from BESNR where BSNR = '123456789' and PATH is null"), 1)
        << "the site row the import made is kept; its closing steps never ran";
}

TEST_F(ProgramTest, AWrongPasswordIsRefusedAndNeverShown) {
    if (!serverLane()) GTEST_SKIP() << "the embedded engine checks no password";
    ASSERT_EQ(inChild([&](const Report&) {
                  makePracticeDatabase(dir.path());
                  return 0;
              }).exitCode,
              0);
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
    schema.erase(view, schema.find(';', view) + 1 - view);
    ChildRun r = inChild([&](const Report& report) {
        makeDatabaseWithSchema(dir.path(), schema);
        app::Startup s = startup(report);
        ReportingDialogs dialogs(report);
        dialogs.openAnswers.push_back(kbvTestFile());
        s.dialogs = &dialogs;
        s.whenShown = [&](ui::TForm1& form, db::PracticeDb&) {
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
    ASSERT_EQ(r.texts("error").size(), 1u);
    EXPECT_NE(r.texts("error")[0].find("DIA_PID"), std::string::npos) << r.texts("error")[0];
    EXPECT_EQ(countIn("select count(*) from DIAGNOSEN where QUARTAL = '12026'"), 32);
}

}  // namespace
}  // namespace quenlor::test
