#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

// Window tests run under the offscreen platform unless told otherwise, so
// they need no display (gtest_discover_tests runs this binary at build time).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
