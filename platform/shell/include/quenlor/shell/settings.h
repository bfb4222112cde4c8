#pragma once
#include <filesystem>
#include <string>

namespace quenlor {

// Read once at start from an INI file in the user's configuration folder.
struct Settings {
    std::string userName = "sysdba";
    std::string databasePassword;   // no default
    std::string archivePassword;    // no default
    std::string databaseName = "adt_a.gdb";
    std::string driveA;             // mount point standing for drive A:; empty = not defined; a medium is in while something is mounted there
};

// $XDG_CONFIG_HOME/quenlor/quenlor.ini, or ~/.config/quenlor/quenlor.ini.
std::filesystem::path defaultSettingsFile();

// Missing file: defaults. When `createIfMissing`, a commented template is written, owner-only.
Settings loadSettings(const std::filesystem::path& file, bool createIfMissing = false);

}  // namespace quenlor
