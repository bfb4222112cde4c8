#include "quenlor/shell/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <strings.h>

namespace quenlor {

std::filesystem::path programFolderFromExecutable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::string folderWithSeparator(const std::filesystem::path& folder) {
    std::string s = folder.string();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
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
    if (auto colon = configured.find(':'); colon != std::string::npos && configured.front() != '/') {
        host = configured.substr(0, colon + 1);
        name = configured.substr(colon + 1);
    }
    if (name.empty() || name.find('/') != std::string::npos) return configured;  // a path goes unchanged
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(programFolder, ec)) {
        std::string n = e.path().filename().string();
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return host + folderWithSeparator(programFolder) + n;
    }
    const std::string own = kDatabaseFileName;
    return host + folderWithSeparator(programFolder) + (strcasecmp(name.c_str(), own.c_str()) == 0 ? own : name);
}

}  // namespace quenlor
