// The console's commands to the vehicles, as both front ends call them: what
// reaches the transmit queue and the wire, and what is refused.

#include "QStringPrinter.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/OperatorInterface.h"
#include "events/CommandState.h"
#include "sim/PositionLine.h"
#include "sim/UnitFrames.h"
#include "support/FakeSerialPort.h"
#include "tx/CommandMode.h"
#include "tx/CommandRequests.h"
#include "tx/Frames.h"
#include "tx/TxQueue.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace mapvale;

namespace {

// Ten minutes in milliseconds (600000). Tests advance the clock by this much so every retry and
// timeout has run, then check that nothing more was written or reported.
constexpr qint64 kAllEnded = 10 * 60 * 1000; // every queue entry has ended by then

// Stands in for a front end. Status-bar messages and notices are kept as text so tests can compare
// them, and emergency and antenna alarms are dropped. A notice is stored as caption and text
// joined by ": ", the form the not-responding check compares against.
class RecordingOperator final : public OperatorInterface {
public:
    void showMessage(const QString& text) override { messages << text; }
    void showNotice(const QString& caption, const QString& text) override {
        notices << caption + QStringLiteral(": ") + text;
    }
    // Alarms are not part of what these tests check, so both calls do nothing.
    void raiseEmergency(const QString&, const QString&, const QString&) override {}
    void raiseAntennaAlarm(const QString&, const QString&, const QString&) override {}

    QStringList messages;
    QStringList notices;
};

// A started console over a fake serial line, on a hand-driven clock, with
// its own settings file. Settings given to the constructor are stored before
// start-up.
struct ConsoleRig {
    // The settings are saved into a file inside the temporary directory before the console is
    // built and started, so startUp reads them. Saving them after start-up would leave values such
    // as Retry or ConsoleNum at their defaults for the whole test.
    explicit ConsoleRig(const QList<std::pair<QString, QString>>& settings = {}) {
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        for (const auto& [key, value] : settings)
            store->SaveSetting(QStringLiteral("Settings"), key, value);
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        // The operator is attached before startUp so that anything start-up reports reaches
        // frontEnd.
        console->setOperator(&frontEnd);
        // Kept rather than asserted here, so each test decides whether a failed start-up stops it.
        started = console->startUp();
        frontEnd.messages.clear(); // the missing help file
    }

    // Runs the clock until the next write; the time it took, or -1 when
    // nothing was written within limitMs.
    qint64 msUntilNextWrite(qint64 limitMs = 20000) {
        // The write count before running is the mark: the loop ends on the first write after it,
        // not on any earlier one.
        const qsizetype before = serial.writes.size();
        const qint64 start = clock.monotonicMs();
        // Each pass jumps straight to the next due timer instead of stepping by a fixed amount, so
        // the measured delay is exact. The limit is checked before a jump, so a timer lying beyond
        // limitMs can still fire; its write is then reported with a time above the limit.
        while (serial.writes.size() == before && clock.monotonicMs() - start <= limitMs) {
            // With no timer left, nothing can ever be written, so waiting further would be
            // pointless.
            if (!clock.advanceToNextTimer())
                return -1;
        }
        return serial.writes.size() == before ? -1 : clock.monotonicMs() - start;
    }

    // Declared first, so it exists before the settings file inside it is opened and is removed
    // after everything else.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    RecordingOperator frontEnd;
    // Declared last, so it is destroyed first, while the store, port, clock and front end it was
    // given still exist.
    std::unique_ptr<Console> console;
    bool started = false;
};

// Ten placements of the command against the watchdog's ticks, from 0 to 2750 ms after start-up,
// each in a fresh rig. Every one must reach the port between 500 and 1000 ms after it was queued.
TEST(ConsoleTransmit, HornHonkReachesTheWireHalfASecondToASecondAfterQueuing) {
    // However the command falls between the idle watchdog's ticks.
    for (const qint64 offset : {0, 1, 250, 499, 500, 501, 700, 999, 1000, 2750}) {
        SCOPED_TRACE(offset);
        ConsoleRig rig;
        ASSERT_TRUE(rig.started);
        // The spy is attached only after start-up, so it sees just the writes made by the command
        // under test.
        QSignalSpy announced(rig.console.get(), &Console::bytesWritten);
        // Shifts the moment of queuing by offset ms against the tick schedule that began with the
        // console.
        rig.clock.advance(offset);

        // A nullopt result means the command was accepted; a refusal comes back as its text.
        EXPECT_EQ(rig.console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("4660")),
                  std::nullopt);
        const qint64 delay = rig.msUntilNextWrite();
        EXPECT_GE(delay, 500);
        EXPECT_LE(delay, 1000);
        // Exactly one write: the horn goes out once and is not repeated within the time measured.
        ASSERT_EQ(rig.serial.writes.size(), 1);
        EXPECT_EQ(rig.serial.writes[0].toHex(' '), QByteArray("01 18 12 34 40 00 00"));
        // Every queued write is announced (the headless "tx" event).
        ASSERT_EQ(announced.size(), 1);
        // The signal carries the bytes themselves, identical to what the port received.
        EXPECT_EQ(announced[0][0].toByteArray(), rig.serial.writes[0]);
    }
}

// Over a port with a buffer of its own, a write is written (a "tx" event, a
// command "sent") only once the driver has taken all of it; a port that
// fails first leaves it not written.
TEST(ConsoleTransmit, AWriteCountsAsSentOnlyWhenTheDriverHasTakenIt) {
    // Both runs share the first half: the frame goes out and three of its seven bytes are taken.
    // Then either the device fails or the last four bytes are taken.
    for (const bool portFails : {false, true}) {
        SCOPED_TRACE(portFails);
        ConsoleRig rig;
        ASSERT_TRUE(rig.started);
        // From here the fake port takes bytes only when take() is called, so a write stays
        // incomplete until all of it is taken.
        rig.serial.setConfirmsWrites(true);
        QSignalSpy announced(rig.console.get(), &Console::bytesWritten);
        QSignalSpy failed(rig.console.get(), &Console::writeFailed);
        // Every commandChanged is recorded in order, to show that the command stays at Queued
        // while the driver still holds bytes.
        std::vector<CommandState> states;
        QObject::connect(rig.console.get(), &Console::commandChanged,
                         [&states](const CommandState& change) { states.push_back(change); });

        ASSERT_EQ(rig.console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("4660")),
                  std::nullopt);
        ASSERT_GE(rig.msUntilNextWrite(), 0);
        ASSERT_EQ(rig.serial.writes.size(), 1);
        // The frame is already at the port, yet it is not announced and the command is still only
        // Queued.
        EXPECT_EQ(announced.size(), 0);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states.back().state, CommandState::State::Queued);

        // Only 3 of the 7 bytes are taken, and a part is not enough for either signal.
        rig.serial.take(3);
        EXPECT_EQ(announced.size(), 0);
        if (portFails) {
            // writeFailed carries the whole frame even though 3 bytes were taken. The command gets
            // a second state, with text that is not empty, and is never marked Sent.
            rig.serial.failDevice(QStringLiteral("unplugged"));
            EXPECT_EQ(announced.size(), 0);
            ASSERT_EQ(failed.size(), 1);
            EXPECT_EQ(failed[0][0].toByteArray(), rig.serial.writes[0]);
            ASSERT_EQ(states.size(), 2u);
            EXPECT_FALSE(states.back().text.isEmpty());
            continue;
        }
        // 3 + 4 = 7, the whole frame; only now come the single announcement and the Sent state.
        rig.serial.take(4);
        ASSERT_EQ(announced.size(), 1);
        EXPECT_EQ(announced[0][0].toByteArray(), rig.serial.writes[0]);
        ASSERT_EQ(states.size(), 2u);
        EXPECT_EQ(states.back().state, CommandState::State::Sent);
        EXPECT_EQ(failed.size(), 0);
    }
}

// Each mode is sent once to unit " 0012 " in its own rig with ConsoleNum 2, so spaces around the
// number and leading zeros are accepted. The six expected frames differ only in their fifth and
// sixth bytes, and stun and enable differ in the sixth alone.
TEST(ConsoleTransmit, EachCommandModeSendsItsCodeAndParameter) {
    struct Case {
        int mode;
        const char* frame;
    };
    const Case cases[] = {
        {CommandMode::SelectCall, "01 28 00 0c 30 00 00"},
        {CommandMode::InterrogateStatus, "01 28 00 0c 20 00 00"},
        {CommandMode::HornHonk, "01 28 00 0c 40 00 00"},
        {CommandMode::PollGpsPosition, "01 28 00 0c 90 00 00"},
        {CommandMode::StunTolvan, "01 28 00 0c c0 01 00"},
        {CommandMode::EnableTolvan, "01 28 00 0c c0 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ConsoleRig rig({{QStringLiteral("ConsoleNum"), QStringLiteral("2")}});
        EXPECT_EQ(rig.console->sendUnitCommand(c.mode, QStringLiteral(" 0012 ")), std::nullopt);
        ASSERT_GE(rig.msUntilNextWrite(), 0);
        EXPECT_EQ(rig.serial.writes[0].toHex(' '), QByteArray(c.frame));
    }
}

// Each case runs in a fresh rig. It must return its refusal text, leave the queue empty, write
// nothing even after every timer has run, and leave no last message behind.
TEST(ConsoleTransmit, RefusedCommandsSayWhyAndPutNothingOnTheQueueOrTheWire) {
    // Both an empty and a lettered unit get this text, while "-5" and "1.5" get the range message
    // instead.
    const QString notANumber = QStringLiteral("Vehicle ID Must Be A Number");
    // Five lines, all empty; the count alone is enough to refuse it, since no line is long.
    const QStringList fiveLines(5, QString());
    struct Case {
        const char* what;
        // Returns nullopt when the command is accepted, or the refusal text, as each of the
        // console's senders does.
        std::function<std::optional<QString>(Console&)> send;
        QString refusal;
    };
    const Case cases[] = {
        {"empty unit", [](Console& c) { return c.sendUnitCommand(3, QString()); }, notANumber},
        {"letters", [](Console& c) { return c.sendUnitCommand(3, QStringLiteral("12a")); },
         notANumber},
        {"above 65535", [](Console& c) { return c.sendUnitCommand(3, QStringLiteral("65536")); },
         kUnitIdRangeMessage},
        {"negative", [](Console& c) { return c.sendUnitCommand(5, QStringLiteral("-5")); },
         kUnitIdRangeMessage},
        {"fraction", [](Console& c) { return c.sendUnitCommand(6, QStringLiteral("1.5")); },
         kUnitIdRangeMessage},
        {"unknown mode", [](Console& c) { return c.sendUnitCommand(7, QStringLiteral("12")); },
         kUnknownCommandModeMessage},
        {"4410 unit", [](Console& c) { return c.sendText4410(QStringLiteral("1x"), {}); },
         notANumber},
        {"4410 five lines",
         [&](Console& c) { return c.sendText4410(QStringLiteral("12"), fiveLines); },
         QStringLiteral("Message Has More Than 4 Lines")},
        {"4410 long line",
         [](Console& c) {
             return c.sendText4410(QStringLiteral("12"), {QString(), QString(17, u'x')});
         },
         QStringLiteral("Line 2 Is Longer Than 16 Characters")},
        {"5510 unit", [](Console& c) { return c.sendText5510(QString(), {}); }, notANumber},
        {"5510 long line",
         [](Console& c) { return c.sendText5510(QStringLiteral("12"), {QString(41, u'x')}); },
         QStringLiteral("Line 1 Is Longer Than 40 Characters")},
        {"raw box",
         [](Console& c) {
             // "G1" is the second box, so the refusal names Byte 2; the first box, "00", passes.
             return c.sendRawFrame({QStringLiteral("00"), QStringLiteral("G1")});
         },
         QStringLiteral("Byte 2 Is Not A Hexadecimal Value")},
        {"raw box of three digits",
         [](Console& c) { return c.sendRawFrame({QStringLiteral("123")}); },
         QStringLiteral("Byte 1 Is Not A Hexadecimal Value")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        // The refusal must match exactly, capitals included.
        EXPECT_EQ(c.send(*rig.console), c.refusal);
        EXPECT_EQ(rig.console->queue().pendingCount(), 0);
        // Advancing past every timer shows that nothing was queued out of sight to be sent later.
        rig.clock.advance(kAllEnded);
        EXPECT_TRUE(rig.serial.writes.isEmpty());
        // Six empty strings: a refused text is not kept as the last message to offer again.
        EXPECT_EQ(rig.console->LastMsgLines(), QStringList(6, QString()));
    }
}

// Fills the queue with kCapacity status requests, one each to units 1..kCapacity, without
// advancing the clock, so none is sent and none leaves. Each kind of command is then refused with
// the queue-full text.
TEST(ConsoleTransmit, FullQueueRefusesEveryKindOfCommand) {
    ConsoleRig rig;
    for (int unit = 1; unit <= TxQueue::kCapacity; ++unit)
        ASSERT_EQ(
            rig.console->sendUnitCommand(CommandMode::InterrogateStatus, QString::number(unit)),
            std::nullopt);
    EXPECT_EQ(rig.console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("4660")),
              TxQueue::kQueueFullMessage);
    EXPECT_EQ(rig.console->sendText4410(QStringLiteral("12"), {QStringLiteral("HELLO")}),
              TxQueue::kQueueFullMessage);
    EXPECT_EQ(rig.console->sendText5510(QStringLiteral("12"), {QStringLiteral("HELLO")}),
              TxQueue::kQueueFullMessage);
    // A message that was not queued is not offered again as the last one.
    EXPECT_EQ(rig.console->LastMsgLines(), QStringList(6, QString()));
    // The refusals leave the count where the fill put it, at kCapacity.
    EXPECT_EQ(rig.console->queue().pendingCount(), TxQueue::kCapacity);
}

// A horn is queued first and the clock never moves, so it is still pending when the raw frame is
// sent.
TEST(ConsoleTransmit, RawFrameGoesStraightToThePortPastTheQueue) {
    ConsoleRig rig;
    ASSERT_EQ(rig.console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("4660")),
              std::nullopt);
    QSignalSpy announced(rig.console.get(), &Console::bytesWritten);

    EXPECT_EQ(
        rig.console->sendRawFrame({QStringLiteral("41"), QStringLiteral("00"), QStringLiteral("1B"),
                                   QString(), QStringLiteral("FF"), QStringLiteral("7")}),
        std::nullopt);
    // At once, without a tick, and the pending command is still waiting.
    ASSERT_EQ(rig.serial.writes.size(), 1);
    // The expected bytes show the empty box written as 00 and the one-digit "7" as 07; upper-case
    // digits such as "1B" and "FF" are accepted.
    EXPECT_EQ(rig.serial.writes[0].toHex(' '), QByteArray("01 41 00 1b 00 ff 07"));
    EXPECT_EQ(announced.size(), 1);
    // The raw frame went around the queue: the horn is still the one pending entry.
    EXPECT_EQ(rig.console->queue().pendingCount(), 1);
}

// The command must be on the wire before the answer comes, because a report that arrives before
// the first send does not count, as the next test shows.
TEST(ConsoleTransmit, UnitsAnswerTakesItsCommandOffTheQueue) {
    ConsoleRig rig;
    ASSERT_EQ(rig.console->sendUnitCommand(CommandMode::InterrogateStatus, QStringLiteral("300")),
              std::nullopt);
    ASSERT_GE(rig.msUntilNextWrite(), 0);
    // Class 8, message type 2 (an acknowledgement) from unit 300 (0x012C).
    rig.serial.feed(QByteArray::fromHex("8a012c200040000d"));
    // The acknowledgement removes the entry at once, without any timer having to run.
    EXPECT_EQ(rig.console->queue().pendingCount(), 0);
    // Running out every timer then shows no retry of the answered command and no not-responding
    // notice.
    rig.clock.advance(kAllEnded);
    EXPECT_EQ(rig.serial.writes.size(), 1);
    EXPECT_TRUE(rig.frontEnd.notices.isEmpty()) << rig.frontEnd.notices.join(u'|').toStdString();
}

TEST(ConsoleTransmit, RoutineReportBeforeTheFirstSendLeavesTheCommandQueued) {
    // Three horns queued at once: 102's turn comes 12 s after 101's. Its
    // routine position report (message type 5) arrives in between; the unit
    // has not heard the horn yet, so the report is no answer to it.
    ConsoleRig rig({{QStringLiteral("Retry"), QStringLiteral("1")}});
    // Horns for 101, 102 and 104 are all queued at the same instant; they go out one at a time, in
    // the order queued.
    for (const char* unit : {"101", "102", "104"})
        ASSERT_EQ(rig.console->sendUnitCommand(CommandMode::HornHonk, QLatin1String(unit)),
                  std::nullopt);
    // Builds the bytes of a position report from the given unit at a fixed place and time, as the
    // simulator frames it.
    const auto routineReport = [](quint16 unit) {
        sim::Fix fix;
        fix.utc = QDateTime(QDate(2026, 3, 14), QTime(19, 0), Qt::UTC);
        fix.latitude = 39.7392;
        fix.longitude = -104.9903;
        return sim::positionReport(unit, 9, 2, sim::positionLine(unit, 9, fix, 0, 0)).bytes();
    };
    // The expected horn frame for a unit, made by the same builder with the console's own number,
    // so the comparison does not depend on that number.
    const auto hornTo = [&rig](quint16 unit) {
        return BuildUnitCommand(CommandMode::HornHonk, QString::number(unit),
                                rig.console->settings().ConsoleNum)
            .frame;
    };
    ASSERT_GE(rig.msUntilNextWrite(), 0);
    // The first write is 101's horn, and 102 and 104 are still waiting their turn.
    ASSERT_EQ(rig.serial.writes.last(), hornTo(101));
    rig.serial.feed(routineReport(102));
    rig.serial.feed(routineReport(104));
    // Reports from 102 and 104, whose horns have not gone out yet, clear nothing: all three
    // entries stay.
    EXPECT_EQ(rig.console->queue().pendingCount(), 3);

    // The next two writes are the pending horns, not a retry of 101.
    ASSERT_GE(rig.msUntilNextWrite(), 0);
    EXPECT_EQ(rig.serial.writes.last(), hornTo(102));
    ASSERT_GE(rig.msUntilNextWrite(), 0);
    EXPECT_EQ(rig.serial.writes.last(), hornTo(104));

    // Now that each has been sent, the next report answers it.
    for (const quint16 unit : {quint16{101}, quint16{102}, quint16{104}})
        rig.serial.feed(routineReport(unit));
    // Once each unit has heard its horn, one routine report apiece clears all three entries.
    EXPECT_EQ(rig.console->queue().pendingCount(), 0);
    rig.clock.advance(kAllEnded);
    // Still three writes with Retry 1: none of the answered horns was sent again.
    EXPECT_EQ(rig.serial.writes.size(), 3);
    EXPECT_TRUE(rig.frontEnd.notices.isEmpty()) << rig.frontEnd.notices.join(u'|').toStdString();
}

// Retry 2 gives 2 + 1 = 3 writes to unit 1234. After the last one goes unanswered, exactly one
// notice is shown.
TEST(ConsoleTransmit, UnansweredCommandIsSentRetryPlusOneTimesThenReported) {
    ConsoleRig rig({{QStringLiteral("Retry"), QStringLiteral("2")}});
    ASSERT_EQ(rig.console->sendUnitCommand(CommandMode::PollGpsPosition, QStringLiteral("1234")),
              std::nullopt);
    // Ten minutes covers every retry interval and the final timeout.
    rig.clock.advance(kAllEnded);
    EXPECT_EQ(rig.serial.writes.size(), 3);
    EXPECT_EQ(rig.frontEnd.notices,
              QStringList{QStringLiteral("Mapvale: ID 1234 Is Not Responding.")});
}

TEST(ConsoleTransmit, Text5510IsStampedAndBecomesTheLastMessage) {
    ConsoleRig rig;
    // A line with leading blanks, an empty line and a short line; the blanks are kept, not
    // trimmed.
    const QStringList lines{QStringLiteral("  TWO BLANKS FIRST"), QString(), QStringLiteral("END")};
    ASSERT_EQ(rig.console->sendText5510(QStringLiteral("12"), lines), std::nullopt);
    // The stamp expected in the frame is formatted from this moment, taken right after queuing and
    // before the clock runs.
    const QDateTime queuedAt = rig.clock.currentDateTime();

    // Every one of the k5510LineCount lines is padded to k5510LineLength. Past the three given
    // lines, value() yields empty strings, which become full-width blank lines.
    QStringList padded;
    for (int i = 0; i < k5510LineCount; ++i)
        padded << PadLine(lines.value(i), k5510LineLength);
    // The text becomes the last message as soon as it is queued, before it is written.
    EXPECT_EQ(rig.console->LastMsgLines(), padded);

    ASSERT_GE(rig.msUntilNextWrite(), 0);
    const QByteArray frame = rig.serial.writes[0];
    // The frame is exactly a header followed by the fixed-size text body.
    ASSERT_EQ(frame.size(), kFrameHeaderLength + kText5510Length);
    EXPECT_EQ(frame.left(kFrameHeaderLength).toHex(' '), QByteArray("01 18 00 0c 80 00 ff"));
    // The lines area is the padded lines run together with no separators, in Latin-1.
    EXPECT_EQ(frame.mid(kFrameHeaderLength, kText5510LinesLength),
              padded.join(QString()).toLatin1());
    // The rest of the body is the send date, one space and the send time.
    EXPECT_EQ(frame.mid(kFrameHeaderLength + kText5510LinesLength),
              (FormatSendDate(queuedAt) + u' ' + FormatSendTime(queuedAt)).toLatin1());
}

// The one line "HELLO" becomes 5 + 59 = 64 characters after the 7-byte header. That is 4 lines of
// 16: the line padded out and three blank lines added.
TEST(ConsoleTransmit, Text4410PadsEveryLineToSixteen) {
    ConsoleRig rig;
    ASSERT_EQ(rig.console->sendText4410(QStringLiteral("12"), {QStringLiteral("HELLO")}),
              std::nullopt);
    ASSERT_GE(rig.msUntilNextWrite(), 0);
    EXPECT_EQ(rig.serial.writes[0],
              QByteArray::fromHex("0118000c800040") + QByteArray("HELLO") + QByteArray(59, ' '));
}

// An acknowledgement from unit 300 with nothing queued for it still puts a row on the board.
TEST(ConsoleTransmit, ClearBoardEmptiesTheBoardButKeepsItsRowCache) {
    ConsoleRig rig;
    rig.serial.feed(QByteArray::fromHex("8a012c200040000d"));
    ASSERT_EQ(rig.console->board().rowCount(), 1);
    rig.console->clearBoard();
    EXPECT_EQ(rig.console->board().rowCount(), 0);
    // Clearing removes the visible rows, but the cached row text for unit 300 is still returned.
    EXPECT_FALSE(rig.console->board().GetBoardRowText(QStringLiteral("300")).isEmpty());
}

} // namespace
