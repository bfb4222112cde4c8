#pragma once
// The data part of the main window: the connection, its one transaction, the
// query objects with their fixed statements, the update objects and the
// commit points the actions call. Knows no widget.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quenlor/ibx/ibx.h"
#include "quenlor/shell/settings.h"

namespace quenlor::db {

class PracticeDb {
public:
    // Creates every object with its fixed settings; loads the client library (throws).
    PracticeDb(const Settings& settings, const std::filesystem::path& programFolder);
    ~PracticeDb();  // the end of the program: see endOfProgram()

    // Connection, transaction, then IBQuery2..IBQuery6 in order, first row each.
    void openAtCreation();

    // Commit points.
    void commitRetaining();
    void hardCommit();
    // Commit when still active; when that fails roll back without a message; detach.
    void endOfProgram() noexcept;

    // End of an import: close and open IBQuery2..IBQuery5, fetch all of IBQuery5.
    void reopenViewsAfterImport();
    // Restore: open IBQuery2..IBQuery6 in order with the statements they hold.
    void openViews();

    // QUARTAL of every row of IBQuery5 fetched so far (empty while it is closed).
    std::vector<std::string> quarterList();

    // Program folder with its trailing "/", and ADT_A.gdb in it.
    const std::string& programFolder() const { return programFolder_; }
    std::string databaseFilePath() const;
    // The name a restore opens: the database file path, through the same
    // server when the configured name reaches one ("host:path").
    std::string restoredDatabaseName() const;

    ibx::Database IBDatabase1;
    ibx::Transaction IBTransaction1;
    ibx::UpdateSQL IBUpdateSQL1;  // PATIENTEN
    ibx::UpdateSQL IBUpdateSQL2;  // DIAGNOSEN
    ibx::UpdateSQL IBUpdateSQL3;  // DAUERDIAGNOSEN
    ibx::UpdateSQL IBUpdateSQL4;  // QUARTALE
    ibx::Query IBQuery1;          // scratch
    ibx::Query IBQuery2;          // select * from PATIENTEN
    ibx::Query IBQuery3;          // select * from DIAGNOSEN
    ibx::Query IBQuery4;          // select * from DAUERDIAGNOSEN
    ibx::Query IBQuery5;          // select * from QUARTALE (the quarter list)
    ibx::Query IBQuery6;          // select * from QUARTALE, later one quarter (the file text)
    ibx::Query IQ_PAT1;
    ibx::Query IQ_PAT2;
    ibx::Query IQ_EGK;
    ibx::Query IQ_DIAGNOSEN;
    ibx::Query IQ_DAUERDIAGNOSEN;

private:
    std::string programFolder_;
    std::string serverPrefix_;  // "host:" or ""
    bool ended_ = false;
};

// A text as an SQL string literal: the data-access layer's one quoting.
using ibx::sqlLiteral;

// The schema the program expects (db/schema.sql, built in).
const std::string& schemaSql();

// Creates a new practice database file from a schema text through the client library.
void createPracticeDatabase(const std::string& path, const std::string& user, const std::string& password,
                            const std::string& schema = schemaSql());

// bsnr.txt in the program folder.
std::string siteNumberPath(const std::string& programFolder);
void saveSiteNumber(const std::string& programFolder, const std::string& text);  // exact bytes
// The file's text with every lone CR or LF made CR LF, cut at a zero byte; nullopt when absent.
std::optional<std::string> loadSiteNumber(const std::string& programFolder);

}  // namespace quenlor::db
