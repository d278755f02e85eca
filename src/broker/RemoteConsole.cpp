/*
 * Turns the site's broker traffic into one-line JSON events, and turns JSON command lines into
 * requests and acknowledgements published to the radio console. onMessage checks each message with
 * broker::readMessage and routes it by kind. Alarms and emergencies pass through m_openRuleAlarms
 * and m_openEmergencies, which drop repeated openings and decide which acknowledgements may be
 * sent. handleLine checks a command, then publishAwaitingReply stamps it with an id, sender and
 * send time, publishes it and records a deadline in m_pending. onReply clears that entry, while
 * the m_replyCheck timer, running only while entries remain, reports overdue ones through
 * expireRequests.
 */
#include "broker/RemoteConsole.h"

#include "broker/BrokerMessages.h"
#include "broker/MqttClient.h"
#include "core/Clock.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>

namespace mapvale {

// Only a declaration: it lets the qCWarning in onMessage log dropped messages under lcMqtt.
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

namespace {

using Kind = BrokerMessage::Kind;

// Keys shared by outgoing events and by the bodies of broker messages; kRequest is both a key and
// the event name given to replies and expiries.
const QString kEvent = QStringLiteral("event");
const QString kUnit = QStringLiteral("unit");
const QString kState = QStringLiteral("state");
const QString kRequest = QStringLiteral("request");

} // namespace

// The request-id prefix is made once per object from the console name and a random 32-bit number
// printed as 8 zero-padded hexadecimal digits; generated ids then end in -1, -2 and so on.
RemoteConsole::RemoteConsole(MqttClient& client, Clock& clock, QString site, QString consoleName,
                             LineWriter writeLine, QObject* parent)
    : QObject(parent), m_client(client), m_clock(clock), m_replyCheck(clock.createTimer()),
      m_site(std::move(site)), m_name(std::move(consoleName)), m_writeLine(std::move(writeLine)),
      // The radio console remembers answered ids: a console started again
      // must not reuse its earlier ones.
      m_requestPrefix(QStringLiteral("%1-%2").arg(m_name).arg(
          QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))) {
    // Broker state and every incoming message reach this object only through these three
    // connections.
    connect(&m_client, &MqttClient::connected, this, &RemoteConsole::onConnected);
    connect(&m_client, &MqttClient::disconnected, this, &RemoteConsole::onDisconnected);
    connect(&m_client, &MqttClient::messageReceived, this, &RemoteConsole::onMessage);
    // One wildcard subscription under the site prefix receives every kind of message that
    // onMessage routes.
    m_client.subscribe(broker::sitePrefix(m_site) + u'#', 1);
    // The timer only drives expiry: publishAwaitingReply starts it, and onReply and expireRequests
    // stop it once m_pending is empty.
    m_replyCheck->setCallback([this] { expireRequests(); });
}

RemoteConsole::~RemoteConsole() = default;

// Compact JSON keeps each event on one line for the writer; the writer may be empty, but
// eventEmitted is sent either way.
void RemoteConsole::emitEvent(const QJsonObject& event) {
    if (m_writeLine)
        m_writeLine(QJsonDocument(event).toJson(QJsonDocument::Compact));
    emit eventEmitted(event);
}

// Errors are ordinary events, so they reach both the writer and eventEmitted.
void RemoteConsole::error(const QString& text) {
    emitEvent({{kEvent, QStringLiteral("error")}, {QStringLiteral("text"), text}});
}

// Both broker events carry the configured url, so a listener can tell which broker came or went.
void RemoteConsole::onConnected() {
    emitEvent({{kEvent, QStringLiteral("broker")},
               {kState, QStringLiteral("connected")},
               {QStringLiteral("url"), m_client.options().url.toString()}});
}

void RemoteConsole::onDisconnected() {
    emitEvent({{kEvent, QStringLiteral("broker")},
               {kState, QStringLiteral("lost")},
               {QStringLiteral("url"), m_client.options().url.toString()}});
}

void RemoteConsole::onMessage(const QString& topic, const QByteArray& payload) {
    // An empty retained message only removes a retained one; an area's says
    // the area was removed.
    if (payload.isEmpty()) {
        const QString areas = broker::topic(m_site, Kind::Area, QString());
        // The key is whatever follows the area topic prefix; a topic outside it gives an empty
        // key. Only keys that isTopicName accepts produce a removal event, so other empty payloads
        // are dropped without being counted as bad.
        const QString key = topic.startsWith(areas) ? topic.mid(areas.size()) : QString();
        if (isTopicName(key))
            emitEvent({{kEvent, QStringLiteral("area")},
                       {QStringLiteral("key"), key},
                       {kState, QStringLiteral("removed")}});
        return;
    }
    QString why;
    const std::optional<BrokerMessage> message = broker::readMessage(m_site, topic, payload, &why);
    // A message readMessage refuses is counted in m_badMessages and logged with readMessage's
    // reason, never turned into an event.
    if (!message) {
        ++m_badMessages;
        qCWarning(lcMqtt).noquote() << "dropped a message on" << topic << "-" << why;
        return;
    }
    switch (message->kind) {
    case Kind::Radio:
        // Only the state and console fields of a radio message are passed on, under an event named
        // radio.
        emitEvent({{kEvent, QStringLiteral("radio")},
                   {kState, message->body.value(kState)},
                   {QStringLiteral("console"), message->body.value(QStringLiteral("console"))}});
        return;
    case Kind::Alarm:
        onAlarm(*message);
        return;
    case Kind::Area:
        emitEvent({{kEvent, QStringLiteral("area")},
                   {QStringLiteral("key"), message->key},
                   {kState, QStringLiteral("put")},
                   {QStringLiteral("area"), message->body}});
        return;
    case Kind::Rules:
        emitEvent(message->body);
        return;
    case Kind::RuleAlarm: {
        // A retained alarm seen again on reconnection is not a new one.
        const quint64 id = message->key.toULongLong();
        // An alarm event opens its id unless it is already open. Any other event closes the id and
        // is shown only if the id was open, so a close for an unknown or already closed id is
        // silent. The unit kept per id is what acknowledgeRuleAlarm sends back.
        if (message->body.value(kEvent).toString() == QLatin1String("alarm")) {
            if (!m_openRuleAlarms.contains(id)) {
                m_openRuleAlarms.insert(id, message->body.value(kUnit).toString());
                emitEvent(message->body);
            }
        } else if (m_openRuleAlarms.remove(id)) {
            emitEvent(message->body);
        }
        return;
    }
    case Kind::Reply:
        // Replies are addressed by key to a console name; those for other consoles are ignored.
        if (message->key == m_name)
            onReply(*message);
        return;
    case Kind::Request:
    case Kind::Ack:
        // Other consoles' requests are the radio console's business.
        return;
    case Kind::Board:
    case Kind::Antenna:
    case Kind::Notice:
    case Kind::Port:
    case Kind::Command:
    case Kind::Tx:
        // These bodies are already events and pass through unchanged.
        emitEvent(message->body);
        return;
    }
}

// Emergencies are keyed by unit: the first alarm opens and shows one, repeats are dropped, and any
// other event closes it and is shown only if it was open. acknowledge refuses units not in this
// set.
void RemoteConsole::onAlarm(const BrokerMessage& message) {
    const QString unit = message.key;
    if (message.body.value(kEvent).toString() == QLatin1String("alarm")) {
        // A retained emergency seen again on reconnection is not a new one.
        if (!m_openEmergencies.contains(unit)) {
            m_openEmergencies.insert(unit);
            emitEvent(message.body);
        }
        return;
    }
    if (m_openEmergencies.remove(unit))
        emitEvent(message.body);
}

void RemoteConsole::onReply(const BrokerMessage& message) {
    // A reply to a request this console no longer waits for (answered
    // already, or from an earlier run) is still shown: QoS 1 may repeat it.
    m_pending.remove(message.body.value(kRequest).toString());
    // Nothing is left to check once no request waits.
    if (m_pending.isEmpty())
        m_replyCheck->stop();
    // This is a working copy: take() below strips the page arrays, so the final request event
    // carries only the reply's own fields.
    QJsonObject event = message.body;
    // A page of the radio console's history or roster: its lines (the
    // history as this console's own history command writes it), then
    // their end.
    for (const QString& kind : {QStringLiteral("history"), QStringLiteral("roster")}) {
        // A kind whose field is absent or not an array is skipped; a reply carrying both is
        // handled history first. The end event copies count, more and request from the reply body.
        const QJsonValue page = event.take(kind);
        if (!page.isArray())
            continue;
        for (const QJsonValue& line : page.toArray()) {
            QJsonObject pageEvent = line.toObject();
            pageEvent.insert(kEvent, kind);
            emitEvent(pageEvent);
        }
        emitEvent({{kEvent, kind + QStringLiteral("-end")},
                   {QStringLiteral("count"), event.value(QStringLiteral("count"))},
                   {QStringLiteral("more"), event.value(QStringLiteral("more"))},
                   {kRequest, event.value(kRequest)}});
    }
    // Any event field in the reply body is replaced, so replies always appear as request events; a
    // refused one is also shown as an error with its text.
    event.insert(kEvent, kRequest);
    emitEvent(event);
    if (message.body.value(QStringLiteral("result")).toString() == QLatin1String("refused"))
        error(message.body.value(QStringLiteral("text")).toString());
}

// The trimmed unit must match an open emergency, checked before the connection, so an unknown unit
// is refused the same way online or offline. A failed publish gives the same text as being
// offline.
std::optional<QString> RemoteConsole::acknowledge(const QString& unit) {
    const QString id = unit.trimmed();
    if (!m_openEmergencies.contains(id))
        return QStringLiteral("no open emergency for unit %1").arg(id);
    if (!m_client.isConnected())
        return QStringLiteral("not connected to the broker");
    if (!publishAwaitingReply(Kind::Ack, {{kUnit, id}}))
        return QStringLiteral("not connected to the broker");
    return std::nullopt;
}

// Sends the unit stored with the open alarm together with its id, cast to qint64 for the JSON
// value.
std::optional<QString> RemoteConsole::acknowledgeRuleAlarm(quint64 id) {
    const auto open = m_openRuleAlarms.constFind(id);
    if (open == m_openRuleAlarms.constEnd())
        return QStringLiteral("no open alarm %1").arg(id);
    if (!m_client.isConnected() ||
        !publishAwaitingReply(Kind::Ack,
                              {{kUnit, *open}, {QStringLiteral("id"), static_cast<qint64>(id)}}))
        return QStringLiteral("not connected to the broker");
    return std::nullopt;
}

QString RemoteConsole::reportsUnavailable() {
    return QStringLiteral("Reports are made on the radio console for now: make the report there "
                          "(its Reports window, or its headless \"report\" command).");
}

// Blank lines are ignored silently; anything else that is not a JSON object with a string cmd
// becomes an error event.
void RemoteConsole::handleLine(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(trimmed, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error(QStringLiteral("not a JSON object"));
        return;
    }
    QJsonObject command = document.object();
    const QJsonValue name = command.value(QStringLiteral("cmd"));
    if (!name.isString()) {
        error(QStringLiteral("missing \"cmd\""));
        return;
    }
    const QString cmd = name.toString();
    // quit, report and clear-board are answered locally and need no broker; every other command is
    // refused while disconnected.
    if (cmd == QLatin1String("quit")) {
        emit quitRequested();
        return;
    }
    if (cmd == QLatin1String("report")) {
        // report is never sent: it ends at once with a report-end of count 0, echoing the
        // requested kind, with reportsUnavailable() as its error.
        emitEvent({{kEvent, QStringLiteral("report-end")},
                   {QStringLiteral("kind"), command.value(QStringLiteral("kind")).toString()},
                   {QStringLiteral("count"), 0},
                   {QStringLiteral("error"), reportsUnavailable()}});
        return;
    }
    if (cmd == QLatin1String("clear-board")) {
        emitEvent({{kEvent, QStringLiteral("board-cleared")}});
        return;
    }
    if (!m_client.isConnected()) {
        error(QStringLiteral("not connected to the broker"));
        return;
    }
    if (cmd == QLatin1String("ack-emergency")) {
        const QJsonValue unit = command.value(kUnit);
        if (!unit.isString() || unit.toString().trimmed().isEmpty()) {
            error(QStringLiteral("ack-emergency needs \"unit\" as a string"));
            return;
        }
        if (const std::optional<QString> refusal = acknowledge(unit.toString()))
            error(*refusal);
        return;
    }
    if (cmd == QLatin1String("ack-alarm")) {
        const QJsonValue id = command.value(QStringLiteral("id"));
        // id must be a JSON number of at least 1: an id of 0, or one given as a string, is refused
        // here.
        if (!id.isDouble() || id.toDouble() < 1) {
            error(QStringLiteral("ack-alarm needs \"id\" as the alarm's number"));
            return;
        }
        if (const std::optional<QString> refusal =
                acknowledgeRuleAlarm(static_cast<quint64>(id.toInteger())))
            error(*refusal);
        return;
    }
    // A caller's own request id is optional but, when present, must be a non-empty string of at
    // most 64 characters; an empty string or the number 5 is refused.
    const QJsonValue given = command.value(kRequest);
    if (!given.isUndefined() &&
        (!given.isString() || given.toString().isEmpty() || given.toString().size() > 64)) {
        error(QStringLiteral("\"request\" must be a string of 1 to 64 characters"));
        return;
    }
    if (const std::optional<QString> refusal = sendRequest(std::move(command)))
        error(*refusal);
}

// Checks the connection itself because it is public and may be called without handleLine; the
// command is published as it is, cmd included.
std::optional<QString> RemoteConsole::sendRequest(QJsonObject command) {
    if (!m_client.isConnected() || !publishAwaitingReply(Kind::Request, std::move(command)))
        return QStringLiteral("not connected to the broker");
    return std::nullopt;
}

// An id is made only when the body has none: prefix, dash, counter. The counter advances before
// publishing, so a failed publish still uses up its number and generated ids are not repeated
// within a run.
bool RemoteConsole::publishAwaitingReply(Kind kind, QJsonObject body) {
    if (!body.contains(kRequest))
        body.insert(kRequest, QStringLiteral("%1-%2").arg(m_requestPrefix).arg(m_nextRequest++));
    body.insert(QStringLiteral("by"), m_name);
    // by and sent tell the radio console who sent the message and when, by the clock's wall time.
    body.insert(QStringLiteral("sent"), broker::sentField(m_clock.currentDateTime()));
    if (!m_client.publish(broker::topic(m_site, kind, m_name),
                          QJsonDocument(body).toJson(QJsonDocument::Compact), 1, false))
        return false;
    // Only a published message gets a deadline, on the monotonic clock. A caller-supplied id that
    // is already pending has its deadline overwritten, so one reply clears both.
    m_pending.insert(body.value(kRequest).toString(), m_clock.monotonicMs() + m_replyTimeoutMs);
    if (!m_replyCheck->isActive())
        m_replyCheck->start(std::max(100, std::min(1000, m_replyTimeoutMs / 4)));
    return true;
}

// Overdue ids are collected first because m_pending cannot be changed while it is iterated; a
// deadline equal to now counts as overdue.
void RemoteConsole::expireRequests() {
    const qint64 now = m_clock.monotonicMs();
    QStringList expired;
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
        if (it.value() <= now)
            expired.append(it.key());
    // Sorting fixes the report order, which QHash iteration leaves unspecified; the order is
    // textual, so an id ending -10 comes before one ending -9.
    expired.sort();
    for (const QString& id : std::as_const(expired)) {
        m_pending.remove(id);
        // The timeout is shown in seconds with fractions: 10000 ms reads 10 and 2500 ms reads 2.5.
        const QString text =
            QStringLiteral("no reply from the radio console to request %1 within %2 s: it may "
                           "not have been carried out; see the command states before sending "
                           "it again")
                .arg(id)
                .arg(m_replyTimeoutMs / 1000.0);
        // Each expiry is reported twice: as a request event with result unanswered, and as an
        // error event with the same text.
        emitEvent({{kEvent, kRequest},
                   {kRequest, id},
                   {QStringLiteral("result"), QStringLiteral("unanswered")},
                   {QStringLiteral("text"), text}});
        error(text);
    }
    if (m_pending.isEmpty())
        m_replyCheck->stop();
}

} // namespace mapvale
