/*
 * Holds the data layer at work: one connection and one transaction shared by the query objects, so
 * a commit covers what any of them has written. The constructor fixes statements and login without
 * connecting; openAtCreation then connects, starts the transaction and opens the views, in that
 * order. Commits go through the class until endOfProgram finishes the work and detaches. Beside
 * the class stand free functions that build a new database from a schema script, split into single
 * statements, and that keep the text of bsnr.txt.
 */
#include "quenlor/db/practice_db.h"

#include <cctype>

#include "quenlor/shell/error.h"
#include "quenlor/shell/files.h"
#include "quenlor/shell/paths.h"

namespace quenlor::db {
namespace {

const std::vector<std::string> kPatientColumns = {"ID",  "NAME", "VORNAME", "STRASSE", "PLZ", "ORT",
                                                  "VERSICHERTENNUMMER", "GESCHLECHT", "GEBDAT", "EGK", "GENDAT"};
// Shared by DIAGNOSEN and DAUERDIAGNOSEN, both for their update objects and for diagnosisInsert,
// so a column added here must exist in both tables.
const std::vector<std::string> kDiagnosisColumns = {"ID", "PID", "DIAGNOSE", "DIAGNOSESICHERHEIT", "QUARTAL"};

// The diagnosis inserts, in the quoted, table-qualified form of the update
// objects: every column of the table but ID.
std::string diagnosisInsert(const std::string& table) {
    const std::string t = ibx::quotedName(table);
    std::string columns, values;
    for (const std::string& c : kDiagnosisColumns) {
        if (c == "ID") continue;
        // Chosen before columns grows and then used for both lists, so columns and parameters stay
        // in step: no separator before PID, ", " before DIAGNOSE and the rest.
        const char* sep = columns.empty() ? "" : ", ";
        columns += sep + t + "." + ibx::quotedName(c);
        values += sep + (":" + ibx::quotedName(c));
    }
    return "insert into " + t + "\n  (" + columns + ")\nvalues\n  (" + values + ")";
}

}  // namespace

// Members are built in the order the header declares them: the database before the transaction,
// and both before the queries that take them. Keep that order when adding or moving a member.
PracticeDb::PracticeDb(const Settings& settings, const std::filesystem::path& programFolder)
    : IBDatabase1("IBDatabase1"),
      IBTransaction1(IBDatabase1, "IBTransaction1"),
      IBUpdateSQL1("IBUpdateSQL1", "PATIENTEN", kPatientColumns, "ID"),
      IBUpdateSQL2("IBUpdateSQL2", "DIAGNOSEN", kDiagnosisColumns, "ID"),
      IBUpdateSQL3("IBUpdateSQL3", "DAUERDIAGNOSEN", kDiagnosisColumns, "ID"),
      IBUpdateSQL4("IBUpdateSQL4", "QUARTALE", {"QUARTAL", "ADT"}, "QUARTAL"),
      IBQuery1(IBDatabase1, IBTransaction1, "IBQuery1"),
      IBQuery2(IBDatabase1, IBTransaction1, "IBQuery2"),
      IBQuery3(IBDatabase1, IBTransaction1, "IBQuery3"),
      IBQuery4(IBDatabase1, IBTransaction1, "IBQuery4"),
      IBQuery5(IBDatabase1, IBTransaction1, "IBQuery5"),
      IBQuery6(IBDatabase1, IBTransaction1, "IBQuery6"),
      IQ_PAT1(IBDatabase1, IBTransaction1, "IQ_PAT1"),
      IQ_PAT2(IBDatabase1, IBTransaction1, "IQ_PAT2"),
      IQ_EGK(IBDatabase1, IBTransaction1, "IQ_EGK"),
      IQ_DIAGNOSEN(IBDatabase1, IBTransaction1, "IQ_DIAGNOSEN"),
      IQ_DAUERDIAGNOSEN(IBDatabase1, IBTransaction1, "IQ_DAUERDIAGNOSEN"),
      programFolder_(folderWithSeparator(programFolder)) {
    const std::string name = resolveDatabaseName(settings.databaseName, programFolder);
    IBDatabase1.setDatabaseName(name);
    // Keeps the part up to and including the first colon: "host:/data/x.gdb" gives "host:". A name
    // starting with "/" counts as a local path even if it contains a colon. front() needs a name
    // that is not empty.
    if (name.front() != '/' && name.find(':') != std::string::npos) serverPrefix_ = name.substr(0, name.find(':') + 1);
    IBDatabase1.setLogin(settings.userName, settings.databasePassword);
    IBDatabase1.setDefaultTransaction(&IBTransaction1);

    IBQuery2.setSQL("select * from PATIENTEN");
    IBQuery2.setUpdateObject(&IBUpdateSQL1);
    IBQuery2.setKeyGenerator("ID", "PATIENTEN_ID_GEN", 1);
    IBQuery3.setSQL("select * from DIAGNOSEN");
    IBQuery3.setUpdateObject(&IBUpdateSQL2);
    IBQuery3.setKeyGenerator("ID", "DIAGNOSEN_ID_GEN", 1);
    IBQuery4.setSQL("select * from DAUERDIAGNOSEN");
    IBQuery4.setUpdateObject(&IBUpdateSQL3);
    IBQuery4.setKeyGenerator("ID", "DAUERDIAGNOSEN_ID_GEN", 1);
    IBQuery5.setSQL("select * from QUARTALE");
    IBQuery6.setSQL("select * from QUARTALE");
    IBQuery6.setUpdateObject(&IBUpdateSQL4);

    IQ_PAT1.setSQL("select * from PATIENTEN where VERSICHERTENNUMMER=:VNR\nand GEBDAT=:GEBDAT and \"NAME\"=:NACHNAME");
    IQ_PAT2.setSQL("select * from PATIENTEN where VORNAME=:VORNAME\nand GEBDAT=:GEBDAT and \"NAME\"=:NACHNAME");
    IQ_EGK.setSQL("select * from PATIENTEN where EGK=:EGK");
    IQ_DIAGNOSEN.setSQL(diagnosisInsert("DIAGNOSEN"));
    IQ_DAUERDIAGNOSEN.setSQL(diagnosisInsert("DAUERDIAGNOSEN"));
}

// The body runs before the members are destroyed, so the transaction and connection still exist
// when endOfProgram uses them.
PracticeDb::~PracticeDb() { endOfProgram(); }

void PracticeDb::openAtCreation() {
    IBDatabase1.open();
    IBTransaction1.start();
    openViews();
}

void PracticeDb::openViews() {
    // An exception from one open leaves the later queries of the list unopened.
    for (ibx::Query* q : {&IBQuery2, &IBQuery3, &IBQuery4, &IBQuery5, &IBQuery6}) q->open();
}

void PracticeDb::commitRetaining() { IBTransaction1.commitRetaining(); }

void PracticeDb::hardCommit() { IBTransaction1.commit(); }

void PracticeDb::endOfProgram() noexcept {
    if (ended_) return;
    // Set before the work, so an explicit call followed by the destructor commits and closes just
    // once, even when the commit failed.
    ended_ = true;
    try {
        if (IBTransaction1.active()) IBTransaction1.commit();
    } catch (...) {
        // The function is noexcept, so an exception escaping from the rollback would terminate the
        // program.
        try {
            IBTransaction1.rollback();
        } catch (...) {
        }
    }
    // A separate try, so the connection is closed whether or not the commit succeeded.
    try {
        IBDatabase1.close();
    } catch (...) {
    }
}

void PracticeDb::reopenViewsAfterImport() {
    // IBQuery6 is left out and keeps its state; the other views run their statements again to pick
    // up the imported rows.
    for (ibx::Query* q : {&IBQuery2, &IBQuery3, &IBQuery4, &IBQuery5}) {
        q->close();
        q->open();
    }
    // quarterList sees fetched rows alone, so without this the list could come out short after an
    // import.
    IBQuery5.fetchAll();
}

std::vector<std::string> PracticeDb::quarterList() {
    std::vector<std::string> out;
    if (!IBQuery5.active()) return out;
    int n = IBQuery5.recordCount();
    for (int i = 0; i < n; ++i) out.push_back(IBQuery5.rowValue(i, "QUARTAL"));
    return out;
}

std::string PracticeDb::databaseFilePath() const { return programFolder_ + kDatabaseFileName; }

// With the prefix "host:" and the folder "/opt/p/" this gives "host:/opt/p/" followed by the file
// name; with no prefix it is the plain local path.
std::string PracticeDb::restoredDatabaseName() const { return serverPrefix_ + databaseFilePath(); }

namespace {

// Splits a script into statements; honours SET TERM, quotes and comments.
std::vector<std::string> splitScript(const std::string& script) {
    std::vector<std::string> out;
    // The current terminator, which a script changes so that a procedure body containing ";" stays
    // one statement. "SET TERM ^ ;" ends at ";" and makes it "^"; "SET TERM ; ^" then ends at "^"
    // and restores ";".
    std::string term = ";";
    std::string cur;
    size_t i = 0, n = script.size();
    auto flush = [&]() {
        size_t b = cur.find_first_not_of(" \t\r\n");
        if (b != std::string::npos) {
            size_t e = cur.find_last_not_of(" \t\r\n");
            std::string stmt = cur.substr(b, e - b + 1);
            std::string upper;
            for (char c : stmt.substr(0, 9)) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // SET TERM is consumed here and never reaches the output. The statement is already
            // trimmed, so something other than a blank must follow these nine characters.
            if (upper.rfind("SET TERM ", 0) == 0) {
                std::string rest = stmt.substr(9);
                size_t tb = rest.find_first_not_of(" \t");
                size_t te = rest.find_first_of(" \t\r\n", tb);
                term = rest.substr(tb, te == std::string::npos ? std::string::npos : te - tb);
            } else {
                out.push_back(stmt);
            }
        }
        cur.clear();
    };
    while (i < n) {
        char c = script[i];
        if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            size_t j = script.find('\n', i);
            // Stops at the line feed instead of after it, so the words before and after the
            // comment stay separated.
            i = j == std::string::npos ? n : j;
            continue;
        }
        if (c == '\'' || c == '"') {
            // Copies the quoted text whole, so a terminator or "--" inside it has no effect. A
            // doubled quote works too: 'it''s' is copied as two adjacent pieces. An unclosed quote
            // runs to the end of the script.
            size_t j = script.find(c, i + 1);
            j = j == std::string::npos ? n : j + 1;
            cur.append(script, i, j - i);
            i = j;
            continue;
        }
        if (script.compare(i, term.size(), term) == 0) {
            flush();
            i += term.size();
            continue;
        }
        cur += c;
        ++i;
    }
    // Picks up a last statement that has no terminator; blank remains are dropped by flush.
    flush();
    return out;
}

}  // namespace

void createPracticeDatabase(const std::string& path, const std::string& user, const std::string& password,
                            const std::string& schema) {
    ibx::Database db("IBDatabase1");
    ibx::Transaction tr(db, "IBTransaction1");
    db.setDatabaseName(path);
    db.setLogin(user, password);
    db.createDatabase(8192, "WIN1251");
    // Each statement gets its own transaction, so a table is committed before later statements
    // rely on it. An exception ends the loop, and the statements before it stay committed.
    for (const auto& stmt : splitScript(schema)) {
        tr.start();
        db.executeImmediate(stmt);
        tr.commit();
    }
    db.close();
}

// Joined without a separator, so the folder must already end in "/", as programFolder() returns
// it.
std::string siteNumberPath(const std::string& programFolder) { return programFolder + "bsnr.txt"; }

void saveSiteNumber(const std::string& programFolder, const std::string& text) {
    writeWholeFile(siteNumberPath(programFolder), text, "Datei \"%s\" kann nicht erstellt werden. %s");
}

std::optional<std::string> loadSiteNumber(const std::string& programFolder) {
    std::string path = siteNumberPath(programFolder);
    if (!fileExists(path)) return std::nullopt;
    std::string raw = readWholeFile(path, "Datei %s kann nicht geöffnet werden. %s");
    // Cut before the line ends are converted, so nothing after the zero byte reaches the result.
    if (auto z = raw.find('\0'); z != std::string::npos) raw.resize(z);
    std::string out;
    out.reserve(raw.size() + 16);
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of an existing pair, which would otherwise yield a second line end:
            // "12\r\n34\n" becomes "12\r\n34\r\n".
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace quenlor::db
