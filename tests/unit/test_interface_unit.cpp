/*
 * Checks how the console configures the interface unit. startUpCommands turns the stored settings
 * into seven text commands, and unitCommand frames each one. configureInterfaceUnit sends them one
 * at a time through a UnitCommandSequence driven by the harness clock. The harness records each
 * serial write with its time, so the tests compare whole transcripts. These cover a write queued
 * during configuration, a pause across midnight, failing writes and a port that opens only later.
 */
#include "ConsoleHarness.h"
#include "QStringPrinter.h"

#include "config/AppSettings.h"
#include "console/InterfaceUnit.h"

#include <QByteArrayList>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mapvale;
using mapvale::test::ConsoleHarness;
using mapvale::test::TimedWrite;

namespace {

// The frame of the first five commands: the kDle byte, the text, then LF and CR in that order.
QByteArray lfcr(const char* text) {
    return QByteArray(1, kDle) + text + QByteArrayLiteral("\n\r");
}
// The last two commands end in CR alone.
QByteArray cr(const char* text) {
    return QByteArray(1, kDle) + text + QByteArrayLiteral("\r");
}

// The settings of a first run; each case below changes only what it names. PTT takes its value
// from the AIR field.
AppSettings firstRunSettings() {
    AppSettings s;
    s.AIR = QStringLiteral("HI");
    s.COR = QStringLiteral("HI");
    s.ConsoleNum = QStringLiteral("1");
    s.PTTDealy = QStringLiteral("0.5");
    s.Speed = QStringLiteral("1200");
    s.Trunking = QStringLiteral("Conv.");
    s.ValidateCOR = 1;
    return s;
}

TEST(InterfaceUnitCommands, FramesAreDleTextAndTheTableTerminator) {
    // The two frames differ in their terminator only, and the stop command is a single byte with
    // neither DLE nor terminator.
    EXPECT_EQ(unitCommand(QStringLiteral("PTT=HI"), UnitTerminator::LfCr),
              QByteArray::fromHex("105054543d48490a0d"));
    EXPECT_EQ(unitCommand(QStringLiteral("trunk=n"), UnitTerminator::Cr),
              QByteArray::fromHex("107472756e6b3d6e0d"));
    EXPECT_EQ(unitStopCommand(), QByteArray::fromHex("1b"));
}

TEST(InterfaceUnitCommands, StartUpSetFollowsTheSettings) {
    struct Case {
        const char* name;
        void (*change)(AppSettings&);
        QByteArrayList expected;
    };
    // Trunking must be exactly "Conv." or "Trunking" to give n or y, and ValidateCOR must be 1 or
    // 0 to give y or n. Anything else, even lower-case "trunking", sends the key with no letter.
    // ConsoleNum is trimmed, and an empty, 0 or 16 value goes out as 1.
    const Case cases[] = {
        {"first run",
         [](AppSettings&) {},
         {lfcr("PTT=HI"), lfcr("COR=HI"), lfcr("CONSOLE=1"), lfcr("DELAY=0.5"), lfcr("SPEED=1200"),
          cr("trunk=n"), cr("valid=y")}},
        {"trunked, not validating",
         [](AppSettings& s) {
             s.Trunking = QStringLiteral("Trunking");
             s.ValidateCOR = 0;
         },
         {lfcr("PTT=HI"), lfcr("COR=HI"), lfcr("CONSOLE=1"), lfcr("DELAY=0.5"), lfcr("SPEED=1200"),
          cr("trunk=y"), cr("valid=n")}},
        {"low lines, console with blanks, other values",
         [](AppSettings& s) {
             s.AIR = QStringLiteral("LO");
             s.COR = QStringLiteral("LO");
             s.ConsoleNum = QStringLiteral(" 12 ");
             s.PTTDealy = QStringLiteral("2.5");
             s.Speed = QStringLiteral("2400");
         },
         {lfcr("PTT=LO"), lfcr("COR=LO"), lfcr("CONSOLE=12"), lfcr("DELAY=2.5"), lfcr("SPEED=2400"),
          cr("trunk=n"), cr("valid=y")}},
        {"unexpected values go out unchanged, without a letter; no console is console 1",
         [](AppSettings& s) {
             s.ConsoleNum.clear();
             s.Trunking = QStringLiteral("trunking");
             s.ValidateCOR = 2;
         },
         {lfcr("PTT=HI"), lfcr("COR=HI"), lfcr("CONSOLE=1"), lfcr("DELAY=0.5"), lfcr("SPEED=1200"),
          cr("trunk="), cr("valid=")}},
        {"a console number the frames do not use is console 1 here too",
         [](AppSettings& s) { s.ConsoleNum = QStringLiteral("16"); },
         {lfcr("PTT=HI"), lfcr("COR=HI"), lfcr("CONSOLE=1"), lfcr("DELAY=0.5"), lfcr("SPEED=1200"),
          cr("trunk=n"), cr("valid=y")}},
        {"console 0 is console 1",
         [](AppSettings& s) { s.ConsoleNum = QStringLiteral("0"); },
         {lfcr("PTT=HI"), lfcr("COR=HI"), lfcr("CONSOLE=1"), lfcr("DELAY=0.5"), lfcr("SPEED=1200"),
          cr("trunk=n"), cr("valid=y")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh settings, so one case's change cannot leak into the next.
        AppSettings settings = firstRunSettings();
        c.change(settings);
        EXPECT_EQ(startUpCommands(settings), c.expected);
    }
}

class ConfigureInterfaceUnitTest : public ConsoleHarness {};

// The golden transcript of a first run: seven writes, 250 ms apart, the last
// two back to back.
const std::vector<TimedWrite> kFirstRunTranscript = {
    {lfcr("PTT=HI"), 0},      {lfcr("COR=HI"), 250},      {lfcr("CONSOLE=1"), 500},
    {lfcr("DELAY=0.5"), 750}, {lfcr("SPEED=1200"), 1000}, {cr("trunk=n"), 1250},
    {cr("valid=y"), 1250},
};

TEST_F(ConfigureInterfaceUnitTest, FirstRunSendsTheStoredSetSpacedByTimers) {
    ASSERT_TRUE(start());
    console->configureInterfaceUnit();
    // It returned at once: only the first command is out.
    EXPECT_EQ(serial.writes.size(), 1);
    // 3000 ms is well past the last write at 1250 ms, so every timer of the set has fired.
    advance(3000);
    EXPECT_EQ(transcript(), kFirstRunTranscript);
    // A complete run raises no port error.
    EXPECT_FALSE(frontEnd.messages.contains(Console::portErrorMessage()));
}

TEST_F(ConfigureInterfaceUnitTest, ReceivingAndTheQueueGoOnBetweenCommands) {
    ASSERT_TRUE(start());
    console->configureInterfaceUnit();
    advance(100);
    // At 100 ms, inside the first 250 ms pause, a frame arrives and adds a monitor row, so reading
    // goes on while the set is pending.
    serial.feed(QByteArray::fromHex("8a012c200040000d"));
    EXPECT_EQ(console->monitor().rowCount(), 1);
    const QByteArray queued = QByteArray::fromHex("01181234400000");
    ASSERT_TRUE(console->Output(queued));
    advance(3000);

    std::vector<TimedWrite> expected = kFirstRunTranscript;
    // The queued frame goes out at once at 100 ms, between the first and second commands, and the
    // later commands keep their times.
    expected.insert(expected.begin() + 1, TimedWrite{queued, 100});
    EXPECT_EQ(transcript(), expected);
}

TEST_F(ConfigureInterfaceUnitTest, PauseAcrossMidnightLastsItsFullLength) {
    // The wall clock passes midnight 100 ms into the first pause.
    createConsole(QDateTime(QDate(2026, 3, 14), QTime(23, 59, 59, 900), Qt::LocalTime));
    ASSERT_TRUE(console->startUp());
    console->configureInterfaceUnit();
    advance(249);
    // At 249 ms, one short of the first gap, only one write is out, so the change of day did not
    // cut the pause short.
    EXPECT_EQ(serial.writes.size(), 1);
    advance(3000);
    EXPECT_EQ(transcript(), kFirstRunTranscript);
}

TEST_F(ConfigureInterfaceUnitTest, FailedWriteEndsTheSetWithOnePortError) {
    ASSERT_TRUE(start());
    // Each round makes the `failing`-th command fail, from the first to the seventh.
    for (int failing = 1; failing <= 7; ++failing) {
        SCOPED_TRACE(failing);
        serial.writes.clear();
        frontEnd.messages.clear();
        // Clears the previous round's writes, messages and failure so each round starts with a
        // working line.
        serial.setWriteFailure({});
        // The line fails just as command number `failing` is written: right
        // after the one before it went out (a write is announced once done).
        const QString reason = QStringLiteral("Input/output error");
        if (failing == 1)
            serial.setWriteFailure(reason);
        int announced = 0;
        // Counts the writes announced; once the write before command `failing` is announced, the
        // line starts failing.
        const auto connection = QObject::connect(console.get(), &Console::bytesWritten, [&] {
            if (++announced == failing - 1)
                serial.setWriteFailure(reason);
        });
        // The line comes back at once, but nothing more is sent.
        const auto comesBack = QObject::connect(console.get(), &Console::writeFailed,
                                                [&] { serial.setWriteFailure({}); });
        console->configureInterfaceUnit();
        clock->advance(5000);
        // The lambdas hold references to this round's locals, so they are disconnected before
        // those go out of scope.
        QObject::disconnect(connection);
        QObject::disconnect(comesBack);

        // The failed write is not among the recorded writes, so only the commands before it
        // appear, each byte for byte.
        EXPECT_EQ(serial.writes.size(), failing - 1);
        for (int i = 0; i < failing - 1; ++i)
            EXPECT_EQ(serial.writes.at(i), kFirstRunTranscript.at(static_cast<size_t>(i)).bytes);
        // Exactly one port error is shown, and the unit is no longer configuring.
        EXPECT_EQ(frontEnd.messages, QStringList{Console::portErrorMessage()});
        EXPECT_FALSE(console->interfaceUnit().isConfiguring());
    }
}

TEST(UnitCommandSequence, StoppingDropsTheRemainingSteps) {
    ManualClock clock;
    // The sequence runs on a ManualClock, so steps fire only when the clock is advanced.
    UnitCommandSequence sequence(clock);
    QStringList ran;
    int finished = 0;
    std::vector<UnitCommandSequence::Step> steps;
    // Three steps of 100 ms each, each noting its name and returning true.
    for (const char* name : {"a", "b", "c"})
        steps.push_back({[&ran, name] {
                             ran << QString::fromLatin1(name);
                             return true;
                         },
                         100});
    sequence.start(steps, [&](bool) { ++finished; });
    clock.advance(150);
    // By 150 ms, a and b have run; stopping now drops c, which never runs later.
    sequence.stop();
    clock.advance(1000);
    EXPECT_EQ(ran, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Stopping does not call the finish callback.
    EXPECT_EQ(finished, 0);

    // Started again, it runs from the first step and tells its end once.
    ran.clear();
    // An incomplete end would add 100, so any false report shows in the count.
    sequence.start(steps, [&](bool completed) { finished += completed ? 1 : 100; });
    clock.advance(1000);
    EXPECT_EQ(ran.size(), 3);
    EXPECT_EQ(finished, 1);
}

// A port that is not there at start-up: one port error, a "lost" port, the
// 2 s reopen of a lost port, and when it opens the start-up's last step, the
// interface unit's configuration, follows at once.
TEST_F(ConfigureInterfaceUnitTest, PortThatOpensAfterStartUpGetsTheConfiguration) {
    // The open fails before the console exists, so startUp meets a missing port.
    serial.setOpenFailure(QStringLiteral("No such file or directory"));
    createConsole();
    QSignalSpy failed(console.get(), &Console::portFailed);
    QSignalSpy opened(console.get(), &Console::portOpened);
    // startUp returns false, shows one port error, emits portFailed once with the port name and
    // leaves the port Lost.
    ASSERT_FALSE(console->startUp());
    EXPECT_EQ(frontEnd.messages.count(Console::portErrorMessage()), 1);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().at(0).toString(), QStringLiteral("/dev/fake0"));
    EXPECT_EQ(console->portState(), Console::PortState::Lost);

    // Three reconnect intervals pass with the open still failing: no open signal and nothing
    // written.
    advance(Console::kReconnectIntervalMs * 3);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(serial.writes.isEmpty());

    serial.setOpenFailure({});
    // The fourth interval opens the port, and configuration starts at once, so every transcript
    // time shifts by four intervals.
    advance(Console::kReconnectIntervalMs);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(console->portState(), Console::PortState::Open);
    advance(3000);
    std::vector<TimedWrite> expected = kFirstRunTranscript;
    for (TimedWrite& write : expected)
        write.atMs += Console::kReconnectIntervalMs * 4;
    EXPECT_EQ(transcript(), expected);
    // The failed retries repeat neither the port error nor portFailed.
    EXPECT_EQ(frontEnd.messages.count(Console::portErrorMessage()), 1);
    EXPECT_EQ(failed.count(), 1);
}

} // namespace
