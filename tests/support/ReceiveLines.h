#pragma once

#include "rx/FrameAssembler.h"

#include <QByteArray>

namespace mapvale::test {

// What the interface unit sends: the quiet time that ends a frame, a status
// header, a position header and the position line that follows it.
inline constexpr qint64 kGap = FrameAssembler::kQuietGapMs;
inline const QByteArray kStatusHeader = QByteArrayLiteral("\x81\x01\x2C\x21\x00\x00\x00\r");
inline const QByteArray kPositionHeader = QByteArrayLiteral("\x99\x01\x2C\x50\x00\x00\x00\r");
inline const QByteArray kPositionLine =
    QByteArrayLiteral("00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,0.0,0.0,241011,#0001B0E0,!,,");

} // namespace mapvale::test
