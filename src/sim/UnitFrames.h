#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace mapvale::sim {

// What a vehicle unit puts on the serial line, byte for byte, as the
// interface unit hands it to the console: an 8-byte header ending in CR and,
// depending on the message type, a text line or a counted body.
//
//   byte 1  H1  message class in the high nibble (8, 9, 10, 11), a spare nibble
//   byte 2  H2  unit number, high byte
//   byte 3  H3  unit number, low byte
//   byte 4  H4  message type in the high nibble; low nibble: value bits (type 9)
//               or whatever makes the last decimal digit of H4 the status digit
//   byte 5  H5  middle byte of the value (type 9)
//   byte 6  H6  body length (type 10), "@" (type 1 with a position line),
//               low byte of the value (type 9)
//   byte 7      not interpreted by the console
//   byte 8      CR
//
// A clock-in report of class 9 from unit 300 carrying a six-character body:
//   90 01 2C A1 00 06 00 0D  "004512"
//
// A counted body of length 0 is legal on the wire, but the console then
// drops a byte that follows the header at once; the simulator never sends one.

// Message types (high nibble of H4) that units send.
namespace MessageType {
inline constexpr int Status = 0; // any type without an event of its own
inline constexpr int Emergency = 1;
inline constexpr int Ack = 2;
inline constexpr int NegativeAck = 3;
inline constexpr int Position = 5;
inline constexpr int Antenna = 6;
inline constexpr int Card = 8;
inline constexpr int Value = 9;
inline constexpr int ClockInOut = 10;
} // namespace MessageType

// The digit of a clock report (message type 10).
namespace ClockDigit {
inline constexpr int ClockIn = 1;
inline constexpr int ClockOut = 2;
inline constexpr int StudentId = 3;
} // namespace ClockDigit

inline constexpr char kCr = '\r';
inline constexpr quint8 kTextAnnounce = 0x40; // '@' in H6 of message type 1
inline constexpr quint32 kMaxReportValue = 0xFFFFF;
inline constexpr int kMaxBodyLength = 255;

// The eight header bytes of a frame, field by field.
struct UnitHeader {
    quint16 unit = 0;
    quint8 messageClass = 9; // 0 to 15
    quint8 spareNibble = 0;  // low nibble of H1
    quint8 messageType = 0;  // 0 to 15
    quint8 h4Low = 0;        // low nibble of H4
    quint8 h5 = 0;
    quint8 h6 = 0;
    quint8 byte7 = 0;
};

// The 8 header bytes, CR last.
QByteArray encodeHeader(const UnitHeader& header);

// The low nibble of H4 that makes the last decimal digit of H4 equal to
// digit (0 to 9) for the given message type: the smallest one that does.
// Type 0 with digit 7 gives 7 (H4 = 0x07); type 10 with digit 1 gives 1
// (H4 = 0xA1 = 161); type 5 with digit 2 gives 2 (H4 = 0x52 = 82).
quint8 lowNibbleForDigit(int messageType, int digit);

// Header of a report whose type digit is digit.
UnitHeader digitHeader(quint16 unit, int messageClass, int messageType, int digit);

// What a frame is, for counting and logging.
enum class FrameKind {
    Position,              // type 5 with a position line
    Emergency,             // type 1, header only
    EmergencyWithPosition, // type 1 with "@" and a position line
    Status,                // a type without an event of its own, header only
    Ack,                   // type 2
    NegativeAck,           // type 3
    Antenna,               // type 6
    Card,                  // type 8
    Value,                 // type 9 (mileage on class 8)
    ClockInOut,            // type 10 with its counted body
};
inline constexpr int kFrameKindCount = 10;

// "position", "emergency", "emergency+position", "status", "ack", "nak",
// "antenna", "card", "value", "clock".
QString frameKindName(FrameKind kind);
// The kind of a name as above; false when the name is not one.
bool frameKindFromName(const QString& name, FrameKind* kind);

// One frame ready for the line.
struct UnitFrame {
    UnitHeader header;
    QByteArray tail; // text line or counted body; empty for header-only frames

    QByteArray bytes() const { return encodeHeader(header) + tail; }
    FrameKind kind() const;
};

// Builders for the frames units send. Digits are 0 to 9.

// Message type 5: the position line after the header; the type digit is the
// unit's status.
UnitFrame positionReport(quint16 unit, int messageClass, int statusDigit,
                         const QByteArray& positionLine);
// Message type 1, header only (H4 = 0x10).
UnitFrame emergencyReport(quint16 unit, int messageClass);
// Message type 1 with "@" in H6 and the position line.
UnitFrame emergencyReport(quint16 unit, int messageClass, const QByteArray& positionLine);
// A header-only report of any message type with the given type digit:
// status (0), acknowledgements (2, 3), antenna fault (6), card (8).
UnitFrame headerReport(quint16 unit, int messageClass, int messageType, int digit = 0);
// Message type 9: value (0 to 1048575) in H4's low nibble, H5 and H6. Class 8
// shows it as the mileage.
UnitFrame valueReport(quint16 unit, int messageClass, quint32 value);
// Message type 10 with its counted body (at most 255 bytes; longer is cut).
UnitFrame clockReport(quint16 unit, int messageClass, int digit, const QByteArray& body);

} // namespace mapvale::sim
