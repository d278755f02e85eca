#include "broker/RadioBridge.h"

#include "broker/BrokerMessages.h"
#include "broker/BrokerUrl.h"
#include "broker/MqttClient.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace mapvale {

Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

namespace {

using Kind = BrokerMessage::Kind;

const QString kEvent = QStringLiteral("event");
const QString kUnit = QStringLiteral("unit");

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

bool RadioBridge::isLocalOnly(const QString& command) {
    return command == QLatin1String("quit") || command == QLatin1String("clear-board") ||
           command == QLatin1String("ack-emergency");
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

void RadioBridge::publishEvent(const QJsonObject& event) {
    const QString name = event.value(kEvent).toString();
    const QString unit = event.value(kUnit).toString();
    if (name == QLatin1String("board")) {
        if (isTopicName(unit))
            send(broker::topic(m_site, Kind::Board, unit), event, 1, true);
    } else if (name == QLatin1String("alarm")) {
        if (event.value(QStringLiteral("kind")).toString() == QLatin1String("emergency")) {
            if (isTopicName(unit))
                send(broker::topic(m_site, Kind::Alarm, unit), event, 1, true);
        } else {
            send(broker::topic(m_site, Kind::Antenna), event, 1, false);
        }
    } else if (name == QLatin1String("ack")) {
        if (!isTopicName(unit))
            return;
        QJsonObject body = event;
        const QString by = m_ackBy.take(unit);
        body.insert(QStringLiteral("by"), by.isEmpty() ? m_name : by);
        send(broker::topic(m_site, Kind::Alarm, unit), body, 1, true);
    } else if (name == QLatin1String("notice")) {
        send(broker::topic(m_site, Kind::Notice), event, 1, false);
    } else if (name == QLatin1String("port")) {
        send(broker::topic(m_site, Kind::Port), event, 1, true);
    } else if (name == QLatin1String("command")) {
        send(broker::topic(m_site, Kind::Command), event, 1, false);
    } else if (name == QLatin1String("tx")) {
        send(broker::topic(m_site, Kind::Tx), event, 0, false);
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
        isLocalOnly(name) ? std::optional<QString>(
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
    const QString unit = message.body.value(kUnit).toString().trimmed();
    m_ackBy.insert(unit, message.key);
    // The acknowledgement's own event carries it out with its author.
    if (!m_acknowledge(unit))
        m_ackBy.remove(unit);
}

} // namespace mapvale
