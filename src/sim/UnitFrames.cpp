/*
 * Builds the byte frames that vehicle units send. Each builder fills a UnitHeader, masks every
 * 4-bit field through nibble, and pairs the header with a tail; encodeHeader then packs the header
 * into eight bytes ending in CR. kind() classifies a frame from its message type, and for
 * emergencies from H6. The kKindNames table maps each FrameKind to the name that frameKindName and
 * frameKindFromName convert between.
 */
#include "sim/UnitFrames.h"

#include <algorithm>
#include <array>

namespace mapvale::sim {

namespace {

struct KindName {
    FrameKind kind;
    const char* name;
};

// Both lookups scan this table in order, so the first entry that matches a kind or a name wins.
constexpr std::array<KindName, kFrameKindCount> kKindNames{{
    {FrameKind::Position, "position"},
    {FrameKind::Emergency, "emergency"},
    {FrameKind::EmergencyWithPosition, "emergency+position"},
    {FrameKind::Status, "status"},
    {FrameKind::Ack, "ack"},
    {FrameKind::NegativeAck, "nak"},
    {FrameKind::Antenna, "antenna"},
    {FrameKind::Card, "card"},
    {FrameKind::Value, "value"},
    {FrameKind::ClockInOut, "clock"},
}};

// Keeps only the low four bits, so out-of-range input wraps instead of spilling into the
// neighbouring field: 17 becomes 1 and -1 becomes 15.
quint8 nibble(int value) {
    return static_cast<quint8>(value & 0x0F);
}

} // namespace

QByteArray encodeHeader(const UnitHeader& header) {
    QByteArray bytes(8, '\0');
    // Class 9 with spare nibble 0 gives 0x90, and unit 300 then splits into 0x01 and 0x2C in the
    // next two bytes.
    bytes[0] = static_cast<char>((nibble(header.messageClass) << 4) | nibble(header.spareNibble));
    bytes[1] = static_cast<char>(header.unit >> 8);
    bytes[2] = static_cast<char>(header.unit & 0xFF);
    bytes[3] = static_cast<char>((nibble(header.messageType) << 4) | nibble(header.h4Low));
    // H5, H6 and byte 7 are whole bytes and go through unchanged.
    bytes[4] = static_cast<char>(header.h5);
    bytes[5] = static_cast<char>(header.h6);
    bytes[6] = static_cast<char>(header.byte7);
    bytes[7] = kCr;
    return bytes;
}

quint8 lowNibbleForDigit(int messageType, int digit) {
    // base is H4 with an empty low nibble, for example 160 for type 10. The loop takes the first
    // low nibble whose sum ends in the wanted digit. For type 1 with digit 0, the sums 16 to 19
    // end in 6 to 9, so low nibble 4 gives H4 = 20.
    const int base = nibble(messageType) * 16;
    // Digits outside 0 to 9 are clamped, so 12 acts as 9 and -3 acts as 0.
    const int wanted = std::clamp(digit, 0, 9);
    for (int low = 0; low < 16; ++low) {
        if ((base + low) % 10 == wanted)
            return static_cast<quint8>(low);
    }
    return 0; // unreachable: sixteen consecutive numbers end in every digit
}

UnitHeader digitHeader(quint16 unit, int messageClass, int messageType, int digit) {
    UnitHeader header;
    header.unit = unit;
    header.messageClass = nibble(messageClass);
    header.messageType = nibble(messageType);
    header.h4Low = lowNibbleForDigit(messageType, digit);
    return header;
}

// A FrameKind with no table entry gives an empty string.
QString frameKindName(FrameKind kind) {
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

// When nothing matches, *kind is left as it was. The comparison is exact, so case and spaces
// count.
bool frameKindFromName(const QString& name, FrameKind* kind) {
    for (const KindName& entry : kKindNames) {
        if (name == QLatin1String(entry.name)) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

// Any message type without a case here, such as 0, 4, 7 or 11 to 15, counts as Status. An
// emergency is told apart only by the '@' marker in H6, not by whether the tail is empty.
FrameKind UnitFrame::kind() const {
    switch (header.messageType) {
    case MessageType::Position:
        return FrameKind::Position;
    case MessageType::Emergency:
        return header.h6 == kTextAnnounce ? FrameKind::EmergencyWithPosition : FrameKind::Emergency;
    case MessageType::Ack:
        return FrameKind::Ack;
    case MessageType::NegativeAck:
        return FrameKind::NegativeAck;
    case MessageType::Antenna:
        return FrameKind::Antenna;
    case MessageType::Card:
        return FrameKind::Card;
    case MessageType::Value:
        return FrameKind::Value;
    case MessageType::ClockInOut:
        return FrameKind::ClockInOut;
    default:
        return FrameKind::Status;
    }
}

UnitFrame positionReport(quint16 unit, int messageClass, int statusDigit,
                         const QByteArray& positionLine) {
    return {digitHeader(unit, messageClass, MessageType::Position, statusDigit), positionLine};
}

// Built directly rather than through digitHeader, so H4's low nibble stays 0 and H4 is 0x10.
UnitFrame emergencyReport(quint16 unit, int messageClass) {
    UnitHeader header;
    header.unit = unit;
    header.messageClass = nibble(messageClass);
    header.messageType = MessageType::Emergency;
    return {header, {}};
}

// Reuses the header-only builder and adds only the tail and the '@' marker that kind() checks.
UnitFrame emergencyReport(quint16 unit, int messageClass, const QByteArray& positionLine) {
    UnitFrame frame = emergencyReport(unit, messageClass);
    frame.tail = positionLine;
    frame.header.h6 = kTextAnnounce;
    return frame;
}

UnitFrame headerReport(quint16 unit, int messageClass, int messageType, int digit) {
    UnitFrame frame{digitHeader(unit, messageClass, messageType, digit), {}};
    // A header-only emergency must not announce a line, nor a clock report
    // carry a body it does not send.
    frame.header.h6 = 0;
    return frame;
}

UnitFrame valueReport(quint16 unit, int messageClass, quint32 value) {
    // Values above 0xFFFFF are clamped. For example, 70000 (0x11170) gives low nibble 1, H5 0x11
    // and H6 0x70, while 2,000,000 gives F, FF, FF.
    const quint32 v = std::min(value, kMaxReportValue);
    UnitHeader header;
    header.unit = unit;
    header.messageClass = nibble(messageClass);
    header.messageType = MessageType::Value;
    header.h4Low = static_cast<quint8>((v >> 16) & 0x0F);
    header.h5 = static_cast<quint8>((v >> 8) & 0xFF);
    header.h6 = static_cast<quint8>(v & 0xFF);
    return {header, {}};
}

UnitFrame clockReport(quint16 unit, int messageClass, int digit, const QByteArray& body) {
    UnitFrame frame{digitHeader(unit, messageClass, MessageType::ClockInOut, digit),
                    body.left(kMaxBodyLength)};
    frame.header.h6 = static_cast<quint8>(frame.tail.size());
    return frame;
}

} // namespace mapvale::sim
