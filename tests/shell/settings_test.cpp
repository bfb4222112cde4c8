// The settings file: read once, created owner-only when missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "quenlor/shell/settings.h"
#include "support.h"

namespace quenlor::test {
namespace {

TEST(Settings, ReadFromTheIniFileAndCreatedOwnerOnly) {
    TempDir dir;
    auto file = dir.path() / "cfg" / "quenlor.ini";
    // Neither the file nor its cfg folder exists yet, so the values checked next are the defaults.
    Settings d = loadSettings(file, true);
    EXPECT_EQ(d.userName, "sysdba");
    EXPECT_EQ(d.databaseName, "adt_a.gdb");
    EXPECT_TRUE(d.databasePassword.empty());
    EXPECT_TRUE(d.archivePassword.empty());
    auto perms = std::filesystem::status(file).permissions();
    // The mask keeps the nine read, write and execute bits, which must be exactly 0600. A missing
    // file fails this too, so it also proves the creation.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Blanks around the first equals sign must not end up in the value.
    test::spit(file, "[database]\nuser = praxis\npassword=geheim\nname=srv:/db/adt.gdb\n[export]\narchive_password=Ab,cd3e\ndrive_a=/media/floppy\n");
    Settings s = loadSettings(file);
    EXPECT_EQ(s.userName, "praxis");
    EXPECT_EQ(s.databasePassword, "geheim");
    EXPECT_EQ(s.databaseName, "srv:/db/adt.gdb");
    EXPECT_EQ(s.archivePassword, "Ab,cd3e");
    EXPECT_EQ(s.driveA, "/media/floppy");
}

}  // namespace
}  // namespace quenlor::test
