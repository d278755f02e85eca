#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace mapvale {

class Clock;
class Timer;

// One vehicle of the roster with its last-known state.
struct RosterEntry {
    QString id;
    QString name;
    QString terminal; // "4410", "5510" or empty
    QString icon;
    QString type;
    QString group;
    QString notes;
    QDateTime firstHeard;
    QDateTime lastHeard;
    QString lastLocation;
    std::optional<QString> lastInputs;
    QString lastStatus;
    QStringList lastRow; // the board row as it last stood; empty when none
};

// One line of the history.
struct HistoryEvent {
    qint64 id = 0;
    QDateTime time;
    QString unit;
    QString kind;
    QJsonObject details;
};

// What the history is asked for. Empty fields do not filter; from is
// inclusive, to exclusive. Newest first; a page after the first passes the
// last event of the page before as `after` (keyset paging: no OFFSET, so
// every page costs the same however deep it is).
struct HistoryFilter {
    QString unit;
    QString kind;
    QDateTime from;
    QDateTime to;
    int limit = 100;
    std::optional<HistoryEvent> after;
};

struct OpenEmergency {
    QString unit;
    QDateTime raised;
};

// The console's memory: one SQLite database (Qt's QSQLITE driver) holding
// the vehicle roster with each vehicle's last state, the history of events
// and the emergencies not yet acknowledged. See docs/store.md for the
// tables.
//
// Nothing on the receive path waits for the disk: roster changes and
// history events are kept in memory and written in one transaction at most
// kFlushIntervalMs after the first of them, or at once when kFlushEvents are
// waiting. An emergency and its acknowledgement are the exception: they are
// committed (with everything waiting before them) before the call returns.
//
// A database that cannot be opened or is not a database is moved aside with
// the time in its name and a new one is started; problem() says what
// happened, once. When even a new one cannot be made the store runs without
// a database and remembers nothing.
class Store final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr int kFlushIntervalMs = 250;
    static constexpr int kFlushEvents = 500;
    static constexpr int kDefaultRetentionDays = 90;
    // Old events are deleted this many at a time, one batch per tick.
    static constexpr int kPruneBatch = 2000;
    static constexpr int kPruneIntervalMs = 2000;
    static const QString& fileName();

    explicit Store(Clock& clock, QObject* parent = nullptr);
    ~Store() override;

    // Opens or makes <dir>/mapvale.db (and the folder). False only when no
    // database could be had at all.
    bool open(const QString& dir);
    bool isOpen() const;
    QString filePath() const { return m_path; }
    // What went wrong while opening, for the operator; empty when nothing.
    QString problem() const { return m_problem; }
    // Where a broken database was moved; empty when none was.
    QString movedAsidePath() const { return m_movedAside; }
    int schemaVersion() const;

    // The roster, named vehicles first, then by ID.
    QList<RosterEntry> roster() const;
    std::optional<RosterEntry> vehicle(const QString& id) const;
    // Adds the vehicle or replaces its roster fields (name, terminal, icon,
    // type, group, notes); its heard times and last state stay.
    void saveVehicle(const RosterEntry& entry);
    void removeVehicle(const QString& id);
    void noteLastState(const QString& id, const QString& location,
                       const std::optional<QString>& inputs, const QString& status);
    void noteHeard(const QString& id, const QDateTime& when, const QStringList& row);

    // Queues one history event.
    void record(const QDateTime& time, const QString& unit, const QString& kind,
                const QJsonObject& details);
    // An emergency raised or acknowledged: recorded and committed before
    // returning, with everything queued before it.
    void emergencyRaised(const QString& unit, const QDateTime& raisedAt,
                         const QJsonObject& details);
    void emergencyAcknowledged(const QString& unit, const QDateTime& ackAt);
    QList<OpenEmergency> openEmergencies() const;

    QList<HistoryEvent> history(const HistoryFilter& filter) const;
    // The kinds recorded so far, for choosers.
    QStringList historyKinds() const;

    // Writes everything queued now.
    void flush();
    int pendingCount() const {
        return static_cast<int>(m_events.size() + static_cast<std::size_t>(m_dirty.size()));
    }

    // Events older than this many days are deleted, a batch per tick; zero
    // or less keeps everything.
    void setRetentionDays(int days);
    // Deletes one batch of old events; the number deleted.
    int pruneStep();

signals:
    // After each write of queued changes.
    void flushed();

private:
    struct PendingEvent {
        qint64 timeMs;
        QString unit;
        QString kind;
        QByteArray details;
    };
    bool tryOpen(const QString& path, QString* why);
    bool ensureSchema(QString* why);
    void close();
    void moveAside(const QString& path);
    void loadRoster();
    void schedule();
    bool writePending();
    RosterEntry& entry(const QString& id);

    Clock& m_clock;
    QString m_connection;
    QString m_path;
    QString m_problem;
    QString m_movedAside;
    bool m_open = false;
    QHash<QString, RosterEntry> m_roster;
    QSet<QString> m_dirty;
    QSet<QString> m_removed;
    std::vector<PendingEvent> m_events;
    std::unique_ptr<Timer> m_flushTimer;
    std::unique_ptr<Timer> m_pruneTimer;
    int m_retentionDays = kDefaultRetentionDays;
};

} // namespace mapvale
