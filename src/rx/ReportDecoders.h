#pragma once

#include "rx/ReportFields.h"

#include <QStringList>

namespace mapvale {

struct AppSettings;
class AlarmSink;
class QueueAnswerSink;
class StatusBoardSink;
class VehicleTable;

// What the report decoders act on: the input labels of the settings, the
// vehicle table's memory of each vehicle, and the alarm, queue and board
// sinks.
struct ReportContext {
    const AppSettings& settings;
    VehicleTable& vehicles;
    AlarmSink& alarms;
    QueueAnswerSink& queue;
    StatusBoardSink& board;
};

// Each decoder turns one report of its message class into the status text
// of the board's "Event / Status" column, raises the alarms and notices its
// event table calls for, takes the answered command off the transmit queue
// (message types 2, 3 and 5), and puts the vehicle's row on the board: eleven
// column texts joined by LF, "Vehicle ID" first and "Speed" (heading, a
// space, the speed) last.
//
// A report without position text takes the vehicle's last location (and, for
// classes 9 and 10, its last inputs) from the vehicle table; the decoder then
// stores the location, inputs and status text it showed.
//
// The emergency alarm does not hold up the decoding: the vehicle's row shows
// "** EMERGENCY **" while the alarm is still sounding.

// Class 8. Header 8A 01 2C 91 02 03 00 0D: unit 300, message type 9, status
// "Mileage = 66051". No input columns.
void DecodeReport8(const HeaderValues& header, const ReportFields& fields,
                   const ReportContext& context);

// Class 9. Header 99 01 2C 50 00 00 00 0D with the line
// "00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,10.0,95.3,241011,#0001B0E0\x05,,":
// unit 300, message type 5 (an answer: the unit's command leaves the queue),
// status "Status 0", inputs 1 and 3 on, "E   12" in the speed column.
void DecodeReport9(const HeaderValues& header, const ReportFields& fields,
                   const ReportContext& context);

// Class 10. Header A9 01 2C 30 00 00 00 0D: unit 300, message type 3, status
// "Negative ACK", a notice to the operator.
void DecodeReport10(const HeaderValues& header, const ReportFields& fields,
                    const ReportContext& context);

// Class 11: reports nobody acts on.
void DecodeReport11(const HeaderValues& header, const ReportFields& fields,
                    const ReportContext& context);

// The five input column texts of a bit mask (bit 0 is input 1): the settings'
// M<n>On or M<n>Off labels. An empty mask counts as 0; a mask that is not a
// number gives five empty texts.
QStringList inputLabels(const QString& inputs, const AppSettings& settings);

} // namespace mapvale
