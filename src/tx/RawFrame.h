#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mapvale {

// The debug area's raw frame sender: six boxes, one byte each as at most two
// hexadecimal digits, make a hand-built 7-byte frame that goes straight to the
// serial line, past the transmit queue. The frame is 0x01 followed by the six
// bytes in box order; nothing else is added.
//
//   boxes "41" "00" "1B" "" "FF" "7"  ->  01 41 00 1B 00 FF 07
//
// A box may be empty (00) and may be typed in lower case; blanks around the
// digits are ignored. A box that holds anything else, or more than two
// digits, stops the send with "Byte <n> Is Not A Hexadecimal Value", n
// counting the boxes from 1, rather than sending a byte the operator did not
// type.

inline constexpr int kRawFrameBoxCount = 6;

struct RawFrameResult {
    QString refusal;  // empty when the frame can be sent
    QByteArray frame; // 7 bytes

    bool accepted() const { return refusal.isEmpty(); }
};

// Missing boxes count as empty; more than six boxes are refused.
RawFrameResult BuildRawFrame(const QStringList& boxes);

} // namespace mapvale
