#pragma once

#include "events/Report.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace mapvale {

// One vehicle of the roster with its last-known state.
struct RosterEntry {
    QString id;
    QString name;
    QString terminal; // "4410", "5510" or empty
    QString icon;
    QString type;
    QString group;
    QString notes;
    QDateTime firstHeard;
    QDateTime lastHeard;
    QString lastLocation;
    std::optional<QString> lastInputs;
    QString lastStatus;
    QStringList lastRow; // the board row as it last stood; empty when none
    // The last place reported; none when the vehicle never reported one.
    std::optional<GeoPoint> lastPosition;
};

// One line of the history: what the history is searched and drawn by has a
// column of its own, the rest is in details.
struct HistoryEvent {
    qint64 id = 0; // set when read back
    QDateTime time;
    QString unit;
    QString kind;
    std::optional<GeoPoint> position;
    std::optional<double> speedMph;
    QString heading;
    QString status;
    QByteArray raw; // the frame: header characters 1..6 and its text
    QJsonObject details;
};

// What the history is asked for. Empty fields do not filter; from is
// inclusive, to exclusive. Newest first; a page after the first passes the
// last event of the page before as `after` (keyset paging: no OFFSET, so
// every page costs the same however deep it is).
struct HistoryFilter {
    QString unit;
    QString kind;
    QDateTime from;
    QDateTime to;
    int limit = 100;
    std::optional<HistoryEvent> after;
    // Any of these vehicles (with unit, when both are set: that one only
    // if it is among them).
    QStringList units;
};

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::HistoryEvent)
