/*
 * Builds the summary one operator leaves to the next. handoverOf walks the alarm list and the
 * command log into one line per open alarm and one per command still queued or sent.
 * Handover::text turns those lines into the message the next operator reads: a heading, then a
 * counted heading per group with its entries indented by two spaces.
 */
#include "console/Handover.h"

#include "rx/AlarmListModel.h"
#include "tx/CommandLogModel.h"

namespace mapvale {

QString Handover::text(const QString& from) const {
    QStringList lines;
    lines << (from.isEmpty() ? QStringLiteral("Left open at the change of operator:")
                             : QStringLiteral("Left open by %1:").arg(from));
    // An empty handover gives the heading and one "Nothing" line, not two empty group headings.
    if (isEmpty()) {
        lines << QStringLiteral("Nothing: no open alarms, no unanswered commands.");
        return lines.join(u'\n');
    }
    // Each group gets its own heading even when the other group has entries. For example, 2 alarms
    // and no commands give "Open alarms (2):", two alarm lines, then "No unanswered commands.".
    lines << (alarms.isEmpty() ? QStringLiteral("No open alarms.")
                               : QStringLiteral("Open alarms (%1):").arg(alarms.size()));
    for (const QString& alarm : alarms)
        lines << QStringLiteral("  ") + alarm;
    lines << (commands.isEmpty()
                  ? QStringLiteral("No unanswered commands.")
                  : QStringLiteral("Unanswered commands (%1):").arg(commands.size()));
    for (const QString& command : commands)
        lines << QStringLiteral("  ") + command;
    return lines.join(u'\n');
}

Handover handoverOf(const AlarmListModel& alarms, const CommandLogModel& commands) {
    Handover handover;
    for (int row = 0; row < alarms.rowCount(); ++row) {
        // Every kind other than Emergency is written as a GPS antenna fault.
        const bool emergency = alarms.kindAt(row) == AlarmListModel::Kind::Emergency;
        // An invalid raise time drops the " since" part. A valid one is shown in local time, e.g.
        // "Emergency from vehicle 101 since 14:05:09".
        const QDateTime raised = alarms.raisedAt(row);
        handover.alarms << QStringLiteral("%1 from vehicle %2%3")
                               .arg(emergency ? QStringLiteral("Emergency")
                                              : QStringLiteral("GPS antenna fault"),
                                    alarms.unitAt(row),
                                    raised.isValid() ? QStringLiteral(" since ") +
                                                           raised.toLocalTime().toString(
                                                               QStringLiteral("HH:mm:ss"))
                                                     : QString());
    }
    for (int row = 0; row < commands.rowCount(); ++row) {
        const CommandState& command = commands.command(row);
        // Only Queued and Sent count as unanswered; every other state is left out.
        if (command.state != CommandState::State::Queued &&
            command.state != CommandState::State::Sent)
            continue;
        // Lines keep the log's row order, e.g. "horn to vehicle 101: " followed by the log's
        // caption for the state.
        handover.commands << QStringLiteral("%1 to vehicle %2: %3")
                                 .arg(command.kind, command.unit,
                                      CommandLogModel::stateCaption(command.state));
    }
    return handover;
}

} // namespace mapvale
