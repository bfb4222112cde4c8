/*
 * Finds the folders and names the program works with: its own folder, the desktop, mount points
 * and the database file. Each function asks the system afresh and keeps nothing between calls.
 * Names are mostly built as text, with folderWithSeparator() supplying the slash before a file
 * name.
 */
#include "quenlor/shell/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace quenlor {

std::filesystem::path programFolderFromExecutable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc link the current folder stands in.
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::string folderWithSeparator(const std::filesystem::path& folder) {
    std::string s = folder.string();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

namespace {

// A path as the mount table writes it: blank, tab, line feed and backslash as octal escapes.
std::string unescapeMountPath(const std::string& s) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Takes a backslash only with three octal digits after it: "\040" gives 0*64 + 4*8 + 0 =
        // 32, a blank. Anything else is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

bool isMountPoint(const std::string& folder) {
    std::error_code ec;
    // Resolves symbolic links and "..", so that the parent is the real one and the path can equal
    // the mount table's spelling. A missing folder ends here.
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    struct stat self {}, parent {};
    if (::stat(real.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    if (real == real.root_path()) return true;
    // A folder on another device than its parent must have a file system mounted on it.
    if (::stat(real.parent_path().c_str(), &parent) == 0 && parent.st_dev != self.st_dev) return true;
    // A bind mount, or a second mount of the same file system, shows only in the table.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parentId, device, root, mountPoint;
        // The mount point is the fifth field of a line; the rest is not needed.
        if (fields >> id >> parentId >> device >> root >> mountPoint && unescapeMountPath(mountPoint) == real.string())
            return true;
    }
    return false;
}

std::string desktopFolder() {
    const char* home = std::getenv("HOME");
    std::string h = home ? home : "";
    std::filesystem::path cfg;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        cfg = x;
    else
        cfg = std::filesystem::path(h) / ".config";
    std::ifstream in(cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // "$HOME/Desk" becomes the home folder plus "/Desk". An entry that is still not absolute
        // after this is passed over.
        if (v.rfind("$HOME", 0) == 0) v = h + v.substr(5);
        if (!v.empty() && v.front() == '/') {
            while (v.size() > 1 && v.back() == '/') v.pop_back();
            return v;
        }
    }
    if (h.empty()) return "";
    return (std::filesystem::path(h) / "Desktop").string();
}

std::string resolveDatabaseName(const std::string& configured, const std::filesystem::path& programFolder) {
    // "host:name" with a bare name: the program folder's file, through that server.
    std::string host;
    std::string name = configured;
    // The colon stays with the host: "srv:adt_a.gdb" splits into "srv:" and "adt_a.gdb". A leading
    // slash marks a local path, whose colons belong to the name.
    if (auto colon = configured.find(':'); colon != std::string::npos && configured.front() != '/') {
        host = configured.substr(0, colon + 1);
        name = configured.substr(colon + 1);
    }
    if (name.empty() || name.find('/') != std::string::npos) return configured;  // a path goes unchanged
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(programFolder, ec)) {
        std::string n = e.path().filename().string();
        // Returns the spelling found on disk, since file names there may be case-sensitive.
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return host + folderWithSeparator(programFolder) + n;
    }
    const std::string own = kDatabaseFileName;
    // With no match a full name is still returned, so opening it can fail with a path to show; the
    // program's own database gets its standard spelling.
    return host + folderWithSeparator(programFolder) + (strcasecmp(name.c_str(), own.c_str()) == 0 ? own : name);
}

}  // namespace quenlor
