#pragma once

#include <QString>
#include <QStringList>

namespace mapvale {

class AlarmListModel;
class CommandLogModel;

// What one operator leaves to the next at a change of operator: the alarms
// still open and the commands not yet answered, one line each.
struct Handover {
    QStringList alarms;
    QStringList commands;

    bool isEmpty() const { return alarms.isEmpty() && commands.isEmpty(); }
    // The text the next operator is shown; from: who signed out (may be
    // empty).
    QString text(const QString& from) const;
};

Handover handoverOf(const AlarmListModel& alarms, const CommandLogModel& commands);

} // namespace mapvale
