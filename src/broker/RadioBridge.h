#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mapvale {

class Clock;
class MqttClient;
class Timer;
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
// would be, without its "request", "by" and "sent" fields, with the name of
// the console it came from; the dispatcher's refusal text (or its
// acceptance) goes back to the requesting console. An acknowledgement from
// a remote console closes the emergency here, and everyone learns who
// acknowledged it; one for a unit with no open emergency is refused with
// its reason, in a reply as for a request.
//
// What is refused before anything is done (each logged and counted in
// refusedMessages(), and answered with a refusal where it names a request):
//   - a request or acknowledgement the broker kept (retained): it may have
//     been left there long ago; it is also cleared from the broker;
//   - one without a "sent" time, or sent more than Rules::requestMaxAgeSeconds
//     ago (or as far ahead);
//   - a raw frame from a console not in Rules::rawFrameConsoles.
//
// On each connection the console also reads the site's retained alarms:
// once they have settled (Rules::alarmSettleMs), every retained alarm this
// console does not hold (an emergency of a console whose database was lost,
// say) is cleared from the broker, so that no remote console raises it.
class RadioBridge final : public QObject {
    Q_OBJECT
public:
    // Checks and runs one headless command; the refusal text, or nothing.
    // by: the remote console it comes from.
    using Dispatcher =
        std::function<std::optional<QString>(const QJsonObject& command, const QString& by)>;
    // Acknowledges, in the name of the remote console by, the unit's open
    // emergency (ruleAlarm 0) or the rule's alarm of that id; false when
    // it is not open.
    using Acknowledger =
        std::function<bool(const QString& unit, quint64 ruleAlarm, const QString& by)>;

    // Reads a page of what this console keeps for a remote console's read
    // request ("history": the headless command's fields; "roster"): the
    // refusal text when the fields are wrong; else answer() is called once
    // the page is read (its lines; full: the page holds as many as were
    // asked, so there may be more).
    using PageAnswer = std::function<void(const QJsonArray& lines, bool full)>;
    using PageReader =
        std::function<std::optional<QString>(const QJsonObject& command, PageAnswer answer)>;

    struct Rules {
        int requestMaxAgeSeconds = 30;
        // A reply is kept under this many bytes (the broker's and the
        // consoles' largest message, less room for the topic and headers):
        // a history page is cut short, and says there is more.
        int maxReplyBytes = 252 * 1024;
        // Remote consoles whose raw frames are taken; none by default.
        QStringList rawFrameConsoles;
        int alarmSettleMs = 3000;
    };

    RadioBridge(MqttClient& client, Clock& clock, QString site, QString consoleName,
                Dispatcher dispatch, Acknowledger acknowledge, Rules rules,
                QObject* parent = nullptr);
    ~RadioBridge() override;

    // One of the console's events.
    void publishEvent(const ConsoleEvent& event);
    // The console's areas (a GeoJSON Feature under a topic-safe key) and
    // rules, kept on the broker for remote consoles; an empty feature
    // takes the area off.
    void publishArea(const QString& key, const QJsonObject& feature);
    void publishRules(const QJsonArray& rules);
    // Remote consoles may read what this console keeps (docs/broker.md):
    // the command ("history", "roster") is answered by its reader, with the
    // page in a field of the command's name; without a reader it is refused.
    // Read requests are not remembered as commands are: asked twice, read
    // twice.
    void setReader(const QString& command, PageReader reader) {
        m_readers.insert(command, std::move(reader));
    }
    // A page of lines as the reply to request, in the field named field,
    // under maxBytes when serialised: the last lines are left out until it
    // fits, and then "more" is true.
    static QJsonObject pageReply(const QString& request, const QString& field,
                                 const QJsonArray& lines, bool full, int maxBytes);
    static QJsonObject historyReply(const QString& request, const QJsonArray& lines, bool full,
                                    int maxBytes) {
        return pageReply(request, QStringLiteral("history"), lines, full, maxBytes);
    }

    // The commands a remote console may send (docs/broker.md): those that
    // go to the fleet through this console's one transmit queue. Any other
    // (quit, clear-board, ack-emergency, ...) acts on a console's own
    // session and is refused; "history" is read, not carried out, and is
    // taken when there is a history reader.
    static bool isRemoteCommand(const QString& command);

    // Messages the reader refused, and messages refused after reading
    // (retained, stale), since the start.
    quint64 badMessages() const { return m_badMessages; }
    quint64 refusedMessages() const { return m_refusedMessages; }

private:
    void onConnected();
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void handleRequest(const BrokerMessage& message);
    void handleAck(const BrokerMessage& message);
    // Why a request or acknowledgement is too old to act on, or nothing.
    std::optional<QString> staleness(const BrokerMessage& message) const;
    void refuse(const QString& topic, const QString& why);
    void reply(const BrokerMessage& message, const std::optional<QString>& refusal);
    void clearForeignAlarms();
    void send(const QString& topic, const QJsonObject& body, int qos, bool retain);

    MqttClient& m_client;
    Clock& m_clock;
    Rules m_rules;
    std::unique_ptr<Timer> m_settle;
    // Retained alarm topics the broker had on this connection.
    QSet<QString> m_brokerAlarms;
    quint64 m_badMessages = 0;
    quint64 m_refusedMessages = 0;
    QString m_site;
    QString m_name;
    Dispatcher m_dispatch;
    Acknowledger m_acknowledge;
    QHash<QString, PageReader> m_readers;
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
