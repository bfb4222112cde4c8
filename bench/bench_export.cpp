// Export of a large quarter, timed against two others in the same run on the
// same database:
// - the floor: the same SELECT statements fetched straight through the Firebird
//   client library into ';' lines, one write per file, then zip -9 -P;
// - what a user could script: isql-fb runs the statements into files, then zip.
//   bench_export [patients diagnoses permanent [rounds]]   (default 20000 100000 40000 4)
// The export and the floor run `rounds` times, alternating which goes first; the
// best time of each counts.
#include <fcntl.h>
#include <ibase.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quenlor/db/practice_db.h"
#include "quenlor/export/quarter_export.h"
#include "quenlor/shell/paths.h"
#include "quenlor/shell/settings.h"
#include "scripted_dialogs.h"

namespace fs = std::filesystem;
using namespace quenlor;
using quenlor::test::ScriptedDialogs;
using Clock = std::chrono::steady_clock;

namespace {

// fill() stores this with each patient and diagnosis, and the export, the floor and the isql-fb
// script select by it, so the timed statements read the whole data set. The BESNR row and the
// export's file name in main spell the same value out again and have to change with it.
const char* kQuarter = "12026";

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One set of credentials for creating the database, the program's connection, the floor's own
// attach and the isql-fb command line. The archive password goes to the export and to both zip
// calls.
Settings benchSettings() {
    Settings s;
    s.userName = "SYSDBA";
    s.databasePassword = "masterkey";
    s.archivePassword = "Ab,cd3e";
    return s;
}

// The one query object is reused for each statement, so it is closed before its text is replaced.
// Nothing is committed here; the caller decides when.
void exec(db::PracticeDb& db, const std::string& sql) {
    db.IBQuery1.close();
    db.IBQuery1.setSQL(sql);
    db.IBQuery1.execSQL();
}

// The database as imports leave it: upgraded, one site row, the quarter's rows.
void fill(const fs::path& folder, int patients, int diagnoses, int permanent) {
    // Local to fill(), so this connection is gone before main opens the ones it times.
    db::PracticeDb db(benchSettings(), folder);
    db.openAtCreation();
    // The columns the later inserts rely on: GENDAT is named by the patient insert, SID and
    // SIDGENDAT take the last two values of the BESNR row.
    exec(db, "ALTER TABLE PATIENTEN ADD GENDAT VARCHAR(5) COLLATE WIN1251");
    exec(db, "ALTER TABLE BESNR ADD SID INTEGER");
    exec(db, "ALTER TABLE BESNR ADD SIDGENDAT VARCHAR(5) COLLATE WIN1251");
    // Firebird carries out the ALTERs at the commit. Without it the patient insert below could not
    // be prepared, because GENDAT would be unknown.
    db.commitRetaining();
    // No column list, so the six values follow the table's column order: 815 lands in SID and
    // '12026' in SIDGENDAT, the two columns just added.
    exec(db, "insert into BESNR values ('123456789', '/home/praxis/Z01123456699_27.01.2026_12.00.con', "
             "'Praxissoftware 1.0', 4711, 815, '12026')");

    ibx::Query ins(db.IBDatabase1, db.IBTransaction1, "BenchPatient");
    ins.setSQL("insert into PATIENTEN (ID, NAME, VORNAME, STRASSE, PLZ, ORT, VERSICHERTENNUMMER, GESCHLECHT, GEBDAT, "
               "EGK, GENDAT) values (:ID, :NAME, :VORNAME, :STRASSE, :PLZ, :ORT, :VNR, :SEX, :GEBDAT, :EGK, :GENDAT)");
    // Prepared once; the loop then just sets new values and executes, which keeps a fill of 20000
    // patients short.
    ins.prepare();
    char buf[64];
    // The IDs run from 1 to `patients` without gaps, so the diagnosis rows can compute a valid PID
    // instead of looking one up.
    for (int i = 1; i <= patients; ++i) {
        ins.paramByName("ID").setInteger(i);
        ins.paramByName("NAME").setString("M\xfcller" + std::to_string(i));
        ins.paramByName("VORNAME").setString("Erika");
        // The literal is split after \xdf because a hex escape swallows all hex digits that
        // follow, and the next letter, e, is one.
        ins.paramByName("STRASSE").setString("Hauptstra\xdf" "e " + std::to_string(i % 200));
        ins.paramByName("PLZ").setString("10115");
        ins.paramByName("ORT").setString("Berlin");
        std::snprintf(buf, sizeof buf, "A%09d", i);
        ins.paramByName("VNR").setString(buf);
        ins.paramByName("SEX").setString(i % 2 ? "1" : "2");
        // Day, month, year without separators: i = 1 gives 02021931. Days stop at 28, so the date
        // exists in each month, and the year sits in characters 5 to 8, where the floor cuts it
        // out.
        std::snprintf(buf, sizeof buf, "%02d%02d%04d", 1 + i % 28, 1 + i % 12, 1930 + i % 90);
        ins.paramByName("GEBDAT").setString(buf);
        std::snprintf(buf, sizeof buf, "X%09d", i);
        ins.paramByName("EGK").setString(buf);
        ins.paramByName("GENDAT").setString(kQuarter);
        ins.execSQL();
    }
    static const char* codes[] = {"I10.90", "E11.9", "M54.5", "J06.9", "F32.1", "Z00.0", "K21.0", "E78.0"};
    static const char* certainty[] = {"G", "V", "Z", "A"};
    // Serves both diagnosis tables, since their insert statements use the same four parameter
    // names. Needs `patients` above zero as soon as `count` is, because it divides by it.
    auto insert = [&](ibx::Query& q, int count) {
        for (int i = 0; i < count; ++i) {
            // Every patient in turn; a patient's diagnoses differ, so distinct merges none.
            int round = i / patients;
            q.paramByName("PID").setInteger(1 + i % patients);
            // With 20000 patients, i = 20005 is round 1: PID 6, code index 20006 % 8 = 6 (K21.0),
            // certainty V. Round 4 comes back to certainty G of round 0, but the code has moved on
            // by four, so the patient's five default rows stay different.
            q.paramByName("DIAGNOSE").setString(codes[(i + round) % 8]);
            q.paramByName("DIAGNOSESICHERHEIT").setString(certainty[round % 4]);
            q.paramByName("QUARTAL").setString(kQuarter);
            q.execSQL();
        }
    };
    db.IQ_DIAGNOSEN.prepare();
    insert(db.IQ_DIAGNOSEN, diagnoses);
    db.IQ_DAUERDIAGNOSEN.prepare();
    insert(db.IQ_DAUERDIAGNOSEN, permanent);
    // Commits the site row, the patients and both diagnosis tables together, so that the
    // connections opened later see them.
    db.commitRetaining();
}

// Puts the text between single quotes and escapes nothing, so it must not contain a single quote
// itself. The paths and passwords passed in here have to keep to that.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// ---- the floor: the client library used directly

[[noreturn]] void clientFailed(const ISC_STATUS* status, const char* what) {
    char line[1024];
    std::string text = what;
    // fb_interpret moves this pointer on through the status vector with each call and returns 0 at
    // its end, so the loop collects the whole chain of messages as "what: first: second".
    const ISC_STATUS* p = status;
    while (fb_interpret(line, sizeof line, &p) > 0) text += std::string(": ") + line;
    throw std::runtime_error(text);
}

// One statement's rows as ';' lines: `prefix` (if any) first, then the columns
// `first`..`last` (1-based), the third of `yearOf` cut to characters 5 to 8.
struct Select {
    // Borrowed, not copied: the string behind it has to live until fetchLines returns.
    const char* sql;
    // Both ends are included. BESNR uses 2 to 4, because its first column is already the prefix
    // and its last two are not exported.
    int first, last;
    int yearOf;  // column whose text is cut to the birth year, 0 for none
};

void appendColumn(std::string& out, const XSQLVAR& v, bool year) {
    // The lowest bit of sqltype says that the column can be null, and a negative indicator says
    // that it is. A null adds nothing, but fetchLines has already written the ';', so the field
    // stays in place, empty.
    if ((v.sqltype & 1) && *v.sqlind < 0) return;
    switch (v.sqltype & ~1) {
    case SQL_VARYING: {
        // A VARCHAR buffer starts with a two-byte length followed by the text, with no terminator.
        auto len = *reinterpret_cast<const unsigned short*>(v.sqldata);
        std::string_view t(v.sqldata + 2, len);
        // 02021931 becomes 1931. A text of four characters or fewer has no year part and gives an
        // empty field.
        out.append(year ? (t.size() > 4 ? t.substr(4, 4) : std::string_view()) : t);
        break;
    }
    case SQL_TEXT: {
        // CHAR has a fixed length: sqllen bytes are taken, with the blanks that pad them.
        std::string_view t(v.sqldata, static_cast<size_t>(v.sqllen));
        out.append(year ? (t.size() > 4 ? t.substr(4, 4) : std::string_view()) : t);
        break;
    }
    case SQL_LONG: out += std::to_string(*reinterpret_cast<const ISC_LONG*>(v.sqldata)); break;
    case SQL_SHORT: out += std::to_string(*reinterpret_cast<const short*>(v.sqldata)); break;
    case SQL_INT64: out += std::to_string(*reinterpret_cast<const ISC_INT64*>(v.sqldata)); break;
    // A type without a case ends the run, as a silently empty field would make the floor look
    // faster than it is.
    default: throw std::runtime_error("floor: column type not handled");
    }
}

// Runs one statement and gives back its rows as lines; `prefix` empty means
// "take it from the first column of the first row" (and report it back).
std::string fetchLines(isc_db_handle* db, isc_tr_handle* tr, const Select& sel, std::string* prefix,
                       bool prefixFromFirstRow) {
    ISC_STATUS_ARRAY st;
    // The client library expects a zero handle when it allocates a statement.
    isc_stmt_handle stmt = 0;
    if (isc_dsql_allocate_statement(st, db, &stmt)) clientFailed(st, "allocate");
    // An XSQLDA ends in a variable number of column entries, so it lives in a byte buffer with
    // room for 20 of them. A statement given to this function may return no more columns than
    // that.
    std::vector<char> daBytes(XSQLDA_LENGTH(20));
    auto* da = reinterpret_cast<XSQLDA*>(daBytes.data());
    // Version and capacity have to be set before the prepare, which then reports the real column
    // count in sqld and fills in types and lengths.
    da->version = SQLDA_VERSION1;
    da->sqln = 20;
    // Length 0 means the text is null-terminated; 3 is the SQL dialect.
    if (isc_dsql_prepare(st, tr, &stmt, 0, sel.sql, 3, da)) clientFailed(st, sel.sql);
    // Both vectors get their full size here and never grow, because the descriptor keeps raw
    // pointers into them for all the fetches.
    std::vector<std::vector<char>> buffers(static_cast<size_t>(da->sqld));
    std::vector<short> nulls(static_cast<size_t>(da->sqld));
    for (int i = 0; i < da->sqld; ++i) {
        XSQLVAR& v = da->sqlvar[i];
        // VARCHAR needs two bytes more than sqllen for its length: a declared length of 5 bytes
        // takes a buffer of 7.
        size_t size = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
        buffers[static_cast<size_t>(i)].resize(size);
        v.sqldata = buffers[static_cast<size_t>(i)].data();
        v.sqlind = &nulls[static_cast<size_t>(i)];
    }
    if (isc_dsql_execute(st, tr, &stmt, 3, nullptr)) clientFailed(st, "execute");
    std::string out;
    bool firstRow = true;
    ISC_STATUS rc;
    // Each fetch overwrites the same buffers, so a row has to be turned into text before the next
    // one is fetched.
    while ((rc = isc_dsql_fetch(st, &stmt, 3, da)) == 0) {
        // The flag decides this, not whether `prefix` is empty. If the statement returns no row,
        // the caller's prefix stays as it was.
        if (prefixFromFirstRow && firstRow) {
            prefix->clear();
            appendColumn(*prefix, da->sqlvar[0], false);
        }
        firstRow = false;
        // With prefix 123456789, patient 1 gives 123456789;1;1;1931;12026, apart from any blanks
        // of CHAR columns.
        out += *prefix;
        for (int c = sel.first; c <= sel.last; ++c) {
            out += ';';
            appendColumn(out, da->sqlvar[c - 1], c == sel.yearOf);
        }
        out += "\r\n";
    }
    // 100 is the regular end of the rows; other nonzero results are errors.
    if (rc != 100) clientFailed(st, "fetch");
    if (isc_dsql_free_statement(st, &stmt, DSQL_drop)) clientFailed(st, "free");
    return out;
}

// The whole text goes out in one call and a short write counts as a failure instead of being
// continued. The result of close is checked too, since a write error can surface there. O_TRUNC
// lets the next round reuse the same file names.
void writeOnce(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::close(fd) != 0)
        throw std::runtime_error("floor: cannot write " + path.string());
}

// A connection of the floor's own, open before the timing starts as the program's is.
isc_db_handle attachStraight(const std::string& dbFile, const Settings& s) {
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    // The parameter block is a version byte followed by entries of tag, one length byte and value:
    // SYSDBA becomes its tag, 6 and the six letters. A single length byte limits a value to 255
    // bytes.
    std::string dpb = {isc_dpb_version1};
    auto add = [&](char tag, const std::string& v) {
        dpb += tag;
        dpb += static_cast<char>(v.size());
        dpb += v;
    };
    add(isc_dpb_user_name, s.userName);
    add(isc_dpb_password, s.databasePassword);
    // The caller owns the handle and has to detach it.
    if (isc_attach_database(st, 0, dbFile.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()))
        clientFailed(st, "attach");
    return db;
}

// The same statements as the export, fetched straight into the four files, then
// zip -9; `fetchedAt` is when the files are written and zip starts.
void floorExport(isc_db_handle db, const Settings& s, const fs::path& dir, Clock::time_point& fetchedAt) {
    ISC_STATUS_ARRAY st;
    isc_tr_handle tr = 0;
    // A snapshot transaction, so the four selects see the same state of the database.
    static char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
    if (isc_start_transaction(st, &tr, 1, &db, sizeof tpb, tpb)) clientFailed(st, "start");

    const std::string q = db::sqlLiteral(kQuarter);
    // The isql-fb script in main repeats these three statements. A change here has to be made
    // there too, or the two comparisons no longer measure the same work.
    const std::string diag = "select distinct DIAGNOSEN.PID,DIAGNOSE,DIAGNOSESICHERHEIT,DIAGNOSEN.QUARTAL from DIAGNOSEN "
                             "JOIN DIA_PID ON DIA_PID.PID=DIAGNOSEN.PID where DIAGNOSEN.QUARTAL=" + q;
    const std::string perm = "select distinct DAUERDIAGNOSEN.PID,DIAGNOSE,DIAGNOSESICHERHEIT,DAUERDIAGNOSEN.QUARTAL from "
                             "DAUERDIAGNOSEN JOIN DIA_PID ON DIA_PID.PID=DAUERDIAGNOSEN.PID where DAUERDIAGNOSEN.QUARTAL=" + q;
    const std::string pat = "select PID,GESCHLECHT,GEBDAT,GENDAT from PATIENTEN JOIN DIA_PID ON DIA_PID.PID=PATIENTEN.ID "
                            "where QUARTAL=" + q;
    // Empty until BESNR has been read, so that fetch has to come before the three others, even
    // though BESNR.TXT is written last.
    std::string prefix;
    // The site table gives the prefix (its first row's first column) and BESNR.TXT.
    std::string site = fetchLines(&db, &tr, {"select * from BESNR", 2, 4, 0}, &prefix, true);
    writeOnce(dir / "DIAGNOSEN.TXT", fetchLines(&db, &tr, {diag.c_str(), 1, 4, 0}, &prefix, false));
    writeOnce(dir / "DAUERDIAGNOSEN.TXT", fetchLines(&db, &tr, {perm.c_str(), 1, 4, 0}, &prefix, false));
    writeOnce(dir / "PATIENTEN.TXT", fetchLines(&db, &tr, {pat.c_str(), 1, 4, 3}, &prefix, false));
    writeOnce(dir / "BESNR.TXT", site);
    // Part of the timed work, and needed before the detach, which Firebird refuses while a
    // transaction is open.
    if (isc_commit_transaction(st, &tr)) clientFailed(st, "commit");
    fetchedAt = Clock::now();

    // zip updates an archive that already exists; removing it makes each round build a new one.
    fs::remove(dir / "floor.zip");
    // Changing into the folder first keeps the paths out of the archive's entry names.
    std::string zip = "cd " + shellQuoted(dir.string()) + " && zip -q -9 -P " + shellQuoted(s.archivePassword) +
                      " floor.zip DIAGNOSEN.TXT DAUERDIAGNOSEN.TXT BESNR.TXT PATIENTEN.TXT";
    if (std::system(zip.c_str()) != 0) throw std::runtime_error("floor: zip failed");
}

}  // namespace

int main(int argc, char** argv) {
    // The three counts are taken together or not at all: with fewer than three arguments the
    // defaults stand, and one or two given numbers are ignored.
    int patients = argc > 3 ? std::atoi(argv[1]) : 20000;
    int diagnoses = argc > 3 ? std::atoi(argv[2]) : 100000;
    int permanent = argc > 3 ? std::atoi(argv[3]) : 40000;

    // mkdtemp writes the final name over the XXXXXX, so it needs a string it can modify.
    std::string tmpl = (fs::temp_directory_path() / "quenlor-bench-export-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path folder = tmpl;
    fs::path out = folder / "out";
    fs::path base = folder / "baseline";
    fs::create_directory(out);
    fs::create_directory(base);
    // Failures below set this instead of returning, so the folder is still removed at the end.
    int rc = 0;
    try {
        std::string dbFile = (folder / kDatabaseFileName).string();
        Settings s = benchSettings();
        db::createPracticeDatabase(dbFile, s.userName, s.databasePassword);
        auto t0 = Clock::now();
        fill(folder, patients, diagnoses, permanent);
        std::printf("filled %d patients, %d diagnoses, %d permanent diagnoses in %.2f s\n", patients, diagnoses,
                    permanent, secondsSince(t0));

        // The export, as the button runs it in a program that has its connection
        // open, and the floor, each with its connection open before its clock starts.
        const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
        fs::path floorDir = folder / "floor";
        fs::create_directory(floorDir);
        // The totals start far above a real run, so the first round replaces them. The partial
        // times are copied from the round with the best total; they are not minima of their own.
        double exportSeconds = 1e9, exportFilesSeconds = 0, floorSeconds = 1e9, floorFetchSeconds = 0;
        auto runExport = [&] {
            // Opened before the clock starts and closed when the lambda ends, after the time has
            // been taken, so neither is counted.
            db::PracticeDb db(s, folder);
            db.openAtCreation();
            ScriptedDialogs dialogs;
            // Answers the save dialog in advance. The name has no ending here; the size check
            // further down looks for it with .30.
            dialogs.saveAnswers.push_back((out / "sorvane_export_12026").string());
            // What ExportQuarter does, with a clock between its two phases.
            const exporting::ExportRequest request{kQuarter, exporting::kTargetChosen, "", s.archivePassword};
            auto t = Clock::now();
            if (!exporting::WriteExportFiles(db, request.quarter, dialogs)) throw std::runtime_error("no quarter");
            // The text files have to exist before the archive is made from them; this point
            // separates the two phases in the report.
            auto files = Clock::now();
            exporting::WriteExportArchive(db.programFolder(), request, dialogs);
            double seconds = secondsSince(t);
            if (seconds < exportSeconds) {
                exportSeconds = seconds;
                exportFilesSeconds = std::chrono::duration<double>(files - t).count();
            }
            // Prints whatever appeared besides the save dialog, so that an error box does not pass
            // unnoticed behind a good time.
            for (const auto& shown : dialogs.shown)
                if (shown.kind != "save") std::printf("export showed %s: %s\n", shown.kind.c_str(), shown.text.c_str());
        };
        auto runFloor = [&] {
            isc_db_handle straight = attachStraight(dbFile, s);
            auto t = Clock::now();
            Clock::time_point fetched;
            floorExport(straight, s, floorDir, fetched);
            double seconds = secondsSince(t);
            if (seconds < floorSeconds) {
                floorSeconds = seconds;
                floorFetchSeconds = std::chrono::duration<double>(fetched - t).count();
            }
            // Detached after the time was taken, but before the next round or isql-fb needs the
            // database file.
            ISC_STATUS_ARRAY st;
            if (isc_detach_database(st, &straight)) clientFailed(st, "detach");
        };
        // Alternating, so that neither always meets the engine's caches cold.
        for (int round = 0; round < rounds; ++round) {
            // With four rounds each side goes first twice; with an odd number the export goes
            // first once more.
            if (round % 2 == 0) {
                runExport();
                runFloor();
            } else {
                runFloor();
                runExport();
            }
        }  // the embedded engine holds the file alone: every connection is closed before isql-fb opens it

        // The baseline: the same SELECT statements through isql-fb, then zip.
        const std::string q = db::sqlLiteral(kQuarter);
        std::ofstream script(folder / "baseline.sql");
        // OUTPUT sends the rows of the next select into the named file, and the bare OUTPUT at the
        // end switches back to the console. isql-fb writes aligned columns and the full birth
        // date, so its files hold the same rows but not the same bytes as the others.
        script << "SET HEADING OFF;\nSET WIDTH DIAGNOSESICHERHEIT 10;\nSET WIDTH PATH 60;\n"
               << "OUTPUT " << (base / "DIAGNOSEN.TXT").string() << ";\n"
               << "select distinct DIAGNOSEN.PID,DIAGNOSE,DIAGNOSESICHERHEIT,DIAGNOSEN.QUARTAL from DIAGNOSEN JOIN "
                  "DIA_PID ON DIA_PID.PID=DIAGNOSEN.PID where DIAGNOSEN.QUARTAL="
               << q << ";\n"
               << "OUTPUT " << (base / "DAUERDIAGNOSEN.TXT").string() << ";\n"
               << "select distinct DAUERDIAGNOSEN.PID,DIAGNOSE,DIAGNOSESICHERHEIT,DAUERDIAGNOSEN.QUARTAL from "
                  "DAUERDIAGNOSEN JOIN DIA_PID ON DIA_PID.PID=DAUERDIAGNOSEN.PID where DAUERDIAGNOSEN.QUARTAL="
               << q << ";\n"
               << "OUTPUT " << (base / "PATIENTEN.TXT").string() << ";\n"
               << "select PID,GESCHLECHT,GEBDAT,GENDAT from PATIENTEN JOIN DIA_PID ON DIA_PID.PID=PATIENTEN.ID where "
                  "QUARTAL="
               << q << ";\n"
               << "OUTPUT " << (base / "BESNR.TXT").string() << ";\n"
               << "select * from BESNR;\nOUTPUT;\n";
        // Closed before isql-fb starts, so that no part of the script is still in the stream's
        // buffer.
        script.close();
        std::string isql = "isql-fb -q -user " + s.userName + " -password " + shellQuoted(s.databasePassword) + " " +
                           shellQuoted(dbFile) + " -i " + shellQuoted((folder / "baseline.sql").string());
        std::string zip = "cd " + shellQuoted(base.string()) + " && zip -q -9 -P " + shellQuoted(s.archivePassword) +
                          " baseline.zip DIAGNOSEN.TXT DAUERDIAGNOSEN.TXT BESNR.TXT PATIENTEN.TXT";
        // Unlike the two others, this time includes starting isql-fb and its connecting to the
        // database. It is measured once, not as the best of several rounds.
        auto tb = Clock::now();
        int isqlRc = std::system(isql.c_str());
        int zipRc = std::system(zip.c_str());
        double baselineSeconds = secondsSince(tb);
        // zip is started even after isql-fb failed; both results are checked here. The report is
        // still printed, but the exit code becomes 1.
        if (isqlRc != 0 || zipRc != 0) {
            std::printf("baseline failed (isql-fb %d, zip %d)\n", isqlRc, zipRc);
            rc = 1;
        }

        std::error_code ec;
        // With an error code the call does not throw when the archive is missing. It then returns
        // the largest uintmax_t, which is the size the report shows.
        auto archiveSize = fs::file_size(out / "sorvane_export_12026.30", ec);
        if (ec) {
            std::printf("the export wrote no archive\n");
            rc = 1;
        }
        std::printf("export:   %.3f s  (text files %.3f s + archive, archive %ju bytes; best of %d)\n", exportSeconds,
                    exportFilesSeconds, static_cast<uintmax_t>(archiveSize), rounds);
        std::printf("floor:    %.3f s  (client library straight into the files %.3f s + zip -9 -P, archive %ju bytes)\n",
                    floorSeconds, floorFetchSeconds, static_cast<uintmax_t>(fs::file_size(floorDir / "floor.zip", ec)));
        std::printf("baseline: %.3f s  (isql-fb + zip -9 -P, archive %ju bytes)\n", baselineSeconds,
                    static_cast<uintmax_t>(fs::file_size(base / "baseline.zip", ec)));
        // Below 1 the export was faster: 0.9 s against 1.2 s prints 0.75.
        std::printf("ratio export/baseline: %.2f\n", exportSeconds / baselineSeconds);
        std::printf("ratio export/floor: %.2f\n", exportSeconds / floorSeconds);
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        rc = 1;
    }
    // Reached after success and after a caught error alike; by now the connections opened in the
    // try block are out of scope.
    fs::remove_all(folder);
    return rc;
}
