#pragma once
#include <filesystem>
#include <string>

namespace quenlor {

// Folder of the running program file, found once by the program's start.
std::filesystem::path programFolderFromExecutable();

// Folder path as the program builds file names from it: always ends with "/".
std::string folderWithSeparator(const std::filesystem::path& folder);

// The user's desktop folder (XDG user dirs), or "" when there is none.
std::string desktopFolder();

// True when a file system is mounted at `folder` (a removable medium in its
// drive, say); false for a plain folder, also one named in fstab whose medium
// is not in, and for a missing one.
bool isMountPoint(const std::string& folder);

// Database name as handed to the client: a bare file name is looked up in the
// program folder ignoring letter case ("adt_a.gdb" finds ADT_A.gdb), also after
// a server's name ("host:adt_a.gdb"); a path or a "host:path" name is returned
// unchanged.
std::string resolveDatabaseName(const std::string& configured, const std::filesystem::path& programFolder);

// The program's own database file name in the program folder.
inline constexpr const char* kDatabaseFileName = "ADT_A.gdb";

}  // namespace quenlor
