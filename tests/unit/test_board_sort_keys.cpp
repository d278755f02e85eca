// What the board's Time, Date and Speed cells mean when sorted by.

#include "board/BoardSortKeys.h"

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

TEST(BoardSortKeys, MomentOrdersLikeTheMomentAndRefusesOtherText) {
    const auto key = [](const char* date, const char* time) {
        return boardMomentKey(QString::fromLatin1(date), QString::fromLatin1(time));
    };
    // Each is later than the one before it.
    const std::pair<const char*, const char*> ordered[] = {
        {"12/31/80", "00:00:00"}, {"12/31/99", "23:59:59"}, {"01/01/00", "00:00:00"},
        {"01/01/26", "00:00:01"}, {"03/14/26", "09:00:00"}, {"03/14/26", "10:00:00"},
        {"12/31/79", "23:59:59"},
    };
    for (size_t i = 1; i < std::size(ordered); ++i) {
        SCOPED_TRACE(i);
        const auto before = key(ordered[i - 1].first, ordered[i - 1].second);
        const auto after = key(ordered[i].first, ordered[i].second);
        ASSERT_TRUE(before && after);
        EXPECT_LT(*before, *after);
    }
    for (const auto& [date, time] :
         {std::pair{"", "10:00:00"}, std::pair{"03/14/26", ""}, std::pair{"3/14/26", "10:00:00"},
          std::pair{"03-14-26", "10:00:00"}, std::pair{"03/14/26", "10:0a:00"}})
        EXPECT_FALSE(key(date, time)) << date << " " << time;
}

TEST(BoardSortKeys, SpeedIsTheNumberAfterTheCompassPoint) {
    const struct {
        const char* cell;
        double speed;
        int heading;
    } cases[] = {
        {"NE  23", 23, 1},  {"N   0", 0, 0}, {"NW 100", 100, 7},
        {"S  7.5", 7.5, 4}, {"23", 23, -1},  {" 9 ", 9, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        const auto key = boardSpeedKey(QString::fromLatin1(c.cell));
        ASSERT_TRUE(key);
        EXPECT_EQ(key->speed, c.speed);
        EXPECT_EQ(key->heading, c.heading);
    }
    for (const char* cell : {"", "NE", "XY 3", "N  fast"})
        EXPECT_FALSE(boardSpeedKey(QString::fromLatin1(cell))) << cell;
}

} // namespace
