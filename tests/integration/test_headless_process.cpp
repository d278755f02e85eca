/*
 * Starts the console executable on a pseudo-terminal, or on a port that does not exist, and checks
 * its headless protocol end to end. It expects a port event when the line opens, a monitor event
 * for bytes written on the master side, and error events for bad input lines. It expects a message
 * event when the port cannot open, and a clean exit with code zero on quit or at the end of
 * standard input.
 */
#include "support/ConsoleProcess.h"
#include "support/Pty.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace mapvale::test;

namespace {

// Builds the smallest command object, which holds only a cmd name.
QJsonObject bareCommand(const QString& name) {
    return {{QStringLiteral("cmd"), name}};
}

TEST(HeadlessProcess, HeaderOnThePortBecomesAMonitorEvent) {
    Pty pty;
    ASSERT_TRUE(pty.isValid()) << qPrintable(pty.errorString());
    ConsoleProcess console;
    ASSERT_TRUE(console.start({QStringLiteral("--port"), pty.slavePath()}));

    const auto port = console.waitFor(ConsoleProcess::event(QStringLiteral("port")));
    ASSERT_TRUE(port) << console.standardError().constData();
    EXPECT_EQ(port->value(QStringLiteral("state")).toString(), QStringLiteral("open"));
    EXPECT_EQ(port->value(QStringLiteral("port")).toString(), pty.slavePath());
    // The monitor row is expected to show only the first six of these eight bytes, each as two
    // upper-case hex digits followed by a space.
    ASSERT_TRUE(pty.writeMaster(QByteArray::fromHex("8a012c200040000d")));
    const auto monitor = console.waitFor(ConsoleProcess::event(QStringLiteral("monitor")));
    ASSERT_TRUE(monitor) << console.standardError().constData();
    EXPECT_EQ(monitor->value(QStringLiteral("row")).toString(),
              QStringLiteral("8A 01 2C 20 00 40 "));

    console.send(bareCommand(QStringLiteral("quit")));
    ASSERT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
    // Any message event fails the test, and its text is printed.
    for (const QJsonObject& event : console.events())
        EXPECT_NE(event.value(QStringLiteral("event")).toString(), QStringLiteral("message"))
            << "unexpected message box: "
            << qPrintable(event.value(QStringLiteral("text")).toString());
}

TEST(HeadlessProcess, BadInputLinesGetErrorEventsAndEndOfInputQuits) {
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    ConsoleProcess console;
    ASSERT_TRUE(console.start({QStringLiteral("--port"), pty.slavePath()}));
    // Start-up ends by configuring the interface unit: seven writes.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("tx"))));
    // Drains what start-up wrote, reading until a 200 ms read returns nothing, so that the empty
    // read further down shows the bad lines sent nothing.
    while (!pty.readMaster(200).isEmpty()) {
    }

    // Text that is not JSON, an array, an unknown command and a cmd that is not a string must each
    // produce an error event with non-empty text.
    for (const QByteArray& line :
         {QByteArray("this is not json"), QByteArray("[1,2]"),
          QByteArray(R"({"cmd":"launch-rockets"})"), QByteArray(R"({"cmd":42})")}) {
        SCOPED_TRACE(line.constData());
        console.sendRaw(line);
        const auto error = console.waitFor(ConsoleProcess::event(QStringLiteral("error")));
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->value(QStringLiteral("text")).toString().isEmpty());
    }
    // Nothing more reached the wire.
    EXPECT_TRUE(pty.readMaster(0).isEmpty());

    // Closing standard input ends the console cleanly.
    console.closeInput();
    // With no quit sent, only the end of standard input can end the process here.
    ASSERT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
}

TEST(HeadlessProcess, PortThatCannotOpenIsReportedAndTheConsoleStaysUp) {
    ConsoleProcess console;
    ASSERT_TRUE(
        console.start({QStringLiteral("--port"), QStringLiteral("/dev/mapvale-no-such-port")}));
    // The failure is reported as a message event and the console keeps running, so the quit below
    // is still needed to end it.
    const auto message = console.waitFor(ConsoleProcess::event(QStringLiteral("message")));
    ASSERT_TRUE(message);
    EXPECT_EQ(
        message->value(QStringLiteral("text")).toString(),
        QStringLiteral("Problem Opening Serial Port.  Please Verify That Valid Port Is Selected"));
    console.send(bareCommand(QStringLiteral("quit")));
    ASSERT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
}

} // namespace
