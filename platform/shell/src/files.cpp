/*
 * Reads, replaces and copies whole files through descriptors owned by Fd. Both writing functions
 * fill a temporary file beside the target and give it the final name only once its data is synced
 * and closed. Reading and replacing report failures by throwing, while copying and removing return
 * false.
 */
#include "quenlor/shell/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "quenlor/shell/error.h"
#include "quenlor/shell/fd.h"

namespace quenlor {
namespace {

// For "/d/a.txt" this gives "/d/.a.txt." plus 16 random hex digits and ".tmp". Staying in the same
// folder matters, because rename() and link() do not work across file systems.
std::string tempNameBeside(const std::string& path) {
    static std::mt19937_64 rng{std::random_device{}()};
    std::filesystem::path p(path);
    char buf[32];
    std::snprintf(buf, sizeof buf, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    return (p.parent_path() / ("." + p.filename().string() + buf)).string();
}

}  // namespace

std::string systemReason(int err) { return std::strerror(err); }

std::string readWholeFile(const std::string& path, const char* openErrorPattern) {
    auto fail = [&](int e) {
        throw Error("EFOpenError", format(openErrorPattern, path.c_str(), systemReason(e).c_str()), e);
    };
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) fail(errno);
    std::string out;
    struct stat st {};
    // The size only saves reallocations. The loop below reads until the end, so a file that
    // reports size 0 or grows meanwhile is still read to its end.
    if (::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void writeWholeFile(const std::string& path, std::string_view data, const char* createErrorPattern, bool privateFile) {
    auto fail = [&](int e) {
        throw Error("EFCreateError", format(createErrorPattern, path.c_str(), systemReason(e).c_str()), e);
    };
    // An existing file that cannot be replaced must fail up front, like opening it for writing would.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) fail(errno);
    std::string tmp = tempNameBeside(path);
    mode_t mode = privateFile ? 0600 : 0644;
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!out) fail(errno);
    // The order counts: data reaches the disk before the rename, so the final name never stands
    // for half-written content.
    if (!writeAll(out.get(), data.data(), data.size()) || ::fsync(out.get()) != 0 || !out.close() ||
        ::rename(tmp.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink() may overwrite errno.
        int e = errno;
        ::unlink(tmp.c_str());
        fail(e);
    }
}

bool copyFileExclusive(const std::string& from, const std::string& to, std::string* reason) {
    auto failWith = [&](int e) {
        if (reason) *reason = systemReason(e);
        return false;
    };
    // Spares a useless copy; the link() below still decides if the target appears in the meantime.
    if (::access(to.c_str(), F_OK) == 0) return failWith(EEXIST);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return failWith(errno);
    std::string tmp = tempNameBeside(to);
    // The finished copy is this same file under a second name, so it stays readable by its owner
    // only.
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return failWith(errno);
    char buf[1 << 16];
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        if (!writeAll(out.get(), buf, static_cast<size_t>(n))) {
            err = errno;
            break;
        }
    }
    in.close();
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    // The close runs in any case, but its error counts only when nothing failed earlier, so the
    // first cause is reported.
    if (!out.close() && err == 0) err = errno;
    // link() refuses an existing target, so the copy appears whole or not at all.
    if (err == 0 && ::link(tmp.c_str(), to.c_str()) != 0) err = errno;
    ::unlink(tmp.c_str());
    return err == 0 ? true : failWith(err);
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace quenlor
