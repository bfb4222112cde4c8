#include "quenlor/app/program.h"

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <new>

#include "quenlor/db/practice_db.h"
#include "quenlor/ibx/ibx.h"
#include "quenlor/shell/end_cleanup.h"
#include "quenlor/shell/error.h"
#include "quenlor/shell/settings.h"
#include "quenlor/ui/Unit1.h"
#include "quenlor/vcl/application_title.h"
#include "quenlor/vcl/qt_dialogs.h"
#include "quenlor/vcl/startup_error.h"
#include "session_end.h"

namespace quenlor::app {

Startup startupOfThisProcess() {
    Startup s;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::current_path() / "quenlor";
    s.programFile = exe.string();
    s.programFolder = exe.parent_path();
    s.settingsFile = defaultSettingsFile();
    return s;
}

int runProgram(const Startup& startup) {
    // The end of the session ends the program at every moment. Before there
    // is a window nothing has been written: the start-up box's code.
    SessionEnd sessionEnd([] {
        ibx::shutdownClient();
        std::_Exit(1);
    });

    vcl::setApplicationTitle(vcl::applicationTitle(startup.programFile));
    const Settings settings = loadSettings(startup.settingsFile, true);

    vcl::QtDialogs realDialogs;
    UserDialogs& dialogs = startup.dialogs ? *startup.dialogs : realDialogs;

    // The window's data part is created and opened before the window; when
    // either fails there is no window.
    std::unique_ptr<db::PracticeDb> db;
    std::unique_ptr<ui::TForm1> form;
    std::string kind, text;
    bool failed = false;
    try {
        db = std::make_unique<db::PracticeDb>(settings, startup.programFolder);
        db->openAtCreation();
        form = std::make_unique<ui::TForm1>(*db, settings, dialogs);
    } catch (const Error& e) {
        failed = true;
        kind = e.kind();
        text = e.what();
    } catch (const std::bad_alloc& e) {
        failed = true;
        kind = "EOutOfMemory";
        text = e.what();
    } catch (const std::exception& e) {
        failed = true;
        kind = "Exception";
        text = e.what();
    }
    if (failed) {
        form.reset();
        db.reset();  // detaches when attached; nothing has been written
        sessionEnd.catchSignals();
        if (startup.startupError)
            startup.startupError(kind, startup.programFile, text);
        else
            vcl::showStartupError(kind, startup.programFile, text);
        return 1;
    }

    realDialogs.setOwner(form.get());
    // The session's end comes at once, also in the middle of an import: the
    // transaction is committed with what it holds and the connection detached
    // before the process goes. Nothing else of the window needs saving; what
    // a running step would have removed is removed.
    db::PracticeDb& database = *db;
    sessionEnd.setOnEnd([&database] {
        removeListedFiles();
        database.endOfProgram();
        ibx::shutdownClient();
        std::_Exit(0);
    });
    sessionEnd.setMainWindow(form.get());
    sessionEnd.catchSignals();

    form->show();
    // Asked for, so the window becomes active (and runs its first activation)
    // also where no window manager hands out the focus.
    form->activateWindow();
    if (startup.whenShown) startup.whenShown(*form, *db);
    QApplication::exec();

    form.reset();
    db.reset();  // commits when still active, then detaches
    ibx::shutdownClient();  // an embedded engine ends its threads in order
    return 0;
}

int programMain(int argc, char** argv) {
    QApplication app(argc, argv);
    return runProgram(startupOfThisProcess());
}

}  // namespace quenlor::app
