#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace mapvale {

class TxQueue;

// Outgoing frames, byte for byte. Every frame starts with the same 7-byte
// header; text frames carry their text after it. Nothing is added on the
// wire: no checksum, no length, no terminator.
//
//   byte 1   0x01
//   byte 2   console byte: console number in the high nibble, 8 in the low
//   byte 3-4 unit ID, high byte first
//   byte 5   command code        byte 6  parameter
//   byte 7   trailer: 0x00 command, 0x40 4410 text, 0xFF 5510 text
//   byte 8.. text (64 characters for a 4410, 256 for a 5510)
//
// Console 1, unit 4660, horn honk: 01 18 12 34 40 00 00.

namespace CommandCode {
inline constexpr quint8 SelectCall = 0x30;
inline constexpr quint8 InterrogateStatus = 0x20;
inline constexpr quint8 HornHonk = 0x40;
inline constexpr quint8 PollGpsPosition = 0x90;
// Stun (parameter 1) and enable (parameter 0) share one code.
inline constexpr quint8 Tolvan = 0xC0;
inline constexpr quint8 TextMessage = 0x80;
} // namespace CommandCode

namespace FrameTrailer {
inline constexpr quint8 Command = 0x00;
inline constexpr quint8 Text4410 = 0x40;
inline constexpr quint8 Text5510 = 0xFF;
} // namespace FrameTrailer

// Every frame to the interface unit starts with this byte.
inline constexpr char kFrameStartByte = 0x01;
inline constexpr int kFrameHeaderLength = 7;
inline constexpr int kText4410Length = 64;
inline constexpr int kText5510LinesLength = 240;
inline constexpr int kText5510Length = 256; // lines, "mm/dd/yy", space, "hh:mmAMPM"

// A unit ID on the wire and in the queue. unit is the decimal text without
// leading zeros (TxUnit): the queue keeps it beside the frame and answers are
// matched against it character for character.
struct UnitAddress {
    quint8 high = 0;
    quint8 low = 0;
    QString unit;
};

UnitAddress EncodeAddress(quint16 unitId);

// The console byte from the ConsoleNum setting ("1" to "15", blanks around it
// allowed): number x 16 + 8, so "1" gives 0x18 and "15" 0xF8. A setting that
// is not a console number (empty, "0", "16", "x") counts as the default
// console 1 rather than putting a number the radio system does not have on
// the air.
quint8 ConsoleByte(const QString& consoleNum);
// The console number the ConsoleNum setting stands for, 1 to 15, with the
// same fallback to console 1; the interface unit is told this number too.
int ConsoleNumber(const QString& consoleNum);

// A 7-byte command frame.
QByteArray BuildCommandFrame(quint8 consoleByte, const UnitAddress& address, quint8 commandCode,
                             quint8 parameter);

// A 71-byte 4410 text frame. text is the 64-byte text field (four lines of
// 16); the field is always sent as exactly 64 bytes, padded with spaces or
// cut when given otherwise.
QByteArray BuildText4410Frame(quint8 consoleByte, const UnitAddress& address,
                              const QByteArray& text);

// A 263-byte 5510 text frame: the 240-byte lines field (six lines of 40,
// padded with spaces or cut to 240 bytes), the send date "mm/dd/yy", one
// space and the send time "hh:mmAMPM".
QByteArray BuildText5510Frame(quint8 consoleByte, const UnitAddress& address,
                              const QByteArray& lines, const QDateTime& sendTime);

// "03/14/26" for 14 March 2026.
QString FormatSendDate(const QDateTime& dateTime);
// "03:07PM" for 15:07, "12:00AM" for midnight, "12:30PM" for half past noon.
QString FormatSendTime(const QDateTime& dateTime);

// Hand a built frame to the transmit queue for unit (TxUnit). False when the
// queue is full and the frame was not queued.
[[nodiscard]] bool SendCommand(TxQueue& queue, const QByteArray& frame, const QString& unit);
[[nodiscard]] bool SendText(TxQueue& queue, const QByteArray& frame, const QString& unit);

} // namespace mapvale
