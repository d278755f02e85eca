/*
 * Serves history pages and the roster of a radio console over the broker. Each request carries an
 * id built from a random per-object prefix and a running counter, in the form "read-" plus 8 hex
 * digits, then "-3" for request 3. History ids wait in m_waiting until "history-end", or until a
 * refused or unanswered "request" event closes them. History lines collect in m_lines until the
 * next end. The roster is read page by page into m_rosterRead. Each matching "roster-end" either
 * asks for the next page after the last id read, or swaps the list into m_roster.
 */
#include "app/RemoteHistory.h"

#include "app/StoreWiring.h"
#include "broker/RemoteConsole.h"

#include <QRandomGenerator>
#include <QTimer>

#include <utility>

namespace mapvale {

RemoteHistory::RemoteHistory(RemoteConsole& remote, QObject* parent)
    : HistorySource(parent), m_remote(remote),
      m_prefix(QStringLiteral("read-%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                             QLatin1Char('0'))) {
    connect(&remote, &RemoteConsole::eventEmitted, this, &RemoteHistory::onEvent);
}

quint64 RemoteHistory::requestHistory(const HistoryFilter& filter) {
    // Numbers start at 1. Roster requests draw on the same counter, so no history and roster id
    // are ever the same.
    const quint64 request = ++m_next;
    QJsonObject command = historyCommand(filter);
    const QString id = QStringLiteral("%1-%2").arg(m_prefix).arg(request);
    command.insert(QStringLiteral("request"), id);
    // The id is stored before sending, so a quick answer can be matched; it is removed again when
    // the send is refused.
    m_waiting.insert(id, request);
    if (const std::optional<QString> refused = m_remote.sendRequest(command)) {
        m_waiting.remove(id);
        // Answered after the caller has its number, as the store would.
        QTimer::singleShot(0, this, [this, request, why = *refused] { fail(request, why); });
    }
    return request;
}

QStringList RemoteHistory::historyKinds() const {
    return {QStringLiteral("ack"),         QStringLiteral("antenna"),
            QStringLiteral("antenna-ack"), QStringLiteral("board-cleared"),
            QStringLiteral("command"),     QStringLiteral("emergency"),
            QStringLiteral("frame"),       QStringLiteral("message"),
            QStringLiteral("notice"),      QStringLiteral("port"),
            QStringLiteral("report"),      QStringLiteral("silent"),
            QStringLiteral("tx")};
}

std::optional<RosterEntry> RemoteHistory::vehicle(const QString& id) const {
    for (const RosterEntry& entry : m_roster)
        if (entry.id == id)
            return entry;
    return std::nullopt;
}

quint64 RemoteHistory::exportHistory(const HistoryFilter&, const QString&) {
    // Nothing is exported: 0 is returned, and exportUnavailable() gives the reason.
    return 0;
}

QString RemoteHistory::exportUnavailable() const {
    return QStringLiteral("A remote console reads the radio console's history a page at a time: "
                          "export it on the radio console");
}

QString RemoteHistory::reportUnavailable() const {
    return RemoteConsole::reportsUnavailable();
}

bool RemoteHistory::refreshRoster(QString* why) {
    // A new read starts from an empty list; the roster already shown stays until the read ends.
    m_rosterRead.clear();
    return askRoster(QString(), why);
}

bool RemoteHistory::askRoster(const QString& after, QString* why) {
    // Each page gets a fresh id, so a late end for an earlier page no longer matches
    // m_rosterRequest.
    m_rosterRequest = QStringLiteral("%1-%2").arg(m_prefix).arg(++m_next);
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("roster")},
                        {QStringLiteral("request"), m_rosterRequest}};
    if (!after.isEmpty())
        command.insert(QStringLiteral("after"), after);
    if (const std::optional<QString> refused = m_remote.sendRequest(command)) {
        m_rosterRequest.clear();
        m_rosterProblem = *refused;
        if (why)
            *why = *refused;
        return false;
    }
    return true;
}

void RemoteHistory::fail(quint64 request, const QString& why) {
    // historyFailed comes first, so a listener has the reason before the empty page arrives.
    emit historyFailed(request, why);
    emit historyRead(request, {});
}

void RemoteHistory::onEvent(const QJsonObject& event) {
    const QString name = event.value(QStringLiteral("event")).toString();
    const QString request = event.value(QStringLiteral("request")).toString();
    if (name == QLatin1String("history")) {
        // Lines are kept whatever their request id; the next "history-end" takes them all.
        if (const std::optional<HistoryEvent> line = historyEventFrom(event))
            m_lines.append(*line);
        return;
    }
    if (name == QLatin1String("roster")) {
        RosterEntry entry;
        entry.id = event.value(QStringLiteral("id")).toString();
        entry.name = event.value(QStringLiteral("name")).toString();
        entry.group = event.value(QStringLiteral("group")).toString();
        entry.type = event.value(QStringLiteral("type")).toString();
        entry.terminal = event.value(QStringLiteral("terminal")).toString();
        entry.notes = event.value(QStringLiteral("notes")).toString();
        entry.lastHeard =
            QDateTime::fromString(event.value(QStringLiteral("lastHeard")).toString(), Qt::ISODate);
        // Entries without an id are skipped.
        if (!entry.id.isEmpty())
            m_rosterRead.append(entry);
        return;
    }
    if (name == QLatin1String("roster-end")) {
        // A page end for any other request, whether older or another console's, is ignored.
        if (request != m_rosterRequest)
            return;
        m_rosterRequest.clear();
        // Another page is asked for only when the radio console says there is more, this page
        // counted at least one entry, and something has been read; that page starts after the last
        // id read. If the ask cannot be sent, the pages read so far become the roster.
        if (event.value(QStringLiteral("more")).toBool() && !m_rosterRead.isEmpty() &&
            event.value(QStringLiteral("count")).toInt() > 0 &&
            askRoster(m_rosterRead.last().id, nullptr))
            return;
        m_roster = std::exchange(m_rosterRead, {});
        m_rosterProblem.clear();
        emit rosterChanged();
        return;
    }
    if (name == QLatin1String("history-end")) {
        // The lines are cleared even when this end is not for this object, so they do not run into
        // the next page.
        const QList<HistoryEvent> lines = std::exchange(m_lines, {});
        const auto it = m_waiting.constFind(request);
        if (it == m_waiting.constEnd())
            return;
        const quint64 number = *it;
        m_waiting.erase(it);
        emit historyRead(number, lines);
        return;
    }
    if (name == QLatin1String("radio")) {
        // The radio console came (back) online: its roster may have changed.
        if (event.value(QStringLiteral("state")).toString() == QLatin1String("online"))
            refreshRoster();
        return;
    }
    if (name != QLatin1String("request"))
        return;
    const QString result = event.value(QStringLiteral("result")).toString();
    // Only refusals and requests that went unanswered are handled; any other result is ignored
    // here.
    if (result != QLatin1String("refused") && result != QLatin1String("unanswered"))
        return;
    // A failed roster page keeps the previous roster and records why.
    if (request == m_rosterRequest) {
        m_rosterRequest.clear();
        m_rosterProblem = event.value(QStringLiteral("text")).toString();
        emit rosterChanged();
        return;
    }
    const auto it = m_waiting.constFind(request);
    if (it == m_waiting.constEnd())
        return;
    const quint64 number = *it;
    m_waiting.erase(it);
    fail(number, event.value(QStringLiteral("text")).toString());
}

} // namespace mapvale
