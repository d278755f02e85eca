/*
 * Writes a FleetReport as one CSV text, one section after another. addSection starts each section
 * with a blank line (except the first), a title line and a header line. addLine then writes each
 * row, joining its fields with commas and ending it with CRLF. Small helpers format the fields:
 * free text goes through spreadsheetSafeCsvField, negative seconds are left empty, distances are
 * written in whole metres and in km, degrees get six decimals, and times go through reportTime.
 * The finished text is returned as UTF-8.
 */
#include "store/ReportCsv.h"

#include "board/VehicleCsv.h"

#include <QStringList>

#include <cmath>

namespace mapvale {

namespace {

// Every free-text field (units, statuses, alarm kinds, names, group keys) goes through this;
// numbers and times made here are written as they are.
QString csvText(const QString& value) {
    return spreadsheetSafeCsvField(value);
}

// A negative count stands for unknown and leaves the cell empty; zero is written as 0.
QString csvSeconds(qint64 seconds) {
    return seconds < 0 ? QString() : QString::number(seconds);
}

QString csvMetres(double km) {
    // Rounds to the nearest metre: 4.2 km gives 4200.
    return QString::number(std::llround(km * 1000.0));
}

QString csvKm(double km) {
    // One decimal: 12.34 km gives "12.3".
    return QString::number(km, 'f', 1);
}

QString csvDegrees(double degrees) {
    return QString::number(degrees, 'f', 6);
}

void addLine(QString& text, const QStringList& fields) {
    // No quoting is added here, so each field must already be in its final CSV form.
    text += fields.join(u',');
    text += QStringLiteral("\r\n");
}

void addSection(QString& text, const QString& title, const QStringList& header) {
    // A blank line separates sections; the first section gets none because the text is still
    // empty.
    if (!text.isEmpty())
        text += QStringLiteral("\r\n");
    // The title goes through csvText; header fields are fixed literals and are written as they
    // are.
    addLine(text, {csvText(title)});
    addLine(text, header);
}

void addAckTimes(QString& text, const QString& title, const QString& group,
                 const QList<AckTimes>& rows) {
    // The caller names the first column (Console or Shift) to match how the rows are grouped.
    addSection(text, title,
               {group, QStringLiteral("Acknowledged"), QStringLiteral("Median (s)"),
                QStringLiteral("Worst (s)")});
    for (const AckTimes& row : rows)
        addLine(text, {csvText(row.key), QString::number(row.acknowledged),
                       csvSeconds(row.medianSeconds), csvSeconds(row.worstSeconds)});
}

} // namespace

QString reportTime(const QDateTime& time) {
    if (!time.isValid())
        return {};
    // The offset is that of the local time zone at this moment, in seconds.
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is handled separately. For example, an offset of -12600 s gives 210 minutes and is
    // written as "-03:30".
    const int minutes = std::abs(offset) / 60;
    // A zero offset is written as "+00:00", never as "Z".
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray reportCsv(const FleetReport& report) {
    QString text;
    addSection(text, QStringLiteral("Days"),
               {QStringLiteral("Unit"), QStringLiteral("Day"), QStringLiteral("Distance (m)"),
                QStringLiteral("Distance (km)"), QStringLiteral("Moving (s)"),
                QStringLiteral("Stopped (s)"), QStringLiteral("Silent (s)"),
                QStringLiteral("First report"), QStringLiteral("Last report"),
                QStringLiteral("Reports"), QStringLiteral("Jumps left out"),
                QStringLiteral("Stops")});
    // One row per vehicle day. Distance appears twice (metres and km), and the last column is only
    // the number of stops; their details follow in the Stops section.
    for (const VehicleDay& day : report.days)
        addLine(text, {csvText(day.unit), day.day.toString(Qt::ISODate), csvMetres(day.km),
                       csvKm(day.km), csvSeconds(day.movingSeconds), csvSeconds(day.stoppedSeconds),
                       csvSeconds(day.silentSeconds), reportTime(day.firstReport),
                       reportTime(day.lastReport), QString::number(day.reports),
                       QString::number(day.jumpsLeftOut), QString::number(day.stops.size())});

    addSection(text, QStringLiteral("Stops"),
               {QStringLiteral("Unit"), QStringLiteral("Day"), QStringLiteral("Latitude"),
                QStringLiteral("Longitude"), QStringLiteral("From"), QStringLiteral("To"),
                QStringLiteral("Stopped (s)")});
    // Stops are listed under their day. A stop whose end comes before its start gets an empty
    // seconds cell, through csvSeconds.
    for (const VehicleDay& day : report.days)
        for (const VehicleStop& stop : day.stops)
            addLine(text, {csvText(day.unit), day.day.toString(Qt::ISODate),
                           csvDegrees(stop.where.latitude), csvDegrees(stop.where.longitude),
                           reportTime(stop.from), reportTime(stop.to),
                           csvSeconds(stop.from.secsTo(stop.to))});

    addSection(text, QStringLiteral("Statuses"),
               {QStringLiteral("Unit"), QStringLiteral("Day"), QStringLiteral("Status"),
                QStringLiteral("Seconds")});
    for (const VehicleDay& day : report.days)
        for (auto it = day.statusSeconds.cbegin(); it != day.statusSeconds.cend(); ++it)
            addLine(text, {csvText(day.unit), day.day.toString(Qt::ISODate), csvText(it.key()),
                           csvSeconds(it.value())});

    addSection(text, QStringLiteral("Alarms"),
               {QStringLiteral("Unit"), QStringLiteral("Alarm"), QStringLiteral("Raised"),
                QStringLiteral("Acknowledged"), QStringLiteral("By"),
                QStringLiteral("To acknowledge (s)")});
    for (const AlarmRecord& alarm : report.alarms)
        addLine(text, {csvText(alarm.unit), csvText(alarm.kind), reportTime(alarm.raised),
                       reportTime(alarm.acknowledged), csvText(alarm.by),
                       csvSeconds(alarm.secondsToAcknowledge)});

    addAckTimes(text, QStringLiteral("Emergencies acknowledged by console"),
                QStringLiteral("Console"), report.byConsole);
    addAckTimes(text, QStringLiteral("Emergencies acknowledged by shift"), QStringLiteral("Shift"),
                report.byShift);

    addSection(text, QStringLiteral("Commands"),
               {QStringLiteral("Unit"), QStringLiteral("Command"), QStringLiteral("Acknowledged"),
                QStringLiteral("Refused by unit"), QStringLiteral("Report received"),
                QStringLiteral("Not responding"), QStringLiteral("Refused")});
    for (const CommandCounts& counts : report.commands)
        addLine(text,
                {csvText(counts.unit), csvText(counts.kind), QString::number(counts.acknowledged),
                 QString::number(counts.refusedByUnit), QString::number(counts.reportReceived),
                 QString::number(counts.notResponding), QString::number(counts.refused)});
    return text.toUtf8();
}

} // namespace mapvale
