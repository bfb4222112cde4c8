// The database after an import or a deletion that was killed: it opens, holds
// exactly the state of its last commit point, and is never corrupt.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "adtgen.h"
#include "support.h"

using namespace quenlor;
using quenlor::test::TempDir;

namespace {

const std::string kDriver = std::string(QUENLOR_BINARY_DIR) + "/tests/reliability/reliability_driver";

// A billing file of a few thousand patients, written once for all cases.
const std::string& adtFile() {
    static TempDir dir;
    static std::string path = [] {
        adtgen::AdtGenOptions o;
        o.seed = 7;
        o.patients = 3000;
        o.returningShare = 0.1;
        std::string p = (dir.path() / "quartal.con").string();
        test::spit(p, adtgen::generateAdt(o));
        return p;
    }();
    return path;
}

std::string driver(const std::string& args, int* status = nullptr) {
    std::string out;
    int st = test::run(kDriver + " " + args, &out);
    if (status) *status = st;
    return out;
}

std::string dump(const TempDir& dir) {
    int st = 0;
    std::string out = driver("dump " + dir.str(), &st);
    EXPECT_EQ(st, 0) << out;
    return out;
}

// gfix finds no error. A killed transaction may leave orphan pages (allocated,
// never linked), which it counts as page warnings: lost space, not damage.
void expectNotCorrupt(const TempDir& dir) {
    std::string out;
    test::run("gfix -v -full -user SYSDBA " + dir.str() + "/ADT_A.gdb", &out);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line == "Summary of validation errors" ||
            line.find("Number of database page warnings") != std::string::npos)
            continue;
        ADD_FAILURE() << "gfix: " << line << "\n" << out;
    }
}

// The dump without the line of the site table, whose PATH the closing steps set after their commit.
std::string withoutSiteRows(std::string d) {
    auto a = d.find("== select * from BESNR\n");
    auto b = d.find("== ", a + 3);
    return d.erase(a, b - a);
}

}  // namespace

TEST(Crash, AKilledImportLeavesTheStateOfItsLastCommitPoint) {
    if (test::serverLane()) GTEST_SKIP() << "kills the embedded engine's own process";
    TempDir empty;
    test::makePracticeDatabase(empty.path());
    const std::string nothing = dump(empty);

    TempDir upgraded;
    test::makePracticeDatabase(upgraded.path());
    ASSERT_EQ(test::run(kDriver + " upgrade-only " + upgraded.str() + " " + adtFile() + " 12026"), 0);
    const std::string afterUpgrade = dump(upgraded);

    TempDir full;
    test::makePracticeDatabase(full.path());
    ASSERT_EQ(test::run(kDriver + " import " + full.str() + " " + adtFile() + " 12026 none"), 0);
    const std::string complete = dump(full);
    ASSERT_NE(complete.find("12026|"), std::string::npos);

    struct Case {
        const char* point;
        const std::string* expected;
    };
    for (const Case& c : {Case{"load", &nothing}, Case{"walk-start", &afterUpgrade}, Case{"walk-half", &afterUpgrade}}) {
        TempDir dir;
        test::makePracticeDatabase(dir.path());
        int st = 0;
        driver("import " + dir.str() + " " + adtFile() + " 12026 " + c.point, &st);
        EXPECT_NE(st, 0) << c.point;
        EXPECT_EQ(dump(dir), *c.expected) << c.point;
        expectNotCorrupt(dir);
    }
    // right after the closing commit: everything but the path of the site row
    TempDir dir;
    test::makePracticeDatabase(dir.path());
    driver("import " + dir.str() + " " + adtFile() + " 12026 done");
    std::string d = dump(dir);
    EXPECT_EQ(withoutSiteRows(d), withoutSiteRows(complete));
    EXPECT_NE(d.find("123456789|<NULL>|"), std::string::npos) << "the path is not committed yet";
    expectNotCorrupt(dir);
}

TEST(Crash, TermInTheMiddleOfAnImportEndsInOrderAndCommits) {
    TempDir dir;
    test::makePracticeDatabase(dir.path());
    int st = 0;
    std::string out = driver("import " + dir.str() + " " + adtFile() + " 12026 term-half", &st);
    EXPECT_EQ(st, 0) << out;
    std::string d = dump(dir);
    EXPECT_NE(d.find("12026|"), std::string::npos) << "the quarter record is committed";
    EXPECT_NE(d.find("== select PID, DIAGNOSE"), std::string::npos);
    expectNotCorrupt(dir);
}

TEST(Crash, ADeletionIsLostByAKillAndKeptByANormalEnd) {
    if (test::serverLane()) GTEST_SKIP() << "kills the embedded engine's own process";
    TempDir dir;
    test::makePracticeDatabase(dir.path());
    ASSERT_EQ(test::run(kDriver + " import " + dir.str() + " " + adtFile() + " 12026 none"), 0);
    const std::string before = dump(dir);
    driver("delete " + dir.str() + " 12026 kill");
    EXPECT_EQ(dump(dir), before);
    expectNotCorrupt(dir);
    EXPECT_EQ(test::run(kDriver + " delete " + dir.str() + " 12026 normal"), 0);
    std::string after = dump(dir);
    EXPECT_EQ(after.find("12026|"), std::string::npos);
    expectNotCorrupt(dir);
}
