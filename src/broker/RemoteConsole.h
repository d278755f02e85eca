#pragma once

#include "broker/BrokerMessages.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mapvale {

class Clock;
class MqttClient;
class Timer;

// A console without a serial line, fed from the broker: the headless face
// of a remote console. It writes the same events as the radio console's
// headless face (board, alarm, ack, notice, port, command, tx) from the
// site's messages, and takes the same commands on its input, sending them
// to the radio console as requests.
//
// Its own events:
//   {"event":"broker","state":"connected"|"lost","url":"mqtt://host:port"}
//   {"event":"radio","state":"online"|"offline","console":"desk-1"}
//   {"event":"request","request":"desk-2-3","result":"accepted"|"refused"|"unanswered",
//    "text":..}
// A "history" command is read from the radio console's store: its reply
// brings a page, written as the radio console's own history command writes
// it ({"event":"history",..} lines, newest first), then
// {"event":"history-end","count":N,"more":bool,"request":..}; "more" says
// the page was full or cut short to fit a message, and the next is asked
// with "before"/"beforeTime" of its last line. A "roster" command reads the
// radio console's roster the same way: {"event":"roster","id":..,"name":..,
// "group":..,"type":..,"terminal":..,"notes":..,"lastHeard":ISO} lines by
// vehicle number, then {"event":"roster-end",..}; the next page is asked
// with "after" the last line's id.
// While the broker or the radio console is away the board is stale: the
// events above say so, and the connection is tried again every 2 s.
//
// Commands: "quit"; "ack-emergency" (sent to everyone, closes the
// emergency on every console); "clear-board" (this console only); any
// other command goes to the radio console as a request, which checks it
// exactly as its own headless face would; a refusal comes back as an
// "error" event with the refusal's text. A command may carry its own
// "request" id (1 to 64 characters); otherwise one is made up
// ("<name>-<8 hex digits for this run>-<n>").
//
// Requests and acknowledgements carry the time they were sent (the radio
// console refuses old ones) and a request id; one that gets no reply within
// the reply timeout (setReplyTimeoutMs, 10 s by default; the broker may have
// dropped it, or the radio console is away) is reported "unanswered", with
// an "error" event saying so.
//
// Every message is read by broker::readMessage; one that does not pass is
// logged, counted (badMessages) and dropped.
class RemoteConsole final : public QObject {
    Q_OBJECT
public:
    using LineWriter = std::function<void(const QByteArray& line)>;

    RemoteConsole(MqttClient& client, Clock& clock, QString site, QString consoleName,
                  LineWriter writeLine, QObject* parent = nullptr);
    ~RemoteConsole() override;

    void setReplyTimeoutMs(int ms) { m_replyTimeoutMs = ms; }
    // Requests sent and not answered yet.
    qsizetype unansweredCount() const { return m_pending.size(); }

    void handleLine(const QByteArray& line);
    void emitEvent(const QJsonObject& event);
    // Why a remote console makes no reports: a "report" command is answered
    // here, with a "report-end" carrying this as its error.
    static QString reportsUnavailable();
    // Sends an acknowledgement of the unit's open emergency to the radio
    // console; the refusal text, or nothing.
    std::optional<QString> acknowledge(const QString& unit);
    // The same for a rule's alarm, by the radio console's id for it.
    std::optional<QString> acknowledgeRuleAlarm(quint64 id);
    // Sends a command ({"cmd":"horn","unit":"1234"}, as the headless face
    // takes it) to the radio console as a request, with a new request id
    // unless it carries one; the reply comes back as a "request" event (and
    // an "error" event when refused). The refusal when it could not be sent.
    std::optional<QString> sendRequest(QJsonObject command);
    // Messages refused by the reader since the start.
    quint64 badMessages() const { return m_badMessages; }

signals:
    void quitRequested();
    // Every event, as it is written.
    void eventEmitted(const QJsonObject& event);

private:
    void onConnected();
    void onDisconnected();
    void onMessage(const QString& topic, const QByteArray& payload);
    void onAlarm(const BrokerMessage& message);
    void onReply(const BrokerMessage& message);
    void error(const QString& text);
    // Publishes a request or acknowledgement under a new id unless it has
    // one, and waits for its reply; false when it could not be sent.
    bool publishAwaitingReply(BrokerMessage::Kind kind, QJsonObject body);
    void expireRequests();

    MqttClient& m_client;
    Clock& m_clock;
    std::unique_ptr<Timer> m_replyCheck;
    int m_replyTimeoutMs = 10000;
    // Request id -> when its reply is due (the clock's monotonic time).
    QHash<QString, qint64> m_pending;
    QString m_site;
    QString m_name;
    LineWriter m_writeLine;
    QSet<QString> m_openEmergencies;
    // Open rule alarms: id -> vehicle.
    QHash<quint64, QString> m_openRuleAlarms;
    QString m_requestPrefix;
    quint64 m_nextRequest = 1;
    quint64 m_badMessages = 0;
};

} // namespace mapvale
