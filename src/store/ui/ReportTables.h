#pragma once

#include "store/FleetReport.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace mapvale {

// A table of the fleet report as the window shows it and the printed report
// prints it: the same words and figures in both.
struct ReportTable {
    QString title;
    QStringList headers;
    QList<QStringList> rows;
    // Columns holding figures, aligned right.
    QList<int> figureColumns;
};

namespace ReportText {

// A length of time as h:mm (to the nearest minute): "0:00", "26:05".
QString hoursMinutes(qint64 seconds);
// A wait as m:ss, or h:mm:ss from an hour on; "-" when there is none (-1).
QString wait(qint64 seconds);
// Kilometres to 0.1.
QString km(double km);
// A time as the console's operator reads it (local).
QString time(const QDateTime& time);
// "Emergency" or "Antenna fault".
QString alarmKind(const QString& kind);
// How distance is worked out, with the number of jumps left out of report
// (none: before a report is made).
QString distanceNote(const FleetReport* report, const ReportSettings& settings);
// The vehicle's name from the roster, or empty.
using Names = QHash<QString, QString>;

} // namespace ReportText

// Per vehicle and day: unit, name, day, distance, moving, stopped, silent,
// stops, first and last report.
ReportTable dailyTable(const FleetReport& report, const ReportText::Names& names);
// Each emergency and antenna fault, by time raised.
ReportTable alarmTable(const FleetReport& report);
// Emergency acknowledgement times per console and per shift.
ReportTable ackTable(const FleetReport& report);
// What became of each kind of command, per vehicle.
ReportTable commandTable(const FleetReport& report, const ReportText::Names& names);

} // namespace mapvale
