/*
 * Bridges the radio console and the MQTT broker for one site. The constructor subscribes to the
 * site's request, acknowledgement and alarm wildcards and queues the console's presence as a
 * retained payload. publishEvent, publishArea and publishRules go through send, which keeps each
 * retained payload in m_retained so that onConnected can publish them all again. Incoming traffic
 * enters at onMessage: retained alarms are gathered for clearForeignAlarms, retained or stale
 * requests and acknowledgements are refused and answered, and the rest go to handleRequest or
 * handleAck. handleAck stores the remote author in m_ackBy, and publishEvent takes it back out
 * when the console's own Ack event arrives.
 */
#include "broker/RadioBridge.h"

#include "broker/BrokerMessages.h"
#include "broker/BrokerUrl.h"
#include "broker/MqttClient.h"
#include "core/Clock.h"
#include "events/ConsoleEvent.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace mapvale {

Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

namespace {

using Kind = BrokerMessage::Kind;

const QString kUnitField = QStringLiteral("unit");

// Compact JSON is both what is published and what the size checks against broker::kMaxPayload
// measure, so a check and the bytes actually sent always agree.
QByteArray compact(const QJsonObject& body) {
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

RadioBridge::RadioBridge(MqttClient& client, Clock& clock, QString site, QString consoleName,
                         Dispatcher dispatch, Acknowledger acknowledge, Rules rules,
                         QObject* parent)
    : QObject(parent), m_client(client), m_clock(clock), m_rules(std::move(rules)),
      m_settle(clock.createTimer()), m_site(std::move(site)), m_name(std::move(consoleName)),
      m_dispatch(std::move(dispatch)), m_acknowledge(std::move(acknowledge)) {
    m_settle->setSingleShot(true);
    // Single-shot: it fires once per connection, after the settle window that onConnected starts.
    m_settle->setCallback([this] { clearForeignAlarms(); });
    // The presence is only stored here, not published, so it first goes out in onConnected.
    // MqttClient drops a publish made while disconnected.
    m_retained.insert(broker::topic(m_site, Kind::Radio),
                      compact({{QStringLiteral("state"), QStringLiteral("online")},
                               {QStringLiteral("console"), m_name}}));
    connect(&m_client, &MqttClient::connected, this, &RadioBridge::onConnected);
    connect(&m_client, &MqttClient::messageReceived, this, &RadioBridge::onMessage);
    // Subscribing once is enough: the client remembers its subscriptions and makes them again on
    // every connection.
    m_client.subscribe(broker::topic(m_site, Kind::Request, QStringLiteral("+")), 1);
    m_client.subscribe(broker::topic(m_site, Kind::Ack, QStringLiteral("+")), 1);
    // The broker's retained alarms, to clear those this console does not hold.
    m_client.subscribe(broker::topic(m_site, Kind::Alarm, QStringLiteral("+")), 1);
}

RadioBridge::~RadioBridge() = default;

// This is a linear, case-sensitive match against nine fixed names. Read commands such as "history"
// are not listed because handleRequest routes them to a reader before it reaches this check.
bool RadioBridge::isRemoteCommand(const QString& command) {
    static const char* const kTaken[] = {"horn",   "select-call", "interrogate", "poll-gps", "stun",
                                         "enable", "text-4410",   "text-5510",   "raw"};
    for (const char* taken : kTaken)
        if (command == QLatin1String(taken))
            return true;
    return false;
}

// Every remembered retained payload is published again with QoS 1 and retain set. The alarm set is
// emptied because the resubscription delivers the broker's retained alarms afresh. While the timer
// runs, onMessage only collects those alarms instead of clearing each one as it arrives.
void RadioBridge::onConnected() {
    for (auto it = m_retained.constBegin(); it != m_retained.constEnd(); ++it)
        m_client.publish(it.key(), it.value(), 1, true);
    m_brokerAlarms.clear();
    m_settle->start(m_rules.alarmSettleMs);
}

// A topic in m_retained is one this console published itself and still holds. For any other topic,
// an empty retained publish removes the broker's stored alarm. The set always ends up empty.
void RadioBridge::clearForeignAlarms() {
    for (const QString& topic : std::as_const(m_brokerAlarms)) {
        if (m_retained.contains(topic))
            continue;
        qCWarning(lcMqtt).noquote()
            << "cleared the retained alarm on" << topic << "- this console does not hold it";
        m_client.publish(topic, QByteArray(), 1, true);
    }
    m_brokerAlarms.clear();
}

// A retained payload is stored before publishing. If the publish is dropped while disconnected, it
// still goes out on the next connection. Payloads that are not retained are simply lost.
void RadioBridge::send(const QString& topic, const QJsonObject& body, int qos, bool retain) {
    const QByteArray payload = compact(body);
    if (retain)
        m_retained.insert(topic, payload);
    m_client.publish(topic, payload, qos, retain);
}

void RadioBridge::publishArea(const QString& key, const QJsonObject& feature) {
    // Keys that are not topic-safe are dropped without any log.
    if (!isTopicName(key))
        return;
    const QString topic = broker::topic(m_site, Kind::Area, key);
    // An empty feature removes the area both from the republish set and, through an empty retained
    // payload, from the broker.
    if (feature.isEmpty()) {
        m_retained.remove(topic);
        m_client.publish(topic, QByteArray(), 1, true);
        return;
    }
    // An oversized area is neither published nor stored, so any earlier payload for the same topic
    // stays in m_retained and keeps being republished.
    if (compact(feature).size() > broker::kMaxPayload) {
        qCWarning(lcMqtt).noquote() << "area" << key
                                    << "is too large for one message; remote consoles do not "
                                       "see it";
        return;
    }
    send(topic, feature, 1, true);
}

void RadioBridge::publishRules(const QJsonArray& rules) {
    const QJsonObject body{{QStringLiteral("event"), QStringLiteral("rules")},
                           {QStringLiteral("rules"), rules}};
    // As with areas, the last rules that fitted stay in m_retained and remain the ones
    // republished.
    if (compact(body).size() > broker::kMaxPayload) {
        qCWarning(lcMqtt) << "the rules are too many for one message; remote consoles keep the "
                             "last that fitted";
        return;
    }
    send(broker::topic(m_site, Kind::Rules), body, 1, true);
}

void RadioBridge::publishEvent(const ConsoleEvent& event) {
    using Event = ConsoleEvent::Kind;
    const QString& unit = event.unit;
    switch (event.kind) {
    // A board row is retained per unit, so a console joining later sees the current board.
    case Event::Board:
        if (isTopicName(unit))
            send(broker::topic(m_site, Kind::Board, unit), event.toJson(), 1, true);
        return;
    case Event::Alarm:
        // Rule alarms are retained under their numeric id, for example topic key "7" for alarm 7.
        // Other non-emergency alarms go to the single Antenna topic without retain. Emergencies
        // are retained per unit.
        if (event.alarmKind == QLatin1String("rule"))
            send(broker::topic(m_site, Kind::RuleAlarm, QString::number(event.alarmId)),
                 event.toJson(), 1, true);
        else if (event.alarmKind != QLatin1String("emergency"))
            send(broker::topic(m_site, Kind::Antenna), event.toJson(), 1, false);
        else if (isTopicName(unit))
            send(broker::topic(m_site, Kind::Alarm, unit), event.toJson(), 1, true);
        return;
    case Event::Ack: {
        if (event.alarmKind == QLatin1String("rule")) {
            const QString key = QString::number(event.alarmId);
            // The "#" prefix keeps rule alarm ids apart from unit names in m_ackBy; handleAck
            // builds keys the same way. take() also removes the entry, so the author is used only
            // once.
            const QString remote = m_ackBy.take(QStringLiteral("#") + key);
            QJsonObject body = event.toJson();
            body.insert(QStringLiteral("by"), !remote.isEmpty()     ? remote
                                              : !event.by.isEmpty() ? event.by
                                                                    : m_name);
            // Told once, then the retained alarm taken off the broker: an
            // acknowledged alarm is nothing a console joining later needs.
            const QString topic = broker::topic(m_site, Kind::RuleAlarm, key);
            // The acknowledgement is told once without retain. Removing the topic from m_retained
            // stops it being republished, and the empty retained publish clears the alarm from the
            // broker.
            send(topic, body, 1, false);
            m_retained.remove(topic);
            m_client.publish(topic, QByteArray(), 1, true);
            return;
        }
        if (!isTopicName(unit))
            return;
        // Who acknowledged: the remote console whose acknowledgement this
        // is, else the one the event names, else this console.
        const QString remote = m_ackBy.take(unit);
        const QString by = !remote.isEmpty() ? remote : !event.by.isEmpty() ? event.by : m_name;
        QJsonObject body = event.toJson();
        body.insert(QStringLiteral("by"), by);
        // For an emergency, the acknowledged body, now carrying "by", replaces the retained open
        // alarm under the same unit topic.
        send(broker::topic(m_site, Kind::Alarm, unit), body, 1, true);
        return;
    }
    case Event::Notice:
        send(broker::topic(m_site, Kind::Notice), event.toJson(), 1, false);
        return;
    case Event::Port:
        send(broker::topic(m_site, Kind::Port), event.toJson(), 1, true);
        return;
    case Event::Command:
        send(broker::topic(m_site, Kind::Command), event.toJson(), 1, false);
        return;
    case Event::Tx:
        // Transmissions use QoS 0 and no retain, so they are only passing news.
        send(broker::topic(m_site, Kind::Tx), event.toJson(), 0, false);
        return;
    case Event::Monitor:
    case Event::Silent:
    case Event::WriteFailed:
    case Event::Message:
    case Event::Line:
    case Event::BoardCleared:
        // This console's own: the remote consoles have their own faces.
        return;
    }
}

// Only retained alarms, requests and acknowledgements are acted on here. Every other kind that
// passes the reader is ignored.
void RadioBridge::onMessage(const QString& topic, const QByteArray& payload, bool retained) {
    // An empty message only removes a retained one (this console's own
    // clearing, heard back).
    if (payload.isEmpty())
        return;
    QString error;
    const std::optional<BrokerMessage> message =
        broker::readMessage(m_site, topic, payload, &error);
    if (!message) {
        // A message the reader rejects counts in badMessages, not in refusedMessages.
        ++m_badMessages;
        qCWarning(lcMqtt).noquote() << "dropped a message on" << topic << "-" << error;
        return;
    }
    if (message->kind == Kind::Alarm) {
        if (retained) {
            // Once the settle window has passed, a newly seen retained alarm is checked at once
            // rather than waiting for the next connection.
            m_brokerAlarms.insert(topic);
            if (!m_settle->isActive())
                clearForeignAlarms();
        }
        return;
    }
    if (message->kind != Kind::Request && message->kind != Kind::Ack)
        return;
    if (retained) {
        // Kept by the broker from who knows when: never acted on, and
        // taken off the broker so that it does not come back.
        refuse(topic, QStringLiteral("retained"));
        // The empty retained publish keeps the broker from delivering the same request again on
        // the next subscription.
        m_client.publish(topic, QByteArray(), 1, true);
        reply(*message, QStringLiteral("a retained request or acknowledgement is not taken"));
        return;
    }
    if (const std::optional<QString> stale = staleness(*message)) {
        refuse(topic, *stale);
        reply(*message, *stale);
        return;
    }
    if (message->kind == Kind::Request)
        handleRequest(*message);
    else
        handleAck(*message);
}

void RadioBridge::refuse(const QString& topic, const QString& why) {
    ++m_refusedMessages;
    qCWarning(lcMqtt).noquote() << "refused a message on" << topic << "-" << why;
}

// The age is measured in seconds from the "sent" time to this console's clock. With a limit of 30,
// a request sent 45 s ago gives 45 > 30 and is refused, and one stamped 40 s ahead gives -40 < -30
// and is refused. An age of exactly 30 is still accepted.
std::optional<QString> RadioBridge::staleness(const BrokerMessage& message) const {
    const std::optional<QDateTime> sent = broker::sentTime(message.body);
    if (!sent)
        return QStringLiteral("the request has no \"sent\" time with its offset: not carried out");
    const qint64 age = sent->secsTo(m_clock.currentDateTime());
    const int limit = m_rules.requestMaxAgeSeconds;
    if (age > limit)
        return QStringLiteral("the request was sent %1 s ago, more than %2 s: not carried out")
            .arg(age)
            .arg(limit);
    if (age < -limit)
        return QStringLiteral("the request's \"sent\" time is %1 s ahead of this console's "
                              "clock: not carried out")
            .arg(-age);
    return std::nullopt;
}

void RadioBridge::reply(const BrokerMessage& message, const std::optional<QString>& refusal) {
    // The reply echoes the request's "request" string so the sender can match it. It is sent
    // without retain on the requesting console's Reply topic.
    QJsonObject body{
        {QStringLiteral("request"), message.body.value(QStringLiteral("request")).toString()},
        {QStringLiteral("result"),
         refusal ? QStringLiteral("refused") : QStringLiteral("accepted")}};
    if (refusal)
        body.insert(QStringLiteral("text"), *refusal);
    send(broker::topic(m_site, Kind::Reply, message.key), body, 1, false);
}

void RadioBridge::handleRequest(const BrokerMessage& message) {
    const QString request = message.body.value(QStringLiteral("request")).toString();
    const QString replyTopic = broker::topic(m_site, Kind::Reply, message.key);
    // Duplicates are keyed as "console/request". A repeat gets the stored reply and is never
    // dispatched twice.
    const QString seen = message.key + u'/' + request;
    if (const auto answered = m_answered.constFind(seen); answered != m_answered.constEnd()) {
        send(replyTopic, *answered, 1, false);
        return;
    }
    QJsonObject command = message.body;
    command.remove(QStringLiteral("request"));
    command.remove(QStringLiteral("by"));
    command.remove(QStringLiteral("sent"));
    const QString name = command.value(QStringLiteral("cmd")).toString();
    // Readers are checked before isRemoteCommand and are not stored in m_answered. The reply is
    // sent later from the callback, and only a refusal from the reader is answered here.
    if (const auto reader = m_readers.constFind(name); reader != m_readers.constEnd()) {
        // Read, not carried out: asked again, it is read again. The page
        // comes back once it has been read (the history on the store's
        // worker).
        const std::optional<QString> refusal = (*reader)(
            command, [this, replyTopic, request, name](const QJsonArray& lines, bool full) {
                send(replyTopic, pageReply(request, name, lines, full, m_rules.maxReplyBytes), 1,
                     false);
            });
        if (refusal)
            reply(message, refusal);
        return;
    }
    std::optional<QString> refusal;
    if (!isRemoteCommand(name))
        refusal = QStringLiteral("%1 is not taken from another console").arg(name);
    else if (name == QLatin1String("raw") && !m_rules.rawFrameConsoles.contains(message.key))
        refusal = QStringLiteral("raw frames are not taken from %1 (setting Broker/RemoteRawFrames "
                                 "of the radio console)")
                      .arg(message.key);
    else
        refusal = m_dispatch(command, message.key);
    QJsonObject reply{{QStringLiteral("request"), request},
                      {QStringLiteral("result"),
                       refusal ? QStringLiteral("refused") : QStringLiteral("accepted")}};
    if (refusal)
        reply.insert(QStringLiteral("text"), *refusal);
    m_answered.insert(seen, reply);
    m_answeredOrder.append(seen);
    // A key found earlier has already returned, so m_answeredOrder holds no duplicates. The 1025th
    // answer therefore evicts the oldest, keeping 1024 in memory.
    if (m_answeredOrder.size() > kRememberedRequests)
        m_answered.remove(m_answeredOrder.takeFirst());
    send(replyTopic, reply, 1, false);
}

QJsonObject RadioBridge::pageReply(const QString& request, const QString& field,
                                   const QJsonArray& lines, bool full, int maxBytes) {
    QJsonObject body{{QStringLiteral("request"), request},
                     {QStringLiteral("result"), QStringLiteral("accepted")},
                     {QStringLiteral("more"), full},
                     {QStringLiteral("count"), 0},
                     {field, QJsonArray()}};
    // What the reply takes without its lines, and room for the count.
    qsizetype size = QJsonDocument(body).toJson(QJsonDocument::Compact).size() + 16;
    QJsonArray kept;
    for (const QJsonValue& line : lines) {
        const qsizetype lineSize =
            QJsonDocument(line.toObject()).toJson(QJsonDocument::Compact).size() + 1;
        if (size + lineSize > maxBytes) {
            body.insert(QStringLiteral("more"), true);
            break;
        }
        size += lineSize;
        kept.append(line);
    }
    body.insert(QStringLiteral("count"), kept.size());
    body.insert(field, kept);
    return body;
}

void RadioBridge::handleAck(const BrokerMessage& message) {
    const QString unit = message.body.value(kUnitField).toString().trimmed();
    const QJsonValue id = message.body.value(QStringLiteral("id"));
    // Only a number of at least 1 names a rule alarm. Anything else, including an absent id, gives
    // 0, meaning the unit's emergency.
    const quint64 ruleAlarm =
        id.isDouble() && id.toDouble() >= 1 ? static_cast<quint64>(id.toInteger()) : 0;
    const QString ackKey = ruleAlarm ? QStringLiteral("#") + QString::number(ruleAlarm) : unit;
    // The author is recorded before the acknowledger runs, so the Ack event it leads to can name
    // the remote console. On failure the entry is removed so that a later local acknowledgement is
    // not credited to this console.
    m_ackBy.insert(ackKey, message.key);
    // The acknowledgement's own event carries it out with its author.
    if (m_acknowledge(unit, ruleAlarm, message.key)) {
        reply(message, std::nullopt);
        return;
    }
    m_ackBy.remove(ackKey);
    reply(message,
          ruleAlarm
              ? QStringLiteral("no open alarm %1 on the radio console").arg(ruleAlarm)
              : QStringLiteral("no open emergency for unit %1 on the radio console").arg(unit));
}

} // namespace mapvale
