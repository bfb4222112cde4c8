// A program folder on a file system that takes no writes: saving the site
// number and the export fail with the file's error, and nothing is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support.h"

using namespace quenlor;
using quenlor::test::TempDir;

namespace {
const std::string kDriver = std::string(QUENLOR_BINARY_DIR) + "/tests/reliability/reliability_driver";
}

TEST(Faults, AReadOnlyProgramFolderRefusesTheSiteNumberAndTheExportAndKeepsTheOldFile) {
    if (geteuid() != 0 || test::run("unshare -m true") != 0) GTEST_SKIP() << "needs a mount namespace of its own";
    TempDir data;  // the database lives elsewhere; the program folder is read-only
    test::makePracticeDatabase(data.path());
    ASSERT_EQ(test::run(kDriver + " import " + data.str() + " " + test::kbvTestFile() + " 12026 none"), 0);
    TempDir folder;
    const std::string ro = folder.str();
    const std::string script = "mount -t tmpfs -o size=1m tmpfs " + ro + " && printf alt > " + ro +
                               "/bsnr.txt && mount -o remount,ro " + ro + " && " + kDriver + " save-site " + ro +
                               " neu && " + kDriver + " export " + ro + " " + data.str() + "/ADT_A.gdb 12026 && cat " +
                               ro + "/bsnr.txt && ls " + ro;
    std::string out;
    ASSERT_EQ(test::run("unshare -m sh -c '" + script + "'", &out), 0) << out;
    const std::string expected = "Datei \"" + ro + "/bsnr.txt\" kann nicht erstellt werden. Read-only file system\n"
                                 "Datei \"" + ro + "/DIAGNOSEN.TXT\" kann nicht erstellt werden. Read-only file system\n"
                                 "alt" "bsnr.txt\n";
    EXPECT_EQ(out, expected);
}
