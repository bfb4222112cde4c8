/*
 * Reads the settings from a small INI file, line by line, on top of the defaults in Settings. A
 * missing or unreadable file is no error: the defaults are returned, after an attempt to write the
 * template if the caller wants one. Unknown sections and keys are skipped.
 */
#include "quenlor/shell/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "quenlor/shell/fd.h"

namespace quenlor {
namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Its values equal the defaults in Settings, so reading the untouched template gives the same
// result as having no file.
const char* kTemplate =
    "; Quenlor settings. This file holds passwords: keep it readable by you alone.\n"
    "[database]\n"
    "; user name at the database engine\n"
    "user=sysdba\n"
    "password=\n"
    "; a bare file name is looked up in the program folder; host:path reaches a Firebird server\n"
    "; (host:adt_a.gdb: the program folder's file through the server on that host)\n"
    "name=adt_a.gdb\n"
    "\n"
    "[export]\n"
    "; the password the receiving program expects\n"
    "archive_password=\n"
    "; mount point standing for drive A:; the archive goes there only while a medium is mounted on it\n"
    "drive_a=\n";

}  // namespace

std::filesystem::path defaultSettingsFile() {
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules demand.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::filesystem::path(h) / ".config";
    else
        base = ".config";
    return base / "quenlor" / "quenlor.ini";
}

Settings loadSettings(const std::filesystem::path& file, bool createIfMissing) {
    Settings s;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (createIfMissing) {
            std::error_code ec;
            std::filesystem::create_directories(file.parent_path(), ec);
            // A template that cannot be written leaves the defaults, as a missing file does.
            Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (out) writeAll(out.get(), kTemplate, std::strlen(kTemplate));
        }
        return s;
    }
    std::string section, line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        // Splits at the first equals sign, so "password=a=b" gives the value "a=b".
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (section == "database") {
            // An empty user name or password is taken as given, but an empty database name keeps
            // the default. If a key is repeated, the later line wins.
            if (key == "user") s.userName = value;
            else if (key == "password") s.databasePassword = value;
            else if (key == "name" && !value.empty()) s.databaseName = value;
        } else if (section == "export") {
            if (key == "archive_password") s.archivePassword = value;
            else if (key == "drive_a") s.driveA = value;
        }
    }
    return s;
}

}  // namespace quenlor
