#pragma once
// Shared pieces for the tests: a temporary program folder with a real,
// freshly created practice database in it.
#include <filesystem>
#include <functional>
#include <string>

#include "quenlor/shell/settings.h"

namespace quenlor::test {

// A fresh folder under the system's temp dir, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string folder() const { return path_.string() + "/"; }  // with separator

private:
    std::filesystem::path path_;
};

// True when the tests run against a Firebird server instead of the embedded engine.
bool serverLane();

// Settings for a test: user SYSDBA, fixed passwords, database name "adt_a.gdb"
// (on the server lane "host:adt_a.gdb": the program folder's file through the server).
Settings testSettings();

// Creates <folder>/ADT_A.gdb from the built-in schema (or the given schema text).
std::string makePracticeDatabase(const std::filesystem::path& folder);
std::string makeDatabaseWithSchema(const std::filesystem::path& folder, const std::string& schema,
                                   const std::string& fileName = "ADT_A.gdb");

// The published KBV test billing file.
std::string kbvTestFile();

// Whole file as bytes; "" when missing.
std::string slurp(const std::filesystem::path& p);
void spit(const std::filesystem::path& p, const std::string& bytes);

// Ends the database engine's threads in order before the process exits, as the
// program does. The shared main() calls it; test programs with a main() of
// their own call it too.
void endDatabaseEngine();

// Runs `body` in a forked child process (for kills, limits and identities that
// must not touch the test process). Gives back the child's wait status and the
// text `body` returned; an exception in the child becomes "exception: ..." and
// exit code 3. With `kill9` the child kills itself after `body`.
struct ChildResult {
    int status = -1;
    std::string output;
};
ChildResult inChild(const std::function<std::string()>& body, bool kill9 = false);

// Runs a shell command, returns its exit status and (optionally) its output.
int run(const std::string& command, std::string* output = nullptr);

}  // namespace quenlor::test
