// Runs one action of the program on a practice database and ends the way it
// is told: normally, or killed at a chosen moment. The crash tests start it as
// a child process and look at the database afterwards.
//
//   reliability_driver import <folder> <adt file> <quarter> <kill point>
//       kill points: none, load (before the first commit point), walk-start
//       (right after the upgrade's commits), walk-half, done (right after the
//       closing commit), term-half (SIGTERM in the middle of the walk)
//   reliability_driver upgrade-only <folder> <adt file> <quarter>
//   reliability_driver delete <folder> <quarter> kill|normal
//   reliability_driver dump <folder>
//   reliability_driver save-site <folder> <text>          prints "ok" or the error
//   reliability_driver export <folder> <database> <quarter> prints "ok" or the error
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "quenlor/db/practice_db.h"
#include "quenlor/export/quarter_export.h"
#include "quenlor/import/adt_importer.h"
#include "scripted_dialogs.h"
#include "support.h"

using namespace quenlor;
using quenlor::test::ScriptedDialogs;

namespace {

volatile sig_atomic_t termRequested = 0;
db::PracticeDb* runningDb = nullptr;

// The program's orderly end: commit what is pending, then leave.
void endOrderly() {
    if (runningDb) runningDb->endOfProgram();
    std::_Exit(0);
}

struct KillingSink : import::ProgressSink {
    std::string point;
    bool first = true;
    void setProgress(int v) override {
        if (point == "load" && v == 0) raise(SIGKILL);
        if (point == "walk-start" && v > 0 && first) raise(SIGKILL);
        if (point == "walk-half" && v >= 50 && v < 100) raise(SIGKILL);
        if (point == "term-half" && v >= 50 && v < 100 && first) raise(SIGTERM);
        if (v > 0) first = false;
    }
    void repaint() override {}
    void processMessages() override {
        if (termRequested) endOrderly();
    }
};

struct KillingDialogs : ScriptedDialogs {
    std::string point;
    void message(const std::string& text) override {
        ScriptedDialogs::message(text);
        if (point == "done" && text == "Fertig") raise(SIGKILL);
    }
};

std::unique_ptr<db::PracticeDb> open(const std::string& folder) {
    auto pdb = std::make_unique<db::PracticeDb>(test::testSettings(), folder);
    pdb->openAtCreation();
    return pdb;
}

void dump(db::PracticeDb& pdb) {
    struct Table {
        const char* sql;
    };
    const char* statements[] = {
        "select ID, NAME, VORNAME, STRASSE, PLZ, ORT, VERSICHERTENNUMMER, GESCHLECHT, GEBDAT, EGK from PATIENTEN order by ID",
        "select PID, DIAGNOSE, DIAGNOSESICHERHEIT, QUARTAL from DIAGNOSEN order by ID",
        "select PID, DIAGNOSE, DIAGNOSESICHERHEIT, QUARTAL from DAUERDIAGNOSEN order by ID",
        "select QUARTAL, ADT from QUARTALE order by QUARTAL",
        "select * from BESNR",
        "select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME in ('BESNR','PATIENTEN') "
        "order by RDB$RELATION_NAME, RDB$FIELD_POSITION",
    };
    for (const char* sql : statements) {
        auto& q = pdb.IBQuery1;
        q.close();
        q.setSQL(sql);
        q.open();
        q.fetchAll();
        std::cout << "== " << sql << "\n";
        for (q.first(); !q.eof(); q.next()) {
            for (int i = 1; i <= q.fieldCount(); ++i) {
                std::string name = q.field(i).name();
                // the random numbers of the site row differ from run to run
                bool random = std::strcmp(sql, "select * from BESNR") == 0 && (i == 4 || name == "SID");
                std::cout << (i > 1 ? "|" : "") << (q.field(i).isNull() ? "<NULL>" : random ? "<random>" : q.field(i).asString());
            }
            std::cout << "\n";
        }
        q.close();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string cmd = argv[1], folder = argv[2];
    try {
        if (cmd == "dump") {
            auto pdb = open(folder);
            dump(*pdb);
            return 0;
        }
        if (cmd == "import" && argc == 6) {
            std::string point = argv[5];
            signal(SIGTERM, [](int) { termRequested = 1; });
            auto pdb = open(folder);
            db::saveSiteNumber(pdb->programFolder(), "123456789");
            runningDb = pdb.get();
            import::AdtImporter importer(*pdb);
            KillingDialogs dialogs;
            dialogs.point = point;
            dialogs.openAnswers.push_back(std::string(argv[3]));
            KillingSink sink;
            sink.point = point;
            importer.ImportAdtFile(argv[4], "123456789", dialogs, sink);
            pdb->endOfProgram();
            return 0;
        }
        if (cmd == "upgrade-only" && argc == 5) {
            auto pdb = open(folder);
            import::AdtImporter importer(*pdb);
            if (importer.ReadAdtFile(argv[3]) != import::AdtImporter::ReadResult::Accepted) return 4;
            importer.PrepareStatements();
            importer.EnsureSiteRow("123456789");
            importer.UpgradeSchema(argv[4]);
            pdb->endOfProgram();
            return 0;
        }
        if (cmd == "save-site" && argc == 4) {
            try {
                db::saveSiteNumber(folder + "/", argv[3]);
                std::cout << "ok\n";
            } catch (const std::exception& e) {
                std::cout << e.what() << "\n";
            }
            return 0;
        }
        if (cmd == "export" && argc == 5) {
            Settings settings = test::testSettings();
            settings.databaseName = argv[3];
            db::PracticeDb pdb(settings, folder);
            pdb.openAtCreation();
            ScriptedDialogs dialogs;
            exporting::ExportRequest request;
            request.quarter = argv[4];
            request.target = exporting::kTargetChosen;
            request.archivePassword = settings.archivePassword;
            dialogs.saveAnswers.push_back(folder + "/export");
            try {
                exporting::ExportQuarter(pdb, request, dialogs);
                std::cout << "ok\n";
            } catch (const std::exception& e) {
                std::cout << e.what() << "\n";
            }
            return 0;
        }
        if (cmd == "delete" && argc == 5) {
            auto pdb = open(folder);
            for (const char* table : {"QUARTALE", "DIAGNOSEN", "DAUERDIAGNOSEN"}) {
                pdb->IBQuery1.close();
                pdb->IBQuery1.setSQL(std::string("delete from ") + table + " where QUARTAL=" + db::sqlLiteral(argv[3]));
                pdb->IBQuery1.execSQL();
            }
            if (std::strcmp(argv[4], "kill") == 0) raise(SIGKILL);
            pdb->endOfProgram();
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 2;
}
