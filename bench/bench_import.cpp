// Import of a large generated ADT file, timed against the same statements run
// straight through the data-access layer with nothing parsed and no progress.
//   bench_import [--patients N] [--keep]      (default 20000 patients)
// Quarter 1 goes into a fresh database; quarter 2 holds the same patients, so
// every lookup hits (all patients carry a card number).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "adtgen.h"
#include "quenlor/db/practice_db.h"
#include "quenlor/import/adt_importer.h"
#include "quenlor/import/record_walk.h"
#include "quenlor/shell/files.h"
#include "quenlor/shell/settings.h"
#include "scripted_dialogs.h"

namespace fs = std::filesystem;
using namespace quenlor;
using quenlor::test::ScriptedDialogs;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The highest resident size the process has had so far, which Linux gives in kilobytes. It never
// falls, so the figure after quarter 2 includes whatever quarter 1 needed.
long peakKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The resident size at this moment. The line looks like "VmRSS:  1234 kB": the label is six
// characters long, and atol skips the blanks and stops before the unit. Without such a line the
// result is 0.
long currentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

Settings benchSettings() {
    Settings s;
    s.userName = "SYSDBA";
    const char* pw = getenv("QUENLOR_BENCH_PASSWORD");
    s.databasePassword = pw ? pw : "masterkey";
    return s;
}

// The fixed seed makes the generator repeatable: the records the baseline builds in its own
// process match the files written earlier, as long as both use these options. The 5 and 2
// diagnoses per patient are repeated in main's first printed line.
adtgen::AdtGenOptions options(int patients, const char* quarter) {
    adtgen::AdtGenOptions o;
    o.seed = 2026;
    o.patients = patients;
    o.diagnosesPerPatient = 5;
    o.permanentPerPatient = 2;
    o.cardShare = 1.0;
    o.quarter = quarter;
    return o;
}

// Empty bodies, so that no painting or message handling is counted in the import's time.
struct NoProgress : import::ProgressSink {
    void setProgress(int) override {}
    void repaint() override {}
    void processMessages() override {}
};

// Counts line feeds, so a last line without one is left out.
size_t countLines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The generator runs in a child so its buffers do not count for the import's peak.
void writeFiles(const fs::path& folder, int patients) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const char* q : {"12026", "22026"}) {
            std::string text = adtgen::generateAdt(options(patients, q));
            writeWholeFile((folder / (std::string(q) + ".con")).string(), text, "%s: %s");
        }
        // Ends the child at once, without running the exit handlers or flushing the buffers it
        // inherited from the parent.
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child stopped by a signal counts as failed too, not just one with a nonzero exit code.
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "generator failed\n");
        std::exit(1);
    }
}

struct Run {
    double seconds = 0;
    long peakKb = 0;
};

Run importQuarter(db::PracticeDb& db, import::AdtImporter& importer, const std::string& path, const char* quarter) {
    ScriptedDialogs dialogs;
    // Answers the importer's open dialog in advance with the file to read.
    dialogs.openAnswers.push_back(path);
    NoProgress progress;
    auto t0 = Clock::now();
    importer.ImportAdtFile(quarter, "123456789", dialogs, progress);
    // Braces evaluate from left to right, so the time is taken before the memory query.
    Run r{secondsSince(t0), peakKb()};
    const auto shown = dialogs.texts("message");
    // Success is recognised by the last message box alone. If its text in the importer changes, it
    // has to change here as well.
    if (shown.empty() || shown.back() != "Fertig") {
        std::fprintf(stderr, "import of %s did not finish\n", quarter);
        std::exit(1);
    }
    return r;
}

// The import's own statements, prepared once, fed from the generator's records.
class Baseline {
public:
    // Keeps a reference to `db` and builds three queries on its connection, so `db` has to outlive
    // this object. upgradeForBaseline must have run before, because the patient insert has a
    // GENDAT parameter.
    explicit Baseline(db::PracticeDb& db)
        : db_(db),
          gen_(db.IBDatabase1, db.IBTransaction1, "BaseGen"),
          ins_(db.IBDatabase1, db.IBTransaction1, "BaseIns"),
          quarterIns_(db.IBDatabase1, db.IBTransaction1, "BaseQuarter") {
        gen_.setSQL("SELECT GEN_ID(\"PATIENTEN_ID_GEN\", 1) FROM RDB$DATABASE");
        // Takes the insert text from the program's own update object, so both sides create a
        // patient with the same statement.
        ins_.setSQL(db.IBUpdateSQL1.insertSQL());
        quarterIns_.setSQL("insert into QUARTALE (QUARTAL, ADT) values (:Q, :ADT)");
        // Prepared here, outside run(), so that run() times executions and not preparations.
        for (ibx::Query* q : {&db.IQ_EGK, &db.IQ_PAT1, &db.IQ_PAT2, &db.IQ_DIAGNOSEN, &db.IQ_DAUERDIAGNOSEN, &gen_, &ins_,
                              &quarterIns_})
            q->prepare();
    }

    double run(const std::vector<adtgen::GenRecord>& records, const std::string& text, const std::string& quarter) {
        auto t0 = Clock::now();
        // The complete file text is stored with its quarter, so writing that large value is part
        // of the measured time.
        quarterIns_.paramByName("Q").setString(quarter);
        quarterIns_.paramByName("ADT").setString(text);
        quarterIns_.execSQL();
        int32_t pid = 0;
        for (const auto& r : records) {
            // The lookups stop at the first hit, which has set `pid`. A new patient costs all
            // three and then an insert; a known one with a card number needs just the first.
            if (!(lookup(db_.IQ_EGK, {{"EGK", &r.cardNumber}}, pid) ||
                  lookup(db_.IQ_PAT1, {{"VNR", &r.insuranceNumber}, {"GEBDAT", &r.birthDate}, {"NACHNAME", &r.surname}}, pid) ||
                  lookup(db_.IQ_PAT2, {{"VORNAME", &r.firstName}, {"GEBDAT", &r.birthDate}, {"NACHNAME", &r.surname}}, pid)))
                pid = create(r, quarter);
            for (const auto& d : r.diagnoses) store(db_.IQ_DIAGNOSEN, pid, d, quarter);
            for (const auto& d : r.permanent) store(db_.IQ_DAUERDIAGNOSEN, pid, d, quarter);
        }
        // One commit for the whole quarter, inside the measured time.
        db_.commitRetaining();
        return secondsSince(t0);
    }

private:
    bool lookup(ibx::Query& q, std::initializer_list<std::pair<const char*, const std::string*>> params, int32_t& pid) {
        // The query is still open from the previous patient and is closed before it gets new
        // values.
        q.close();
        for (auto& [name, value] : params) q.paramByName(name).setString(*value);
        q.open();
        // No match and several matches both count as a miss and leave `pid` untouched, so the
        // caller goes on to the next, different lookup.
        if (q.recordCount() != 1) return false;
        pid = static_cast<int32_t>(q.fieldByName("ID").asInteger());
        return true;
    }
    int32_t create(const adtgen::GenRecord& r, const std::string& quarter) {
        gen_.close();
        gen_.open();
        // Column numbers of field() start at 1. The ID is needed before the insert, since the
        // diagnoses refer to it.
        const int64_t id = gen_.field(1).asInteger();
        gen_.close();
        auto text = [&](const char* name, const std::string& v) {
            // Missing values are stored as NULL, not as an empty string.
            if (v.empty()) ins_.paramByName(name).clear();
            else ins_.paramByName(name).setString(v);
        };
        ins_.paramByName("ID").setInteger(id);
        text("NAME", r.surname);
        text("VORNAME", r.firstName);
        text("STRASSE", r.street);
        text("PLZ", r.postcode);
        text("ORT", r.town);
        text("VERSICHERTENNUMMER", r.insuranceNumber);
        text("EGK", r.cardNumber);
        // Sex and birth date go through the importer's own conversions, so the stored values
        // follow its rules.
        text("GESCHLECHT", std::string(import::mapSex(r.sex)));
        text("GEBDAT", import::turnBirthDate(r.birthDate));
        text("GENDAT", quarter);
        ins_.execSQL();
        return static_cast<int32_t>(id);
    }
    void store(ibx::Query& q, int32_t pid, const adtgen::GenDiagnosis& d, const std::string& quarter) {
        q.paramByName("PID").setInteger(pid);
        q.paramByName("DIAGNOSE").setString(d.code);
        q.paramByName("DIAGNOSESICHERHEIT").setString(d.certainty);
        q.paramByName("QUARTAL").setString(quarter);
        q.execSQL();
    }

    db::PracticeDb& db_;
    ibx::Query gen_, ins_, quarterIns_;
};

// Adds the columns a new database lacks. Each ALTER is committed on its own, so the column exists
// for statements prepared afterwards. A second call on the same database would fail, as the
// columns would already be there.
void upgradeForBaseline(db::PracticeDb& db) {
    for (const char* sql : {"ALTER TABLE BESNR ADD SID INTEGER", "ALTER TABLE PATIENTEN ADD GENDAT VARCHAR(5) COLLATE WIN1251",
                            "ALTER TABLE BESNR ADD SIDGENDAT VARCHAR(5) COLLATE WIN1251"}) {
        db.IBQuery1.close();
        db.IBQuery1.setSQL(sql);
        db.IBQuery1.execSQL();
        db.commitRetaining();
    }
}

}  // namespace

int main(int argc, char** argv) {
    int patients = 20000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, --patients has no value to take and ends in the usage message with
        // exit code 2.
        if (!std::strcmp(argv[i], "--patients") && i + 1 < argc) patients = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep")) keep = true;
        else {
            std::fprintf(stderr, "usage: bench_import [--patients N] [--keep]\n");
            return 2;
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "quenlor-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    // Two folders, because both databases bear the same file name.
    const fs::path folder = tmpl, importFolder = folder / "import", baseFolder = folder / "baseline";
    fs::create_directories(importFolder);
    fs::create_directories(baseFolder);
    const Settings settings = benchSettings();
    int rc = 0;
    try {
        writeFiles(folder, patients);
        const std::string file1 = (folder / "12026.con").string(), file2 = (folder / "22026.con").string();
        const uintmax_t size1 = fs::file_size(file1), size2 = fs::file_size(file2);
        size_t lines1 = 0, lines2 = 0;
        {
            // Both texts are read just to count lines and are released at the closing brace,
            // before the resident size is taken.
            std::string t = readWholeFile(file1, "%s: %s");
            lines1 = countLines(t);
            t = readWholeFile(file2, "%s: %s");
            lines2 = countLines(t);
        }
        std::printf("patients %d, diagnoses %d, permanent diagnoses %d per quarter\n", patients, patients * 5,
                    patients * 2);
        std::printf("file 1: %zu lines, %.1f MB; file 2: %zu lines, %.1f MB\n", lines1, static_cast<double>(size1) / 1048576.0, lines2,
                    static_cast<double>(size2) / 1048576.0);

        // The baseline runs first, in a child of its own, so neither its memory
        // nor a warm cache counts for the import.
        double b1 = 0, b2 = 0;
        {
            // Carries the baseline's two times back from the child, whose variables the parent
            // cannot see.
            int fds[2];
            if (pipe(fds) != 0) throw std::runtime_error("pipe");
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                double t[2] = {0, 0};
                try {
                    db::createPracticeDatabase((baseFolder / "ADT_A.gdb").string(), settings.userName,
                                               settings.databasePassword);
                    // The order matters: open, add the columns, then build Baseline, which
                    // prepares statements that need them.
                    db::PracticeDb db(settings, baseFolder);
                    db.openAtCreation();
                    upgradeForBaseline(db);
                    Baseline base(db);
                    // Records and file text are ready before run() starts its clock, so neither
                    // generating nor reading is measured.
                    const auto r1 = adtgen::generateRecords(options(patients, "12026"));
                    const auto r2 = adtgen::generateRecords(options(patients, "22026"));
                    std::string text = readWholeFile(file1, "%s: %s");
                    t[0] = base.run(r1, text, "12026");
                    text = readWholeFile(file2, "%s: %s");
                    t[1] = base.run(r2, text, "22026");
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "baseline: %s\n", e.what());
                    _exit(1);
                }
                // The database objects went out of scope with the try block, so the connection is
                // already closed; _exit itself would run no destructors.
                if (write(fds[1], t, sizeof t) != static_cast<ssize_t>(sizeof t)) _exit(1);
                _exit(0);
            }
            // The parent has to close its copy of the write end. Otherwise the read below would
            // wait forever if the child ended without writing.
            close(fds[1]);
            double t[2] = {0, 0};
            const bool got = read(fds[0], t, sizeof t) == static_cast<ssize_t>(sizeof t);
            close(fds[0]);
            int st = 0;
            waitpid(pid, &st, 0);
            // The times count only if both arrived and the child ended with 0.
            if (!got || !WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("baseline failed");
            b1 = t[0];
            b2 = t[1];
        }

        Run q1, q2;
        long before = 0;
        {
            db::createPracticeDatabase((importFolder / "ADT_A.gdb").string(), settings.userName,
                                       settings.databasePassword);
            // The same site number that importQuarter passes to the importer.
            db::saveSiteNumber(importFolder.string() + "/", "123456789");
            db::PracticeDb db(settings, importFolder);
            db.openAtCreation();
            import::AdtImporter importer(db);
            // Taken once the database is open, so the growth printed later leaves out what opening
            // it needed.
            before = currentKb();
            // Both imports use one database in this order: the second finds the patients the first
            // created.
            q1 = importQuarter(db, importer, file1, "12026");
            q2 = importQuarter(db, importer, file2, "22026");
        }

        // 3 s of import against 2 s of baseline prints a ratio of 1.50; above 1 the import is the
        // slower one.
        auto report = [](const char* what, size_t lines, double import, double base) {
            std::printf("%s: import %.2f s (%.0f lines/s), baseline %.2f s, ratio %.2f\n", what, import, static_cast<double>(lines) / import,
                        base, import / base);
        };
        report("quarter 1 (fresh database, every patient created)", lines1, q1.seconds, b1);
        report("quarter 2 (same patients, every lookup hits)    ", lines2, q2.seconds, b2);
        const double fileMb = static_cast<double>(size1) / 1048576.0;
        std::printf("memory: %.1f MB resident before the imports, peak %.1f MB after quarter 1, %.1f MB after quarter 2\n",
                    static_cast<double>(before) / 1024.0, static_cast<double>(q1.peakKb) / 1024.0,
                    static_cast<double>(q2.peakKb) / 1024.0);
        // For a 10 MB file the target is 3 x 10 + 64 = 94 MB. It is printed for comparison and
        // does not affect the exit code. The size is that of file 1, though the peak covers both
        // quarters.
        std::printf("        peak growth over the start %.1f MB = %.2f x file size (target: peak <= 3 x %.1f + 64 = %.1f MB)\n",
                    static_cast<double>(q2.peakKb - before) / 1024.0,
                    static_cast<double>(q2.peakKb - before) / 1024.0 / fileMb, fileMb, 3 * fileMb + 64);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_import: %s\n", e.what());
        rc = 1;
    }
    // The folder goes after a caught error too, unless --keep was given; then its path is printed
    // so the files can be found.
    if (keep) std::printf("kept %s\n", folder.c_str());
    else fs::remove_all(folder);
    return rc;
}
