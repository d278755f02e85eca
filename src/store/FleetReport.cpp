#include "store/FleetReport.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <utility>

namespace mapvale {

namespace {

constexpr double kEarthRadiusKm = 6371.0088;
constexpr double kReportKmPerMile = 1.609344;

qint64 median(std::vector<qint64> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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
    };
    ReportSettings settings;
    FleetReport report;
    std::map<std::pair<QString, QDate>, VehicleDay> days;
    QHash<QString, Walk> walks;
    // Open alarms by unit: their place in report.alarms.
    QHash<QString, qsizetype> openEmergency;
    QHash<QString, qsizetype> openAntenna;
    std::map<std::pair<QString, QString>, CommandCounts> commands;

    // The local day last found, as a span of UTC instants: nearly every
    // event falls in it, and finding the local date of an instant anew
    // asks the operating system's time zone rules each time.
    qint64 dayBeginMs = 0;
    qint64 dayEndMs = 0;
    QDate cachedDay;

    QDate localDay(const QDateTime& time) {
        const qint64 ms = time.toMSecsSinceEpoch();
        if (ms >= dayBeginMs && ms < dayEndMs && cachedDay.isValid())
            return cachedDay;
        cachedDay = time.toLocalTime().date();
        dayBeginMs = cachedDay.startOfDay().toMSecsSinceEpoch();
        dayEndMs = cachedDay.addDays(1).startOfDay().toMSecsSinceEpoch();
        return cachedDay;
    }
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
        if (!walk.day || walk.day->day != day)
            walk.day = &dayOf(unit, time);
        return *walk.day;
    }
    void endStop(Walk& walk) {
        const qint64 stopAtLeast = static_cast<qint64>(settings.stopMinutes) * 60;
        if (walk.stop && walk.stop->from.secsTo(walk.stop->to) >= stopAtLeast)
            dayOf(walk.last->unit, walk.stop->from).stops.append(*walk.stop);
        walk.stop.reset();
    }
    void addReport(const HistoryEvent& event);
    void addAlarm(const HistoryEvent& event);
    void addCommand(const HistoryEvent& event);
};

FleetReportBuilder::FleetReportBuilder(ReportSettings settings)
    : m_state(std::make_unique<State>()) {
    m_state->settings = std::move(settings);
}

FleetReportBuilder::~FleetReportBuilder() = default;

void FleetReportBuilder::State::addReport(const HistoryEvent& event) {
    const qint64 silentAfter = static_cast<qint64>(settings.silentMinutes) * 60;
    Walk& walk = walks[event.unit];
    VehicleDay& today = dayOf(walk, event.unit, event.time);
    ++today.reports;
    if (!today.firstReport.isValid())
        today.firstReport = event.time;
    today.lastReport = event.time;
    if (walk.last) {
        const HistoryEvent& from = *walk.last;
        const qint64 seconds = from.time.secsTo(event.time);
        VehicleDay& opened = dayOf(walk, from.unit, from.time);
        if (seconds > silentAfter) {
            opened.silentSeconds += seconds;
            endStop(walk);
        } else if (seconds > 0) {
            double km = 0.0;
            if (event.position && walk.place) {
                km = FleetReport::distanceKm(*walk.place, *event.position);
                const double hours =
                    static_cast<double>(walk.placeTime.msecsTo(event.time)) / 3.6e6;
                if (hours <= 0 || km / hours > settings.maxKmh) {
                    ++opened.jumpsLeftOut;
                    km = 0.0;
                }
            }
            opened.km += km;
            const double coveredKmh = km / (static_cast<double>(seconds) / 3600.0);
            const double reportedKmh = from.speedMph.value_or(0.0) * kReportKmPerMile;
            const bool moving = coveredKmh > settings.movingKmh || reportedKmh > settings.movingKmh;
            (moving ? opened.movingSeconds : opened.stoppedSeconds) += seconds;
            opened.statusSeconds[from.status] += seconds;
            if (moving) {
                endStop(walk);
            } else {
                if (!walk.stop)
                    walk.stop = VehicleStop{walk.place.value_or(GeoPoint{}), from.time, {}};
                walk.stop->to = event.time;
            }
        }
    }
    if (event.position) {
        walk.place = event.position;
        walk.placeTime = event.time;
    }
    walk.last = event;
}

void FleetReportBuilder::State::addAlarm(const HistoryEvent& event) {
    const QString& kind = event.kind;
    const bool raised = kind == QLatin1String("emergency") || kind == QLatin1String("antenna");
    const bool emergency = kind == QLatin1String("emergency") || kind == QLatin1String("ack");
    QHash<QString, qsizetype>& open = emergency ? openEmergency : openAntenna;
    if (raised) {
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
    std::sort(report.days.begin(), report.days.end(), [](const VehicleDay& a, const VehicleDay& b) {
        const uint ua = a.unit.toUInt();
        const uint ub = b.unit.toUInt();
        return ua != ub ? ua < ub : (a.unit != b.unit ? a.unit < b.unit : a.day < b.day);
    });
    std::map<QString, std::vector<qint64>> byConsole;
    std::map<QString, std::vector<qint64>> byShift;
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
