/*
 * Runs the window tests in one QApplication, offscreen unless QT_QPA_PLATFORM is already set, then
 * ends the database engine's threads.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "support.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    quenlor::test::endDatabaseEngine();
    return rc;
}
