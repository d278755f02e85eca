/*
 * Lays out outgoing frames byte by byte. header writes the seven fixed bytes. The text builders
 * append a field forced to its exact length, and for a 5510 an ASCII date and time stamp. Unit IDs
 * are split into two address bytes plus decimal text, and the console setting becomes the console
 * byte. SendCommand and SendText both pass the frame straight to the queue's QueueAdd.
 */
#include "tx/Frames.h"

#include "tx/TxQueue.h"

namespace mapvale {

namespace {

constexpr int kDefaultConsole = 1;

QByteArray header(quint8 consoleByte, const UnitAddress& address, quint8 commandCode,
                  quint8 parameter, quint8 trailer) {
    QByteArray frame;
    // The reservation covers the header only; text fields are concatenated after it.
    frame.reserve(kFrameHeaderLength);
    frame.append(kFrameStartByte);
    frame.append(static_cast<char>(consoleByte));
    frame.append(static_cast<char>(address.high));
    frame.append(static_cast<char>(address.low));
    frame.append(static_cast<char>(commandCode));
    frame.append(static_cast<char>(parameter));
    frame.append(static_cast<char>(trailer));
    return frame;
}

QByteArray fitted(const QByteArray& text, qsizetype length) {
    // Longer text is cut and shorter text is padded with spaces, so 10 bytes into 64 gives those
    // 10 bytes plus 54 spaces. The result is always exactly length bytes.
    QByteArray field = text.left(length);
    field.append(length - field.size(), ' ');
    return field;
}

} // namespace

UnitAddress EncodeAddress(quint16 unitId) {
    // Unit 4660 gives high 0x12, low 0x34 and the text "4660".
    return UnitAddress{static_cast<quint8>(unitId >> 8), static_cast<quint8>(unitId & 0xFF),
                       QString::number(unitId)};
}

int ConsoleNumber(const QString& consoleNum) {
    bool ok = false;
    // Text that does not parse, or a number outside 1 to 15, falls back to console 1.
    const int console = consoleNum.trimmed().toInt(&ok);
    return ok && console >= 1 && console <= 15 ? console : kDefaultConsole;
}

quint8 ConsoleByte(const QString& consoleNum) {
    // Consoles 1 to 15 give 0x18 to 0xF8, which always fits in a byte.
    return static_cast<quint8>(ConsoleNumber(consoleNum) * 16 + 8);
}

QByteArray BuildCommandFrame(quint8 consoleByte, const UnitAddress& address, quint8 commandCode,
                             quint8 parameter) {
    return header(consoleByte, address, commandCode, parameter, FrameTrailer::Command);
}

QByteArray BuildText4410Frame(quint8 consoleByte, const UnitAddress& address,
                              const QByteArray& text) {
    return header(consoleByte, address, CommandCode::TextMessage, 0x00, FrameTrailer::Text4410) +
           fitted(text, kText4410Length);
}

QByteArray BuildText5510Frame(quint8 consoleByte, const UnitAddress& address,
                              const QByteArray& lines, const QDateTime& sendTime) {
    // Both stamps are plain ASCII.
    const QByteArray stamp =
        (FormatSendDate(sendTime) + QLatin1Char(' ') + FormatSendTime(sendTime)).toLatin1();
    return header(consoleByte, address, CommandCode::TextMessage, 0x00, FrameTrailer::Text5510) +
           fitted(lines, kText5510LinesLength) + stamp;
}

QString FormatSendDate(const QDateTime& dateTime) {
    const QDate date = dateTime.date();
    // Only the last two digits of the year are kept, so 2026 gives "26".
    return QStringLiteral("%1/%2/%3")
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.year() % 100, 2, 10, QLatin1Char('0'));
}

QString FormatSendTime(const QDateTime& dateTime) {
    // Built by hand: the frame's designators are always "AM" and "PM",
    // whatever the PC's regional settings say.
    const QTime time = dateTime.time();
    // Hours 0 and 12 both show as 12, and hour 15 shows as 3.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2%3")
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

bool SendCommand(TxQueue& queue, const QByteArray& frame, const QString& unit) {
    return queue.QueueAdd(frame, unit);
}

bool SendText(TxQueue& queue, const QByteArray& frame, const QString& unit) {
    return queue.QueueAdd(frame, unit);
}

} // namespace mapvale
