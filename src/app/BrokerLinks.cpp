/*
 * Turns the command line and the "Broker" settings into a checked plan, builds an MQTT client from
 * that plan, and joins a console to the broker through a RadioLink. planBroker comes first, and
 * callers must test its error; makeMqttClient then uses the plan, and the RadioLink constructor
 * takes the client and connects everything in wire() before starting it. readHistoryFrom and
 * readRosterFrom register page readers on the bridge that wire() creates, so they can only follow
 * construction. The link's problem flag and text are kept in members, so a listener set at any
 * time first hears the current state.
 */
#include "app/BrokerLinks.h"

#include "app/StoreWiring.h"
#include "broker/BrokerMessages.h"
#include "broker/BrokerSettings.h"
#include "broker/BrokerUrl.h"
#include "broker/MqttClient.h"
#include "broker/RadioBridge.h"
#include "console/Console.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/AlarmCenter.h"
#include "store/Store.h"
#include "tx/TxQueue.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

namespace mapvale {

BrokerPlan planBroker(const SettingsStore& store, const QString& url, const QString& site) {
    const BrokerSettings settings = BrokerSettings::load(store);
    BrokerPlan plan;
    plan.url = url.isEmpty() ? settings.url : url;
    plan.site = site.isEmpty() ? settings.site : site;
    plan.name = settings.name;
    plan.requestMaxAgeSeconds = settings.requestMaxAgeSeconds;
    plan.remoteQueueShare = settings.remoteQueueShare;
    plan.rawFrameConsoles = settings.remoteRawFrames;
    plan.replyTimeoutSeconds = settings.replyTimeoutSeconds;
    if (!isTopicName(plan.site))
        plan.error = QStringLiteral("a site name is 1 to 64 letters, digits, '-', '_' or '.'");
    else if (!isTopicName(plan.name))
        plan.error = QStringLiteral("the console name (setting Broker/Name) must be 1 to 64 "
                                    "letters, digits, '-', '_' or '.'");
    return plan;
}

// Returns null with *error set when the URL does not parse or the settings report a problem; error
// is written without a null check, so it must point somewhere. Credentials and certificate files
// are not in the plan, so the settings are loaded again here.
std::unique_ptr<MqttClient> makeMqttClient(const SettingsStore& store, const BrokerPlan& plan,
                                           bool radio, QString* error) {
    const std::optional<BrokerUrl> url = BrokerUrl::parse(plan.url, error);
    if (!url)
        return nullptr;
    const BrokerSettings settings = BrokerSettings::load(store);
    if (!settings.problem.isEmpty()) {
        *error = settings.problem;
        return nullptr;
    }
    MqttOptions options;
    options.url = *url;
    // For example, site "north", name "desk1" and process 4242 give "mapvale-north-desk1-4242";
    // the process id makes the id differ between two processes with the same site and name.
    options.clientId = QStringLiteral("mapvale-%1-%2-%3")
                           .arg(plan.site, plan.name)
                           .arg(QCoreApplication::applicationPid());
    options.username = settings.username;
    options.password = settings.password;
    options.caFile = settings.caFile;
    options.certFile = settings.certFile;
    options.keyFile = settings.keyFile;
    // The cast comes before the multiplication, so the product is an unsigned 32-bit value: 256
    // KiB gives 262144 bytes.
    options.maxPacketBytes = static_cast<quint32>(settings.maxMessageKiB) * 1024;
    // Only the radio console leaves a will: an "offline" state naming this console on the site's
    // Radio topic, which remote consoles receive if the radio console's connection ends.
    if (radio) {
        const QJsonObject offline{{QStringLiteral("state"), QStringLiteral("offline")},
                                  {QStringLiteral("console"), plan.name}};
        options.will =
            MqttOptions::Will{broker::topic(plan.site, BrokerMessage::Kind::Radio),
                              QJsonDocument(offline).toJson(QJsonDocument::Compact), 1, true};
    }
    return std::make_unique<MqttClient>(std::move(options));
}

RadioLink::RadioLink(Console& console, HeadlessFrontEnd* face, std::unique_ptr<MqttClient> client,
                     const BrokerPlan& plan)
    : m_client(std::move(client)) {
    // With no face given, a HeadlessFrontEnd that throws away its output is made and owned here.
    // The lambdas in wire() hold the face by reference, and m_silent is declared first, so it is
    // destroyed after the bridge that holds them.
    if (!face) {
        m_silent = std::make_unique<HeadlessFrontEnd>(console, [](const QByteArray&) {});
        face = m_silent.get();
    }
    wire(console, *face, plan);
}

// Defaulted here, where the forward-declared member types are complete.
RadioLink::~RadioLink() = default;

void RadioLink::wire(Console& console, HeadlessFrontEnd& events, const BrokerPlan& plan) {
    // A remote console's commands count against its share of the queue.
    console.queue().setRemoteShare(plan.remoteQueueShare);
    RadioBridge::Rules rules;
    rules.requestMaxAgeSeconds = plan.requestMaxAgeSeconds;
    rules.rawFrameConsoles = plan.rawFrameConsoles;
    m_bridge = std::make_unique<RadioBridge>(
        *m_client, console.clock(), plan.site, plan.name,
        [&events, &console](const QJsonObject& command, const QString& by) {
            // The owner is set only while the command runs and is cleared afterwards, so the
            // remote console's name is not attached to later local commands. A refusal returned by
            // dispatch goes back to the bridge.
            console.setCommandOwner(by);
            std::optional<QString> refusal = events.dispatch(command);
            console.setCommandOwner(QString());
            return refusal;
        },
        [&console](const QString& unit, quint64 ruleAlarm, const QString& by) {
            // A non-zero ruleAlarm acknowledges that rule alarm; zero acknowledges the unit's
            // emergency instead.
            return ruleAlarm ? console.alarms().acknowledgeRuleAlarm(ruleAlarm, by)
                             : console.alarms().acknowledgeEmergency(unit, by);
        },
        std::move(rules));
    QObject::connect(&console, &Console::published, m_bridge.get(), &RadioBridge::publishEvent);
    const QString url = m_client->options().url.toString();
    // The state is stored before the listener is called, so setLinkListener can replay it to a
    // listener set later.
    const auto tell = [this](bool problem, const QString& text) {
        m_problem = problem;
        m_linkText = text;
        if (m_listener)
            m_listener(problem, text);
    };
    const auto brokerEvent = [&events, url](const QString& state) {
        events.emitEvent({{QStringLiteral("event"), QStringLiteral("broker")},
                          {QStringLiteral("state"), state},
                          {QStringLiteral("url"), url}});
    };
    // Reported before any client signal arrives, so the first listener sees "connecting".
    tell(false, QStringLiteral("Broker %1: connecting").arg(url));
    // m_bridge is the context object, so these handlers are dropped when the bridge is destroyed.
    // tell is captured by value and carries this with it.
    QObject::connect(m_client.get(), &MqttClient::connected, m_bridge.get(),
                     [url, site = plan.site, tell, brokerEvent] {
                         std::fprintf(stderr, "mapvale: broker %s connected\n", qPrintable(url));
                         brokerEvent(QStringLiteral("connected"));
                         tell(false, QStringLiteral("Site %1 shared through %2").arg(site, url));
                     });
    QObject::connect(m_client.get(), &MqttClient::disconnected, m_bridge.get(),
                     [url, tell, brokerEvent](const QString& reason) {
                         std::fprintf(stderr,
                                      "mapvale: broker %s not reachable (%s); trying every 2 s\n",
                                      qPrintable(url), qPrintable(reason));
                         brokerEvent(QStringLiteral("lost"));
                         tell(true, QStringLiteral("Broker %1 not reachable: other consoles do "
                                                   "not see this radio (trying every 2 s)")
                                        .arg(url));
                     });
    QObject::connect(m_client.get(), &MqttClient::failed, m_bridge.get(),
                     [tell, brokerEvent](const QString& reason) {
                         std::fprintf(stderr, "mapvale: broker: %s\n", qPrintable(reason));
                         brokerEvent(QStringLiteral("failed"));
                         tell(true, QStringLiteral("Broker: %1: other consoles do not see this "
                                                   "radio")
                                        .arg(reason));
                     });
    // Started last, after every connection, so signals raised by the start reach the handlers
    // above.
    m_client->start();
}

void RadioLink::readHistoryFrom(Store& store) {
    using Answer = std::function<void(const QJsonArray&, bool)>;
    // The answers and the page limits are shared by the historyRead handler and the reader, both
    // keyed by the store's request number; m_historyAsked keeps another reference to the answers.
    auto asked = std::make_shared<QHash<quint64, Answer>>();
    m_historyAsked = asked;
    // Limits of the requests, to tell a full page.
    auto limits = std::make_shared<QHash<quint64, int>>();
    QObject::connect(&store, &Store::historyRead, m_bridge.get(),
                     [asked, limits](quint64 request, const QList<HistoryEvent>& events) {
                         // take removes both entries. A request not made here finds no answer and
                         // is ignored.
                         const Answer answer = asked->take(request);
                         const int limit = limits->take(request);
                         if (!answer)
                             return;
                         QJsonArray lines;
                         for (const HistoryEvent& event : events)
                             lines.append(historyLine(event));
                         // A full page tells the remote console that more may follow: with a limit
                         // of 1000, 1000 events count as full and 999 as the last page.
                         answer(lines, events.size() >= limit);
                     });
    m_bridge->setReader(
        QStringLiteral("history"),
        [&store, asked, limits](const QJsonObject& command,
                                RadioBridge::PageAnswer answer) -> std::optional<QString> {
            HistoryFilter filter;
            // A filter that historyFilter refuses goes back to the bridge without asking the
            // store.
            if (std::optional<QString> refusal =
                    historyFilter(command, kRemoteHistoryLimit, &filter))
                return refusal;
            const quint64 request = store.requestHistory(filter);
            asked->insert(request, std::move(answer));
            limits->insert(request, filter.limit);
            return std::nullopt;
        });
}

void RadioLink::readRosterFrom(Store& store) {
    m_bridge->setReader(
        QStringLiteral("roster"),
        [&store](const QJsonObject& command,
                 RadioBridge::PageAnswer answer) -> std::optional<QString> {
            // Any key other than cmd and after refuses the whole request.
            for (auto it = command.begin(); it != command.end(); ++it)
                if (it.key() != QLatin1String("cmd") && it.key() != QLatin1String("after"))
                    return QStringLiteral("roster has no field \"%1\"").arg(it.key());
            const QJsonValue afterValue = command.value(QStringLiteral("after"));
            if (!afterValue.isUndefined() && !afterValue.isString())
                return QStringLiteral("roster: \"after\" must be a string");
            bool numbered = false;
            // A missing or non-numeric "after" leaves numbered false, and every entry is sent;
            // "12" skips ids up to 12.
            const uint after = afterValue.toString().toUInt(&numbered);
            QList<RosterEntry> roster = store.roster();
            // Sorted by numeric value. An id that is not a number reads as 0, so it sorts first
            // and is skipped whenever a numeric "after" is given.
            std::sort(roster.begin(), roster.end(), [](const RosterEntry& a, const RosterEntry& b) {
                return a.id.toUInt() < b.id.toUInt();
            });
            QJsonArray lines;
            for (const RosterEntry& entry : std::as_const(roster)) {
                if (numbered && entry.id.toUInt() <= after)
                    continue;
                QJsonObject line{{QStringLiteral("id"), entry.id},
                                 {QStringLiteral("name"), entry.name},
                                 {QStringLiteral("group"), entry.group},
                                 {QStringLiteral("type"), entry.type},
                                 {QStringLiteral("terminal"), entry.terminal},
                                 {QStringLiteral("notes"), entry.notes}};
                // lastHeard is added only when valid, so a vehicle never heard has no such key.
                if (entry.lastHeard.isValid())
                    line.insert(QStringLiteral("lastHeard"), entry.lastHeard.toString(Qt::ISODate));
                lines.append(line);
            }
            // In memory here: answered at once, the page cut to one message.
            answer(lines, false);
            return std::nullopt;
        });
}

void RadioLink::setLinkListener(LinkListener listener) {
    // Called at once with the stored state, so the caller does not wait for the next change.
    m_listener = std::move(listener);
    if (m_listener)
        m_listener(m_problem, m_linkText);
}

void RadioLink::publishArea(const QString& key, const QJsonObject& feature) {
    m_bridge->publishArea(key, feature);
}

void RadioLink::publishRules(const QJsonArray& rules) {
    m_bridge->publishRules(rules);
}

} // namespace mapvale
