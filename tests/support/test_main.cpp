// main() of the test programs: the tests, then the database engine ended (see endDatabaseEngine).
#include <gtest/gtest.h>

#include "support.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    quenlor::test::endDatabaseEngine();
    return rc;
}
