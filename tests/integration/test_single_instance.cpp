#include "support/ConsoleProcess.h"

#include <gtest/gtest.h>

using namespace mapvale::test;

namespace {

// One console per settings store: a second headless copy on the same store
// says why in an error event and ends with a failure status (the windowed
// face ends silently); a copy on another settings file is a console of its own.
TEST(SingleInstance, SecondCopyOnTheSameSettingsIsRefusedWithAnError) {
    const QStringList noPort = {QStringLiteral("--port"), QStringLiteral("/dev/mapvale-none")};
    ConsoleProcess first;
    ASSERT_TRUE(first.start(noPort));
    ASSERT_TRUE(first.waitFor(ConsoleProcess::event(QStringLiteral("message"))))
        << first.standardError().constData();

    ConsoleProcess second;
    second.setSettingsFile(first.settingsFile());
    ASSERT_TRUE(second.start(noPort));
    ASSERT_TRUE(second.waitForExit());
    EXPECT_NE(second.exitCode(), 0);
    ASSERT_EQ(second.events().size(), 1);
    EXPECT_EQ(second.events().first().value(QStringLiteral("event")).toString(),
              QStringLiteral("error"));
    EXPECT_TRUE(second.events()
                    .first()
                    .value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("another console is running")));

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
