#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mapvale {

class MqttClient;
struct BrokerMessage;
struct ConsoleEvent;

// The radio console's side of the broker: what the console learns goes out
// as messages, and requests from remote consoles come in as the same
// commands the headless face takes.
//
// It takes the console's typed events (Console::published) and publishes
// each kind on its topic (see BrokerMessages.h) as the headless face writes
// it (ConsoleEvent::toJson); kinds it has no topic for stay local. Retained topics
// (board rows, open or acknowledged emergencies, the port, the console's
// presence) are also kept here and published again on every connection, so
// a broker that restarts empty, or came up after the console, catches up.
// While the broker is away the console works on; only passing events
// (notices, transmissions) are lost to remote consoles.
//
// A request is handed to the dispatcher exactly as a headless command
// would be, without its "request" and "by" fields; the dispatcher's refusal
// text (or its acceptance) goes back to the requesting console. An
// acknowledgement from a remote console closes the emergency here, and
// everyone learns who acknowledged it.
class RadioBridge final : public QObject {
    Q_OBJECT
public:
    // Checks and runs one headless command; the refusal text, or nothing.
    using Dispatcher = std::function<std::optional<QString>(const QJsonObject& command)>;
    // Acknowledges a unit's open emergency; false when none is open.
    using Acknowledger = std::function<bool(const QString& unit)>;

    RadioBridge(MqttClient& client, QString site, QString consoleName, Dispatcher dispatch,
                Acknowledger acknowledge, QObject* parent = nullptr);

    // One of the console's events.
    void publishEvent(const ConsoleEvent& event);

    // The commands a remote console may send (docs/broker.md): those that
    // go to the fleet through this console's one transmit queue. Any other
    // (quit, clear-board, ack-emergency, history, ...) acts on a console's
    // own session or store and is refused.
    static bool isRemoteCommand(const QString& command);

private:
    void onConnected();
    void onMessage(const QString& topic, const QByteArray& payload);
    void handleRequest(const BrokerMessage& message);
    void handleAck(const BrokerMessage& message);
    void send(const QString& topic, const QJsonObject& body, int qos, bool retain);

    MqttClient& m_client;
    QString m_site;
    QString m_name;
    Dispatcher m_dispatch;
    Acknowledger m_acknowledge;
    // Retained topic -> last payload, published again on each connection.
    QHash<QString, QByteArray> m_retained;
    // Unit -> the remote console whose acknowledgement is being applied.
    QHash<QString, QString> m_ackBy;
    // Requests already answered ("console/request" -> the reply), so that a
    // request the broker delivers twice (QoS 1 is at least once) is
    // answered again but queued once. The oldest are forgotten first.
    QHash<QString, QJsonObject> m_answered;
    QList<QString> m_answeredOrder;
    static constexpr qsizetype kRememberedRequests = 1024;
};

} // namespace mapvale
