#pragma once
// Database maintenance: deleting one quarter, backing the database file up,
// restoring it from a backup. Knows no widget: the window's handlers call these
// with its fields' texts and its dialogs.
#include <string>

#include "quenlor/db/practice_db.h"
#include "quenlor/shell/user_dialogs.h"

namespace quenlor::maintenance {

inline constexpr const char* kEnterQuarterText = "Bitte das zu löschende Quartal eingeben";
inline constexpr const char* kDoneText = "Fertig";
inline constexpr const char* kBackupDoneText = "Datenbank wurde erfolgreich gesichert";
inline constexpr const char* kBackupFailedText =
    "Datenbank konnte nicht gesichert werden (z.B. weil die Datei bereits existiert)";
inline constexpr const char* kRestoreQuestion =
    "ACHTUNG! Alle Daten werden gelöscht und mit der Sicherung überschrieben. Möchten Sie wirklich fortfahren?";
inline constexpr const char* kRestoreDoneText = "Die Datenbank wurde erfolgreich eingespielt";

// "Sind Sie sicher, dass alle Daten zu Quartal <q> gelöscht werden sollen?"
std::string deleteQuestion(const std::string& quarter);

// Button4Click with the quarter field's text. Deletes the quarter's row and its
// diagnoses and permanent diagnoses in the open transaction, without a commit;
// the quarter list is not read again. Database errors leave as quenlor::Error.
void DeleteQuarter(db::PracticeDb& db, const std::string& quarter, UserDialogs& dialogs);

// Button3Click: copies ADT_A.gdb in the program folder to the name chosen in
// the save dialog, never over an existing file. Commits and closes nothing.
void BackupDatabase(db::PracticeDb& db, UserDialogs& dialogs);

// Button5Click. Copies the chosen file beside ADT_A.gdb and has the engine open
// the copy before anything changes; a file it refuses ends the restore with an
// error box and the running connection as it was. Then commits, closes, puts
// the copy in place of ADT_A.gdb and opens the connection, the transaction and
// the views on it by its full path. (The running database chosen again is
// copied after the commit, so the commit is in it.) When any step after the
// close fails, the previous file is put back and opened again and an error box
// says so; the previous file always exists as ADT_A.gdb or as ADT_A.gdb.vorher.
// Errors of the commit and the close leave as quenlor::Error. True when the
// restore went past the close: the window shows db.quarterList() anew.
bool RestoreDatabase(db::PracticeDb& db, UserDialogs& dialogs);

}  // namespace quenlor::maintenance
