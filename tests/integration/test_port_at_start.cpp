// A port that is not there, or not free, when the console starts: the
// console keeps trying it every 2 s, as it does a port that was lost, and a
// device is never shared by two consoles, whatever name each is given.

#include "support/ConsoleProcess.h"
#include "support/Pty.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mapvale::test;

namespace {

ConsoleProcess::Predicate portState(const QString& state) {
    return [state](const QJsonObject& event) {
        return event.value(QStringLiteral("event")).toString() == QStringLiteral("port") &&
               event.value(QStringLiteral("state")).toString() == state;
    };
}

void quit(ConsoleProcess& console) {
    console.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    EXPECT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
}

// The real executable on a device that appears after start-up. (The 2 s
// between tries is pinned on the manual clock by the console's own tests; a
// loaded machine only makes the open later here.)
TEST(PortAtStart, DeviceThatAppearsAfterStartUpIsOpened) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyLate"));
    Pty pty;
    ASSERT_TRUE(pty.isValid());

    ConsoleProcess console;
    ASSERT_TRUE(console.start({QStringLiteral("--port"), device}));
    // The port error once, and a "lost" port event as for a lost port.
    const auto message = console.waitFor(ConsoleProcess::event(QStringLiteral("message")));
    ASSERT_TRUE(message) << console.standardError().constData();
    EXPECT_TRUE(message->value(QStringLiteral("text"))
                    .toString()
                    .startsWith(QStringLiteral("Problem Opening Serial Port.")));
    const auto lost = console.waitFor(portState(QStringLiteral("lost")));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->value(QStringLiteral("port")).toString(), device);

    // The device node appears 1.5 s after start-up.
    QTimer::singleShot(1500, [&] { QFile::link(pty.slavePath(), device); });
    const auto opened = console.waitFor(portState(QStringLiteral("open")), 1500 + 10000);
    ASSERT_TRUE(opened) << console.standardError().constData();
    EXPECT_EQ(opened->value(QStringLiteral("port")).toString(), device);
    // The start-up it missed ends as usual: the interface unit configured.
    EXPECT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("tx"))));
    ASSERT_TRUE(pty.writeMaster(QByteArray::fromHex("8a012c200040000d")));
    EXPECT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("monitor"))));

    int messages = 0;
    for (const QJsonObject& event : console.events())
        messages += event.value(QStringLiteral("event")).toString() == QStringLiteral("message");
    EXPECT_EQ(messages, 1);
    quit(console);
}

// One console on a symlink, one on the device it points to: the second is
// refused (even for root, who passes the terminal's own exclusive mode) and
// takes the device over once the first has ended.
TEST(PortAtStart, DeviceHeldByAnotherConsoleIsRefusedUnderAnyNameThenTakenOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyRadio"));
    ASSERT_TRUE(QFile::link(pty.slavePath(), link));

    ConsoleProcess first;
    ASSERT_TRUE(first.start({QStringLiteral("--port"), link}));
    ASSERT_TRUE(first.waitFor(portState(QStringLiteral("open"))))
        << first.standardError().constData();

    ConsoleProcess second;
    ASSERT_TRUE(second.start({QStringLiteral("--port"), pty.slavePath()}));
    ASSERT_TRUE(second.waitFor(portState(QStringLiteral("lost"))))
        << second.standardError().constData();
    EXPECT_TRUE(second.waitFor(ConsoleProcess::event(QStringLiteral("message"))));
    EXPECT_FALSE(second.waitFor(portState(QStringLiteral("open")), 2500));

    quit(first);
    EXPECT_TRUE(second.waitFor(portState(QStringLiteral("open")), 10000))
        << second.standardError().constData();
    quit(second);
}

} // namespace
