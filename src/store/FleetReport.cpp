/*
 * Builds a fleet report from history events: per vehicle and local day the reports, distance,
 * moving, stopped and silent time, time per status and long stops, plus alarms with
 * acknowledgement times grouped by console and shift, and command outcomes per unit and kind.
 * FleetReportBuilder keeps a State in which each vehicle has a Walk, and add() routes each event
 * by kind into it. Events must arrive in time order, as build() sorts them. finish() closes open
 * stops, sorts and returns the report, and resets the state with the same settings. takePieces()
 * instead snapshots each walk and its counts as VehicleDayPiece, which travels as CBOR and is
 * joined back onto later walks through addPiece().
 */
#include "store/FleetReport.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <utility>

namespace mapvale {

namespace {

// Mean Earth radius that distanceKm scales the haversine angle by.
constexpr double kEarthRadiusKm = 6371.0088;
// Kilometres per mile, turning a report's speedMph into km/h for the moving test.
constexpr double kReportKmPerMile = 1.609344;

// Takes its vector by value because it sorts it. An empty list gives -1. An even count averages
// the two middle values with integer division: {10, 20, 31, 40} gives (20 + 31) / 2 = 25.
qint64 median(std::vector<qint64> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Walks the std::map in key order, so the result is sorted by console or shift label. An empty
// group would give -1 for both median and worst.
QList<AckTimes> ackTimes(const std::map<QString, std::vector<qint64>>& groups) {
    QList<AckTimes> result;
    for (const auto& [key, seconds] : groups) {
        AckTimes times;
        times.key = key;
        times.acknowledged = static_cast<int>(seconds.size());
        times.medianSeconds = median(seconds);
        times.worstSeconds =
            seconds.empty() ? -1 : *std::max_element(seconds.begin(), seconds.end());
        result.append(times);
    }
    return result;
}

} // namespace

// Haversine distance. The min(1.0, …) keeps rounding from pushing sqrt(h) above 1, which would put
// asin out of its domain for nearly antipodal points.
double FleetReport::distanceKm(const GeoPoint& a, const GeoPoint& b) {
    constexpr double toRadians = std::numbers::pi / 180.0;
    const double lat1 = a.latitude * toRadians;
    const double lat2 = b.latitude * toRadians;
    const double dLat = lat2 - lat1;
    const double dLon = (b.longitude - a.longitude) * toRadians;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h)));
}

// Labels the shift holding the local hour. The loop keeps the last start not after the hour, so
// the starts are expected in ascending order. With {6, 14, 22}, hour 15 gives "14:00-22:00", and
// hour 3 matches none, keeps index 2 and gives "22:00-06:00". A single start {6} gives
// "06:00-06:00".
QString FleetReport::shiftOf(const QDateTime& time, const QList<int>& startHours) {
    if (startHours.isEmpty())
        return QStringLiteral("00:00-00:00");
    const int hour = time.toLocalTime().time().hour();
    // The last start at or before the hour; before the first, the last of
    // the day before.
    qsizetype index = startHours.size() - 1;
    for (qsizetype i = 0; i < startHours.size(); ++i)
        if (startHours[i] <= hour)
            index = i;
    const int from = startHours[index];
    const int to = startHours[(index + 1) % startHours.size()];
    return QStringLiteral("%1:00-%2:00")
        .arg(from, 2, 10, QLatin1Char('0'))
        .arg(to, 2, 10, QLatin1Char('0'));
}

// Everything gathered while one span is built. finish() and takePieces() replace it with a fresh
// one that keeps only the settings.
struct FleetReportBuilder::State {
    // One vehicle's walk through its reports.
    struct Walk {
        std::optional<HistoryEvent> last; // the report that opened the current gap
        std::optional<GeoPoint> place;    // the last place counted
        QDateTime placeTime;
        // The stopped run under way.
        std::optional<VehicleStop> stop;
        // The day last counted (nodes of days stay where they are).
        VehicleDay* day = nullptr;
        // What a day's piece tells the next day (see VehicleDayPiece).
        std::optional<HistoryEvent> first;
        // Set once a moving or silent gap ended a run in this walk. After that no later run can be
        // the lead run.
        bool broke = false;
        bool leadOpen = false; // walk.stop is the run that began the walk
        // How far the lead run has reached so far. Once set, no later run can become the lead run.
        QDateTime leadEnd;
        // The lead run stopped inside this walk. addPiece uses this to know that the first of the
        // piece's stops is that run.
        bool leadEnded = false;
    };
    ReportSettings settings;
    FleetReport report;
    // Keyed by unit and local date. A std::map keeps its nodes in place, so Walk::day can point
    // into it.
    std::map<std::pair<QString, QDate>, VehicleDay> days;
    QHash<QString, Walk> walks;
    // Open alarms by unit: their place in report.alarms.
    QHash<QString, qsizetype> openEmergency;
    QHash<QString, qsizetype> openAntenna;
    // Keyed by unit and command kind. The std::map order becomes the order of report.commands.
    std::map<std::pair<QString, QString>, CommandCounts> commands;

    // The local day last found, as a span of UTC instants: nearly every
    // event falls in it, and finding the local date of an instant anew
    // asks the operating system's time zone rules each time.
    qint64 dayBeginMs = 0;
    qint64 dayEndMs = 0;
    QDate cachedDay;

    // Reuses the cached date while the instant lies in [dayBeginMs, dayEndMs). Otherwise it
    // converts once and stores the UTC bounds of that local day, which also covers days shortened
    // or lengthened by daylight saving. cachedDay.isValid() keeps the zeroed initial bounds from
    // matching.
    QDate localDay(const QDateTime& time) {
        const qint64 ms = time.toMSecsSinceEpoch();
        if (ms >= dayBeginMs && ms < dayEndMs && cachedDay.isValid())
            return cachedDay;
        cachedDay = time.toLocalTime().date();
        dayBeginMs = cachedDay.startOfDay().toMSecsSinceEpoch();
        dayEndMs = cachedDay.addDays(1).startOfDay().toMSecsSinceEpoch();
        return cachedDay;
    }
    // operator[] default-constructs a missing entry. A null unit marks it as new, so the key
    // fields are filled once.
    VehicleDay& dayOf(const QString& unit, const QDateTime& time) {
        const QDate day = localDay(time);
        VehicleDay& entry = days[{unit, day}];
        if (entry.unit.isNull()) {
            entry.unit = unit;
            entry.day = day;
        }
        return entry;
    }
    // The same through the vehicle's walk, which keeps the day it last
    // counted: a vehicle's reports come a day at a time.
    VehicleDay& dayOf(Walk& walk, const QString& unit, const QDateTime& time) {
        const QDate day = localDay(time);
        // Looks in the map only when the day changes or the walk has not yet counted one.
        if (!walk.day || walk.day->day != day)
            walk.day = &dayOf(unit, time);
        return *walk.day;
    }
    // The run's length against the threshold in seconds: stopMinutes 5 needs at least 300 s.
    bool longEnough(const VehicleStop& stop) const {
        return stop.from.secsTo(stop.to) >= static_cast<qint64>(settings.stopMinutes) * 60;
    }
    // Needs walk.last, because the unit comes from it. A short run is dropped. A kept one goes to
    // the day its run began, even if it ended on a later day. Ending the lead run marks it ended,
    // so no later run can take its place.
    void endStop(Walk& walk) {
        if (walk.stop && longEnough(*walk.stop))
            dayOf(walk.last->unit, walk.stop->from).stops.append(*walk.stop);
        walk.stop.reset();
        if (walk.leadOpen) {
            walk.leadOpen = false;
            walk.leadEnded = true;
        }
    }
    void breakRun(Walk& walk) {
        endStop(walk);
        walk.broke = true;
    }
    // The gap from the walk's last report to event, counted on the day of
    // the report that opened it.
    void countGap(Walk& walk, const HistoryEvent& event);
    void addReport(const HistoryEvent& event);
    void addAlarm(const HistoryEvent& event);
    void addCommand(const HistoryEvent& event);
};

FleetReportBuilder::FleetReportBuilder(ReportSettings settings)
    : m_state(std::make_unique<State>()) {
    m_state->settings = std::move(settings);
}

FleetReportBuilder::~FleetReportBuilder() = default;

// Charges the gap to the day of the report that opened it. Silent: with silentMinutes 10, a 900 s
// gap is silent time and breaks the run. A gap of zero or negative seconds adds nothing. Otherwise
// the distance is taken from the last known place, and the speed from the time that place was
// recorded. A 0.5 km move over 60 s covers 30 km/h. The gap counts as moving if that speed or the
// opening report's own speed exceeds movingKmh.
void FleetReportBuilder::State::countGap(Walk& walk, const HistoryEvent& event) {
    const qint64 silentAfter = static_cast<qint64>(settings.silentMinutes) * 60;
    const HistoryEvent& from = *walk.last;
    const qint64 seconds = from.time.secsTo(event.time);
    VehicleDay& opened = dayOf(walk, from.unit, from.time);
    if (seconds > silentAfter) {
        opened.silentSeconds += seconds;
        breakRun(walk);
    } else if (seconds > 0) {
        double km = 0.0;
        if (event.position && walk.place) {
            km = FleetReport::distanceKm(*walk.place, *event.position);
            const double hours = static_cast<double>(walk.placeTime.msecsTo(event.time)) / 3.6e6;
            // A zero time from the last place, or a speed over maxKmh, is taken as a jump. It adds
            // no distance but is counted in jumpsLeftOut.
            if (hours <= 0 || km / hours > settings.maxKmh) {
                ++opened.jumpsLeftOut;
                km = 0.0;
            }
        }
        opened.km += km;
        const double coveredKmh = km / (static_cast<double>(seconds) / 3600.0);
        const double reportedKmh = from.speedMph.value_or(0.0) * kReportKmPerMile;
        // A report with no speed counts as 0 km/h, so only distance covered can make its gap
        // moving.
        const bool moving = coveredKmh > settings.movingKmh || reportedKmh > settings.movingKmh;
        (moving ? opened.movingSeconds : opened.stoppedSeconds) += seconds;
        opened.statusSeconds[from.status] += seconds;
        if (moving) {
            breakRun(walk);
        } else {
            // A stopped run starts at the place known before the gap and at the opening report's
            // time. It is the lead run only if no run was broken, ended or started as lead before.
            if (!walk.stop) {
                walk.stop = VehicleStop{walk.place.value_or(GeoPoint{}), from.time, {}};
                walk.leadOpen = !walk.broke && !walk.leadEnded && !walk.leadEnd.isValid();
            }
            walk.stop->to = event.time;
            if (walk.leadOpen)
                walk.leadEnd = event.time;
        }
    }
}

// Counts the report on its own local day. The gap is counted before walk.place moves, so distance
// is measured from the previous place. The walk's first report is kept as walk.first for
// takePieces.
void FleetReportBuilder::State::addReport(const HistoryEvent& event) {
    Walk& walk = walks[event.unit];
    VehicleDay& today = dayOf(walk, event.unit, event.time);
    ++today.reports;
    if (!today.firstReport.isValid())
        today.firstReport = event.time;
    today.lastReport = event.time;
    if (walk.last)
        countGap(walk, event);
    else
        walk.first = event;
    if (event.position) {
        walk.place = event.position;
        walk.placeTime = event.time;
    }
    walk.last = event;
}

// "emergency" and "antenna" raise; "ack" and "antenna-ack" acknowledge. An emergency-type kind
// picks openEmergency, any other picks openAntenna. The map holds the alarm's index in
// report.alarms. That index stays valid because alarms are only ever appended.
void FleetReportBuilder::State::addAlarm(const HistoryEvent& event) {
    const QString& kind = event.kind;
    const bool raised = kind == QLatin1String("emergency") || kind == QLatin1String("antenna");
    const bool emergency = kind == QLatin1String("emergency") || kind == QLatin1String("ack");
    QHash<QString, qsizetype>& open = emergency ? openEmergency : openAntenna;
    if (raised) {
        // A second raise while one is open keeps the first raise time, so acknowledgement time
        // runs from it.
        if (open.contains(event.unit))
            return; // a repeat of one still open
        AlarmRecord alarm;
        alarm.unit = event.unit;
        alarm.kind = emergency ? QStringLiteral("emergency") : QStringLiteral("antenna");
        alarm.raised = event.time;
        open.insert(event.unit, report.alarms.size());
        report.alarms.append(alarm);
        return;
    }
    const auto found = open.constFind(event.unit);
    if (found == open.constEnd())
        return; // raised before the span
    AlarmRecord& alarm = report.alarms[*found];
    open.erase(found);
    alarm.acknowledged = event.time;
    alarm.by = event.details.value(QStringLiteral("by")).toString();
    alarm.secondsToAcknowledge = alarm.raised.secsTo(event.time);
}

// Counts one command outcome per unit and kind. An "answered" event is split by details "type": 2
// is acknowledged, 3 is refused by the unit, and any other value, a missing one read as -1
// included, is a report received. Other states still create the entry with nothing counted.
// finish() leaves such entries out.
void FleetReportBuilder::State::addCommand(const HistoryEvent& event) {
    const QString state = event.details.value(QStringLiteral("state")).toString();
    const QString commandKind = event.details.value(QStringLiteral("kind")).toString();
    CommandCounts& counts = commands[{event.unit, commandKind}];
    counts.unit = event.unit;
    counts.kind = commandKind;
    if (state == QLatin1String("answered")) {
        const int type = event.details.value(QStringLiteral("type")).toInt(-1);
        (type == 2   ? counts.acknowledged
         : type == 3 ? counts.refusedByUnit
                     : counts.reportReceived)++;
    } else if (state == QLatin1String("not-responding")) {
        ++counts.notResponding;
    } else if (state == QLatin1String("refused")) {
        ++counts.refused;
    }
}

// Events of any other kind are ignored. Reports must come in time order, or gaps come out negative
// and are skipped.
void FleetReportBuilder::add(const HistoryEvent& event) {
    const QString& kind = event.kind;
    if (kind == QLatin1String("report"))
        m_state->addReport(event);
    else if (kind == QLatin1String("emergency") || kind == QLatin1String("antenna") ||
             kind == QLatin1String("ack") || kind == QLatin1String("antenna-ack"))
        m_state->addAlarm(event);
    else if (kind == QLatin1String("command"))
        m_state->addCommand(event);
}

// Closes every walk's open run first, so a stop still under way at the span's end is kept if long
// enough. s.report is moved out before this, which is possible because endStop only touches
// s.days.
FleetReport FleetReportBuilder::finish() {
    State& s = *m_state;
    FleetReport report = std::move(s.report);
    for (auto it = s.walks.begin(); it != s.walks.end(); ++it)
        s.endStop(it.value());
    for (auto& [key, day] : s.days) {
        std::sort(day.stops.begin(), day.stops.end(),
                  [](const VehicleStop& a, const VehicleStop& b) { return a.from < b.from; });
        report.days.append(std::move(day));
    }
    // Sorts numerically by unit, so "7" comes before "12". A unit that is not a number reads as 0
    // and sorts with unit "0". Ties fall back to the text, then the day.
    std::sort(report.days.begin(), report.days.end(), [](const VehicleDay& a, const VehicleDay& b) {
        const uint ua = a.unit.toUInt();
        const uint ub = b.unit.toUInt();
        return ua != ub ? ua < ub : (a.unit != b.unit ? a.unit < b.unit : a.day < b.day);
    });
    std::map<QString, std::vector<qint64>> byConsole;
    std::map<QString, std::vector<qint64>> byShift;
    // Only acknowledged emergencies go into the statistics, judged by a non-negative
    // secondsToAcknowledge. An empty "by" is put under "this console". Shifts are taken from the
    // raise time.
    for (const AlarmRecord& alarm : std::as_const(report.alarms)) {
        if (alarm.kind != QLatin1String("emergency") || alarm.secondsToAcknowledge < 0)
            continue;
        byConsole[alarm.by.isEmpty() ? QStringLiteral("this console") : alarm.by].push_back(
            alarm.secondsToAcknowledge);
        byShift[FleetReport::shiftOf(alarm.raised, s.settings.shiftStartHours)].push_back(
            alarm.secondsToAcknowledge);
    }
    report.byConsole = ackTimes(byConsole);
    report.byShift = ackTimes(byShift);
    for (auto& [key, counts] : s.commands)
        if (counts.acknowledged + counts.refusedByUnit + counts.reportReceived +
                counts.notResponding + counts.refused >
            0)
            report.commands.append(counts);
    // Ready for another span with the same settings.
    ReportSettings settings = std::move(s.settings);
    m_state = std::make_unique<State>();
    m_state->settings = std::move(settings);
    return report;
}

// Joins a serialized day onto the vehicle's walk, as if its first report had just arrived. If it
// returns false, nothing has been changed. A piece with no reports carries only command counts.
// The gap from the walk's last report to the piece's first is counted here. The piece's own totals
// and stops are added to the day of its first report.
bool FleetReportBuilder::addPiece(const VehicleDayPiece& piece) {
    State& s = *m_state;
    const QString& unit = piece.day.unit;
    State::Walk* walkOf = nullptr;
    if (piece.day.reports > 0) {
        walkOf = &s.walks[unit];
        // After a place, the day's first steps would be measured from it.
        if (walkOf->last && walkOf->place && !piece.first.position)
            return false;
    }
    for (const CommandCounts& counts : piece.commands) {
        CommandCounts& into = s.commands[{unit, counts.kind}];
        into.unit = unit;
        into.kind = counts.kind;
        into.acknowledged += counts.acknowledged;
        into.refusedByUnit += counts.refusedByUnit;
        into.reportReceived += counts.reportReceived;
        into.notResponding += counts.notResponding;
        into.refused += counts.refused;
    }
    if (!walkOf)
        return true;
    State::Walk& walk = *walkOf;
    if (walk.last)
        s.countGap(walk, piece.first);
    else
        walk.first = piece.first;
    VehicleDay& today = s.dayOf(walk, unit, piece.first.time);
    const VehicleDay& day = piece.day;
    today.reports += day.reports;
    if (!today.firstReport.isValid())
        today.firstReport = day.firstReport;
    today.lastReport = day.lastReport;
    today.km += day.km;
    today.movingSeconds += day.movingSeconds;
    today.stoppedSeconds += day.stoppedSeconds;
    today.silentSeconds += day.silentSeconds;
    today.jumpsLeftOut += day.jumpsLeftOut;
    for (auto it = day.statusSeconds.cbegin(); it != day.statusSeconds.cend(); ++it)
        today.statusSeconds[it.key()] += it.value();
    qsizetype firstOwnStop = 0;
    // A run carried from before is stretched to where the piece's lead run reached. If that lead
    // run ended, the carried run closes. stops[0] is skipped, because it was that lead run, and
    // the piece's open run takes over. If the piece broke without a lead run, the carried run ends
    // at the gap countGap just counted.
    if (walk.stop) {
        // A run carried from the day before goes on through the day's own
        // first stopped gaps.
        if (piece.leadEnd.isValid()) {
            walk.stop->to = piece.leadEnd;
            if (piece.leadEnded) {
                firstOwnStop = 1;
                s.endStop(walk);
                walk.stop = piece.openStop;
            }
        } else if (piece.broke) {
            s.endStop(walk);
            walk.stop = piece.openStop;
        }
    } else {
        // With no carried run, the piece's open run is adopted as an ordinary run. Any lead stop
        // it had is already among its own stops.
        walk.stop = piece.openStop;
        walk.leadOpen = false;
    }
    // Stops are filtered again by this builder's stopMinutes, which piecesFingerprint leaves out.
    for (qsizetype i = firstOwnStop; i < day.stops.size(); ++i)
        if (s.longEnough(day.stops[i]))
            today.stops.append(day.stops[i]);
    // The piece's last report becomes the walk's last. Its place replaces the walk's place only
    // when the piece recorded one.
    walk.last = piece.last;
    if (piece.place) {
        walk.place = piece.place;
        walk.placeTime = piece.placeTime;
    }
    return true;
}

// Builds one piece per vehicle walk from the walk's last counted day, first and last reports,
// place and run state. Command counts are attached to their unit's piece. A unit with only
// commands gets a piece with just its unit set and no reports. The state is then reset, keeping
// the settings. The result follows QHash order, which is not sorted.
QList<VehicleDayPiece> FleetReportBuilder::takePieces() {
    State& s = *m_state;
    QHash<QString, VehicleDayPiece> pieces;
    for (auto it = s.walks.begin(); it != s.walks.end(); ++it) {
        State::Walk& walk = it.value();
        VehicleDayPiece& piece = pieces[it.key()];
        piece.day = *walk.day;
        piece.first = *walk.first;
        piece.last = *walk.last;
        piece.place = walk.place;
        piece.placeTime = walk.placeTime;
        piece.openStop = walk.stop;
        piece.leadEnd = walk.leadEnd;
        piece.leadEnded = walk.leadEnded;
        piece.broke = walk.broke;
    }
    for (auto& [key, counts] : s.commands) {
        VehicleDayPiece& piece = pieces[key.first];
        piece.day.unit = key.first;
        piece.commands.append(counts);
    }
    ReportSettings settings = std::move(s.settings);
    m_state = std::make_unique<State>();
    m_state->settings = std::move(settings);
    QList<VehicleDayPiece> result;
    result.reserve(pieces.size());
    for (auto it = pieces.begin(); it != pieces.end(); ++it)
        result.append(std::move(it.value()));
    return result;
}

namespace {

// A piece as CBOR: times as milliseconds since the epoch, places as
// [latitude, longitude], a missing value as an absent key.
QCborValue pieceTime(const QDateTime& time) {
    // An invalid time becomes undefined. QCborMap::value also returns undefined for an absent key,
    // so readers treat the two alike.
    return time.isValid() ? QCborValue(time.toMSecsSinceEpoch()) : QCborValue();
}

QCborValue piecePlace(const std::optional<GeoPoint>& place) {
    return place ? QCborValue(QCborArray{place->latitude, place->longitude}) : QCborValue();
}

// Unit and kind are not stored. readPieceReport takes the unit from the piece and sets the kind to
// "report".
QCborMap pieceReport(const HistoryEvent& event) {
    QCborMap map;
    map.insert(QStringLiteral("t"), pieceTime(event.time));
    if (event.position)
        map.insert(QStringLiteral("p"), piecePlace(event.position));
    if (event.speedMph)
        map.insert(QStringLiteral("v"), *event.speedMph);
    map.insert(QStringLiteral("s"), event.status);
    return map;
}

QCborMap pieceStop(const VehicleStop& stop) {
    return QCborMap{{QStringLiteral("p"), piecePlace(stop.where)},
                    {QStringLiteral("f"), pieceTime(stop.from)},
                    {QStringLiteral("t"), pieceTime(stop.to)}};
}

// Bounds of what a piece holds: instants within some thousands of years,
// seconds and counts far beyond any span, yet summed without overflow.
constexpr qint64 kPieceMaxMs = 100'000'000'000'000;
constexpr qint64 kPieceMaxSeconds = 100'000'000'000;
constexpr qint64 kPieceMaxCount = 100'000'000;

// An undefined value is a valid empty result, giving an invalid time. A non-integer or
// out-of-range value fails. A time that is read is in UTC.
bool readPieceTime(const QCborValue& value, QDateTime* time) {
    if (value.isUndefined()) {
        *time = QDateTime();
        return true;
    }
    if (!value.isInteger() || value.toInteger() > kPieceMaxMs || value.toInteger() < -kPieceMaxMs)
        return false;
    *time = QDateTime::fromMSecsSinceEpoch(value.toInteger(), Qt::UTC);
    return true;
}

// Resets first, so absence and failure both leave no place. Both coordinates must be CBOR doubles,
// so an integer-encoded coordinate is rejected.
bool readPiecePlace(const QCborValue& value, std::optional<GeoPoint>* place) {
    place->reset();
    if (value.isUndefined())
        return true;
    const QCborArray array = value.toArray();
    if (array.size() != 2 || !array[0].isDouble() || !array[1].isDouble())
        return false;
    *place = GeoPoint{array[0].toDouble(), array[1].toDouble()};
    return true;
}

// A report needs a valid time. Place and speed may be absent but must be well formed if present. A
// status that is not a string reads as empty.
bool readPieceReport(const QCborValue& value, const QString& unit, HistoryEvent* event) {
    const QCborMap map = value.toMap();
    *event = HistoryEvent();
    event->unit = unit;
    event->kind = QStringLiteral("report");
    if (!readPieceTime(map.value(QStringLiteral("t")), &event->time) || !event->time.isValid() ||
        !readPiecePlace(map.value(QStringLiteral("p")), &event->position))
        return false;
    const QCborValue speed = map.value(QStringLiteral("v"));
    if (speed.isDouble())
        event->speedMph = speed.toDouble();
    else if (!speed.isUndefined())
        return false;
    event->status = map.value(QStringLiteral("s")).toString();
    return true;
}

// A stop needs a place and both times.
bool readPieceStop(const QCborValue& value, VehicleStop* stop) {
    const QCborMap map = value.toMap();
    std::optional<GeoPoint> where;
    if (!readPiecePlace(map.value(QStringLiteral("p")), &where) || !where ||
        !readPieceTime(map.value(QStringLiteral("f")), &stop->from) ||
        !readPieceTime(map.value(QStringLiteral("t")), &stop->to) || !stop->from.isValid() ||
        !stop->to.isValid())
        return false;
    stop->where = *where;
    return true;
}

} // namespace

// Writes a piece as a CBOR map. The day is stored as a Julian day number. firstReport and
// lastReport are not written, because fromCbor rebuilds them from the first and last reports. The
// walk's fields are written only for a day with reports, which is the same condition fromCbor
// reads them under.
QByteArray VehicleDayPiece::toCbor() const {
    QCborMap map;
    map.insert(QStringLiteral("unit"), day.unit);
    map.insert(QStringLiteral("day"), day.day.toJulianDay());
    map.insert(QStringLiteral("km"), day.km);
    map.insert(QStringLiteral("moving"), day.movingSeconds);
    map.insert(QStringLiteral("stopped"), day.stoppedSeconds);
    map.insert(QStringLiteral("silent"), day.silentSeconds);
    QCborMap statuses;
    for (auto it = day.statusSeconds.cbegin(); it != day.statusSeconds.cend(); ++it)
        statuses.insert(it.key(), it.value());
    map.insert(QStringLiteral("status"), statuses);
    map.insert(QStringLiteral("reports"), day.reports);
    map.insert(QStringLiteral("jumps"), day.jumpsLeftOut);
    // The stops flat, four numbers each: a day of a vehicle has dozens.
    QCborArray stops;
    for (const VehicleStop& stop : day.stops)
        stops << stop.where.latitude << stop.where.longitude << stop.from.toMSecsSinceEpoch()
              << stop.to.toMSecsSinceEpoch();
    map.insert(QStringLiteral("stops"), stops);
    if (day.reports > 0) {
        map.insert(QStringLiteral("first"), pieceReport(first));
        map.insert(QStringLiteral("last"), pieceReport(last));
        if (place) {
            map.insert(QStringLiteral("place"), piecePlace(place));
            map.insert(QStringLiteral("placeTime"), pieceTime(placeTime));
        }
        if (openStop)
            map.insert(QStringLiteral("open"), pieceStop(*openStop));
        if (leadEnd.isValid())
            map.insert(QStringLiteral("leadEnd"), pieceTime(leadEnd));
        map.insert(QStringLiteral("leadEnded"), leadEnded);
        map.insert(QStringLiteral("broke"), broke);
    }
    QCborArray counts;
    for (const CommandCounts& c : commands)
        counts.append(QCborArray{c.kind, c.acknowledged, c.refusedByUnit, c.reportReceived,
                                 c.notResponding, c.refused});
    map.insert(QStringLiteral("commands"), counts);
    return map.toCborValue().toCbor();
}

// Rejects the whole piece on any malformed or out-of-range field, so a piece returned has bounded,
// non-negative counts and seconds. The day number's bound reuses kPieceMaxSeconds.
std::optional<VehicleDayPiece> VehicleDayPiece::fromCbor(const QByteArray& bytes) {
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    const QCborMap map = value.toMap();
    VehicleDayPiece piece;
    VehicleDay& day = piece.day;
    // Accepts only a CBOR integer within [low, high]. An absent key is undefined, so it fails.
    const auto integer = [&map](const char* key, qint64 low, qint64 high, qint64* into) {
        const QCborValue v = map.value(QLatin1String(key));
        if (!v.isInteger() || v.toInteger() < low || v.toInteger() > high)
            return false;
        *into = v.toInteger();
        return true;
    };
    qint64 julian = 0;
    qint64 reports = 0;
    qint64 jumps = 0;
    const QCborValue km = map.value(QStringLiteral("km"));
    if (!map.value(QStringLiteral("unit")).isString() ||
        !integer("day", -kPieceMaxSeconds, kPieceMaxSeconds, &julian) || !km.isDouble() ||
        !integer("moving", 0, kPieceMaxSeconds, &day.movingSeconds) ||
        !integer("stopped", 0, kPieceMaxSeconds, &day.stoppedSeconds) ||
        !integer("silent", 0, kPieceMaxSeconds, &day.silentSeconds) ||
        !integer("reports", 0, kPieceMaxCount, &reports) ||
        !integer("jumps", 0, kPieceMaxCount, &jumps))
        return std::nullopt;
    day.unit = map.value(QStringLiteral("unit")).toString();
    day.day = QDate::fromJulianDay(julian);
    day.km = km.toDouble();
    day.reports = static_cast<int>(reports);
    day.jumpsLeftOut = static_cast<int>(jumps);
    const QCborMap statuses = map.value(QStringLiteral("status")).toMap();
    for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it) {
        if (!it.key().isString() || !it.value().isInteger() || it.value().toInteger() < 0 ||
            it.value().toInteger() > kPieceMaxSeconds)
            return std::nullopt;
        day.statusSeconds.insert(it.key().toString(), it.value().toInteger());
    }
    const QCborArray stops = map.value(QStringLiteral("stops")).toArray();
    // Stops are flat groups of four: latitude, longitude, from and to in milliseconds.
    if (stops.size() % 4 != 0)
        return std::nullopt;
    day.stops.reserve(stops.size() / 4);
    for (qsizetype i = 0; i < stops.size(); i += 4) {
        VehicleStop stop;
        if (!stops[i].isDouble() || !stops[i + 1].isDouble() ||
            !readPieceTime(stops[i + 2], &stop.from) || !readPieceTime(stops[i + 3], &stop.to) ||
            !stop.from.isValid() || !stop.to.isValid())
            return std::nullopt;
        stop.where = GeoPoint{stops[i].toDouble(), stops[i + 1].toDouble()};
        day.stops.append(stop);
    }
    // These fields are required only when the day had reports, matching toCbor. Place and
    // placeTime must both be present or both be absent.
    if (day.reports > 0) {
        if (!readPieceReport(map.value(QStringLiteral("first")), day.unit, &piece.first) ||
            !readPieceReport(map.value(QStringLiteral("last")), day.unit, &piece.last) ||
            !readPiecePlace(map.value(QStringLiteral("place")), &piece.place) ||
            !readPieceTime(map.value(QStringLiteral("placeTime")), &piece.placeTime) ||
            piece.place.has_value() != piece.placeTime.isValid() ||
            !readPieceTime(map.value(QStringLiteral("leadEnd")), &piece.leadEnd))
            return std::nullopt;
        const QCborValue open = map.value(QStringLiteral("open"));
        if (!open.isUndefined()) {
            VehicleStop stop;
            if (!readPieceStop(open, &stop))
                return std::nullopt;
            piece.openStop = stop;
        }
        piece.leadEnded = map.value(QStringLiteral("leadEnded")).toBool();
        piece.broke = map.value(QStringLiteral("broke")).toBool();
        // The lead run that ended is the first stop of the day.
        if (piece.leadEnded && (day.stops.isEmpty() || !piece.leadEnd.isValid()))
            return std::nullopt;
        // Rebuilt from the first and last reports, since toCbor does not store them.
        day.firstReport = piece.first.time;
        day.lastReport = piece.last.time;
    }
    for (const QCborValue entry : map.value(QStringLiteral("commands")).toArray()) {
        const QCborArray c = entry.toArray();
        if (c.size() != 6 || !c[0].isString())
            return std::nullopt;
        CommandCounts counts;
        counts.unit = day.unit;
        counts.kind = c[0].toString();
        // The same order toCbor writes the counts in.
        int* fields[] = {&counts.acknowledged, &counts.refusedByUnit, &counts.reportReceived,
                         &counts.notResponding, &counts.refused};
        for (int i = 0; i < 5; ++i) {
            if (!c[i + 1].isInteger() || c[i + 1].toInteger() < 0 ||
                c[i + 1].toInteger() > kPieceMaxCount)
                return std::nullopt;
            *fields[i] = static_cast<int>(c[i + 1].toInteger());
        }
        piece.commands.append(counts);
    }
    return piece;
}

// Encodes the settings that shape a piece's totals. With 17 significant digits, each double is
// printed exactly, so any change to them changes the string. stopMinutes is left out because
// addPiece filters stops again, and the shift hours because they are used only in finish().
QString FleetReportBuilder::piecesFingerprint(const ReportSettings& settings) {
    return QStringLiteral("moving %1 km/h, jump %2 km/h, silent %3 min")
        .arg(QString::number(settings.movingKmh, 'g', 17),
             QString::number(settings.maxKmh, 'g', 17))
        .arg(settings.silentMinutes);
}

// Sorts by time, then by id for equal times. Reports of one vehicle therefore reach the builder in
// order and raises come before acknowledgements. Events with equal time and id keep their given
// order.
FleetReport FleetReport::build(QList<HistoryEvent> events, const ReportSettings& settings) {
    std::stable_sort(events.begin(), events.end(),
                     [](const HistoryEvent& a, const HistoryEvent& b) {
                         return a.time != b.time ? a.time < b.time : a.id < b.id;
                     });
    FleetReportBuilder builder(settings);
    for (const HistoryEvent& event : std::as_const(events))
        builder.add(event);
    return builder.finish();
}

} // namespace mapvale
