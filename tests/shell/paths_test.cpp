// How the program names its database for the client.
#include <gtest/gtest.h>

#include "quenlor/shell/paths.h"
#include "support.h"

namespace quenlor::test {
namespace {

TEST(DatabaseName, ABareNameFindsTheFileWhateverItsLetterCase) {
    TempDir dir;
    spit(dir.path() / kDatabaseFileName, "");  // only its name counts
    EXPECT_EQ(resolveDatabaseName("adt_a.gdb", dir.path()), dir.str() + "/ADT_A.gdb");
    EXPECT_EQ(resolveDatabaseName("ADT_A.GDB", dir.path()), dir.str() + "/ADT_A.gdb");
    // A name that already holds a host and an absolute path comes back as it went in.
    EXPECT_EQ(resolveDatabaseName("server:/srv/adt.gdb", dir.path()), "server:/srv/adt.gdb");
    // Only the part after the host's colon is resolved; the host and its port stay in front.
    EXPECT_EQ(resolveDatabaseName("localhost/3051:adt_a.gdb", dir.path()), "localhost/3051:" + dir.str() + "/ADT_A.gdb");
    EXPECT_EQ(resolveDatabaseName("/data/x.gdb", dir.path()), "/data/x.gdb");
    // With no file to match, the standard spelling is the answer.
    TempDir empty;
    EXPECT_EQ(resolveDatabaseName("adt_a.gdb", empty.path()), empty.str() + "/ADT_A.gdb");
}

}  // namespace
}  // namespace quenlor::test
