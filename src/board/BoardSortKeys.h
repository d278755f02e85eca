#pragma once

#include <QString>

#include <optional>

namespace mapvale {

// What the board's cells mean when the operator sorts by them: the Time and
// Date cells together are one moment, the Speed cell is a number with a
// compass point in front of it.

// The moment of a row's "MM/dd/yy" date and "hh:mm:ss" time as one number
// that orders like the moment itself (years 00..79 are 2000..2079, 80..99
// 1980..1999); empty when either cell is not in that form.
std::optional<qint64> boardMomentKey(const QString& date, const QString& time);

struct BoardSpeedKey {
    double speed = 0;
    // The compass point clockwise from north, 0 (N) to 7 (NW); -1 when the
    // cell names none.
    int heading = -1;
};
// A Speed cell such as "NE  23", "N   0" or "23": the number after the
// compass point; empty when there is no number.
std::optional<BoardSpeedKey> boardSpeedKey(const QString& cell);

} // namespace mapvale
