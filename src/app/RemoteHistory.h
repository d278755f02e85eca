#pragma once

#include "store/Store.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace mapvale {

class RemoteConsole;

// A remote console's view of the radio console's history: each page is
// asked of the radio console through the broker (its "history" request)
// and answered as the store answers its own requests, by historyRead()
// with the number requestHistory() gave. A page that cannot be had (the
// link is down, the request was refused or never answered) comes back
// empty, and historyFailed() says why.
class RemoteHistory final : public QObject {
    Q_OBJECT
public:
    explicit RemoteHistory(RemoteConsole& remote, QObject* parent = nullptr);

    quint64 requestHistory(const HistoryFilter& filter);
    int openRequests() const { return static_cast<int>(m_waiting.size()); }

signals:
    void historyRead(quint64 request, const QList<HistoryEvent>& events);
    void historyFailed(quint64 request, const QString& why);

private:
    void onEvent(const QJsonObject& event);
    void fail(quint64 request, const QString& why);

    RemoteConsole& m_remote;
    QString m_prefix; // of this run's request ids
    quint64 m_next = 0;
    // The broker request id -> this object's request number.
    QHash<QString, quint64> m_waiting;
    // Lines of the page being written (a page's lines come just before
    // its end).
    QList<HistoryEvent> m_lines;
};

} // namespace mapvale
