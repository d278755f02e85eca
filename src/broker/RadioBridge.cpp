#include "broker/RadioBridge.h"

#include "broker/BrokerMessages.h"
#include "broker/BrokerUrl.h"
#include "broker/MqttClient.h"
#include "events/ConsoleEvent.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace mapvale {

Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

namespace {

using Kind = BrokerMessage::Kind;

const QString kUnitField = QStringLiteral("unit");

QByteArray compact(const QJsonObject& body) {
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

RadioBridge::RadioBridge(MqttClient& client, QString site, QString consoleName, Dispatcher dispatch,
                         Acknowledger acknowledge, QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_name(std::move(consoleName)),
      m_dispatch(std::move(dispatch)), m_acknowledge(std::move(acknowledge)) {
    m_retained.insert(broker::topic(m_site, Kind::Radio),
                      compact({{QStringLiteral("state"), QStringLiteral("online")},
                               {QStringLiteral("console"), m_name}}));
    connect(&m_client, &MqttClient::connected, this, &RadioBridge::onConnected);
    connect(&m_client, &MqttClient::messageReceived, this, &RadioBridge::onMessage);
    m_client.subscribe(broker::topic(m_site, Kind::Request, QStringLiteral("+")), 1);
    m_client.subscribe(broker::topic(m_site, Kind::Ack, QStringLiteral("+")), 1);
}

bool RadioBridge::isRemoteCommand(const QString& command) {
    static const char* const kTaken[] = {"horn",   "select-call", "interrogate", "poll-gps", "stun",
                                         "enable", "text-4410",   "text-5510",   "raw"};
    for (const char* taken : kTaken)
        if (command == QLatin1String(taken))
            return true;
    return false;
}

void RadioBridge::onConnected() {
    for (auto it = m_retained.constBegin(); it != m_retained.constEnd(); ++it)
        m_client.publish(it.key(), it.value(), 1, true);
}

void RadioBridge::send(const QString& topic, const QJsonObject& body, int qos, bool retain) {
    const QByteArray payload = compact(body);
    if (retain)
        m_retained.insert(topic, payload);
    m_client.publish(topic, payload, qos, retain);
}

void RadioBridge::publishEvent(const ConsoleEvent& event) {
    using Event = ConsoleEvent::Kind;
    const QString& unit = event.unit;
    switch (event.kind) {
    case Event::Board:
        if (isTopicName(unit))
            send(broker::topic(m_site, Kind::Board, unit), event.toJson(), 1, true);
        return;
    case Event::Alarm:
        if (event.alarmKind != QLatin1String("emergency"))
            send(broker::topic(m_site, Kind::Antenna), event.toJson(), 1, false);
        else if (isTopicName(unit))
            send(broker::topic(m_site, Kind::Alarm, unit), event.toJson(), 1, true);
        return;
    case Event::Ack: {
        if (!isTopicName(unit))
            return;
        // Who acknowledged: the remote console whose acknowledgement this
        // is, else the one the event names, else this console.
        const QString remote = m_ackBy.take(unit);
        const QString by = !remote.isEmpty() ? remote : !event.by.isEmpty() ? event.by : m_name;
        QJsonObject body = event.toJson();
        body.insert(QStringLiteral("by"), by);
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

void RadioBridge::onMessage(const QString& topic, const QByteArray& payload) {
    QString error;
    const std::optional<BrokerMessage> message =
        broker::readMessage(m_site, topic, payload, &error);
    if (!message) {
        qCWarning(lcMqtt).noquote() << "dropped a message on" << topic << "-" << error;
        return;
    }
    if (message->kind == Kind::Request)
        handleRequest(*message);
    else if (message->kind == Kind::Ack)
        handleAck(*message);
}

void RadioBridge::handleRequest(const BrokerMessage& message) {
    const QString request = message.body.value(QStringLiteral("request")).toString();
    const QString replyTopic = broker::topic(m_site, Kind::Reply, message.key);
    const QString seen = message.key + u'/' + request;
    if (const auto answered = m_answered.constFind(seen); answered != m_answered.constEnd()) {
        send(replyTopic, *answered, 1, false);
        return;
    }
    QJsonObject command = message.body;
    command.remove(QStringLiteral("request"));
    command.remove(QStringLiteral("by"));
    const QString name = command.value(QStringLiteral("cmd")).toString();
    const std::optional<QString> refusal =
        !isRemoteCommand(name)
            ? std::optional<QString>(
                  QStringLiteral("%1 is not taken from another console").arg(name))
            : m_dispatch(command);
    QJsonObject reply{{QStringLiteral("request"), request},
                      {QStringLiteral("result"),
                       refusal ? QStringLiteral("refused") : QStringLiteral("accepted")}};
    if (refusal)
        reply.insert(QStringLiteral("text"), *refusal);
    m_answered.insert(seen, reply);
    m_answeredOrder.append(seen);
    if (m_answeredOrder.size() > kRememberedRequests)
        m_answered.remove(m_answeredOrder.takeFirst());
    send(replyTopic, reply, 1, false);
}

void RadioBridge::handleAck(const BrokerMessage& message) {
    const QString unit = message.body.value(kUnitField).toString().trimmed();
    m_ackBy.insert(unit, message.key);
    // The acknowledgement's own event carries it out with its author.
    if (!m_acknowledge(unit))
        m_ackBy.remove(unit);
}

} // namespace mapvale
