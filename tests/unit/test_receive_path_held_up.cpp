// The receive path when the console's event loop is held up: bytes that came
// in while it was busy are read late, in one go, and the quiet-gap timer
// fires late. A busy console is not a quiet line: a frame whose bytes were
// split across such a pause must come out whole, and the frames after it
// must not be lost while the stream falls back into step. What tells a busy
// console from a quiet line is the driver: bytes waiting in it.

#include "rx/ReceivePath.h"

#include "core/Clock.h"
#include "support/FakeSerialPort.h"
#include "support/ReceiveLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using mapvale::Clock;
using mapvale::FrameAssembler;
using mapvale::ReceivePath;
using mapvale::RxFrame;
using mapvale::Timer;
using mapvale::test::FakeSerialPort;
using mapvale::test::kGap;
using mapvale::test::kPositionHeader;
using mapvale::test::kPositionLine;
using mapvale::test::kStatusHeader;

namespace {

// An event loop's view of time: while it is held up, time moves on and no
// timer fires; once it is free again, the timers that fell due fire, late.
class HeldUpClock final : public Clock {
public:
    qint64 monotonicMs() const override { return m_nowMs; }
    QDateTime currentDateTime() const override {
        return QDateTime::fromMSecsSinceEpoch(m_nowMs, Qt::UTC);
    }
    std::unique_ptr<Timer> createTimer() override {
        auto timer = std::make_unique<LoopTimer>(*this);
        m_timers.push_back(timer.get());
        return timer;
    }

    // The loop is busy for ms: nothing fires.
    void holdUp(qint64 ms) { m_nowMs += ms; }
    // The loop gets round to its timers: each one due by now fires.
    void runDueTimers() {
        for (bool fired = true; fired;) {
            fired = false;
            for (LoopTimer* timer : m_timers) {
                if (timer->active && timer->dueMs <= m_nowMs) {
                    timer->active = false;
                    timer->fireFromLoop();
                    fired = true;
                    break;
                }
            }
        }
    }
    // The loop is free for ms: timers fire on time.
    void runFree(qint64 ms) {
        for (qint64 i = 0; i < ms; ++i) {
            ++m_nowMs;
            runDueTimers();
        }
    }

private:
    class LoopTimer final : public Timer {
    public:
        explicit LoopTimer(HeldUpClock& clock) : m_clock(clock) {}
        ~LoopTimer() override {
            auto& timers = m_clock.m_timers;
            timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        }
        void start(int intervalMs) override {
            interval_ = intervalMs;
            dueMs = m_clock.m_nowMs + std::max(0, intervalMs);
            active = true;
        }
        void stop() override { active = false; }
        bool isActive() const override { return active; }
        int interval() const override { return interval_; }
        void setSingleShot(bool) override {} // the receive path's timer is single-shot
        void fireFromLoop() { fire(); }

        bool active = false;
        qint64 dueMs = 0;
        int interval_ = 0;

    private:
        HeldUpClock& m_clock;
    };

    qint64 m_nowMs = 1000;
    std::vector<LoopTimer*> m_timers;
};

class ReceivePathHeldUp : public ::testing::Test {
protected:
    ReceivePathHeldUp() {
        QObject::connect(&path, &ReceivePath::frameReceived, &path,
                         [this](const RxFrame& frame) { frames.push_back(frame); });
    }

    HeldUpClock clock;
    FakeSerialPort port;
    ReceivePath path{port, clock};
    std::vector<RxFrame> frames;
};

// The first part of a position report is read, then the loop is busy for
// longer than the quiet gap while the rest (and the next report) arrive.
// When it is free again, the waiting bytes and the late timer come in
// either order.
TEST_F(ReceivePathHeldUp, FrameSplitAcrossABusyStretchComesOutWholeAndNothingAfterItIsLost) {
    const QByteArray frame = kPositionHeader + kPositionLine;
    const struct {
        const char* name;
        qint64 split;    // bytes read before the loop is held up
        qint64 busyMs;   // how long it is held up
        bool timerFirst; // the late timer runs before the waiting bytes are read
    } cases[] = {
        {"in the text line, bytes first", 30, kGap + 50, false},
        {"in the text line, late timer first", 30, kGap + 50, true},
        {"in the header, bytes first", 5, 3 * kGap, false},
        {"in the header, late timer first", 5, 3 * kGap, true},
        {"right after the header, late timer first", 8, kGap + 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        clock.runFree(2 * kGap); // a quiet line between cases
        port.feed(frame.left(c.split));
        clock.holdUp(c.busyMs);
        const QByteArray rest = frame.mid(c.split) + kStatusHeader;
        port.setBytesWaiting(rest.size()); // they came in meanwhile
        if (c.timerFirst)
            clock.runDueTimers();
        port.feed(rest);
        clock.runDueTimers();

        ASSERT_EQ(frames.size(), 2u);
        EXPECT_TRUE(frames[0].textAccepted);
        EXPECT_EQ(frames[0].text, kPositionLine);
        EXPECT_EQ(frames[1].headerEchoRow(), QStringLiteral("81 01 2C 21 00 00 "));
    }
}

// A late timer that finds nothing waiting is proof of a quiet line: nothing
// came since the last byte. A frame cut short ends then, however late; one
// that finds bytes waiting ends nothing, and looks again once they are read.
TEST_F(ReceivePathHeldUp, FrameCutShortEndsWhenTheLateTimerFindsNothingWaiting) {
    port.feed(kPositionHeader + kPositionLine.left(20));
    clock.holdUp(3 * kGap);
    port.setBytesWaiting(1);
    clock.runDueTimers();
    EXPECT_TRUE(frames.empty()) << "cut short while bytes were waiting";
    clock.holdUp(ReceivePath::kRecheckMs);
    clock.runDueTimers();
    EXPECT_TRUE(frames.empty()) << "cut short while bytes were waiting";

    // The waiting byte was a stray one after all; then nothing more comes.
    port.feed(QByteArrayLiteral("X"));
    clock.runFree(kGap);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].textAccepted);

    // Nothing waiting: the late timer ends the next one at once.
    port.feed(kPositionHeader + kPositionLine.left(20));
    clock.holdUp(3 * kGap);
    clock.runDueTimers();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[1].textAccepted);

    // Nothing is left pending: the next frame comes through.
    port.feed(kStatusHeader);
    EXPECT_EQ(frames.size(), 3u);
}

// Bytes that arrive once the loop is free again, after a late timer that
// found nothing waiting, came after a real quiet gap: the stale fragment
// before them has ended, and it is not joined to them, so the frame they
// start comes through, however soon they follow the timer.
TEST_F(ReceivePathHeldUp, BytesAfterTheLoopIsFreeAgainAreNotJoinedToAStaleFragment) {
    const struct {
        const char* name;
        QByteArray stale;
        std::size_t cutShort; // frames the stale fragment ends as
    } cases[] = {
        {"partial header", kStatusHeader.left(3), 0},
        {"partial text line", kPositionHeader + kPositionLine.left(20), 1},
    };
    for (const auto& c : cases) {
        for (const qint64 after : {qint64{0}, qint64{1}, qint64{ReceivePath::kRecheckMs - 1}}) {
            SCOPED_TRACE(std::string(c.name) + " +" + std::to_string(after) + " ms");
            clock.runFree(2 * kGap);
            frames.clear();
            port.feed(c.stale);
            clock.holdUp(3 * kGap);
            clock.runDueTimers(); // late: the loop is free from now on
            clock.runFree(after);
            port.feed(kStatusHeader + kPositionHeader + kPositionLine);

            ASSERT_EQ(frames.size(), c.cutShort + 2);
            EXPECT_EQ(frames[c.cutShort].headerEchoRow(), QStringLiteral("81 01 2C 21 00 00 "));
            EXPECT_TRUE(frames[c.cutShort + 1].textAccepted);
            EXPECT_EQ(frames[c.cutShort + 1].text, kPositionLine);
        }
    }
}

// On a loop that is free, the quiet gap works as ever: one gap after the last
// byte the frame is cut short.
TEST_F(ReceivePathHeldUp, TimerOnTimeStillCutsAFrameShortOneGapAfterItsLastByte) {
    port.feed(kPositionHeader + kPositionLine.left(20));
    clock.runFree(kGap - 1);
    EXPECT_TRUE(frames.empty());
    clock.runFree(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].textAccepted);
}

} // namespace
