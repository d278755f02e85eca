/*
 * Runs the rules over the fleet's reports and raises alarms. For each vehicle it keeps the areas
 * it is in, when a stop began, when it was last heard and when an emergency began. onReport
 * updates that state and decides the crossing and speed rules; check(), driven by the clock's
 * timer, decides the timed ones. A latch per rule and vehicle lets breaks() raise only on a new
 * break, ends() re-arms it, and acknowledge() closes the alarm. setAreas and setRules may come in
 * either order, since both rebuild the rule-to-area index.
 */
#include "rules/RuleEngine.h"

#include "core/Clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace mapvale {

namespace {

QString ruleText(const char* text) {
    return QCoreApplication::translate("RuleEngine", text);
}

} // namespace

RuleEngine::RuleEngine(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_timer(clock.createTimer()) {
    m_timer->setCallback([this] { check(); });
    m_timer->start(kCheckMs);
}

RuleEngine::~RuleEngine() = default;

// Rule area indexes are positions in m_areas, so they are rebuilt here. Clearing placed makes the
// next report only place each vehicle: it decides by the area alone, with no border margin, and
// raises no enter or leave.
void RuleEngine::setAreas(const QList<Area>& areas) {
    m_areas = areas;
    m_areaIndex.clear();
    for (int i = 0; i < m_areas.size(); ++i)
        m_areaIndex.insert(m_areas[i].id, i);
    m_index.rebuild(m_areas);
    indexRuleAreas();
    // Where each vehicle is is worked out again at its next report.
    for (Vehicle& vehicle : m_vehicles) {
        vehicle.inside.clear();
        vehicle.placed = false;
    }
}

void RuleEngine::setRules(const QList<Rule>& rules) {
    m_rules = rules;
    indexRuleAreas();
}

// m_ruleAreas runs parallel to m_rules by position. areasOf drops ids that name no known area, so
// a speed rule whose areas are all unknown never fires.
void RuleEngine::indexRuleAreas() {
    m_ruleAreas.clear();
    for (const Rule& rule : std::as_const(m_rules))
        m_ruleAreas.push_back(areasOf(rule.areas));
}

void RuleEngine::setGroupLookup(std::function<QString(const QString&)> lookup) {
    m_group = std::move(lookup);
}

void RuleEngine::setNameLookup(std::function<QString(const QString&)> lookup) {
    m_name = std::move(lookup);
}

// 0x1f keeps the parts apart: rule "a" with unit "bc" and rule "ab" with unit "c" give different
// keys, unless a name contains that character.
QString RuleEngine::latchKey(const QString& rule, const QString& unit) {
    return rule + QChar(0x1f) + unit;
}

QString RuleEngine::nameOf(const QString& unit) const {
    const QString name = m_name ? m_name(unit) : QString();
    return name.isEmpty() ? ruleText("Vehicle %1").arg(unit) : name;
}

QString RuleEngine::timeText(const QDateTime& at) const {
    return at.toString(QStringLiteral("HH:mm"));
}

bool RuleEngine::appliesTo(const Rule& rule, const QString& unit, const QString& group) const {
    if (!rule.enabled)
        return false;
    if (rule.vehicles.isEmpty() && rule.groups.isEmpty())
        return true;
    return rule.vehicles.contains(unit) || (!group.isEmpty() && rule.groups.contains(group));
}

QSet<int> RuleEngine::areasOf(const QStringList& ids) const {
    QSet<int> found;
    for (const QString& id : ids)
        if (const auto it = m_areaIndex.constFind(id); it != m_areaIndex.constEnd())
            found.insert(*it);
    return found;
}

// A vehicle farther than kBorderMetres from an area's border, or being placed for the first time,
// is in the area exactly when the area contains it. Nearer the border it keeps its earlier state,
// so a vehicle moving along a border does not cross again and again.
void RuleEngine::updateAreas(Vehicle& vehicle, const GeoPoint& place) {
    QSet<int> inside;
    for (int i : m_index.candidates(place)) {
        const Area& area = m_areas[i];
        const bool within = area.contains(place);
        if (area.borderDistanceMetres(place) >= kBorderMetres || !vehicle.placed) {
            if (within)
                inside.insert(i);
        } else if (vehicle.inside.contains(i)) {
            inside.insert(i); // near the border: as it was
        }
    }
    // Near the border of an area it was in but whose box it has just left
    // (the box is the area's own, the margin reaches past it).
    for (int i : std::as_const(vehicle.inside))
        if (!inside.contains(i) && !m_areas[i].contains(place) &&
            m_areas[i].borderDistanceMetres(place) < kBorderMetres)
            inside.insert(i);
    vehicle.inside = inside;
    vehicle.place = place;
    vehicle.placed = true;
}

void RuleEngine::onReport(const Report& report) {
    const QString unit = report.unitId();
    Vehicle& vehicle = m_vehicles[unit];
    const qint64 now = m_clock.monotonicMs();
    const QDateTime at = m_clock.currentDateTime();
    vehicle.heardMs = now;
    vehicle.heardAt = at;
    const QString group = m_group ? m_group(unit) : QString();

    // before is a copy taken ahead of updateAreas, while after refers to the updated set;
    // comparing them gives this report's crossings.
    const bool wasPlaced = vehicle.placed;
    const QSet<int> before = vehicle.inside;
    if (report.position)
        updateAreas(vehicle, *report.position);
    const QSet<int>& after = vehicle.inside;

    // Stopped: slow, or (without a speed) not having moved from where the
    // stop began.
    if (report.position || report.speedMph) {
        // A report without a speed counts as slow, so only moving more than kStopMetres from the
        // stop place ends the stop. If the vehicle is still slow, a new stop then begins at once
        // at the new place. A stop needs a place, so a speed-only report for a vehicle never
        // placed starts none.
        const bool slow = report.speedMph ? *report.speedMph < kStoppedMph : true;
        const bool moved = report.position && vehicle.stoppedSinceMs >= 0 &&
                           greatCircleMetres(vehicle.stopPlace, *report.position) > kStopMetres;
        if (!slow || moved) {
            vehicle.stoppedSinceMs = -1;
        }
        if (slow && vehicle.stoppedSinceMs < 0 && (report.position || wasPlaced)) {
            vehicle.stoppedSinceMs = now;
            vehicle.stoppedAt = at;
            vehicle.stopPlace = report.position ? *report.position : vehicle.place;
        }
    }

    for (qsizetype r = 0; r < m_rules.size(); ++r) {
        const Rule& rule = m_rules[r];
        const QSet<int>& zone = m_ruleAreas[static_cast<size_t>(r)];
        if (!appliesTo(rule, unit, group))
            continue;
        switch (rule.kind) {
        case Rule::Kind::Enters:
        case Rule::Kind::Leaves: {
            // Nothing crosses on a report without a position or on the report that first places
            // the vehicle.
            if (!report.position || !wasPlaced)
                break;
            const bool enters = rule.kind == Rule::Kind::Enters;
            for (int i : zone) {
                const bool was = before.contains(i);
                const bool is = after.contains(i);
                if (was == is)
                    continue;
                // A crossing in the rule's direction raises an alarm; the opposite crossing ends
                // the latch, so the next one can raise again.
                if (is == enters)
                    breaks(rule, unit,
                           (enters ? ruleText("%1 entered %2 at %3") : ruleText("%1 left %2 at %3"))
                               .arg(nameOf(unit), m_areas[i].name, timeText(at)));
                else
                    ends(rule, unit);
            }
            break;
        }
        case Rule::Kind::Speed: {
            if (!report.speedMph)
                break;
            // Without areas the limit holds everywhere; with areas, only while the vehicle is
            // inside one. A report under the limit, or outside those areas, ends the latch.
            const bool where = rule.areas.isEmpty() || after.intersects(zone);
            if (where && *report.speedMph > rule.limitMph) {
                QString text = ruleText("%1 at %2 mph, over %3 mph, at %4")
                                   .arg(nameOf(unit))
                                   .arg(std::lround(*report.speedMph))
                                   .arg(rule.limitMph)
                                   .arg(timeText(at));
                breaks(rule, unit, text);
            } else {
                ends(rule, unit);
            }
            break;
        }
        case Rule::Kind::Stopped:
            // check() raises this rule; a report only ends it once the vehicle is no longer
            // stopped.
            if (vehicle.stoppedSinceMs < 0)
                ends(rule, unit);
            break;
        case Rule::Kind::Silent:
            ends(rule, unit);
            break;
        case Rule::Kind::Escalation:
            break;
        }
    }
}

void RuleEngine::onEmergencyRaised(const QString& unit) {
    Vehicle& vehicle = m_vehicles[unit];
    // A second raise before acknowledgement keeps the first time, so escalation counts from it.
    if (vehicle.emergencySinceMs < 0)
        vehicle.emergencySinceMs = m_clock.monotonicMs();
}

void RuleEngine::onEmergencyAcknowledged(const QString& unit) {
    Vehicle& vehicle = m_vehicles[unit];
    vehicle.emergencySinceMs = -1;
    // Ends every escalation rule's latch for the unit, whether or not the rule applies to it.
    for (const Rule& rule : std::as_const(m_rules))
        if (rule.kind == Rule::Kind::Escalation)
            ends(rule, unit);
}

void RuleEngine::check() {
    const qint64 now = m_clock.monotonicMs();
    for (auto it = m_vehicles.cbegin(); it != m_vehicles.cend(); ++it) {
        const QString& unit = it.key();
        const Vehicle& vehicle = it.value();
        const QString group = m_group ? m_group(unit) : QString();
        for (qsizetype r = 0; r < m_rules.size(); ++r) {
            const Rule& rule = m_rules[r];
            if (!appliesTo(rule, unit, group))
                continue;
            // For example, 15 minutes gives 900000 ms.
            const qint64 limitMs = qint64(rule.minutes) * 60 * 1000;
            switch (rule.kind) {
            case Rule::Kind::Stopped:
                if (vehicle.stoppedSinceMs >= 0 && now - vehicle.stoppedSinceMs >= limitMs) {
                    // Inside one of the rule's areas, the rule neither raises nor ends the latch.
                    if (vehicle.inside.intersects(m_ruleAreas[static_cast<size_t>(r)]))
                        break; // a stop where stops are allowed
                    // Elapsed minutes are rounded down, so 17.5 minutes shows as 17.
                    breaks(rule, unit,
                           ruleText("%1 stopped for %2 minutes since %3")
                               .arg(nameOf(unit))
                               .arg((now - vehicle.stoppedSinceMs) / 60000)
                               .arg(timeText(vehicle.stoppedAt)));
                }
                break;
            case Rule::Kind::Silent:
                if (vehicle.heardMs > 0 && now - vehicle.heardMs >= limitMs)
                    breaks(rule, unit,
                           ruleText("%1 silent since %2")
                               .arg(nameOf(unit), timeText(vehicle.heardAt)));
                break;
            case Rule::Kind::Escalation:
                if (vehicle.emergencySinceMs >= 0 && now - vehicle.emergencySinceMs >= limitMs)
                    breaks(rule, unit,
                           ruleText("%1: emergency not acknowledged after %2 minutes")
                               .arg(nameOf(unit))
                               .arg(rule.minutes));
                break;
            default:
                break;
            }
        }
    }
}

void RuleEngine::breaks(const Rule& rule, const QString& unit, const QString& text) {
    Latch& latch = m_latches[latchKey(rule.name, unit)];
    // A break that is still going on raises nothing more. After ends(), a new break on an
    // unacknowledged alarm adds a repeat and keeps the first text. A new alarm, with the next id,
    // comes only after acknowledgement.
    if (latch.breaking)
        return; // the same break going on
    latch.breaking = true;
    if (latch.open) {
        RuleAlarm& open = m_open[latch.open];
        ++open.repeats;
        emit alarmRepeated(open);
        return;
    }
    RuleAlarm alarm;
    alarm.id = ++m_nextId;
    alarm.rule = rule.name;
    alarm.unit = unit;
    alarm.severity = rule.severity;
    alarm.text = text;
    alarm.raised = m_clock.currentDateTime();
    latch.open = alarm.id;
    m_open.insert(alarm.id, alarm);
    emit alarmRaised(alarm);
}

// Ends only the break, not the alarm: an open alarm stays open until it is acknowledged.
void RuleEngine::ends(const Rule& rule, const QString& unit) {
    const auto it = m_latches.find(latchKey(rule.name, unit));
    if (it != m_latches.end())
        it->breaking = false;
}

bool RuleEngine::acknowledge(quint64 id, const QString& by) {
    const auto it = m_open.find(id);
    if (it == m_open.end())
        return false;
    const RuleAlarm alarm = *it;
    m_open.erase(it);
    const auto latch = m_latches.find(latchKey(alarm.rule, alarm.unit));
    // Unlinks the latch only when it points at this alarm. breaking is left as it was, so a break
    // still going on raises nothing new until it ends and breaks again.
    if (latch != m_latches.end() && latch->open == id)
        latch->open = 0;
    emit alarmAcknowledged(alarm, by);
    return true;
}

void RuleEngine::restoreAlarm(const RuleAlarm& alarm) {
    // Id 0 and ids already open are skipped. The latch is marked breaking, so a condition still
    // present does not raise a second alarm.
    if (alarm.id == 0 || m_open.contains(alarm.id))
        return;
    m_open.insert(alarm.id, alarm);
    Latch& latch = m_latches[latchKey(alarm.rule, alarm.unit)];
    latch.breaking = true;
    latch.open = alarm.id;
    setLastId(alarm.id);
}

QList<RuleAlarm> RuleEngine::openAlarms() const {
    QList<RuleAlarm> alarms = m_open.values();
    // Sorted by id; ids from breaks rise one by one, so this is the order in which they were
    // raised.
    std::sort(alarms.begin(), alarms.end(),
              [](const RuleAlarm& a, const RuleAlarm& b) { return a.id < b.id; });
    return alarms;
}

} // namespace mapvale
