#include "core/ManualClock.h"
#include "events/ReportSinks.h"
#include "tx/TxQueue.h"

#include <gtest/gtest.h>

#include <QMap>

#include <algorithm>
#include <string>
#include <vector>

using namespace mapvale;

namespace {

constexpr qint64 kLongEnough = 10 * 60 * 1000; // every entry has ended by then

class RecordingAlarms final : public AlarmSink {
public:
    struct Notice {
        qint64 atMs;
        QString text;
        QString caption;
    };
    explicit RecordingAlarms(const Clock& clock) : m_clock(clock) {}
    void EmergencyAlarm(const QString&) override {}
    void AntennaAlarm(const QString&) override {}
    void ShowOperatorMessage(const QString& text, const QString& caption) override {
        notices.push_back({m_clock.monotonicMs(), text, caption});
    }
    void Beep() override {}

    std::vector<Notice> notices;

private:
    const Clock& m_clock;
};

struct Write {
    qint64 atMs;
    QByteArray frame;
};

// A queue on a hand-driven clock with a recording port and notice sink.
class TxQueueTest : public ::testing::Test {
protected:
    static QByteArray frameFor(int unit) {
        // Same shape as a command frame; the unit's bytes tell frames apart.
        QByteArray frame = QByteArray::fromHex("0118000040 0000");
        frame[2] = static_cast<char>(unit >> 8);
        frame[3] = static_cast<char>(unit & 0xFF);
        return frame;
    }
    void add(int unit) { ASSERT_TRUE(queue.QueueAdd(frameFor(unit), QString::number(unit))); }
    std::vector<QByteArray> writtenFrames() const {
        std::vector<QByteArray> frames;
        for (const Write& w : writes)
            frames.push_back(w.frame);
        return frames;
    }
    std::vector<std::string> noticeTexts() const {
        std::vector<std::string> texts;
        for (const auto& n : alarms.notices)
            texts.push_back(n.text.toStdString());
        return texts;
    }

    ManualClock clock;
    RecordingAlarms alarms{clock};
    std::vector<Write> writes;
    bool portWorks = true;
    int retry = 1;
    QMap<QString, QString> vehicleNames;
    TxQueue queue{clock,
                  [this](const QByteArray& bytes) {
                      writes.push_back({clock.monotonicMs(), bytes});
                      return portWorks;
                  },
                  alarms,
                  [this](const QString& unit) {
                      return vehicleNames.value(unit, QStringLiteral("ID ") + unit);
                  },
                  [this] { return retry; }};
};

// Behaviour of one command into an empty queue x what goes out and what the
// operator is told.
struct OneCommandCase {
    const char* name;
    int retry;
    bool portWorks;
    qint64 answerAtMs; // -1: the unit never answers
    std::vector<qint64> sendTimesMs;
    std::vector<qint64> noticeTimesMs;
};

void PrintTo(const OneCommandCase& c, std::ostream* os) {
    *os << c.name;
}

class OneCommand : public TxQueueTest, public ::testing::WithParamInterface<OneCommandCase> {};

TEST_P(OneCommand, IsSentRetryPlusOneTimesUnlessAnswered) {
    const OneCommandCase& c = GetParam();
    retry = c.retry;
    portWorks = c.portWorks;
    add(4660); // at 0 ms, the queue's first tick is due at 1000 ms
    if (c.answerAtMs >= 0) {
        clock.advance(c.answerAtMs);
        queue.QueueRemoveUnit(QStringLiteral("4660"), 2);
    }
    clock.advance(kLongEnough);

    std::vector<qint64> sendTimes;
    for (const Write& w : writes) {
        EXPECT_EQ(w.frame, frameFor(4660));
        sendTimes.push_back(w.atMs);
    }
    EXPECT_EQ(sendTimes, c.sendTimesMs);
    std::vector<qint64> noticeTimes;
    for (const auto& n : alarms.notices) {
        EXPECT_EQ(n.text, QStringLiteral("ID 4660 Is Not Responding."));
        EXPECT_TRUE(n.caption.isEmpty()) << "the notice keeps its default caption";
        noticeTimes.push_back(n.atMs);
    }
    EXPECT_EQ(noticeTimes, c.noticeTimesMs);
    EXPECT_EQ(queue.QueueNextFree(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    TxQueue, OneCommand,
    ::testing::Values(
        // The last tick reports instead of sending.
        OneCommandCase{"Retry0_SentOnceNoticeOnNextTick", 0, true, -1, {1000}, {16000}},
        OneCommandCase{"Retry1_TwoSends15sApart", 1, true, -1, {1000, 16000}, {31000}},
        OneCommandCase{"Retry3_FourSends", 3, true, -1, {1000, 16000, 31000, 46000}, {61000}},
        OneCommandCase{"Retry15_SixteenSends",
                       15,
                       true,
                       -1,
                       {1000, 16000, 31000, 46000, 61000, 76000, 91000, 106000, 121000, 136000,
                        151000, 166000, 181000, 196000, 211000, 226000},
                       {241000}},
        // A Retry below 0 (a hand-edited store) still sends once.
        OneCommandCase{"NegativeRetry_SentOnce", -1, true, -1, {1000}, {16000}},
        OneCommandCase{"AnsweredAfterFirstSend", 1, true, 5000, {1000}, {}},
        OneCommandCase{"AnsweredJustBeforeSecondSend", 1, true, 15999, {1000}, {}},
        // A report before the first send cannot answer a frame the unit has
        // never heard: the command is still sent, every try.
        OneCommandCase{"ReportBeforeFirstSendIsNoAnswer", 1, true, 200, {1000, 16000}, {31000}},
        OneCommandCase{"AnsweredAfterLastSend", 2, true, 31500, {1000, 16000, 31000}, {}},
        // A failing write counts as a try: the command still ends.
        OneCommandCase{"PortFailing_TriesStillCounted", 1, false, -1, {1000, 16000}, {31000}},
        // Nothing reached the unit, so nothing it says can be an answer.
        OneCommandCase{"PortFailing_ReportIsNoAnswer", 1, false, 5000, {1000, 16000}, {31000}}),
    [](const ::testing::TestParamInfo<OneCommandCase>& param) { return param.param.name; });

// However the moment of queuing falls against the idle watchdog's 500 ms
// beat, the first send follows 0.5 to 1 s later.
class FirstFrameAfterIdle : public TxQueueTest, public ::testing::WithParamInterface<qint64> {};

TEST_P(FirstFrameAfterIdle, GoesOutHalfToOneSecondAfterQueuing) {
    clock.advance(5000 + GetParam());
    const qint64 queuedAt = clock.monotonicMs();
    add(1);
    clock.advance(1000);
    ASSERT_EQ(writes.size(), 1u);
    const qint64 latency = writes.front().atMs - queuedAt;
    EXPECT_GE(latency, 500);
    EXPECT_LE(latency, 1000);
}

INSTANTIATE_TEST_SUITE_P(TxQueue, FirstFrameAfterIdle,
                         ::testing::Values(0, 1, 137, 250, 499, 500, 501, 777, 999));

TEST_F(TxQueueTest, IdleQueueNeverTicks) {
    // The watchdog keeps restarting the queue timer; the queue stays quiet
    // and its interval stays at 1 s.
    clock.advance(kLongEnough);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(queue.tickIntervalMs(), 1000);
}

TEST_F(TxQueueTest, EntriesOfDifferentUnitsTakeTurns) {
    add(1);
    add(2);
    add(3);
    clock.advance(kLongEnough);
    const std::vector<QByteArray> expected = {frameFor(1), frameFor(2), frameFor(3),
                                              frameFor(1), frameFor(2), frameFor(3)};
    EXPECT_EQ(writtenFrames(), expected);
    EXPECT_EQ(noticeTexts(),
              (std::vector<std::string>{"ID 1 Is Not Responding.", "ID 2 Is Not Responding.",
                                        "ID 3 Is Not Responding."}));
    // Four slots in use or about to be (three entries): 9 s apart.
    EXPECT_EQ(writes[1].atMs - writes[0].atMs, 9000);
}

TEST_F(TxQueueTest, NoticeUsesTheVehicleNameWhenThereIsOne) {
    vehicleNames.insert(QStringLiteral("7"), QStringLiteral("Truck Seven"));
    retry = 0;
    add(7);
    add(1234);
    clock.advance(kLongEnough);
    EXPECT_EQ(noticeTexts(), (std::vector<std::string>{"Truck Seven Is Not Responding.",
                                                       "ID 1234 Is Not Responding."}));
}

TEST_F(TxQueueTest, AnAnswerRemovesOnlyTheUnitsMostRecentSentEntry) {
    retry = 3;
    const QByteArray older = frameFor(5);
    const QByteArray newer = QByteArray(older).append('N');
    ASSERT_TRUE(queue.QueueAdd(older, QStringLiteral("5")));
    add(6);
    ASSERT_TRUE(queue.QueueAdd(newer, QStringLiteral("5")));
    for (int i = 0; i < 3; ++i)
        queue.ServiceQueue();

    queue.QueueRemoveUnit(QStringLiteral("5"), 2);
    EXPECT_EQ(queue.QueueNextFree(), 3);
    queue.ServiceQueue();
    queue.ServiceQueue();
    queue.ServiceQueue();
    EXPECT_EQ(writtenFrames(),
              (std::vector<QByteArray>{older, frameFor(6), newer, older, frameFor(6), older}));
}

TEST_F(TxQueueTest, AnAnswerPassesOverTheUnitsEntriesNotYetSent) {
    // The unit's first command has been sent; a second one queued behind
    // it has not. The unit's answer is to the one it heard.
    const QByteArray first = frameFor(5);
    const QByteArray second = QByteArray(first).append('S');
    ASSERT_TRUE(queue.QueueAdd(first, QStringLiteral("5")));
    queue.ServiceQueue();
    ASSERT_TRUE(queue.QueueAdd(second, QStringLiteral("5")));

    queue.QueueRemoveUnit(QStringLiteral("5"), 2);
    ASSERT_EQ(queue.QueueNextFree(), 2);
    EXPECT_EQ(queue.QueuePeek().frame, second);
    queue.QueueRemoveUnit(QStringLiteral("5"), 2);
    EXPECT_EQ(queue.QueueNextFree(), 2) << "the unsent entry is no one's answer";
    queue.ServiceQueue();
    EXPECT_EQ(writtenFrames(), (std::vector<QByteArray>{first, second}));
    queue.QueueRemoveUnit(QStringLiteral("5"), 2);
    EXPECT_EQ(queue.QueueNextFree(), 1);
}

TEST_F(TxQueueTest, AnswerMatchesTheUnitTextExactly) {
    add(18);
    queue.ServiceQueue();
    for (const char* other : {"018", "1", "180", "", "18 "}) {
        queue.QueueRemoveUnit(QString::fromLatin1(other), 2);
        EXPECT_EQ(queue.QueueNextFree(), 2) << other;
    }
    queue.QueueRemoveUnit(QStringLiteral("18"), 2);
    EXPECT_EQ(queue.QueueNextFree(), 1);
}

TEST_F(TxQueueTest, RemovingTheMiddleOfThreeKeepsTheOthersInOrder) {
    add(1);
    add(2);
    add(3);
    clock.advance(1000);
    clock.advance(9000);
    clock.advance(9000); // all three sent once
    queue.QueueRemoveUnit(QStringLiteral("2"), 2);
    EXPECT_EQ(queue.QueueNextFree(), 3);
    EXPECT_EQ(queue.QueuePeek().unit, QStringLiteral("1"));
    clock.advance(9000);
    clock.advance(12000); // two entries: 12 s apart
    EXPECT_EQ(writtenFrames(), (std::vector<QByteArray>{frameFor(1), frameFor(2), frameFor(3),
                                                        frameFor(1), frameFor(3)}));
}

TEST_F(TxQueueTest, AnAnswerThatEmptiesTheQueueSetsTheIntervalToOneSecond) {
    add(1);
    add(2);
    clock.advance(1000);
    clock.advance(12000); // both sent once
    EXPECT_EQ(queue.tickIntervalMs(), 12000);
    queue.QueueRemoveUnit(QStringLiteral("1"), 2);
    EXPECT_EQ(queue.tickIntervalMs(), 12000) << "an entry is still pending";
    queue.QueueRemoveUnit(QStringLiteral("2"), 2);
    EXPECT_EQ(queue.tickIntervalMs(), 1000);

    // The next command goes out within a second, not 12 s later.
    clock.advance(3000);
    const qint64 queuedAt = clock.monotonicMs();
    add(3);
    clock.advance(1000);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_LE(writes.back().atMs - queuedAt, 1000);
}

TEST_F(TxQueueTest, AnswerFromAUnitWithNothingQueuedChangesNothing) {
    add(1);
    clock.advance(1000);
    queue.QueueRemoveUnit(QStringLiteral("2"), 2);
    EXPECT_EQ(queue.QueueNextFree(), 2);
    EXPECT_EQ(queue.tickIntervalMs(), 15000);
}

TEST(TxQueueTickInterval, ShrinksAsTheQueueGrows) {
    struct Case {
        int nextFree;
        int expectedMs;
    };
    const Case cases[] = {
        {1, 1000},  {2, 15000}, {3, 12000},  {4, 9000},   {6, 9000},
        {7, 7000},  {10, 7000}, {11, 5000},  {20, 5000},  {21, 4000},
        {30, 4000}, {31, 3000}, {100, 3000}, {500, 3000}, {501, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nextFree);
        EXPECT_EQ(TxQueue::TickIntervalMs(c.nextFree), c.expectedMs);
    }
}

TEST_F(TxQueueTest, EachTickChoosesTheNextIntervalFromTheQueueLength) {
    struct Case {
        int entries;
        int expectedMs;
    };
    const Case cases[] = {{1, 15000}, {2, 12000}, {3, 9000},  {5, 9000},  {6, 7000}, {9, 7000},
                          {10, 5000}, {19, 5000}, {20, 4000}, {29, 4000}, {30, 3000}};
    int queued = 0;
    retry = 15; // nothing runs out during the test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        while (queued < c.entries)
            add(++queued);
        // The next tick is at most 15 s away; step to it.
        const std::size_t before = writes.size();
        while (writes.size() == before)
            clock.advance(100);
        EXPECT_EQ(queue.tickIntervalMs(), c.expectedMs);
    }
}

TEST_F(TxQueueTest, TheFiveHundredAndFirstFrameIsRefused) {
    retry = 15;
    for (int unit = 1; unit <= TxQueue::kCapacity; ++unit)
        add(unit);
    EXPECT_EQ(queue.QueueNextFree(), 501);
    EXPECT_FALSE(queue.QueueAdd(frameFor(9999), QStringLiteral("9999")));
    EXPECT_EQ(queue.QueueNextFree(), 501);

    clock.advance(1000);
    clock.advance(3000 * 9);
    ASSERT_EQ(writes.size(), 10u);
    EXPECT_EQ(writes[1].atMs - writes[0].atMs, 3000);
    for (const Write& w : writes)
        EXPECT_NE(w.frame, frameFor(9999));
    EXPECT_EQ(writes[9].frame, frameFor(10)) << "the queue's own order is unchanged";
    EXPECT_EQ(TxQueue::kQueueFullMessage,
              QStringLiteral("Transmit Queue Full.  Command Not Sent."));
}

TEST_F(TxQueueTest, ATakenSlotFreedByAnAnswerAcceptsTheNextFrame) {
    for (int unit = 1; unit <= TxQueue::kCapacity; ++unit)
        add(unit);
    EXPECT_FALSE(queue.QueueAdd(frameFor(9999), QStringLiteral("9999")));
    for (int i = 0; i < 250; ++i)
        queue.ServiceQueue();
    queue.QueueRemoveUnit(QStringLiteral("250"), 2);
    EXPECT_TRUE(queue.QueueAdd(frameFor(9999), QStringLiteral("9999")));
}

TEST_F(TxQueueTest, RetryIsReadWhenEachFrameIsQueued) {
    retry = 0;
    add(1);
    retry = 2; // changed in the setup dialog while the first is pending
    add(2);
    clock.advance(kLongEnough);
    const std::vector<QByteArray> frames = writtenFrames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), frameFor(1)), 1);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), frameFor(2)), 3);
}

TEST_F(TxQueueTest, WritesTheFrameBytesExactly) {
    const QByteArray frame = QByteArray::fromHex("01 18 00 00 80 00 FF") + QByteArray(256, '\0');
    ASSERT_TRUE(queue.QueueAdd(frame, QStringLiteral("0")));
    clock.advance(1000);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].frame.size(), 263);
    EXPECT_EQ(writes[0].frame, frame);
}

TEST_F(TxQueueTest, ServiceStepOnAnEmptyQueueDoesNothing) {
    queue.ServiceQueue();
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(alarms.notices.empty());
    EXPECT_TRUE(queue.QueuePeek().frame.isEmpty());
}

// Remote consoles' commands: each console within its share of the queue,
// and none of them ever keeps the operator's own command off it.
class RemoteShares : public TxQueueTest {
protected:
    void SetUp() override {
        queue.setStateObserver([this](const CommandState& change) { states.push_back(change); });
        queue.setRemoteShare(3);
    }
    std::optional<quint64> queueFor(const QString& owner, int unit) {
        return queue.QueueCommand(frameFor(unit), QString::number(unit), QStringLiteral("poll-gps"),
                                  owner);
    }
    std::vector<CommandState> states;
};

TEST_F(RemoteShares, EachRemoteConsoleGetsItsShareAndNoMore) {
    const QString desk2 = QStringLiteral("desk-2");
    const QString desk3 = QStringLiteral("desk-3");
    for (int unit = 1; unit <= 3; ++unit)
        EXPECT_TRUE(queueFor(desk2, unit)) << unit;
    EXPECT_FALSE(queueFor(desk2, 4)) << "desk-2's share is used up";
    EXPECT_TRUE(queueFor(desk3, 5)) << "another console has a share of its own";
    EXPECT_TRUE(queueFor(QString(), 6)) << "the operator has no share to use up";
    EXPECT_EQ(queue.ownedCount(desk2), 3);
    EXPECT_EQ(queue.ownedCount(desk3), 1);

    // An entry that ends gives its place back to its console.
    queue.ServiceQueue();
    queue.QueueRemoveUnit(QStringLiteral("1"), 2);
    EXPECT_EQ(queue.ownedCount(desk2), 2);
    EXPECT_TRUE(queueFor(desk2, 4));
}

TEST_F(RemoteShares, TheOperatorsCommandTakesTheNewestRemoteEntrysPlace) {
    queue.setRemoteShare(TxQueue::kCapacity);
    // The queue full: the operator's, then remote ones, one already sent.
    for (int unit = 1; unit <= 100; ++unit)
        ASSERT_TRUE(queueFor(QString(), unit));
    for (int unit = 101; unit <= TxQueue::kCapacity; ++unit)
        ASSERT_TRUE(queueFor(unit % 2 ? QStringLiteral("desk-2") : QStringLiteral("desk-3"), unit));
    for (int i = 0; i < 100; ++i)
        queue.ServiceQueue(); // the operator's entries go round to the back
    ASSERT_EQ(queue.pendingCount(), TxQueue::kCapacity);
    EXPECT_FALSE(queueFor(QStringLiteral("desk-4"), 9000)) << "a remote console is refused";

    // The operator's stun goes on; the newest remote entry not yet sent
    // (unit 500) ends refused with the reason.
    states.clear();
    const std::optional<quint64> stun =
        queue.QueueCommand(frameFor(9001), QStringLiteral("9001"), QStringLiteral("stun"));
    ASSERT_TRUE(stun);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].unit, QStringLiteral("500"));
    EXPECT_EQ(states[0].state, CommandState::State::Refused);
    EXPECT_EQ(states[0].text, TxQueue::kMadeRoomMessage);
    EXPECT_EQ(states[1].id, *stun);
    EXPECT_EQ(states[1].state, CommandState::State::Queued);
    EXPECT_EQ(queue.pendingCount(), TxQueue::kCapacity);

    // Once only the operator's own entries are left, a full queue refuses
    // the operator too, as it always did.
    while (queue.ownedCount(QStringLiteral("desk-2")) + queue.ownedCount(QStringLiteral("desk-3")) >
           0)
        ASSERT_TRUE(queueFor(QString(), 1));
    EXPECT_FALSE(queueFor(QString(), 2));
}

} // namespace
