#pragma once

#include "auth/Operator.h"
#include "events/Report.h"
#include "store/HistorySource.h"
#include "store/HistoryTypes.h"
#include "store/SqlDialect.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mapvale {

class Clock;
class StoreWorker;
struct StoreOpening;
class Timer;

// The columns of a history CSV file and the line of one event.
QByteArray historyCsvHeader();
QByteArray historyCsvLine(const HistoryEvent& event);

// A rule's alarm still open: raised again at start-up, with its id.
struct OpenRuleAlarm {
    quint64 id = 0;
    QString unit;
    QString rule;
    QDateTime raised;
    // What the alarm said ("text", "severity", "escalation").
    QJsonObject details;
};

struct OpenEmergency {
    QString unit;
    QDateTime raised;
    // A GPS antenna fault rather than an emergency: kept open until it is
    // acknowledged or its listing runs out, and raised again at start-up.
    bool antenna = false;
};

// The answer to a sign-in: the operator signed in, or why not.
struct SignInAnswer {
    std::optional<Operator> op;
    QString refusal; // for the operator; empty when signed in
};

// The console's memory: one SQLite database (Qt's QSQLITE driver), or a
// central store on PostgreSQL (QPSQL, openDatabase()) with the same tables,
// holding
// the vehicle roster with each vehicle's last state, the history of events
// and the emergencies not yet acknowledged. See docs/store.md for the
// tables.
//
// The database is used on a worker thread of its own, through a connection
// made, used and closed there; the thread of the caller never waits on
// SQLite, except once when the database is opened at start-up (the roster
// and the open emergencies are needed before anything runs) and once when
// the store is destroyed (the last batch is written). The roster, the open
// emergencies and the kinds of event are held in memory here, so that they
// answer at once.
//
// Roster changes and history events are gathered and handed to the worker
// in one batch at most kFlushIntervalMs after the first of them, or at once
// when kFlushEvents are waiting; an emergency or an acknowledgement is
// handed over at once and committed with full durability. A batch that
// cannot be written (the database locked by another program beyond the
// worker's busy timeout, a full disk, a read-only or vanished folder) is kept
// by the worker, at most keptLimit() events of it (routine events are given
// up first, alarms and acknowledgements last), and written again with a
// growing pause; writingFailed() says so once, writingResumed() once history
// is written again.
//
// A database that cannot be opened or is not a database is moved aside with
// the time in its name and a new one is started; problem() says what
// happened, once. So is one whose open emergencies or roster fail their
// integrity check, after what can still be read of them is carried into the
// new one. A database that can only be read is read and kept; problem()
// says so, and what comes in is kept as after a failed write. When even a
// new one cannot be made the store runs without a database and remembers
// nothing. A database file that goes away while the console runs is made
// again, with the roster and the open emergencies, when its folder is there.
class Store final : public HistorySource {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 7;
    static constexpr int kFlushIntervalMs = 250;
    static constexpr int kFlushEvents = 500;
    static constexpr int kDefaultRetentionDays = 90;
    // Old events are deleted this many at a time, one batch per tick.
    static constexpr int kPruneBatch = 2000;
    static constexpr int kPruneIntervalMs = 2000;
    // The worker waits this long for a lock held by another program.
    static constexpr int kBusyTimeoutMs = 500;
    // Events held while the database cannot be written.
    static constexpr int kDefaultKeptLimit = 200000;
    // Pauses before writing a failed batch again: from the first, doubling
    // up to the last.
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryMaxMs = 60000;
    static const QString& fileName();

    explicit Store(Clock& clock, QObject* parent = nullptr);
    ~Store() override;

    // Opens or makes <dir>/mapvale.db (and the folder), on the worker, and
    // waits for it: call at start-up. False only when no database could be
    // had at all.
    bool open(const QString& dir);
    // Opens a central store on PostgreSQL instead (docs/store.md), and waits
    // for it as open() does (at most the URL's connect_timeout, 10 s unless
    // it says otherwise). The same tables as the file's; filePath() is the
    // URL without its password. A store that can only be read (a role that
    // may only read) reads history and keeps what comes in as a read-only
    // file does.
    bool openDatabase(const StoreLocation& location);
    // Runs without a database, saying why in problem(): a central store is
    // named that cannot be used.
    void keepNothing(const QString& problem);
    // Open on a central store rather than a file.
    bool isCentral() const { return m_open && m_central; }
    bool isOpen() const { return m_open; }
    QString filePath() const { return m_path; }
    // What went wrong while opening, for the operator; empty when nothing.
    QString problem() const { return m_problem; }
    // Where a broken database was moved; empty when none was.
    QString movedAsidePath() const { return m_movedAside; }
    int schemaVersion() const { return m_schemaVersion; }

    // Vehicles kept before every roster ID was a vehicle ID
    // (board/VehicleId.h), as opening found them: one whose ID is a number
    // written with leading zeros ("0106") is renamed to it (106) when no
    // vehicle has that ID already; any other is kept as it was and said to
    // match nothing. One line for the operator each; empty when none.
    QStringList rosterNotes() const { return m_rosterNotes; }

    // The roster, named vehicles first, then by ID.
    QList<RosterEntry> roster() const override;
    std::optional<RosterEntry> vehicle(const QString& id) const override;
    // Adds the vehicle or replaces its roster fields (name, terminal, icon,
    // type, group, notes); its heard times and last state stay.
    void saveVehicle(const RosterEntry& entry);
    void removeVehicle(const QString& id);
    void noteLastState(const QString& id, const QString& location,
                       const std::optional<QString>& inputs, const QString& status);
    // A board row heard; the position, when the report had one, becomes
    // the vehicle's last place.
    void noteHeard(const QString& id, const QDateTime& when, const QStringList& row,
                   const std::optional<GeoPoint>& position = std::nullopt);

    // Queues one history event.
    void record(const HistoryEvent& event);
    void record(const QDateTime& time, const QString& unit, const QString& kind,
                const QJsonObject& details);
    // An emergency raised or acknowledged: recorded and handed to the
    // worker at once, with everything queued before it, to be committed
    // with full durability. It is open in openEmergencies() from now on,
    // written or not.
    void emergencyRaised(const HistoryEvent& event);
    // details: who acknowledged, when it was raised, how long it stood open
    // (the acknowledgement's JSON form); kept with the "ack" event.
    void emergencyAcknowledged(const QString& unit, const QDateTime& ackAt,
                               const QJsonObject& details = {});
    QList<OpenEmergency> openEmergencies() const { return openOf(false); }

    // A GPS antenna fault raised, and one that left the alarm list (by
    // acknowledgement, or because its listing ran out). What is open when
    // the console stops is raised again when it starts. An acknowledgement
    // is kept in the history as "antenna-ack" with details like the
    // emergency's "ack".
    void antennaFaultRaised(const QString& unit, const QDateTime& raised);
    void antennaFaultCleared(const QString& unit, const QDateTime& at);
    void antennaFaultAcknowledged(const QString& unit, const QDateTime& ackAt,
                                  const QJsonObject& details);
    QList<OpenEmergency> openAntennaFaults() const { return openOf(true); }

    // The areas and rules kept, each as its JSON form, by id and by name;
    // what the last open() read. Each change is written on the worker.
    const QList<std::pair<QString, QString>>& keptAreas() const { return m_keptAreas; }
    const QList<std::pair<QString, QString>>& keptRules() const { return m_keptRules; }
    void keepArea(const QString& id, const QJsonObject& json);
    void dropArea(const QString& id);
    void keepRule(const QString& name, const QJsonObject& json);
    void dropRule(const QString& name);
    // The rules' alarms: open until acknowledged; the open ones of the last
    // run, and the highest id ever used, as open() found them.
    void ruleAlarmRaised(const OpenRuleAlarm& alarm);
    void ruleAlarmAcknowledged(quint64 id, const QDateTime& at, const QString& by);
    const QList<OpenRuleAlarm>& openRuleAlarms() const { return m_openRuleAlarms; }
    quint64 lastRuleAlarmId() const { return m_lastRuleAlarmId; }

    // Asks the worker for a page of the history (what is queued is handed
    // over first, so it is part of the answer); historyRead() brings it
    // with the number returned here.
    quint64 requestHistory(const HistoryFilter& filter) override;
    // History requests not yet answered.
    int openRequests() const { return m_openRequests; }
    // Writes every event the filter matches (its limit and after are not
    // used), newest first, to a CSV file at path, on the worker, a page of
    // kExportPage events at a time between its other work. exportProgress()
    // after each page, exportFinished() at the end: the file is put in
    // place only then, whole (a file already there stays as it was when
    // the export fails or is canceled).
    static constexpr int kExportPage = 1000;
    quint64 exportHistory(const HistoryFilter& filter, const QString& path) override;
    // Stops the export after the page being written; exportFinished() says
    // it was canceled.
    void cancelExport(quint64 job) override;
    // Writes the vehicle's track of the span, read kExportPage reports at a
    // time in time order as the CSV export is, into a file put in place
    // whole at the end; its name in the file is the roster's.
    quint64 exportTrack(const TrackRequest& request) override;
    void cancelTrackExport(quint64 job) override;
    QString trackExportUnavailable() const override { return {}; }

    // Reads every event of the request's span (of its vehicles; none: the
    // whole fleet) oldest first, kReportChunk at a time between the
    // worker's other work, into a FleetReport (what is queued is handed
    // over first, so it is part of it). reportProgress() by time through
    // the span, then reportReady(); reportFailed() when the history cannot
    // be read or the span has no beginning or end.
    static constexpr int kReportChunk = 10000;
    quint64 requestReport(const ReportRequest& request) override;
    // Stops the report before its next chunk; reportFailed() says it was
    // canceled.
    void cancelReport(quint64 job) override;
    QString reportUnavailable() const override { return {}; }
    // Reports asked for and not yet ready or failed.
    int openReports() const { return m_openReports; }
    // For tests and measurements: events read per chunk.
    void setReportChunk(int events) { m_reportChunk = events; }
    // Sums each whole local day over for kReportDayGraceMs on the worker,
    // once, into the vehicles' pieces a daily report joins instead of
    // reading the day's events again (the figures are the same); a day
    // written to later is summed again. Done a while after opening and
    // every kKeepReportDaysMs; reportDaysKept() when there is nothing more
    // to sum.
    void keepReportDays();
    // Whether the store does so by itself (a console reading a store
    // another console writes leaves it to that one); set before opening.
    void setKeepsReportDays(bool keeps) { m_keepsReportDays = keeps; }
    static constexpr qint64 kReportDayGraceMs = 15 * 60 * 1000;
    static constexpr int kKeepReportDaysMs = 10 * 60 * 1000;
    static constexpr int kFirstKeepReportDaysMs = 60 * 1000;

    // The kinds recorded so far, for choosers.
    QStringList historyKinds() const override;

    // The operators who may sign in (docs/operators.md), kept with their
    // password hashes; the hashes never leave the worker. Each call is
    // carried out on the worker in the order made and answered by
    // operatorsChanged() with the number returned here: an empty error and
    // the list as it now stands, or why nothing changed. A change that would
    // leave no administrator who is not disabled, where there was one, is
    // refused.
    //
    // Adds the operator (its login as normalizedLogin() makes it) with a
    // hash made by PasswordHash::hash() off the GUI thread; an operator
    // kept under the login is refused, or replaced (hash too) when replace.
    quint64 addOperator(const Operator& op, const QByteArray& hash, bool replace = false);
    // Changes the name, the role and the disabled flag of an operator kept.
    quint64 updateOperator(const Operator& op);
    quint64 setOperatorPassword(const QString& login, const QByteArray& hash);
    quint64 removeOperator(const QString& login);
    quint64 requestOperators();
    // Verifies the password on the worker (about 0.1 s there) and answers
    // with signInAnswered(); a hash made with older costs is made again. A
    // "sign-in" or "sign-in-refused" event is recorded with the login (a
    // login that is not kept is not: it may be a password typed in the
    // wrong box); never the password.
    quint64 signIn(const QString& login, const QString& password);
    // Records the operator's "sign-out".
    void signOut(const Operator& op);
    // Records a change of the list ("operator-added", "operator-changed",
    // "operator-removed") with the login changed and who changed it.
    void recordOperatorChange(const QString& kind, const QString& login, const QString& by);

    // Hands everything queued to the worker now.
    void flush();
    int pendingCount() const {
        return static_cast<int>(m_events.size() + static_cast<std::size_t>(m_dirty.size()) +
                                static_cast<std::size_t>(m_removed.size()));
    }
    // True from a failed write until one succeeds again.
    bool isFailing() const { return m_failing; }

    // Events older than this many days are deleted, a batch per tick; zero
    // or less keeps everything.
    void setRetentionDays(int days);
    // Asks the worker to delete one batch of old events; pruned() says how
    // many went.
    void pruneStep();

    // At most this many events are kept while writing fails.
    void setKeptLimit(int events);
    int keptLimit() const { return m_keptLimit; }
    // What the operator is told is kept while the database cannot be
    // written, and what to do about a failure (empty when nothing helps).
    QString keptMeanwhile() const;
    static QString whatToDo(const QString& why);
    // For tests: every write fails with this reason until it is set empty.
    void setWriteFault(const QString& reason);

signals:
    // After each batch was written.
    void flushed();
    // historyRead(), exportProgress() and exportFinished() are the
    // HistorySource's.
    void pruned(int deleted);
    // History could not be written (why); said once until it is written again.
    void writingFailed(const QString& why);
    // History is written again after writingFailed().
    void writingResumed();
    // An area, a rule or a rule's alarm could not be written.
    void keptWriteFailed(const QString& why);
    void operatorsChanged(quint64 request, const QString& error,
                          const QList<mapvale::Operator>& operators);
    void signInAnswered(quint64 request, const mapvale::SignInAnswer& answer);
    // keepReportDays() has summed what there was: this many days.
    void reportDaysKept(int days);

private:
    bool opened(const StoreOpening& opening, const QString& path);
    void schedule();
    void onWritten(bool ok, const QString& why, int dropped);
    void onPruned(int deleted, int batch);
    RosterEntry& entry(const QString& id);
    void noteKind(const QString& kind);
    void mendRosterIds();

    Clock& m_clock;
    QThread m_thread;
    StoreWorker* m_worker = nullptr; // lives on m_thread
    QString m_path;
    QString m_problem;
    QString m_movedAside;
    int m_schemaVersion = 0;
    bool m_open = false;
    bool m_central = false;
    QHash<QString, RosterEntry> m_roster;
    QStringList m_rosterNotes;
    QSet<QString> m_dirty;
    QSet<QString> m_removed;
    std::vector<HistoryEvent> m_events;
    struct EmergencyChange {
        QString unit;
        qint64 raisedMs = 0; // for a raise
        qint64 ackMs = -1;   // for an acknowledgement
        bool antenna = false;
    };
    QList<OpenEmergency> openOf(bool antenna) const;
    void closeOpen(const QString& unit, bool antenna, const QDateTime& at);
    std::vector<EmergencyChange> m_emergencyChanges;
    bool m_durable = false;
    QList<OpenEmergency> m_openEmergencies;
    QList<std::pair<QString, QString>> m_keptAreas;
    QList<std::pair<QString, QString>> m_keptRules;
    QList<OpenRuleAlarm> m_openRuleAlarms;
    quint64 m_lastRuleAlarmId = 0;
    QSet<QString> m_kinds;
    std::unique_ptr<Timer> m_flushTimer;
    std::unique_ptr<Timer> m_pruneTimer;
    std::unique_ptr<Timer> m_reportDaysTimer;
    bool m_keepsReportDays = true;
    std::unique_ptr<Timer> m_retryTimer;
    int m_retryMs = kRetryFirstMs;
    int m_retentionDays = kDefaultRetentionDays;
    int m_keptLimit = kDefaultKeptLimit;
    bool m_failing = false;
    quint64 m_nextRequest = 0;
    quint64 m_nextExport = 0;
    quint64 m_nextReport = 0;
    int m_openReports = 0;
    int m_reportChunk = kReportChunk;
    int m_openRequests = 0;
    quint64 m_nextOperatorRequest = 0;
    void onSignIn(quint64 request, const SignInAnswer& answer, const QString& triedLogin,
                  const QString& reason);

    friend class StoreWorker;
};

} // namespace mapvale
