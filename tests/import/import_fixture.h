#pragma once
// A program folder with a fresh practice database, bsnr.txt and an importer,
// plus helpers that read what the database then holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adtgen.h"
#include "quenlor/db/practice_db.h"
#include "quenlor/import/adt_importer.h"
#include "scripted_dialogs.h"
#include "support.h"

namespace quenlor::test {

struct RecordingProgress : import::ProgressSink {
    std::vector<int> values;
    int repaints = 0;
    int pumps = 0;
    void setProgress(int v) override { values.push_back(v); }
    void repaint() override { ++repaints; }
    void processMessages() override { ++pumps; }
};

// Rows of a statement as "a|b|c", NULL as "<null>".
inline std::vector<std::string> rowsOf(ibx::Query& q, const std::string& sql) {
    q.close();
    q.setSQL(sql);
    q.open();
    std::vector<std::string> out;
    for (; !q.eof(); q.next()) {
        std::string row;
        for (int i = 1; i <= q.fieldCount(); ++i) {
            if (i > 1) row += "|";
            row += q.field(i).isNull() ? "<null>" : q.field(i).asString();
        }
        out.push_back(row);
    }
    q.close();
    return out;
}

// A second connection: sees only what has been committed.
class CommittedView {
public:
    explicit CommittedView(const std::string& databaseName) : tr_(db_, "Pruefung"), q_(db_, tr_, "PruefQuery") {
        auto s = testSettings();
        db_.setDatabaseName(databaseName);
        db_.setLogin(s.userName, s.databasePassword);
        db_.setDefaultTransaction(&tr_);
    }
    std::vector<std::string> rows(const std::string& sql) {
        tr_.start();  // a fresh snapshot each time
        auto out = rowsOf(q_, sql);
        tr_.commit();
        return out;
    }

private:
    ibx::Database db_{"Pruefung"};
    ibx::Transaction tr_;
    ibx::Query q_;
};

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        makePracticeDatabase(dir.path());
        saveSite("123456789");
        open();
    }
    void open() {
        db = std::make_unique<db::PracticeDb>(testSettings(), dir.path());
        db->openAtCreation();
        importer = std::make_unique<import::AdtImporter>(*db);
    }
    // The same folder with a database made from another schema text.
    void recreateWithSchema(const std::string& schema) {
        importer.reset();
        db.reset();
        std::filesystem::remove(dir.path() / "ADT_A.gdb");
        makeDatabaseWithSchema(dir.path(), schema);
        open();
    }
    void TearDown() override {
        importer.reset();
        db.reset();
    }
    void saveSite(const std::string& text) { db::saveSiteNumber(dir.folder(), text); }

    std::string writeFile(const std::string& name, const std::string& bytes) {
        std::string path = dir.folder() + name;
        spit(path, bytes);
        return path;
    }
    // One import as the window runs it, with the file already chosen.
    void importFile(const std::string& path, const std::string& quarter = "12026",
                    const std::string& site = "123456789") {
        dialogs.openAnswers.push_back(path);
        importer->ImportAdtFile(quarter, site, dialogs, progress);
    }
    void importText(const std::string& bytes, const std::string& quarter = "12026") {
        importFile(writeFile("input.con", bytes), quarter);
    }
    // What the import's own transaction sees.
    std::vector<std::string> rows(const std::string& sql) {
        ibx::Query q(db->IBDatabase1, db->IBTransaction1, "TestQuery");
        return rowsOf(q, sql);
    }
    std::string one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? "<no row>" : r.front();
    }
    std::vector<std::string> messages() const { return dialogs.texts("message"); }
    CommittedView committed() { return CommittedView(db->IBDatabase1.databaseName()); }

    TempDir dir;
    std::unique_ptr<db::PracticeDb> db;
    std::unique_ptr<import::AdtImporter> importer;
    ScriptedDialogs dialogs;
    RecordingProgress progress;
};

using Lines = std::vector<std::pair<std::string, std::string>>;

inline std::string adtLines(const Lines& lines) {
    std::string out;
    for (const auto& [id, content] : lines) out += adtgen::adtLine(id, content);
    return out;
}

// An ADT file: a header with the vendor line, the given lines, the end.
inline std::string adtFile(const Lines& records, const std::string& vendor = "Testsoftware 1.0") {
    return adtLines({{"8000", "con0"}, {"8000", "adt0"}, {"0102", vendor}, {"0103", "TEST"}}) + adtLines(records) +
           adtLines({{"8000", "adt9"}, {"8000", "con9"}});
}

}  // namespace quenlor::test
