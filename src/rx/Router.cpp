/*
 * Turns each received frame into report fields and hands them to the decoder for its message
 * class. RouteMessage reads the header values and picks the decoder. It then builds the fields,
 * stamped with the clock's current time, and calls the decoder with the shared context. The
 * context holds the settings, vehicle table and sinks, and all decoders share it. GetField splits
 * delimited text by field number.
 */
#include "rx/Router.h"

#include "core/Clock.h"
#include "rx/FrameAssembler.h"
#include "rx/PositionDecoder.h"

#include <cmath>
#include <limits>

namespace mapvale {

QByteArray GetField(const QByteArray& text, int n, const QByteArray& delimiter) {
    if (n < 1 || delimiter.isEmpty())
        return {};
    qsizetype start = 0;
    // Each pass finds the delimiter that closes the current field and moves past its whole length,
    // so delimiters longer than one character work: "ab::cd::" with "::" and n = 2 gives "cd".
    for (int field = 1;; ++field) {
        const qsizetype end = text.indexOf(delimiter, start);
        if (end < 0)
            return {};
        if (field == n)
            return text.mid(start, end - start);
        start = end + delimiter.size();
    }
}

bool hasPositionText(const RxHeaderBytes& header) {
    // The message type is H4's high nibble: H4 0x51 gives type 5, so the frame has a position
    // text.
    const int messageType = header[4] / 16;
    return messageType == 5 || (messageType == 1 && header[6] == '@');
}

qint16 speedTextToInteger(const QString& speedText) {
    bool ok = false;
    const double value = speedText.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return 0;
    const double whole = roundHalfEven(value);
    // A double outside qint16's range cannot be cast to it meaningfully, so such a speed becomes
    // 0: "40000" gives 0.
    if (whole < std::numeric_limits<qint16>::min() || whole > std::numeric_limits<qint16>::max())
        return 0;
    return static_cast<qint16>(whole);
}

ReportFields buildReportFields(const RxHeaderBytes& header, const QByteArray& text,
                               const QDateTime& now) {
    const HeaderValues values = readHeaderValues(header);
    ReportFields fields;
    fields.receivedAt = now.toUTC();
    // Element 0 is skipped. The raw bytes are kept for every frame, with or without a position
    // text.
    for (std::size_t i = 1; i < header.size(); ++i)
        fields.raw.append(static_cast<char>(header[i]));
    fields.raw.append(text);
    if (!hasPositionText(header)) {
        fields.time = now.toString(QStringLiteral("hh:mm:ss"));
        fields.date = now.toString(QStringLiteral("MM/dd/yy"));
        return fields;
    }

    fields.textFlag = true;
    const bool class9 = values.messageClass == 9;
    // The type digit is set before decoding, so it survives a position text that fails to decode.
    // Class 9 gets its inputs only from a decoded input byte.
    if (!class9)
        fields.inputs = values.typeDigit;
    const auto position = DecodePosition(text, values.messageClass);
    if (!position)
        return fields;
    fields.time = position->time;
    fields.date = position->date;
    fields.location = position->location;
    fields.heading = position->heading;
    fields.speed = speedTextToInteger(position->speed);
    fields.field8 = position->field8;
    if (class9)
        fields.inputs = position->inputByte;
    fields.longitude = position->longitude;
    fields.latitude = position->latitude;
    fields.mileage = position->mileage;
    fields.point = position->point;
    fields.speedMph = position->speedMph;
    fields.utcFix = position->localFix.toUTC();
    return fields;
}

Router::Router(const AppSettings& settings, Clock& clock, VehicleTable& vehicles, AlarmSink& alarms,
               QueueAnswerSink& queue, StatusBoardSink& board)
    : m_clock(clock), m_context{settings, vehicles, alarms, queue, board} {}

void Router::RouteMessage(const RxFrame& frame) {
    // A text line the assembler did not accept is routed as empty.
    RouteMessage(frame.RxHeader, frame.textAccepted ? frame.text : QByteArray());
}

void Router::RouteMessage(const RxHeaderBytes& header, const QByteArray& text) {
    const HeaderValues values = readHeaderValues(header);
    using Decoder = void (*)(const HeaderValues&, const ReportFields&, const ReportContext&);
    Decoder decoder = nullptr;
    switch (values.messageClass) {
    case 8:
        decoder = DecodeReport8;
        break;
    case 9:
        decoder = DecodeReport9;
        break;
    case 10:
        decoder = DecodeReport10;
        break;
    case 11:
        decoder = DecodeReport11;
        break;
    default:
        return; // no decoder: the frame ends with the monitor echo
    }
    // The clock is read only for classes that have a decoder.
    decoder(values, buildReportFields(header, text, m_clock.currentDateTime()), m_context);
}

} // namespace mapvale
