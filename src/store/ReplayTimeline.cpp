/*
 * Builds a replay index from a list of history events and answers questions about any moment in
 * it. The constructor sorts event positions by time and id, then walks them once. Reports become
 * per-unit samples. Emergencies and antenna faults become intervals, which acknowledgements close.
 * Status changes, alarms, acknowledgements, command outcomes and port events become marks, which
 * are then stably sorted by time. stateAt binary-searches one unit's samples for the last report
 * at or before a moment and may move the unit along towards its next position; statesAt, track,
 * nextMoment and previousMoment only read what the constructor built.
 */
#include "store/ReplayTimeline.h"

#include "store/FleetReport.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>
#include <climits>

namespace mapvale {

namespace {

// Converts miles per hour to metres per second: 30 mph is 13.4112 m/s.
constexpr double kMetresPerSecondPerMph = 0.44704;

// Translates under the "ReplayTimeline" context, so mark texts follow whatever translation the
// application has installed.
QString replayText(const char* text) {
    return QCoreApplication::translate("ReplayTimeline", text);
}

// Turns a command's recorded state into the words of its mark. Any other state gives an empty
// string, and the constructor then leaves no mark for that command.
QString commandOutcome(const QString& state) {
    if (state == QLatin1String("answered"))
        return replayText("answered");
    if (state == QLatin1String("not-responding"))
        return replayText("not responding");
    if (state == QLatin1String("refused"))
        return replayText("refused");
    return {};
}

} // namespace

ReplayTimeline::ReplayTimeline(const QList<HistoryEvent>& events, const QDateTime& from,
                               const QDateTime& to, Settings settings)
    : m_settings(settings) {
    // In time order (the order written within one instant), without
    // moving the events themselves.
    struct Order {
        // ms then id decide the order; index points back into events, so the events themselves are
        // never copied or moved.
        qint64 ms;
        qint64 id;
        qsizetype index;
    };
    std::vector<Order> order;
    order.reserve(static_cast<size_t>(events.size()));
    for (qsizetype i = 0; i < events.size(); ++i)
        order.push_back({events[i].time.toMSecsSinceEpoch(), events[i].id, i});
    // Equal ms are ordered by id, and stable_sort keeps the given order where both are equal. For
    // example, two events at the same ms with ids 7 and 3 come out as 3, then 7.
    std::stable_sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
        return a.ms != b.ms ? a.ms < b.ms : a.id < b.id;
    });
    // Widened to 64 bits before multiplying. With the default 60 s, a fault raised at ms 1000 is
    // listed until 61000 (exclusive) unless it is acknowledged sooner.
    const qint64 antennaMs = qint64(m_settings.antennaFaultSeconds) * 1000;
    for (const Order& next : order) {
        const HistoryEvent& event = events[next.index];
        const qint64 ms = next.ms;
        const QString& kind = event.kind;
        if (kind == QLatin1String("report")) {
            // Reports without a unit are dropped, so they create no track and never appear in
            // units().
            if (event.unit.isEmpty())
                continue;
            // Checked before operator[] below, because that call creates the entry and would hide
            // a newcomer; m_units therefore lists units in the order of their first report.
            if (!m_tracks.contains(event.unit))
                m_units.append(event.unit);
            Track& track = m_tracks[event.unit];
            Sample sample;
            sample.ms = ms;
            sample.position = event.position;
            sample.speedMph = event.speedMph;
            sample.heading = event.heading;
            sample.status = event.status;
            // The board's row texts come from details["columns"]; an entry that is not a string
            // becomes an empty string through toString.
            const QJsonArray columns = event.details.value(QStringLiteral("columns")).toArray();
            for (const QJsonValue& column : columns)
                sample.columns.append(column.toString());
            // A status mark needs an earlier sample of this unit with a different status and a
            // non-empty new status. A unit's first report, and a status that goes blank, leave no
            // mark. The "(was …)" form is used only when the old status is not blank after
            // trimming.
            if (!track.samples.empty() && track.samples.back().status != sample.status &&
                !sample.status.isEmpty()) {
                const QString was = track.samples.back().status.trimmed();
                m_marks.push_back(
                    {ms, ReplayMark::Kind::Status, event.unit,
                     was.isEmpty() ? replayText("%1: %2").arg(event.unit, sample.status.trimmed())
                                   : replayText("%1: %2 (was %3)")
                                         .arg(event.unit, sample.status.trimmed(), was)});
            }
            // Samples are appended in sorted order, so each track stays ascending by ms; every
            // binary search below relies on this.
            track.samples.push_back(std::move(sample));
        } else if (kind == QLatin1String("emergency")) {
            // Opens an interval with no end (LLONG_MAX) until an acknowledgement closes it.
            // operator[] creates a track even for a unit that never reported, and such a unit is
            // not added to m_units.
            m_tracks[event.unit].emergencies.push_back({ms, LLONG_MAX});
            m_marks.push_back({ms, ReplayMark::Kind::Emergency, event.unit,
                               replayText("%1: emergency").arg(event.unit)});
        } else if (kind == QLatin1String("ack") || kind == QLatin1String("antenna-ack")) {
            const bool antenna = kind == QLatin1String("antenna-ack");
            std::vector<Interval>& open =
                antenna ? m_tracks[event.unit].antennaFaults : m_tracks[event.unit].emergencies;
            // Closes only the first interval, in the order they were opened, that covers ms. For
            // example, an emergency open since 5000 that is acknowledged at 9000 becomes [5000,
            // 9000). An acknowledgement that falls in no interval still leaves a mark.
            for (Interval& interval : open) {
                if (interval.from <= ms && interval.to > ms) {
                    interval.to = ms;
                    break;
                }
            }
            const QString by = event.details.value(QStringLiteral("by")).toString();
            // When openSeconds is missing or not a number, the result is -1 and no " after N s" is
            // added.
            const qint64 seconds = event.details.value(QStringLiteral("openSeconds")).toInteger(-1);
            QString text = antenna ? replayText("%1: antenna fault acknowledged by %2")
                                   : replayText("%1: emergency acknowledged by %2");
            // An acknowledgement without "by" is credited to this console.
            text = text.arg(event.unit, by.isEmpty() ? replayText("this console") : by);
            if (seconds >= 0)
                text += replayText(" after %1 s").arg(seconds);
            m_marks.push_back({ms, ReplayMark::Kind::Acknowledged, event.unit, text});
        } else if (kind == QLatin1String("antenna")) {
            // An antenna fault ends by itself antennaMs later; an antenna-ack that comes before
            // then ends it sooner.
            m_tracks[event.unit].antennaFaults.push_back({ms, ms + antennaMs});
            m_marks.push_back({ms, ReplayMark::Kind::AntennaFault, event.unit,
                               replayText("%1: antenna fault").arg(event.unit)});
        } else if (kind == QLatin1String("command")) {
            const QString outcome =
                commandOutcome(event.details.value(QStringLiteral("state")).toString());
            // A command with an unrecognised state leaves no mark at all.
            if (outcome.isEmpty())
                continue;
            m_marks.push_back(
                {ms, ReplayMark::Kind::Command, event.unit,
                 replayText("%1: %2 %3")
                     .arg(event.unit, event.details.value(QStringLiteral("kind")).toString(),
                          outcome)});
        } else if (kind == QLatin1String("port")) {
            const QString state = event.details.value(QStringLiteral("state")).toString();
            const QString port = event.details.value(QStringLiteral("port")).toString();
            // Any state other than "lost" reads as open.
            QString text = state == QLatin1String("lost") ? replayText("Port %1 lost").arg(port)
                                                          : replayText("Port %1 open").arg(port);
            const QString reason = event.details.value(QStringLiteral("reason")).toString();
            if (!reason.isEmpty())
                text += QStringLiteral(": ") + reason;
            // Port marks carry no unit, so nextMoment and previousMoment skip them whenever a unit
            // is given.
            m_marks.push_back({ms, ReplayMark::Kind::Port, QString(), text});
        }
    }
    // Marks of one moment keep the order they were recorded in.
    std::stable_sort(m_marks.begin(), m_marks.end(),
                     [](const ReplayMark& a, const ReplayMark& b) { return a.ms < b.ms; });
    // Without bounds, the span runs from the first to the last sorted event, including events that
    // were skipped above.
    if (!order.empty()) {
        m_startMs = order.front().ms;
        m_endMs = order.back().ms;
    }
    if (from.isValid())
        m_startMs = from.toMSecsSinceEpoch();
    // The end is never before the start: if to falls before the start, the span shrinks to the
    // start alone.
    if (to.isValid())
        m_endMs = std::max(m_startMs, to.toMSecsSinceEpoch());
    // Clamped into the span. For example, events from ms 1000 with from at 2000 give 2000; with no
    // events at all it equals the start.
    m_firstEventMs = order.empty() ? m_startMs : std::clamp(order.front().ms, m_startMs, m_endMs);
}

bool ReplayTimeline::within(const std::vector<Interval>& intervals, qint64 ms) {
    // Intervals are half-open, so an acknowledgement at ms already clears the alarm at ms itself.
    return std::any_of(intervals.begin(), intervals.end(),
                       [ms](const Interval& i) { return i.from <= ms && ms < i.to; });
}

ReplayState ReplayTimeline::stateAt(const QString& unit, qint64 ms) const {
    ReplayState state;
    state.unit = unit;
    const auto found = m_tracks.constFind(unit);
    // For an unknown unit only the unit is set: no place, no alarms, and lastReportMs stays 0.
    if (found == m_tracks.constEnd())
        return state;
    const Track& track = *found;
    state.emergency = within(track.emergencies, ms);
    state.antennaFault = within(track.antennaFaults, ms);
    const std::vector<Sample>& samples = track.samples;
    // The last report at or before ms.
    auto next = std::upper_bound(samples.begin(), samples.end(), ms,
                                 [](qint64 t, const Sample& s) { return t < s.ms; });
    // Before the unit's first report, only the alarm flags are known.
    if (next == samples.begin())
        return state;
    // upper_bound found the first sample after ms, so the one before it is the last at or before
    // ms. For example, with samples at 100, 200 and 300 and ms 250, next is 300 and last is 200.
    const auto last = std::prev(next);
    state.status = last->status;
    state.heading = last->heading;
    state.speedMph = last->speedMph;
    state.lastReportMs = last->ms;
    state.columns = last->columns;
    const qint64 silentMs = qint64(m_settings.silentMinutes) * 60 * 1000;
    // Silence is strictly longer than the silent time: with 10 minutes, a report exactly 600000 ms
    // old is not yet silent.
    state.silent = ms - last->ms > silentMs;
    // The last place: this report's, or the newest one before it.
    auto placed = last;
    // Walks back to the newest sample that has a position, while status, speed and the other
    // fields stay those of last.
    while (!placed->position && placed != samples.begin())
        --placed;
    if (!placed->position)
        return state;
    state.place = placed->position;
    // The unit is moved only when its place is last's own, ms is after last, another sample
    // follows, it is not silent, and the gap to that next sample is within the silent time.
    if (placed != last || ms == last->ms || next == samples.end() || state.silent ||
        next->ms - last->ms > silentMs)
        return state;
    // Along the straight line to the next position, at the reported speed.
    auto ahead = next;
    // Skips later samples without a position to reach the next actual place; the gap check above
    // used next, not this one.
    while (ahead != samples.end() && !ahead->position)
        ++ahead;
    // With no reported speed, or a speed of zero or less, the unit stays at its last place.
    if (ahead == samples.end() || !last->speedMph || *last->speedMph <= 0)
        return state;
    const double gapKm = FleetReport::distanceKm(*last->position, *ahead->position);
    if (gapKm <= 0)
        return state;
    // Speed in m/s times elapsed seconds, in km. For example, 30 mph for 60000 ms gives 13.4112 ×
    // 60 = 804.672 m, or about 0.805 km; across a 2 km gap the fraction is about 0.40.
    const double goneKm =
        *last->speedMph * kMetresPerSecondPerMph * double(ms - last->ms) / 1000.0 / 1000.0;
    // Capped at 1, so the unit never goes past the next reported position.
    const double fraction = std::min(1.0, goneKm / gapKm);
    // Latitude and longitude are interpolated linearly in degrees, while the gap itself was
    // measured with distanceKm.
    state.place = GeoPoint{last->position->latitude +
                               (ahead->position->latitude - last->position->latitude) * fraction,
                           last->position->longitude +
                               (ahead->position->longitude - last->position->longitude) * fraction};
    state.interpolated = true;
    return state;
}

std::vector<ReplayState> ReplayTimeline::statesAt(qint64 ms) const {
    std::vector<ReplayState> states;
    states.reserve(static_cast<size_t>(m_units.size()));
    // Follows units(), so a unit that only has alarm entries in m_tracks, with no report, is not
    // included.
    for (const QString& unit : m_units)
        states.push_back(stateAt(unit, ms));
    return states;
}

QList<ReplayTimeline::TrackPoint> ReplayTimeline::track(const QString& unit, qint64 fromMs,
                                                        qint64 toMs) const {
    QList<TrackPoint> points;
    const auto found = m_tracks.constFind(unit);
    if (found == m_tracks.constEnd())
        return points;
    const std::vector<Sample>& samples = found->samples;
    // lower_bound starts at the first sample at or after fromMs; the loop includes samples at
    // toMs, and samples without a position are skipped.
    auto it = std::lower_bound(samples.begin(), samples.end(), fromMs,
                               [](const Sample& s, qint64 t) { return s.ms < t; });
    for (; it != samples.end() && it->ms <= toMs; ++it) {
        if (it->position)
            points.append({it->ms, *it->position});
    }
    return points;
}

qint64 ReplayTimeline::nextMoment(qint64 ms, const QString& unit) const {
    qint64 best = LLONG_MAX;
    // Each track offers its first sample strictly after ms, and best keeps the earliest of them.
    const auto consider = [&](const std::vector<Sample>& samples) {
        auto it = std::upper_bound(samples.begin(), samples.end(), ms,
                                   [](qint64 t, const Sample& s) { return t < s.ms; });
        if (it != samples.end())
            best = std::min(best, it->ms);
    };
    if (!unit.isEmpty()) {
        if (const auto found = m_tracks.constFind(unit); found != m_tracks.constEnd())
            consider(found->samples);
    } else {
        for (const Track& track : m_tracks)
            consider(track.samples);
    }
    // Marks are sorted by ms, so the first matching mark after ms is the earliest one, and the
    // loop can stop there.
    for (const ReplayMark& mark : m_marks) {
        if (mark.ms > ms && (unit.isEmpty() || mark.unit == unit)) {
            best = std::min(best, mark.ms);
            break;
        }
    }
    // When nothing comes later, ms itself is returned, so stepping forward at the end stays where
    // it is.
    return best == LLONG_MAX ? ms : best;
}

qint64 ReplayTimeline::previousMoment(qint64 ms, const QString& unit) const {
    qint64 best = LLONG_MIN;
    const auto consider = [&](const std::vector<Sample>& samples) {
        // The sample before lower_bound's result is the last one strictly before ms.
        auto it = std::lower_bound(samples.begin(), samples.end(), ms,
                                   [](const Sample& s, qint64 t) { return s.ms < t; });
        if (it != samples.begin())
            best = std::max(best, std::prev(it)->ms);
    };
    if (!unit.isEmpty()) {
        if (const auto found = m_tracks.constFind(unit); found != m_tracks.constEnd())
            consider(found->samples);
    } else {
        for (const Track& track : m_tracks)
            consider(track.samples);
    }
    // Walking backwards, the first matching mark found is the latest one before ms.
    for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it) {
        if (it->ms < ms && (unit.isEmpty() || it->unit == unit)) {
            best = std::max(best, it->ms);
            break;
        }
    }
    return best == LLONG_MIN ? ms : best;
}

} // namespace mapvale
