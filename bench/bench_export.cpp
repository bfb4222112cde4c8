// Export of a large quarter, timed against what a user could script instead:
// isql-fb runs the same SELECT statements into files, then zip -9 -P packs them.
//   bench_export [patients diagnoses permanent]   (default 20000 100000 40000)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

const char* kQuarter = "12026";

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

Settings benchSettings() {
    Settings s;
    s.userName = "SYSDBA";
    s.databasePassword = "masterkey";
    s.archivePassword = "Ab,cd3e";
    return s;
}

void exec(db::PracticeDb& db, const std::string& sql) {
    db.IBQuery1.close();
    db.IBQuery1.setSQL(sql);
    db.IBQuery1.execSQL();
}

// The database as imports leave it: upgraded, one site row, the quarter's rows.
void fill(const fs::path& folder, int patients, int diagnoses, int permanent) {
    db::PracticeDb db(benchSettings(), folder);
    db.openAtCreation();
    exec(db, "ALTER TABLE PATIENTEN ADD GENDAT VARCHAR(5) COLLATE WIN1251");
    exec(db, "ALTER TABLE BESNR ADD SID INTEGER");
    exec(db, "ALTER TABLE BESNR ADD SIDGENDAT VARCHAR(5) COLLATE WIN1251");
    db.commitRetaining();
    exec(db, "insert into BESNR values ('123456789', '/home/praxis/Z01123456699_27.01.2026_12.00.con', "
             "'Praxissoftware 1.0', 4711, 815, '12026')");

    ibx::Query ins(db.IBDatabase1, db.IBTransaction1, "BenchPatient");
    ins.setSQL("insert into PATIENTEN (ID, NAME, VORNAME, STRASSE, PLZ, ORT, VERSICHERTENNUMMER, GESCHLECHT, GEBDAT, "
               "EGK, GENDAT) values (:ID, :NAME, :VORNAME, :STRASSE, :PLZ, :ORT, :VNR, :SEX, :GEBDAT, :EGK, :GENDAT)");
    ins.prepare();
    char buf[64];
    for (int i = 1; i <= patients; ++i) {
        ins.paramByName("ID").setInteger(i);
        ins.paramByName("NAME").setString("M\xfcller" + std::to_string(i));
        ins.paramByName("VORNAME").setString("Erika");
        ins.paramByName("STRASSE").setString("Hauptstra\xdf" "e " + std::to_string(i % 200));
        ins.paramByName("PLZ").setString("10115");
        ins.paramByName("ORT").setString("Berlin");
        std::snprintf(buf, sizeof buf, "A%09d", i);
        ins.paramByName("VNR").setString(buf);
        ins.paramByName("SEX").setString(i % 2 ? "1" : "2");
        std::snprintf(buf, sizeof buf, "%02d%02d%04d", 1 + i % 28, 1 + i % 12, 1930 + i % 90);
        ins.paramByName("GEBDAT").setString(buf);
        std::snprintf(buf, sizeof buf, "X%09d", i);
        ins.paramByName("EGK").setString(buf);
        ins.paramByName("GENDAT").setString(kQuarter);
        ins.execSQL();
    }
    static const char* codes[] = {"I10.90", "E11.9", "M54.5", "J06.9", "F32.1", "Z00.0", "K21.0", "E78.0"};
    static const char* certainty[] = {"G", "V", "Z", "A"};
    auto insert = [&](ibx::Query& q, int count) {
        for (int i = 0; i < count; ++i) {
            // Every patient in turn; a patient's diagnoses differ, so distinct merges none.
            int round = i / patients;
            q.paramByName("PID").setInteger(1 + i % patients);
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
    db.commitRetaining();
}

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
    int patients = argc > 3 ? std::atoi(argv[1]) : 20000;
    int diagnoses = argc > 3 ? std::atoi(argv[2]) : 100000;
    int permanent = argc > 3 ? std::atoi(argv[3]) : 40000;

    std::string tmpl = (fs::temp_directory_path() / "quenlor-bench-export-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path folder = tmpl;
    fs::path out = folder / "out";
    fs::path base = folder / "baseline";
    fs::create_directory(out);
    fs::create_directory(base);
    int rc = 0;
    try {
        std::string dbFile = (folder / kDatabaseFileName).string();
        Settings s = benchSettings();
        db::createPracticeDatabase(dbFile, s.userName, s.databasePassword);
        auto t0 = Clock::now();
        fill(folder, patients, diagnoses, permanent);
        std::printf("filled %d patients, %d diagnoses, %d permanent diagnoses in %.2f s\n", patients, diagnoses,
                    permanent, secondsSince(t0));

        // The export, as the button runs it in a program that has its connection open.
        double exportSeconds = 0;
        {
            db::PracticeDb db(s, folder);
            db.openAtCreation();
            ScriptedDialogs dialogs;
            dialogs.saveAnswers.push_back((out / "sorvane_export_12026").string());
            auto t = Clock::now();
            exporting::ExportQuarter(db, {kQuarter, exporting::kTargetChosen, "", s.archivePassword}, dialogs);
            exportSeconds = secondsSince(t);
            for (const auto& shown : dialogs.shown)
                if (shown.kind != "save") std::printf("export showed %s: %s\n", shown.kind.c_str(), shown.text.c_str());
        }  // the embedded engine holds the file alone: close before isql-fb opens it

        // The baseline: the same SELECT statements through isql-fb, then zip.
        const std::string q = db::sqlLiteral(kQuarter);
        std::ofstream script(folder / "baseline.sql");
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
        script.close();
        std::string isql = "isql-fb -q -user " + s.userName + " -password " + shellQuoted(s.databasePassword) + " " +
                           shellQuoted(dbFile) + " -i " + shellQuoted((folder / "baseline.sql").string());
        std::string zip = "cd " + shellQuoted(base.string()) + " && zip -q -9 -P " + shellQuoted(s.archivePassword) +
                          " baseline.zip DIAGNOSEN.TXT DAUERDIAGNOSEN.TXT BESNR.TXT PATIENTEN.TXT";
        auto tb = Clock::now();
        int isqlRc = std::system(isql.c_str());
        int zipRc = std::system(zip.c_str());
        double baselineSeconds = secondsSince(tb);
        if (isqlRc != 0 || zipRc != 0) {
            std::printf("baseline failed (isql-fb %d, zip %d)\n", isqlRc, zipRc);
            rc = 1;
        }

        std::error_code ec;
        auto archiveSize = fs::file_size(out / "sorvane_export_12026.30", ec);
        if (ec) {
            std::printf("the export wrote no archive\n");
            rc = 1;
        }
        std::printf("export:   %.3f s  (archive %ju bytes)\n", exportSeconds, static_cast<uintmax_t>(archiveSize));
        std::printf("baseline: %.3f s  (isql-fb + zip -9 -P, archive %ju bytes)\n", baselineSeconds,
                    static_cast<uintmax_t>(fs::file_size(base / "baseline.zip", ec)));
        std::printf("ratio export/baseline: %.2f\n", exportSeconds / baselineSeconds);
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        rc = 1;
    }
    fs::remove_all(folder);
    return rc;
}
