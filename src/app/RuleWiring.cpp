/*
 * Ties a rule book and its engine to a console. The book is loaded from the store and every single
 * change is written back to it. The engine's inputs come from the console's published events. Its
 * alarms go into the console's alarm list, and acknowledgements from that list flow back to the
 * engine. Settings files, sharing through the broker and the headless commands are added by
 * separate calls after construction. Areas cross the store, the broker and the headless face as
 * single GeoJSON Features, built and parsed by the area file writer and reader, so all three share
 * one format.
 */
#include "app/RuleWiring.h"

#include "app/BrokerLinks.h"
#include "app/ConsoleRecorder.h"
#include "broker/BrokerUrl.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "events/ConsoleEvent.h"
#include "headless/HeadlessFrontEnd.h"
#include "rules/AreaFiles.h"
#include "rules/RuleFile.h"
#include "rx/AlarmCenter.h"
#include "store/Store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>

namespace mapvale {

Q_LOGGING_CATEGORY(lcRules, "mapvale.rules")

namespace {

// A file named in the settings: read whole, at most as large as an area
// file may be.
std::optional<QByteArray> readRuleSettingsFile(const QString& path, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return std::nullopt;
    }
    // The size is checked before anything is read, so an oversized file is refused without loading
    // it. The refusal leaves nullopt with the reason in why, as a failed open does.
    if (file.size() > AreaFiles::kMaxBytes) {
        *why = QStringLiteral("larger than 64 MB");
        return std::nullopt;
    }
    return file.readAll();
}

// Joins several problems with semicolons into one operator message that names the file.
QString settingsProblem(const QString& path, const QStringList& problems) {
    return QStringLiteral("The rules file %1: %2.").arg(path, problems.join(QStringLiteral("; ")));
}

} // namespace

RuleWiring::RuleWiring(Console& console, Store* store, QObject* parent)
    : QObject(parent), m_console(console), m_store(store), m_engine(console.clock()) {
    // The lookups are set before anything is loaded, so the engine can name vehicles from the
    // first report on. Without a store, every vehicle's group is an empty string.
    m_engine.setNameLookup([this](const QString& unit) { return nameOf(unit); });
    m_engine.setGroupLookup([this](const QString& unit) {
        if (!m_store)
            return QString();
        const std::optional<RosterEntry> entry = m_store->vehicle(unit);
        return entry ? entry->group : QString();
    });
    // The engine gets whole copies of the book's areas and rules on each change. These connections
    // are made before the load, so anything the load changes reaches the engine.
    connect(&m_book, &RuleBook::areasChanged, this, [this] { m_engine.setAreas(m_book.areas()); });
    connect(&m_book, &RuleBook::rulesChanged, this, [this] { m_engine.setRules(m_book.rules()); });
    if (m_store) {
        loadFromStore();
        // Writing back is connected only after the load. This way nothing the load puts into the
        // book is sent back to the store through these connections.
        keepInStore();
        // The engine's last alarm id is taken from the store, so that alarm numbering carries on
        // from the earlier run.
        m_engine.setLastId(m_store->lastRuleAlarmId());
    }
    connect(&console, &Console::published, this, &RuleWiring::onEvent);
    connect(&m_engine, &RuleEngine::alarmRaised, this, &RuleWiring::onRaised);
    // The alarm list is where alarms are acknowledged, on this desk, from
    // another console or the headless face; the engine then lets the rule
    // raise again at its next break.
    connect(&console.alarms(), &AlarmCenter::ruleAlarmAcknowledged, this,
            [this](const ListedRuleAlarm& alarm, const QString& by) {
                m_engine.acknowledge(alarm.id, by);
            });
}

RuleWiring::~RuleWiring() = default;

QString RuleWiring::nameOf(const QString& unit) const {
    const VehicleTable::Vehicle* vehicle = m_console.vehicles().vehicle(unit);
    const QString name = vehicle ? vehicle->name.trimmed() : QString();
    // A missing or blank name, or one that is only "ID " plus the unit, is shown as "Vehicle "
    // plus the unit. For example, unit 42 named "ID 42" becomes "Vehicle 42", while "Truck 3" is
    // kept as it is.
    if (name.isEmpty() || name == QStringLiteral("ID ") + unit)
        return QStringLiteral("Vehicle ") + unit;
    return name;
}

QJsonObject RuleWiring::areaJson(const Area& area) {
    // Writes a one-area collection through the GeoJSON writer and takes its first Feature, so a
    // single area has exactly the form it has in an area file.
    const QJsonObject collection =
        QJsonDocument::fromJson(AreaFiles::writeGeoJson({area})).object();
    return collection.value(QStringLiteral("features")).toArray().first().toObject();
}

std::optional<Area> RuleWiring::areaFrom(const QJsonObject& json, QString* why) {
    // The Feature is wrapped in a FeatureCollection so the file reader can be reused. Any result
    // other than exactly one area is refused. Examples are a Feature the reader drops or one it
    // splits. The reader's problems, or "not one area" when it gave none, go into why when why is
    // given.
    const QJsonObject collection{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                 {QStringLiteral("features"), QJsonArray{json}}};
    const AreaFile read =
        AreaFiles::readGeoJson(QJsonDocument(collection).toJson(QJsonDocument::Compact));
    if (read.areas.size() != 1) {
        if (why)
            *why = read.problems.isEmpty() ? QStringLiteral("not one area")
                                           : read.problems.join(QStringLiteral("; "));
        return std::nullopt;
    }
    return read.areas.first();
}

void RuleWiring::loadFromStore() {
    QList<Area> areas;
    // Each kept body is JSON text. A body that does not parse or convert is logged and left out,
    // and loading goes on with the rest. Everything that converts is put in with a single
    // replaceAll.
    for (const auto& [id, body] : m_store->keptAreas()) {
        QString why;
        std::optional<Area> area = areaFrom(QJsonDocument::fromJson(body.toUtf8()).object(), &why);
        if (!area) {
            qCWarning(lcRules).noquote() << "kept area" << id << "left out:" << why;
            continue;
        }
        // The store's key overrides the id read from the Feature, so the area keeps the id it is
        // stored under.
        area->id = id;
        areas.append(*area);
    }
    QList<Rule> rules;
    for (const auto& [name, body] : m_store->keptRules()) {
        QString why;
        std::optional<Rule> rule =
            Rule::fromJson(QJsonDocument::fromJson(body.toUtf8()).object(), &why);
        if (!rule) {
            qCWarning(lcRules).noquote() << "kept rule" << name << "left out:" << why;
            continue;
        }
        rules.append(*rule);
    }
    m_book.replaceAll(areas, rules);
}

void RuleWiring::keepInStore() {
    // Each single put or removal is mirrored into the store, with areas keyed by id and rules
    // keyed by name.
    connect(&m_book, &RuleBook::areaPut, this,
            [this](const Area& area) { m_store->keepArea(area.id, areaJson(area)); });
    connect(&m_book, &RuleBook::areaRemoved, this,
            [this](const QString& id) { m_store->dropArea(id); });
    connect(&m_book, &RuleBook::rulePut, this,
            [this](const Rule& rule) { m_store->keepRule(rule.name, rule.toJson()); });
    connect(&m_book, &RuleBook::ruleRemoved, this,
            [this](const QString& name) { m_store->dropRule(name); });
}

QStringList RuleWiring::applySettings(SettingsStore& settings) {
    QStringList messages;
    const QString section = QStringLiteral("Rules");
    // The areas file is read first, then the rules file, whose own areas and rules are put as
    // well. Paths are trimmed for reading, but the messages quote them as written. A file that
    // cannot be read adds one message and puts nothing. A file that is read with problems still
    // has its readable parts put.
    const QString areasPath = settings.GetSetting(section, QStringLiteral("AreasFile"), QString());
    if (!areasPath.trimmed().isEmpty()) {
        QString why;
        if (const std::optional<QByteArray> bytes =
                readRuleSettingsFile(areasPath.trimmed(), &why)) {
            const AreaFile read = AreaFiles::read(*bytes);
            for (const Area& area : read.areas)
                m_book.putArea(area);
            if (!read.problems.isEmpty())
                messages << settingsProblem(areasPath, read.problems);
        } else {
            messages << settingsProblem(areasPath, {why});
        }
    }
    const QString rulesPath = settings.GetSetting(section, QStringLiteral("File"), QString());
    if (!rulesPath.trimmed().isEmpty()) {
        QString why;
        if (const std::optional<QByteArray> bytes =
                readRuleSettingsFile(rulesPath.trimmed(), &why)) {
            const RuleFileContent read = RuleFile::read(*bytes);
            for (const Area& area : read.areas)
                m_book.putArea(area);
            for (const Rule& rule : read.rules)
                m_book.putRule(rule);
            if (!read.problems.isEmpty())
                messages << settingsProblem(rulesPath, read.problems);
        } else {
            messages << settingsProblem(rulesPath, {why});
        }
    }
    return messages;
}

void RuleWiring::restore(ConsoleRecorder* recorder) {
    if (!m_store)
        return;
    // Rebuilds each open alarm from its stored row. Text, severity and escalation are taken from
    // the details object. Any severity other than "notice", including a missing one, counts as an
    // alarm. The engine is given each alarm before the alarm list is. With a recorder, all of this
    // runs inside the recorder's quietly call.
    const auto raiseAll = [this] {
        for (const OpenRuleAlarm& open : m_store->openRuleAlarms()) {
            RuleAlarm alarm;
            alarm.id = open.id;
            alarm.rule = open.rule;
            alarm.unit = open.unit;
            alarm.text = open.details.value(QStringLiteral("text")).toString();
            alarm.raised = open.raised;
            alarm.severity =
                open.details.value(QStringLiteral("severity")).toString() == QLatin1String("notice")
                    ? Rule::Severity::Notice
                    : Rule::Severity::Alarm;
            m_engine.restoreAlarm(alarm);
            ListedRuleAlarm listed{alarm.id,
                                   alarm.unit,
                                   alarm.rule,
                                   alarm.text,
                                   alarm.severity == Rule::Severity::Alarm,
                                   open.details.value(QStringLiteral("escalation")).toBool(),
                                   alarm.raised};
            m_console.alarms().raiseRuleAlarm(listed);
        }
    };
    if (recorder)
        recorder->quietly(raiseAll);
    else
        raiseAll();
}

void RuleWiring::onEvent(const ConsoleEvent& event) {
    using Kind = ConsoleEvent::Kind;
    // Only three kinds of event reach the engine. The first is a board row carrying a report. The
    // second is an alarm of kind "emergency". The third is an acknowledgement with no alarm kind,
    // which is passed on as an emergency acknowledgement. Every other event is ignored.
    switch (event.kind) {
    case Kind::Board:
        // A row put back from the last run is no report.
        if (event.report && !event.restored)
            m_engine.onReport(*event.report);
        return;
    case Kind::Alarm:
        if (event.alarmKind == QLatin1String("emergency"))
            m_engine.onEmergencyRaised(event.unit);
        return;
    case Kind::Ack:
        if (event.alarmKind.isEmpty())
            m_engine.onEmergencyAcknowledged(event.unit);
        return;
    default:
        return;
    }
}

void RuleWiring::onRaised(const RuleAlarm& alarm) {
    // The escalation flag is read from the rule's current entry in the book. A rule that is no
    // longer there gives false.
    const Rule* rule = m_book.rule(alarm.rule);
    ListedRuleAlarm listed{alarm.id,
                           alarm.unit,
                           alarm.rule,
                           alarm.text,
                           alarm.severity == Rule::Severity::Alarm,
                           rule && rule->kind == Rule::Kind::Escalation,
                           alarm.raised};
    m_console.alarms().raiseRuleAlarm(listed);
}

QString RuleWiring::areaKey(const QString& id) {
    // An id that is already a topic name is used as it is. Any other id becomes "h" followed by
    // the first 40 hex digits of its SHA-256, so the key is 41 characters long. The same id always
    // yields the same key, which is what lets a removal publish under the key the put used.
    if (isTopicName(id))
        return id;
    return QStringLiteral("h") +
           QString::fromLatin1(
               QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}

void RuleWiring::shareThrough(RadioLink& link) {
    // Publishes every current area and the whole rule list at once, then follows changes. A put
    // republishes its area, and a removal publishes an empty object under the area's key. Any
    // change to the rules republishes the full list. The connections capture the link by
    // reference, so the link has to live as long as this object.
    const auto publishRules = [this, &link] {
        QJsonArray rules;
        for (const Rule& rule : m_book.rules())
            rules.append(rule.toJson());
        link.publishRules(rules);
    };
    for (const Area& area : m_book.areas())
        link.publishArea(areaKey(area.id), areaJson(area));
    publishRules();
    connect(&m_book, &RuleBook::areaPut, this,
            [&link](const Area& area) { link.publishArea(areaKey(area.id), areaJson(area)); });
    connect(&m_book, &RuleBook::areaRemoved, this,
            [&link](const QString& id) { link.publishArea(areaKey(id), {}); });
    connect(&m_book, &RuleBook::rulesChanged, this, publishRules);
}

bool RuleWiring::notifies(const QString& ruleName) const {
    const Rule* rule = m_book.rule(ruleName);
    return rule && rule->notify;
}

QJsonObject RuleWiring::rulesEvent() const {
    QJsonArray areas;
    for (const Area& area : m_book.areas())
        areas.append(areaJson(area));
    QJsonArray rules;
    for (const Rule& rule : m_book.rules())
        rules.append(rule.toJson());
    QJsonArray alarms;
    // Each open alarm is listed by its id as a number and its raise time as ISO text.
    for (const ListedRuleAlarm& open : m_console.alarms().openRuleAlarms())
        alarms.append(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(open.id)},
                                  {QStringLiteral("unit"), open.unit},
                                  {QStringLiteral("rule"), open.rule},
                                  {QStringLiteral("text"), open.text},
                                  {QStringLiteral("time"), open.raised.toString(Qt::ISODate)}});
    return {{QStringLiteral("event"), QStringLiteral("rules")},
            {QStringLiteral("areas"), areas},
            {QStringLiteral("rules"), rules},
            {QStringLiteral("alarms"), alarms}};
}

void RuleWiring::registerCommands(HeadlessFrontEnd& frontEnd) {
    // The front end is kept because the command handlers emit their events through it. The "rules"
    // command answers with the whole state as one event and never refuses.
    m_frontEnd = &frontEnd;
    frontEnd.registerCommand(QStringLiteral("rules"), [this](const QJsonObject&) {
        m_frontEnd->emitEvent(rulesEvent());
        return std::optional<QString>();
    });
    frontEnd.registerCommand(QStringLiteral("area"),
                             [this](const QJsonObject& command) { return areaCommand(command); });
    frontEnd.registerCommand(QStringLiteral("rule"),
                             [this](const QJsonObject& command) { return ruleCommand(command); });
    frontEnd.registerCommand(QStringLiteral("ack-alarm"), [this](const QJsonObject& command) {
        return ackAlarmCommand(command);
    });
}

std::optional<QString> RuleWiring::areaCommand(const QJsonObject& command) {
    // A string "remove" takes precedence over "area". A refusal is returned as text. On success
    // nullopt is returned, after an "area" event has been emitted.
    const QJsonValue remove = command.value(QStringLiteral("remove"));
    if (remove.isString()) {
        if (!m_book.removeArea(remove.toString()))
            return QStringLiteral("no area with id \"%1\"").arg(remove.toString());
        m_frontEnd->emitEvent({{QStringLiteral("event"), QStringLiteral("area")},
                               {QStringLiteral("id"), remove.toString()},
                               {QStringLiteral("state"), QStringLiteral("removed")}});
        return std::nullopt;
    }
    const QJsonValue given = command.value(QStringLiteral("area"));
    if (!given.isObject())
        return QStringLiteral("area needs \"area\" as a GeoJSON Feature, or \"remove\" with an "
                              "area's id");
    QString why;
    const std::optional<Area> area = areaFrom(given.toObject(), &why);
    if (!area)
        return QStringLiteral("area not taken: %1").arg(why);
    const QString id = m_book.putArea(*area);
    // putArea gives an empty id when the book refuses the shape.
    if (id.isEmpty())
        return QStringLiteral("area not taken: not a circle or a polygon of three corners");
    m_frontEnd->emitEvent({{QStringLiteral("event"), QStringLiteral("area")},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("state"), QStringLiteral("put")}});
    return std::nullopt;
}

std::optional<QString> RuleWiring::ruleCommand(const QJsonObject& command) {
    const QJsonValue remove = command.value(QStringLiteral("remove"));
    if (remove.isString()) {
        if (!m_book.removeRule(remove.toString()))
            return QStringLiteral("no rule named \"%1\"").arg(remove.toString());
        m_frontEnd->emitEvent({{QStringLiteral("event"), QStringLiteral("rule")},
                               {QStringLiteral("name"), remove.toString()},
                               {QStringLiteral("state"), QStringLiteral("removed")}});
        return std::nullopt;
    }
    const QJsonValue given = command.value(QStringLiteral("rule"));
    if (!given.isObject())
        return QStringLiteral("rule needs \"rule\" as an object, or \"remove\" with a rule's name");
    QString why;
    const std::optional<Rule> rule = Rule::fromJson(given.toObject(), &why);
    if (!rule)
        return QStringLiteral("rule not taken: %1").arg(why);
    // Every area a rule names must already be in the book; the first unknown id refuses the rule
    // before putRule is tried.
    for (const QString& id : rule->areas)
        if (!m_book.area(id))
            return QStringLiteral("rule not taken: no area with id \"%1\"").arg(id);
    if (!m_book.putRule(*rule, &why))
        return QStringLiteral("rule not taken: %1").arg(why);
    m_frontEnd->emitEvent({{QStringLiteral("event"), QStringLiteral("rule")},
                           {QStringLiteral("name"), rule->name},
                           {QStringLiteral("state"), QStringLiteral("put")}});
    return std::nullopt;
}

std::optional<QString> RuleWiring::ackAlarmCommand(const QJsonObject& command) {
    const QJsonValue id = command.value(QStringLiteral("id"));
    const double number = id.toDouble(-1);
    // Only a positive whole number is taken. 3 is accepted, while 0, 2.5, the string "3" or a
    // missing id are refused. The round trip through qint64 is what rejects fractions.
    if (!id.isDouble() || number < 1 || number != static_cast<double>(static_cast<qint64>(number)))
        return QStringLiteral("ack-alarm needs \"id\" as the alarm's number");
    // The "ack" event follows from the acknowledgement itself.
    if (!m_console.alarms().acknowledgeRuleAlarmHere(static_cast<quint64>(number)))
        return QStringLiteral("no open alarm %1").arg(static_cast<qint64>(number));
    return std::nullopt;
}

} // namespace mapvale
