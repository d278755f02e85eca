#include "app/RemoteHistory.h"

#include "app/StoreWiring.h"
#include "broker/RemoteConsole.h"

#include <QRandomGenerator>
#include <QTimer>

#include <utility>

namespace mapvale {

RemoteHistory::RemoteHistory(RemoteConsole& remote, QObject* parent)
    : QObject(parent), m_remote(remote),
      m_prefix(QStringLiteral("history-%1")
                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))) {
    connect(&remote, &RemoteConsole::eventEmitted, this, &RemoteHistory::onEvent);
}

quint64 RemoteHistory::requestHistory(const HistoryFilter& filter) {
    const quint64 request = ++m_next;
    QJsonObject command = historyCommand(filter);
    const QString id = QStringLiteral("%1-%2").arg(m_prefix).arg(request);
    command.insert(QStringLiteral("request"), id);
    m_waiting.insert(id, request);
    if (const std::optional<QString> refused = m_remote.sendRequest(command)) {
        m_waiting.remove(id);
        // Answered after the caller has its number, as the store would.
        QTimer::singleShot(0, this, [this, request, why = *refused] { fail(request, why); });
    }
    return request;
}

void RemoteHistory::fail(quint64 request, const QString& why) {
    emit historyFailed(request, why);
    emit historyRead(request, {});
}

void RemoteHistory::onEvent(const QJsonObject& event) {
    const QString name = event.value(QStringLiteral("event")).toString();
    if (name == QLatin1String("history")) {
        if (const std::optional<HistoryEvent> line = historyEventFrom(event))
            m_lines.append(*line);
        return;
    }
    if (name == QLatin1String("history-end")) {
        const QList<HistoryEvent> lines = std::exchange(m_lines, {});
        const auto it = m_waiting.constFind(event.value(QStringLiteral("request")).toString());
        if (it == m_waiting.constEnd())
            return;
        const quint64 request = *it;
        m_waiting.erase(it);
        emit historyRead(request, lines);
        return;
    }
    if (name != QLatin1String("request"))
        return;
    const QString result = event.value(QStringLiteral("result")).toString();
    if (result != QLatin1String("refused") && result != QLatin1String("unanswered"))
        return;
    const auto it = m_waiting.constFind(event.value(QStringLiteral("request")).toString());
    if (it == m_waiting.constEnd())
        return;
    const quint64 request = *it;
    m_waiting.erase(it);
    fail(request, event.value(QStringLiteral("text")).toString());
}

} // namespace mapvale
