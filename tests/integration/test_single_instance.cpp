#include "support/ConsoleProcess.h"

#include <gtest/gtest.h>

using namespace mapvale::test;

namespace {

// One console per settings store: a second copy on the same store ends at
// once without a word; a copy on another settings file is a console of its own.
TEST(SingleInstance, SecondCopyOnTheSameSettingsEndsSilently) {
    const QStringList noPort = {QStringLiteral("--port"), QStringLiteral("/dev/mapvale-none")};
    ConsoleProcess first;
    ASSERT_TRUE(first.start(noPort));
    ASSERT_TRUE(first.waitFor(ConsoleProcess::event(QStringLiteral("message"))))
        << first.standardError().constData();

    ConsoleProcess second;
    second.setSettingsFile(first.settingsFile());
    ASSERT_TRUE(second.start(noPort));
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.events().isEmpty());

    ConsoleProcess other;
    ASSERT_TRUE(other.start(noPort));
    EXPECT_TRUE(other.waitFor(ConsoleProcess::event(QStringLiteral("message"))));

    for (ConsoleProcess* console : {&first, &other}) {
        console->send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
        EXPECT_TRUE(console->waitForExit());
        EXPECT_EQ(console->exitCode(), 0);
    }
}

} // namespace
