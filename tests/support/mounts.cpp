#include "mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace quenlor::test {
namespace {

bool writeProcFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool ownMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Unprivileged: a user namespace that maps us to ourselves owns the new mount namespace.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    // Nothing mounted here reaches the rest of the system.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs(const std::string& folder) {
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m,mode=0777") == 0;
}

bool bindOntoItself(const std::string& folder) {
    return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool mountNamespacesAvailable() {
    static const bool available = [] {
        TempDir probe;  // made and removed out here, where nothing is mounted on it
        return inChild([&] { return ownMountNamespace() && mountTmpfs(probe.str()) ? "yes" : "no"; }).output == "yes";
    }();
    return available;
}

}  // namespace quenlor::test
