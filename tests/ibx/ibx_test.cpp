// The data-access rules, against real database files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quenlor/db/practice_db.h"
#include "quenlor/ibx/ibx.h"
#include "support.h"

using namespace quenlor;
using quenlor::test::TempDir;

namespace {

// A practice database in a temp folder with the program's objects opened on it.
struct Fixture {
    TempDir dir;
    std::string path = test::makePracticeDatabase(dir.path());
    db::PracticeDb db{test::testSettings(), dir.path()};
    Fixture() { db.openAtCreation(); }
    void exec(const std::string& sql) {
        db.IBQuery1.close();
        db.IBQuery1.setSQL(sql);
        db.IBQuery1.execSQL();
    }
    int64_t scalar(const std::string& sql) {
        db.IBQuery1.close();
        db.IBQuery1.setSQL(sql);
        db.IBQuery1.open();
        int64_t v = db.IBQuery1.field(1).asInteger();
        db.IBQuery1.close();
        return v;
    }
    std::string text(const std::string& sql) {
        db.IBQuery1.close();
        db.IBQuery1.setSQL(sql);
        db.IBQuery1.open();
        std::string v = db.IBQuery1.field(1).asString();
        db.IBQuery1.close();
        return v;
    }
};

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(Smoke, OpensAndReads) {
    Fixture f;
    f.exec("insert into PATIENTEN (ID, NAME) values (1, 'Muster')");
    EXPECT_EQ(f.text("select NAME from PATIENTEN where ID=1"), "Muster");
    EXPECT_EQ(f.scalar("select count(*) from PATIENTEN"), 1);
}
