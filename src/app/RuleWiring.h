#pragma once

#include "rules/RuleBook.h"
#include "rules/RuleEngine.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mapvale {

class Console;
class ConsoleRecorder;
class RadioLink;
class HeadlessFrontEnd;
class SettingsStore;
class Store;
struct ConsoleEvent;

// The rules on a radio console: the book of areas and rules (kept in the
// store when there is one), the engine that runs them on the console's
// typed reports after the board and the built-in alarms have taken each,
// and the rules' alarms in the console's one alarm list. The engine never
// sees a byte of the line and never holds up the receive path: it takes
// the published report, as the map and the store do.
class RuleWiring final : public QObject {
    Q_OBJECT
public:
    RuleWiring(Console& console, Store* store, QObject* parent = nullptr);
    ~RuleWiring() override;

    RuleBook& book() { return m_book; }
    RuleEngine& engine() { return m_engine; }

    // Areas and rules named in the settings ("[Rules]" "File": a JSON file
    // of areas and rules; "AreasFile": a GeoJSON or KML file of areas) are
    // put into the book over what the store kept. What could not be read
    // is said in the messages returned, for the operator.
    QStringList applySettings(SettingsStore& settings);
    // The alarms still open when the console last stopped, listed again
    // with their ids (written nowhere again).
    void restore(ConsoleRecorder* recorder);
    // The headless face's "area", "rule", "rules" and "ack-alarm".
    void registerCommands(HeadlessFrontEnd& frontEnd);
    // The areas and rules kept on the broker for remote consoles, now and at
    // every change.
    void shareThrough(RadioLink& link);
    // The topic-safe key an area goes under on the broker: its id when that
    // is one, else a digest of it (the Feature still carries the id).
    static QString areaKey(const QString& id);
    // Whether a rule's alarms go to people away from the desk.
    bool notifies(const QString& ruleName) const;

    // An area as one GeoJSON Feature, and back (with the problems found).
    static QJsonObject areaJson(const Area& area);
    static std::optional<Area> areaFrom(const QJsonObject& json, QString* why);
    // The "rules" event: every area, rule and open rule alarm.
    QJsonObject rulesEvent() const;

private:
    void loadFromStore();
    void keepInStore();
    void onEvent(const ConsoleEvent& event);
    void onRaised(const RuleAlarm& alarm);
    QString nameOf(const QString& unit) const;
    std::optional<QString> areaCommand(const QJsonObject& command);
    std::optional<QString> ruleCommand(const QJsonObject& command);
    std::optional<QString> ackAlarmCommand(const QJsonObject& command);

    Console& m_console;
    Store* m_store;
    RuleBook m_book;
    RuleEngine m_engine;
    HeadlessFrontEnd* m_frontEnd = nullptr;
};

} // namespace mapvale
