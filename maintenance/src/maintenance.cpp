#include "quenlor/maintenance/maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>

#include "quenlor/shell/error.h"
#include "quenlor/shell/fd.h"
#include "quenlor/shell/files.h"

namespace quenlor::maintenance {

std::string deleteQuestion(const std::string& quarter) {
    return "Sind Sie sicher, dass alle Daten zu Quartal " + quarter + " gelöscht werden sollen?";
}

void DeleteQuarter(db::PracticeDb& db, const std::string& quarter, UserDialogs& dialogs) {
    if (quarter.empty()) {
        dialogs.message(kEnterQuarterText);
        return;
    }
    if (!dialogs.confirm(deleteQuestion(quarter))) return;
    // An earlier action may have left the scratch query open; executing needs it closed.
    db.IBQuery1.close();
    for (const char* table : {"QUARTALE", "DIAGNOSEN", "DAUERDIAGNOSEN"}) {
        db.IBQuery1.sqlClear();
        db.IBQuery1.sqlAdd(std::string("delete from ") + table + " where QUARTAL=" + db::sqlLiteral(quarter));
        db.IBQuery1.execSQL();
    }
    dialogs.message(kDoneText);
}

void BackupDatabase(db::PracticeDb& db, UserDialogs& dialogs) {
    std::optional<std::string> target = dialogs.saveFile();
    if (!target) return;
    bool copied = copyFileExclusive(db.databaseFilePath(), *target);
    dialogs.message(copied ? kBackupDoneText : kBackupFailedText);
}

namespace {

namespace fs = std::filesystem;

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// Makes renames and links in the folder durable before the next step relies on them.
void syncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

// The engine's text when the file is no database it can open; nothing when it is.
// Attaching writes to the file's header, so only our own copy is tried.
std::optional<std::string> refusalOf(const ibx::Database& connection, const std::string& file) {
    try {
        ibx::Database probe("IBDatabase1");
        probe.setDatabaseName(file);
        probe.setLogin(connection.userName(), connection.password());
        probe.open();
        probe.close();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// "host:" when the connection goes through a database server, else "".
std::string serverPrefix(const db::PracticeDb& db) {
    const std::string& name = db.restoredDatabaseName();
    return name.substr(0, name.size() - db.databaseFilePath().size());
}

struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Puts a copy of the chosen file in place of the database file. The previous
// file stays under a name of its own until the new one is known to open, so
// at every moment it exists as ADT_A.gdb or under that name.
class FileSwap {
public:
    FileSwap(std::string folder, std::string databaseFile)
        : folder_(std::move(folder)), database_(std::move(databaseFile)), staged_(database_ + ".einspielen") {}
    ~FileSwap() {
        if (stagedExists_) removeFile(staged_);
    }
    FileSwap(const FileSwap&) = delete;
    FileSwap& operator=(const FileSwap&) = delete;

    const std::string& staged() const { return staged_; }

    // Whole copy beside the database file, synced; the database file is untouched.
    void stage(const std::string& chosen) {
        removeFile(staged_);  // a leftover of an interrupted restore: only ever a copy
        std::string reason;
        if (!copyFileExclusive(chosen, staged_, &reason))
            throw StepFailed(format("Die Datei \"%s\" konnte nicht kopiert werden: %s", chosen.c_str(), reason.c_str()));
        stagedExists_ = true;
        struct stat st {};
        if (::stat(database_.c_str(), &st) == 0) {
            // A database server reaches the new file as it reached the old one.
            [[maybe_unused]] int r = ::chown(staged_.c_str(), st.st_uid, st.st_gid);
            ::chmod(staged_.c_str(), st.st_mode & 07777);
        }
    }

    void replace() {
        keepPrevious();
        if (::rename(staged_.c_str(), database_.c_str()) != 0) {
            int e = errno;
            throw StepFailed(format("Die Datei \"%s\" konnte nicht ersetzt werden: %s", database_.c_str(),
                                    systemReason(e).c_str()));
        }
        stagedExists_ = false;
        replaced_ = true;
        syncFolder(folder_);
    }

    // The new file is open: the previous one is no longer needed.
    void finish() {
        if (!kept_.empty() && removeFile(kept_)) syncFolder(folder_);
        kept_.clear();
    }

    // Back to the previous file. Returns a text for the user when it stays elsewhere.
    std::string undo() {
        std::string problem;
        if (stagedExists_) {
            removeFile(staged_);
            stagedExists_ = false;
        }
        if (kept_.empty()) {
            // There was no previous file: the copy must not stay in its place.
            if (replaced_) removeFile(database_);
        } else if (replaced_ || !linked_) {
            if (::rename(kept_.c_str(), database_.c_str()) != 0)
                problem = format("Die bisherige Datenbank liegt unter \"%s\".", kept_.c_str());
        } else {
            removeFile(kept_);  // a second name of the unchanged database file
        }
        kept_.clear();
        replaced_ = false;
        syncFolder(folder_);
        return problem;
    }

private:
    void keepPrevious() {
        if (::access(database_.c_str(), F_OK) != 0) return;  // nothing to keep
        for (int n = 1; n < 1000; ++n) {
            std::string name = database_ + ".vorher" + (n == 1 ? std::string() : "." + std::to_string(n));
            // A second name first: the database file never goes missing.
            if (::link(database_.c_str(), name.c_str()) == 0) {
                kept_ = name;
                linked_ = true;
                syncFolder(folder_);
                return;
            }
            int e = errno;
            if (e == EEXIST) continue;  // an earlier restore's leftover may be someone's only copy
            if (e == EPERM || e == EOPNOTSUPP || e == EMLINK || e == EXDEV) {
                // No hard links here: move it aside, it stays under the kept name.
                if (::access(name.c_str(), F_OK) == 0) continue;
                if (::rename(database_.c_str(), name.c_str()) == 0) {
                    kept_ = name;
                    linked_ = false;
                    syncFolder(folder_);
                    return;
                }
                e = errno;
            }
            throw StepFailed(format("Die Datei \"%s\" konnte nicht beiseitegelegt werden: %s", database_.c_str(),
                                    systemReason(e).c_str()));
        }
        throw StepFailed(format("Die Datei \"%s\" konnte nicht beiseitegelegt werden: %s", database_.c_str(),
                                systemReason(EEXIST).c_str()));
    }

    std::string folder_, database_, staged_, kept_;
    bool stagedExists_ = false;
    bool linked_ = false;
    bool replaced_ = false;
};

// Connection, transaction, the views in order, the whole quarter list.
void openOn(db::PracticeDb& db, const std::string& name) {
    db.IBDatabase1.setDatabaseName(name);
    db.IBDatabase1.open();
    db.IBTransaction1.start();
    db.openViews();
    db.IBQuery5.fetchAll();
}

void closeQuietly(db::PracticeDb& db) noexcept {
    try {
        db.IBDatabase1.close();
    } catch (...) {
    }
}

}  // namespace

bool RestoreDatabase(db::PracticeDb& db, UserDialogs& dialogs) {
    if (!dialogs.confirm(kRestoreQuestion)) return false;
    std::optional<std::string> chosen = dialogs.openFile();
    if (!chosen) return false;

    FileSwap swap(db.programFolder(), db.databaseFilePath());
    // The running database chosen again: it is copied only once the commit is in it.
    const bool ownFile = sameFile(*chosen, db.databaseFilePath()) ||
                         (db.IBDatabase1.connected() && sameFile(*chosen, db.IBDatabase1.databaseName()));
    if (!ownFile) {
        // Copy and test before anything changes; a refusal leaves the running connection as it is.
        try {
            swap.stage(*chosen);
        } catch (const StepFailed& e) {
            dialogs.error(std::string("Die Datenbank konnte nicht eingespielt werden. Es wurde nichts verändert.\r\n") +
                          e.what());
            return false;
        }
        if (std::optional<std::string> refusal = refusalOf(db.IBDatabase1, serverPrefix(db) + swap.staged())) {
            swap.undo();
            dialogs.error(format("Die gewählte Datei \"%s\" ist keine Datenbank, die sich öffnen lässt. "
                                 "Es wurde nichts verändert.\r\n",
                                 chosen->c_str()) +
                          *refusal);
            return false;
        }
    }

    const std::string previousName = db.IBDatabase1.databaseName();
    db.hardCommit();
    db.IBDatabase1.close();

    try {
        if (ownFile) swap.stage(*chosen);
        swap.replace();
        openOn(db, db.restoredDatabaseName());
    } catch (const std::exception& failed) {
        std::string text = std::string("Die Datenbank konnte nicht eingespielt werden.\r\n") + failed.what();
        closeQuietly(db);
        std::string stays = swap.undo();
        if (!stays.empty()) {
            text += "\r\n" + stays;
        } else {
            try {
                openOn(db, previousName);
                text += "\r\nDie bisherige Datenbank ist wieder geöffnet.";
            } catch (const std::exception& again) {
                text += std::string("\r\nDie bisherige Datenbank konnte nicht wieder geöffnet werden.\r\n") + again.what();
            }
        }
        dialogs.error(text);
        return true;
    }
    swap.finish();
    dialogs.message(kRestoreDoneText);
    return true;
}

}  // namespace quenlor::maintenance
