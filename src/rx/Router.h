#pragma once

#include "rx/ReportDecoders.h"
#include "rx/ReportFields.h"

#include <QByteArray>
#include <QDateTime>

namespace mapvale {

struct AppSettings;
struct RxFrame;
class AlarmSink;
class Clock;
class QueueAnswerSink;
class StatusBoardSink;
class VehicleTable;

// The n-th field of a text (n from 1): the text between the (n - 1)-th and
// the n-th delimiter. Empty when the text has fewer than n delimiters, so a
// last field counts only when a delimiter follows it: "a,b,c," gives "c" for
// n = 3 and "" for n = 4, "a,b,c" gives "" for n = 3.
QByteArray GetField(const QByteArray& text, int n, const QByteArray& delimiter);

// True when the frame carries a position text: message type 5, or message
// type 1 with "@" in H6.
bool hasPositionText(const RxHeaderBytes& header);

// The speed text of a position as the board's whole number: halves go to the
// even neighbour ("11.5" gives 12, "12.5" gives 12); 0 for a text that is not
// a number or does not fit 16 bits.
qint16 speedTextToInteger(const QString& speedText);

// The report fields of a frame. With a position text they come from the
// decoded text (empty when it cannot be decoded, the text flag set all the
// same); the inputs are the input byte for class 9 and the type digit for
// every other class. Without a position text the time and date are those of
// `now`, the console's local clock, and the rest stays empty.
ReportFields buildReportFields(const RxHeaderBytes& header, const QByteArray& text,
                               const QDateTime& now);

// Hands every received frame to the decoder of its message class (8, 9, 10,
// 11; any other class is ignored) with the report fields built above.
class Router {
public:
    Router(const AppSettings& settings, Clock& clock, VehicleTable& vehicles, AlarmSink& alarms,
           QueueAnswerSink& queue, StatusBoardSink& board);

    void RouteMessage(const RxFrame& frame);
    // The same for a header and the accepted text line (empty when none).
    void RouteMessage(const RxHeaderBytes& header, const QByteArray& text);

private:
    Clock& m_clock;
    ReportContext m_context;
};

} // namespace mapvale
