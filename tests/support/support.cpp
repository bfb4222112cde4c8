/*
 * Gives the tests scratch folders, settings, databases and child processes. One environment
 * variable picks the lane: unset or empty, databases are plain file paths; set, its value goes in
 * front of their names as the host. Folders, settings and database creation each ask for the lane
 * afresh, so it must not change during a run.
 */
#include "support.h"

#include <stdlib.h>
#include <unistd.h>
#include <cstdlib>
#include <sys/wait.h>
#include <csignal>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "quenlor/db/practice_db.h"
#include "quenlor/ibx/ibx.h"


namespace quenlor::test {
namespace {
// Server lane: QUENLOR_TEST_SERVER names a Firebird server ("localhost" or "localhost/3051");
// the tests then create and open their databases through it.
std::string serverHost() {
    const char* s = std::getenv("QUENLOR_TEST_SERVER");
    return s ? s : "";
}
std::string serverPassword() {
    const char* s = std::getenv("QUENLOR_TEST_SERVER_PASSWORD");
    return s ? s : "";
}
}  // namespace

bool serverLane() { return !serverHost().empty(); }

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenlor-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (serverLane()) std::filesystem::permissions(path_, std::filesystem::perms::all);  // the server's own user works here
}

TempDir::~TempDir() {
    // A destructor must not throw, so errors land in ec and are dropped. The owner's rights come
    // back first: a test may have removed them, and without them the folder cannot be emptied.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

Settings testSettings() {
    Settings s;
    s.userName = "SYSDBA";
    s.databasePassword = serverLane() ? serverPassword() : "masterkey";
    s.archivePassword = "Ab,cd3e";
    s.databaseName = "adt_a.gdb";
    if (serverLane()) s.databaseName = serverHost() + ":adt_a.gdb";
    return s;
}

// The host goes only into the create call; the caller gets the bare file path.
std::string makeDatabaseWithSchema(const std::filesystem::path& folder, const std::string& schema,
                                   const std::string& fileName) {
    std::string path = (folder / fileName).string();
    auto s = testSettings();
    db::createPracticeDatabase(serverLane() ? serverHost() + ":" + path : path, s.userName, s.databasePassword, schema);
    return path;
}

std::string makePracticeDatabase(const std::filesystem::path& folder) {
    return makeDatabaseWithSchema(folder, db::schemaSql());
}

std::string kbvTestFile() { return std::string(QUENLOR_TESTDATA_DIR) + "/kbv/Z01123456699_27.01.2026_12.00.con"; }

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The engine's threads end in order before the process exits.
void endDatabaseEngine() { ibx::shutdownClient(); }

// The output is written before the SIGKILL, so a killed child still delivers it. The status is the
// raw waitpid value, not an exit code; once decoded, 3 means body threw and 4 that the write
// failed.
ChildResult inChild(const std::function<std::string()>& body, bool kill9) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int code = 0;
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
            code = 3;
        }
        for (size_t done = 0; done < out.size();) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) {
                code = 4;
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
        if (kill9) ::raise(SIGKILL);
        ::_exit(code);
    }
    ::close(fds[1]);
    // Reading to the end comes before waitpid: a child with more output than the pipe holds would
    // otherwise block in write and never exit.
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &r.status, 0);
    return r;
}

int run(const std::string& command, std::string* output) {
    FILE* f = popen((command + " 2>&1").c_str(), "r");
    if (!f) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = pclose(f);
    if (output) *output = out;
    // A command killed by SIGKILL gives -1, or 137 (128 + 9) when the shell outlives it and
    // reports it, so never 0.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace quenlor::test
