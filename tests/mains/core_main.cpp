#include <QCoreApplication>

#include <gtest/gtest.h>

// Test binaries that need an event loop but no windows.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
