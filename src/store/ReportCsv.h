#pragma once

#include "store/FleetReport.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace mapvale {

// A time as a report shows it: ISO 8601 in the console's local time with
// its offset from UTC ("2026-03-14T11:00:00+01:00"); empty when invalid.
QString reportTime(const QDateTime& time);

// The report as one CSV file a spreadsheet opens: sections one after the
// other, each a title line, a header line and its rows, with an empty line
// between them:
//   Days            unit, day, distance in metres and in km (one decimal),
//                   moving, stopped and silent seconds, first and last
//                   report, reports, jumps left out, stops
//   Stops           unit, day, latitude, longitude, from, to, seconds
//   Statuses        unit, day, status, seconds
//   Alarms          unit, alarm, raised, acknowledged, by, seconds to acknowledge
//   Acknowledgement by console / by shift: group, acknowledged, median, worst
//   Commands        unit, command and what became of them
// Texts pass spreadsheetSafeCsvField (never run as a formula); times are
// reportTime(); seconds are whole numbers; what is not there is empty.
QByteArray reportCsv(const FleetReport& report);

} // namespace mapvale
