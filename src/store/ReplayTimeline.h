#pragma once

#include "store/HistoryTypes.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace mapvale {

// Something that happened during a replayed span, drawn as a mark on the
// timeline: an alarm raised or acknowledged, a command's outcome, a
// vehicle's change of status, the serial port lost or opened again.
struct ReplayMark {
    enum class Kind { Emergency, Acknowledged, AntennaFault, Command, Status, Port };
    qint64 ms = 0; // ms since 1970 UTC
    Kind kind = Kind::Status;
    QString unit; // empty for the port
    QString text;
};

// A vehicle as it stood at one moment of a replay.
struct ReplayState {
    QString unit;
    // Where it was: its last reported position, or a point on the straight
    // line towards its next one at the speed it last reported (interpolated
    // true). None before its first position in the span.
    std::optional<GeoPoint> place;
    bool interpolated = false;
    QString status;
    QString heading;
    std::optional<double> speedMph;
    qint64 lastReportMs = 0; // 0: no report yet
    bool emergency = false;
    bool antennaFault = false;
    bool silent = false;
    // The board's row texts when the report had no typed fields behind it.
    QStringList columns;
};

// The history of a span laid out for replay: each vehicle's reports in
// time order and every mark, so that the state of the whole fleet at any
// moment is a binary search per vehicle (seeking costs the same anywhere
// in the span).
//
// Between two reports a vehicle moves only as far as its last report
// allows: along the straight line to its next position at the speed it
// reported, never beyond that position, and not at all when it reported
// no speed, stood still, or the gap is longer than the silent time (a
// vehicle nobody heard is shown where it was last heard, marked silent).
class ReplayTimeline {
public:
    struct Settings {
        int silentMinutes = 10;
        // How long an antenna fault stays listed when nobody acknowledges it.
        int antennaFaultSeconds = 60;
    };

    ReplayTimeline() = default;
    // Events of the span in any order; from and to bound it (either may be
    // invalid: then the first and last event do).
    ReplayTimeline(const QList<HistoryEvent>& events, const QDateTime& from, const QDateTime& to,
                   Settings settings);

    qint64 startMs() const { return m_startMs; }
    qint64 endMs() const { return m_endMs; }
    // The first event's moment (startMs() when there is none).
    qint64 firstEventMs() const { return m_firstEventMs; }
    bool isEmpty() const { return m_units.isEmpty(); }
    // The vehicles that reported in the span, in the order they first did.
    const QStringList& units() const { return m_units; }
    const std::vector<ReplayMark>& marks() const { return m_marks; }

    ReplayState stateAt(const QString& unit, qint64 ms) const;
    std::vector<ReplayState> statesAt(qint64 ms) const;
    // A vehicle's reported positions from fromMs up to and including toMs.
    struct TrackPoint {
        qint64 ms = 0;
        GeoPoint place;
    };
    QList<TrackPoint> track(const QString& unit, qint64 fromMs, qint64 toMs) const;
    // The moment of the next report or mark strictly after ms (of one
    // vehicle when unit is set, else of any), or ms itself when none.
    qint64 nextMoment(qint64 ms, const QString& unit = {}) const;
    // Likewise strictly before.
    qint64 previousMoment(qint64 ms, const QString& unit = {}) const;

private:
    struct Sample {
        qint64 ms = 0;
        std::optional<GeoPoint> position;
        std::optional<double> speedMph;
        QString heading;
        QString status;
        QStringList columns;
    };
    struct Interval {
        qint64 from = 0;
        qint64 to = 0; // exclusive; LLONG_MAX while open
    };
    struct Track {
        std::vector<Sample> samples;
        std::vector<Interval> emergencies;
        std::vector<Interval> antennaFaults;
    };
    static bool within(const std::vector<Interval>& intervals, qint64 ms);

    Settings m_settings;
    qint64 m_startMs = 0;
    qint64 m_endMs = 0;
    qint64 m_firstEventMs = 0;
    QStringList m_units;
    QHash<QString, Track> m_tracks;
    std::vector<ReplayMark> m_marks;
};

} // namespace mapvale
