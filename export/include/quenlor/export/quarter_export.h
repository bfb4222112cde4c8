#pragma once
// The export of one stored quarter (the "Exportieren" button): four
// semicolon-separated text files in the program folder, packed into the
// password-protected archive for Sorvane, then removed again. Knows no widget.
#include <string>
#include <string_view>
#include <vector>

#include "quenlor/db/practice_db.h"
#include "quenlor/shell/user_dialogs.h"
#include "quenlor/zip/zip_writer.h"

namespace quenlor::exporting {

// Export targets, the items of RadioGroup1.
inline constexpr int kTargetDriveA = 0;   // "Laufwerk A:"
inline constexpr int kTargetDesktop = 1;  // "Desktop"
inline constexpr int kTargetChosen = 2;   // "Beliebiger Speicherort"

struct ExportRequest {
    std::string quarter;          // the quarter list's text
    int target = kTargetDesktop;  // RadioGroup1's index
    std::string driveA;           // mount point standing for drive A: ("" = not defined)
    std::string archivePassword;  // the password Sorvane expects
    zip::Activity* writerActivity = nullptr;  // the window's part while the archive is written
};

// The four files as the archive lists them.
inline constexpr const char* kDiagnosesFile = "DIAGNOSEN.TXT";
inline constexpr const char* kPermanentDiagnosesFile = "DAUERDIAGNOSEN.TXT";
inline constexpr const char* kSiteFile = "BESNR.TXT";
inline constexpr const char* kPatientsFile = "PATIENTEN.TXT";

// The text of a file that cannot be written: full path and the system's reason.
inline constexpr const char* kCreateErrorPattern = "Datei \"%s\" kann nicht erstellt werden. %s";
inline constexpr const char* kNoPasswordText =
    "Kein Archiv-Kennwort eingerichtet: Die Exportdatei wurde nicht geschrieben";

// Button1Click: both phases. Database and file errors leave as quenlor::Error
// for the window's error box; the ZIP writer's own failures go to
// dialogs.writerMessage and never end the export.
void ExportQuarter(db::PracticeDb& db, const ExportRequest& request, UserDialogs& dialogs);

// First phase: the four text files. False when no quarter is chosen (message shown).
bool WriteExportFiles(db::PracticeDb& db, const std::string& quarter, UserDialogs& dialogs);

// Second phase: the archive at the chosen place, then the text files removed.
void WriteExportArchive(const std::string& programFolder, const ExportRequest& request, UserDialogs& dialogs);

// Path of a special folder; 0 is the desktop. "" when it has no file-system path.
std::string GetSpecialFolderPath(int csidl);

// One line of an export file: the fields joined by ";", then CR LF.
void appendLine(std::string& buffer, std::initializer_list<std::string_view> fields);
// Characters 5 to 8 of a stored birth date: the year of TTMMJJJJ.
std::string birthYear(const std::string& gebdat);

}  // namespace quenlor::exporting
