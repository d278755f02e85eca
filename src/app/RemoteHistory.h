#pragma once

#include "store/HistorySource.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace mapvale {

class RemoteConsole;

// A remote console's view of the radio console's history and roster: each
// page of history is asked of the radio console through the broker (its
// "history" request) and answered as the store answers its own requests,
// by historyRead() with the number requestHistory() gave. A page that
// cannot be had (the link is down, the request was refused or never
// answered) comes back empty, and historyFailed() says why.
//
// The roster is read ("roster" requests, page after page) when the radio
// console comes online and on refreshRoster(); rosterChanged() when it is.
// Export is the radio console's: exportUnavailable() says so.
class RemoteHistory final : public HistorySource {
    Q_OBJECT
public:
    explicit RemoteHistory(RemoteConsole& remote, QObject* parent = nullptr);

    quint64 requestHistory(const HistoryFilter& filter) override;
    QStringList historyKinds() const override;
    QList<RosterEntry> roster() const override { return m_roster; }
    std::optional<RosterEntry> vehicle(const QString& id) const override;
    quint64 exportHistory(const HistoryFilter& filter, const QString& path) override;
    void cancelExport(quint64) override {}
    QString exportUnavailable() const override;
    // Reports are the radio console's: requestReport() gives 0.
    quint64 requestReport(const ReportRequest&) override { return 0; }
    void cancelReport(quint64) override {}
    QString reportUnavailable() const override;

    int openRequests() const { return static_cast<int>(m_waiting.size()); }
    // Reads the roster again; false (and why) when it cannot be asked now.
    bool refreshRoster(QString* why = nullptr);
    // Why the last roster read failed; empty when it was read.
    QString rosterProblem() const { return m_rosterProblem; }

signals:
    void rosterChanged();

private:
    void onEvent(const QJsonObject& event);
    void fail(quint64 request, const QString& why);
    bool askRoster(const QString& after, QString* why);

    RemoteConsole& m_remote;
    QString m_prefix; // of this run's request ids
    quint64 m_next = 0;
    // The broker request id -> this object's request number.
    QHash<QString, quint64> m_waiting;
    // Lines of the page being written (a page's lines come just before
    // its end).
    QList<HistoryEvent> m_lines;
    QString m_rosterRequest;
    QList<RosterEntry> m_roster;
    QList<RosterEntry> m_rosterRead; // pages read so far
    QString m_rosterProblem;
};

} // namespace mapvale
