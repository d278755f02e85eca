/*
 * Turns a fleet report into titled tables of ready-made text, so the window and the printed report
 * show the same words and figures. The ReportText helpers each format one kind of value: a
 * duration, a wait, kilometres, a local time, an alarm kind, or the note on how distance is worked
 * out. Each table builder sets a title, the headers and the right-aligned figure columns, then
 * appends one row per record, in the order the report holds them and with as many cells as
 * headers. Nothing is kept between calls, and roster names come in as a map from unit to name.
 */
#include "store/ui/ReportTables.h"

namespace mapvale {

namespace ReportText {

QString hoursMinutes(qint64 seconds) {
    // Adding 30 before the integer division rounds to the nearest minute, half up: 3690 s gives
    // (3690+30)/60 = 62 minutes, "1:02"; 29 s gives 0, "0:00". A negative input counts as zero.
    const qint64 minutes = (std::max<qint64>(seconds, 0) + 30) / 60;
    return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString wait(qint64 seconds) {
    // Any negative value prints "-", not only -1.
    if (seconds < 0)
        return QStringLiteral("-");
    // Plain truncation, no rounding: 3725 s gives h=1, m=2, s=5, "1:02:05"; 125 s gives "2:05",
    // with the minutes not padded when there is no hour part.
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString km(double km) {
    // Always one decimal: 12.36 gives "12.4", 3 gives "3.0".
    return QString::number(km, 'f', 1);
}

QString time(const QDateTime& time) {
    // An invalid time gives an empty cell rather than a placeholder.
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : QString();
}

QString alarmKind(const QString& kind) {
    if (kind == QLatin1String("emergency"))
        return QStringLiteral("Emergency");
    if (kind == QLatin1String("antenna"))
        return QStringLiteral("Antenna fault");
    // Any other kind is shown as it is stored.
    return kind;
}

QString distanceNote(const FleetReport* report, const ReportSettings& settings) {
    // The count of jumps left out is the sum of jumpsLeftOut over every vehicle-day. A null report
    // means no report has been made yet, so the note says only that the report counts them;
    // exactly 1 takes the singular wording.
    int jumps = 0;
    if (report)
        for (const VehicleDay& day : report->days)
            jumps += day.jumpsLeftOut;
    const QString left = !report      ? QStringLiteral("the report counts them")
                         : jumps == 1 ? QStringLiteral("1 such jump was left out")
                                      : QStringLiteral("%1 such jumps were left out").arg(jumps);
    return QStringLiteral(
               "Distance is the sum of the great-circle distances between a vehicle's "
               "successive reported positions. A step faster than %1 km/h is a jump no "
               "vehicle makes (a bad fix, or a fix after a long silence) and adds nothing: %2. "
               "A gap of more than %3 minutes between reports counts as silent.")
        .arg(settings.maxKmh, 0, 'f', 0)
        .arg(left)
        .arg(settings.silentMinutes);
}

} // namespace ReportText

ReportTable dailyTable(const FleetReport& report, const ReportText::Names& names) {
    ReportTable table;
    table.title = QStringLiteral("Per vehicle and day");
    table.headers = {QStringLiteral("Unit"),         QStringLiteral("Name"),
                     QStringLiteral("Day"),          QStringLiteral("Distance km"),
                     QStringLiteral("Moving"),       QStringLiteral("Stopped"),
                     QStringLiteral("Silent"),       QStringLiteral("Stops"),
                     QStringLiteral("First report"), QStringLiteral("Last report")};
    // Indexes into headers: distance, moving, stopped, silent and stops are right-aligned; unit,
    // name, day and the two clock times are not.
    table.figureColumns = {3, 4, 5, 6, 7};
    for (const VehicleDay& day : report.days) {
        // Only the time of day, since the Day column already gives the date; an invalid time gives
        // an empty cell.
        const auto clock = [](const QDateTime& t) {
            return t.isValid() ? t.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
        };
        table.rows.append(
            {day.unit, names.value(day.unit), day.day.toString(QStringLiteral("yyyy-MM-dd ddd")),
             ReportText::km(day.km), ReportText::hoursMinutes(day.movingSeconds),
             ReportText::hoursMinutes(day.stoppedSeconds),
             ReportText::hoursMinutes(day.silentSeconds), QString::number(day.stops.size()),
             clock(day.firstReport), clock(day.lastReport)});
    }
    return table;
}

ReportTable alarmTable(const FleetReport& report) {
    ReportTable table;
    table.title = QStringLiteral("Emergencies and antenna faults");
    table.headers = {QStringLiteral("Unit"),   QStringLiteral("Kind"),
                     QStringLiteral("Raised"), QStringLiteral("Acknowledged"),
                     QStringLiteral("By"),     QStringLiteral("Time to acknowledge")};
    table.figureColumns = {5};
    // An alarm that was never acknowledged gets words instead of a time, and its wait is formatted
    // by wait(), which prints "-" for a negative value.
    for (const AlarmRecord& alarm : report.alarms)
        table.rows.append({alarm.unit, ReportText::alarmKind(alarm.kind),
                           ReportText::time(alarm.raised),
                           alarm.acknowledged.isValid() ? ReportText::time(alarm.acknowledged)
                                                        : QStringLiteral("not acknowledged"),
                           alarm.by, ReportText::wait(alarm.secondsToAcknowledge)});
    return table;
}

ReportTable ackTable(const FleetReport& report) {
    ReportTable table;
    table.title = QStringLiteral("Time to acknowledge an emergency");
    table.headers = {QStringLiteral("Per"), QStringLiteral("Console or shift"),
                     QStringLiteral("Acknowledged"), QStringLiteral("Median"),
                     QStringLiteral("Worst")};
    table.figureColumns = {2, 3, 4};
    // Console groups come first, then shift groups, each in the report's order; the Per column
    // tells which grouping a row belongs to.
    const auto add = [&table](const QString& per, const QList<AckTimes>& groups) {
        for (const AckTimes& group : groups)
            table.rows.append({per, group.key, QString::number(group.acknowledged),
                               ReportText::wait(group.medianSeconds),
                               ReportText::wait(group.worstSeconds)});
    };
    add(QStringLiteral("Console"), report.byConsole);
    add(QStringLiteral("Shift"), report.byShift);
    return table;
}

ReportTable commandTable(const FleetReport& report, const ReportText::Names& names) {
    ReportTable table;
    table.title = QStringLiteral("Commands per vehicle and kind");
    table.headers = {QStringLiteral("Unit"),
                     QStringLiteral("Name"),
                     QStringLiteral("Command"),
                     QStringLiteral("Acknowledged"),
                     QStringLiteral("Refused by unit"),
                     QStringLiteral("Report received"),
                     QStringLiteral("Not responding"),
                     QStringLiteral("Refused")};
    table.figureColumns = {3, 4, 5, 6, 7};
    for (const CommandCounts& c : report.commands)
        table.rows.append({c.unit, names.value(c.unit), c.kind, QString::number(c.acknowledged),
                           QString::number(c.refusedByUnit), QString::number(c.reportReceived),
                           QString::number(c.notResponding), QString::number(c.refused)});
    return table;
}

} // namespace mapvale
