// A process whose client library cannot be loaded: creating the connection fails.
#include <gtest/gtest.h>

#include "quenlor/ibx/ibx.h"

TEST(ClientLibrary, MissingLibraryGivesTheClientError) {
    ibx::setClientLibraryName("libfbclient-missing.so.2");
    try {
        ibx::Database db;
        FAIL() << "no error";
    } catch (const quenlor::Error& e) {
        EXPECT_STREQ(e.what(), "InterBase-DLL libfbclient-missing.so.2 wurde im Pfad nicht gefunden");
        EXPECT_EQ(e.kind(), "EIBClientError");
    }
}

TEST(ClientLibrary, TheRealNameIsTheSystemsFirebirdClient) {
    EXPECT_EQ(ibx::clientLibraryName(), "libfbclient-missing.so.2");  // set by the case above, same process
    ibx::setClientLibraryName("libfbclient.so.2");
    ibx::Database db;  // loads now
    SUCCEED();
}
