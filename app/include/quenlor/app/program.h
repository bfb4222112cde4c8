#pragma once
// The program's start and end: the application title, the settings, the
// practice database opened before the window is shown, the message loop, and
// the start-up error box when the window cannot be created.
#include <filesystem>
#include <functional>
#include <string>

#include "quenlor/shell/user_dialogs.h"

namespace quenlor::db {
class PracticeDb;
}
namespace quenlor::ui {
class TForm1;
}

namespace quenlor::app {

struct Startup {
    std::string programFile;              // full path of the running program file
    std::filesystem::path programFolder;  // its folder
    std::filesystem::path settingsFile;   // read once; created from a template when missing
    // The boxes and dialogs of the window; null: the real ones.
    UserDialogs* dialogs = nullptr;
    // The "Anwendungsfehler" box; null: the real one.
    std::function<void(const std::string& kind, const std::string& programFile, const std::string& text)>
        startupError;
    // Called once the window is shown, before the message loop runs.
    std::function<void(ui::TForm1&, db::PracticeDb&)> whenShown;
};

// The program file from /proc/self/exe, its folder and the settings file.
Startup startupOfThisProcess();

// Needs the application object. Returns the exit code: 0 after a normal end,
// 1 after a failed start-up. The end of the session (SIGTERM, SIGHUP, the
// session manager's end) commits what is pending and ends the process with
// code 0 from wherever it is noticed; during the start-up box it ends the
// process with code 1. A request to save alone does nothing.
int runProgram(const Startup& startup);

// The whole program: application object, then runProgram.
int programMain(int argc, char** argv);

}  // namespace quenlor::app
