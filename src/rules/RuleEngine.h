#pragma once

#include "events/Report.h"
#include "rules/Area.h"
#include "rules/Rule.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mapvale {

class Clock;
class Timer;

// An alarm a rule raised.
struct RuleAlarm {
    quint64 id = 0;
    QString rule;
    QString unit;
    Rule::Severity severity = Rule::Severity::Alarm;
    QString text;
    QDateTime raised;
    // Times the vehicle broke the rule again while this alarm was open.
    int repeats = 0;
};

// Evaluates the rules on each typed report, after the board and the
// built-in alarms have taken it, and on a timer for what comes of time
// passing (a stop growing long, silence, an emergency left open).
//
// One vehicle breaking one rule raises one alarm, never a flood: a
// condition that goes on (over the limit report after report, still
// stopped, still silent) is one break; it ends when the vehicle is under
// the limit again, moving again, heard again, out of the area it entered.
// A new break while the rule's alarm for the vehicle is still open counts
// a repeat on it; once it is acknowledged, the next break raises again. A border is crossed only
// when the vehicle is kBorderMetres beyond it, so a vehicle driving along it does not flap in and
// out.
class RuleEngine final : public QObject {
    Q_OBJECT
public:
    static constexpr double kBorderMetres = 25.0;
    static constexpr int kCheckMs = 5000;
    // Slower than this (and not having moved kStopMetres) is stopped.
    static constexpr double kStoppedMph = 2.0;
    static constexpr double kStopMetres = 50.0;

    explicit RuleEngine(Clock& clock, QObject* parent = nullptr);
    ~RuleEngine() override;

    void setAreas(const QList<Area>& areas);
    const QList<Area>& areas() const { return m_areas; }
    void setRules(const QList<Rule>& rules);
    const QList<Rule>& rules() const { return m_rules; }
    // A vehicle's group and the name its alarms call it by (the roster's
    // name; "Vehicle N" without one).
    void setGroupLookup(std::function<QString(const QString& unit)> lookup);
    void setNameLookup(std::function<QString(const QString& unit)> lookup);

    // A report, after the board and the built-in alarms took it.
    void onReport(const Report& report);
    void onEmergencyRaised(const QString& unit);
    void onEmergencyAcknowledged(const QString& unit);
    // What time has brought since the last check (called by the timer).
    void check();

    // False when no such alarm is open.
    bool acknowledge(quint64 id, const QString& by);
    // An alarm still open when the console last stopped, open again with its
    // id and time; its condition counts as going on until a report or a
    // check shows it ended, so it raises nothing new meanwhile.
    void restoreAlarm(const RuleAlarm& alarm);
    // New alarms take ids above this one (the highest the console used).
    void setLastId(quint64 id) { m_nextId = std::max(m_nextId, id); }
    quint64 lastId() const { return m_nextId; }
    QList<RuleAlarm> openAlarms() const;

signals:
    void alarmRaised(const mapvale::RuleAlarm& alarm);
    // An open alarm's vehicle broke its rule again.
    void alarmRepeated(const mapvale::RuleAlarm& alarm);
    void alarmAcknowledged(const mapvale::RuleAlarm& alarm, const QString& by);

private:
    struct Vehicle {
        bool placed = false;
        GeoPoint place;
        QSet<int> inside; // indexes into m_areas
        qint64 heardMs = 0;
        QDateTime heardAt;
        qint64 stoppedSinceMs = -1;
        QDateTime stoppedAt;
        GeoPoint stopPlace;
        qint64 emergencySinceMs = -1;
    };
    struct Latch {
        bool breaking = false;
        quint64 open = 0;
    };

    bool appliesTo(const Rule& rule, const QString& unit, const QString& group) const;
    QSet<int> areasOf(const QStringList& ids) const;
    void indexRuleAreas();
    void updateAreas(Vehicle& vehicle, const GeoPoint& place);
    // The condition holds: a new break raises an alarm, or counts a repeat
    // while the rule's alarm for the vehicle is open.
    void breaks(const Rule& rule, const QString& unit, const QString& text);
    // The condition ended: the next time it holds is a new break.
    void ends(const Rule& rule, const QString& unit);
    QString nameOf(const QString& unit) const;
    QString timeText(const QDateTime& at) const;
    static QString latchKey(const QString& rule, const QString& unit);

    Clock& m_clock;
    std::unique_ptr<Timer> m_timer;
    QList<Area> m_areas;
    QHash<QString, int> m_areaIndex; // id → index
    AreaIndex m_index;
    QList<Rule> m_rules;
    // The areas of each rule, by index into m_areas.
    std::vector<QSet<int>> m_ruleAreas;
    std::function<QString(const QString&)> m_group;
    std::function<QString(const QString&)> m_name;
    QHash<QString, Vehicle> m_vehicles;
    QHash<QString, Latch> m_latches;
    QHash<quint64, RuleAlarm> m_open;
    quint64 m_nextId = 0;
};

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::RuleAlarm)
