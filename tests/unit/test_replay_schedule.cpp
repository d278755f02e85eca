// The replay of a capture: when each record is due at a given speed, and
// what goes onto the line when.

#include "capture/CaptureFormat.h"
#include "core/ManualClock.h"
#include "sim/CaptureReplay.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace mapvale;
using mapvale::sim::CaptureReplay;
using Direction = mapvale::CaptureRecord::Direction;

namespace {

// 2026-03-14T20:05:09.250Z
constexpr qint64 kT0 = 1773518709250;

CaptureRecord rx(qint64 atMs) {
    return {kT0 + atMs, Direction::Received, "\x0d"};
}
CaptureRecord tx(qint64 atMs) {
    return {kT0 + atMs, Direction::Sent, "\x01"};
}

// Gaps are divided by the speed, but each stays on its side of the
// console's quiet gap: a frame is never cut short by a slow replay, and two
// frames never run together in a fast one.
TEST(CaptureReplaySchedule, KeepsEachGapOnItsSideOfTheQuietGap) {
    const std::vector<CaptureRecord> records = {rx(1000), rx(1008), tx(1100), rx(1158),
                                                rx(4158), rx(4257), tx(9000)};
    const struct {
        double speed;
        std::vector<qint64> due;
    } cases[] = {
        {1, {0, 8, 100, 158, 3158, 3257, 8000}},
        {10, {0, 1, 10, 151, 451, 461, 935}},
        {1000, {0, 0, 0, 150, 350, 350, 355}},
        {0.5, {0, 8, 192, 308, 6308, 6407, 15893}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        EXPECT_EQ(CaptureReplay::schedule(records, c.speed), c.due);
    }
    // Times that go back play at once; a capture of writes alone plays them
    // by their own times.
    EXPECT_EQ(CaptureReplay::schedule({rx(500), rx(100), rx(300)}, 1),
              (std::vector<qint64>{0, 0, 200}));
    EXPECT_EQ(CaptureReplay::schedule({tx(0), tx(2000)}, 2), (std::vector<qint64>{0, 1000}));
}

// On the manual clock the bytes go out exactly when due, and only the
// received ones.
TEST(CaptureReplay, PlaysTheReceivedBytesAtTheirTimes) {
    ManualClock clock;
    CaptureReplay replay({rx(0), tx(20), {kT0 + 50, Direction::Received, "ab"}, rx(2050)}, 1,
                         clock);
    std::vector<std::pair<qint64, QByteArray>> sent;
    int shown = 0;
    QObject::connect(&replay, &CaptureReplay::transmit, [&](const QByteArray& bytes) {
        sent.emplace_back(clock.monotonicMs(), bytes);
    });
    QObject::connect(&replay, &CaptureReplay::recordDue, [&shown] { ++shown; });
    clock.advance(1000);
    replay.start();
    EXPECT_TRUE(sent.empty()) << "nothing goes out before start() returns";
    clock.advance(5000);
    EXPECT_TRUE(replay.isFinished());
    EXPECT_EQ(shown, 4);
    EXPECT_EQ(sent, (std::vector<std::pair<qint64, QByteArray>>{
                        {1000, "\x0d"}, {1050, "ab"}, {3050, "\x0d"}}));
    EXPECT_EQ(replay.playedRecords(), 3);
    EXPECT_EQ(replay.playedBytes(), 4);
}

} // namespace
