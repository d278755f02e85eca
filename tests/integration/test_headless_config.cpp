/*
 * Runs the console executable on a pseudo-terminal and checks that its first start-up writes the
 * interface unit's configuration in a fixed order. Each write is reported as a "tx" event whose
 * hex must match the expected list, and the same bytes must then be readable on the terminal's
 * master side. The test ends by sending quit and expecting a clean exit.
 */
#include "support/ConsoleProcess.h"
#include "support/Pty.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace mapvale::test;

namespace {

// The interface unit's start-up set on a first run, as the "tx" events show
// each write.
const QStringList kFirstRunHex = {
    QStringLiteral("10 50 54 54 3D 48 49 0A 0D"),             // PTT=HI
    QStringLiteral("10 43 4F 52 3D 48 49 0A 0D"),             // COR=HI
    QStringLiteral("10 43 4F 4E 53 4F 4C 45 3D 31 0A 0D"),    // CONSOLE=1
    QStringLiteral("10 44 45 4C 41 59 3D 30 2E 35 0A 0D"),    // DELAY=0.5
    QStringLiteral("10 53 50 45 45 44 3D 31 32 30 30 0A 0D"), // SPEED=1200
    QStringLiteral("10 74 72 75 6E 6B 3D 6E 0D"),             // trunk=n
    QStringLiteral("10 76 61 6C 69 64 3D 79 0D"),             // valid=y
};

TEST(HeadlessProcess, StartUpConfiguresTheInterfaceUnit) {
    Pty pty;
    ASSERT_TRUE(pty.isValid()) << qPrintable(pty.errorString());
    ConsoleProcess console;
    // The console is pointed at the terminal's slave side, so the test can read whatever it writes
    // from the master side.
    ASSERT_TRUE(console.start({QStringLiteral("--port"), pty.slavePath()}));

    QStringList sent;
    QByteArray expectedWire;
    for (const QString& hex : kFirstRunHex) {
        const auto tx = console.waitFor(ConsoleProcess::event(QStringLiteral("tx")));
        ASSERT_TRUE(tx) << console.standardError().constData();
        sent << tx->value(QStringLiteral("hex")).toString();
        // The expected bytes of all seven writes are joined in order, so the wire check below
        // compares one buffer with another.
        expectedWire += QByteArray::fromHex(hex.toLatin1());
    }
    EXPECT_EQ(sent, kFirstRunHex);

    QByteArray wire;
    // Reads up to 50 times with a 100 ms wait each, about five seconds at most, and stops early
    // once as many bytes as expected have arrived.
    for (int i = 0; i < 50 && wire.size() < expectedWire.size(); ++i)
        wire += pty.readMaster(100);
    EXPECT_EQ(wire, expectedWire);

    console.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    ASSERT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
}

} // namespace
