#pragma once

#include "store/SqlDialect.h"
#include "store/Store.h"

#include <QObject>
#include <QSaveFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace mapvale {

// What one hand-over to the worker writes, in one transaction.
struct StoreBatch {
    std::vector<HistoryEvent> events;
    QHash<QString, RosterEntry> upserts; // each vehicle's state as it last stood
    QSet<QString> removals;
    struct EmergencyChange {
        QString unit;
        qint64 raisedMs = 0;
        qint64 ackMs = -1;    // -1: a raise
        bool antenna = false; // a GPS antenna fault, not an emergency
    };
    std::vector<EmergencyChange> emergencies;
    QSet<QString> kinds;
    bool durable = false; // an emergency or acknowledgement: synchronous=FULL

    bool isEmpty() const {
        return events.empty() && upserts.isEmpty() && removals.isEmpty() && emergencies.empty();
    }
    // Adds a later batch to this one.
    void merge(StoreBatch&& later);
    // Gives up events beyond limit: the oldest routine ones first, then the
    // oldest alarms and acknowledgements. How many went.
    int trimTo(int limit);
};

// What opening found.
struct StoreOpening {
    bool ok = false;
    QString problem;
    QString movedAside;
    // The database can be read but not written: what comes in is kept as
    // after a failed write, and problem() has said so.
    bool readOnly = false;
    int schemaVersion = 0;
    QList<RosterEntry> roster;
    QList<OpenEmergency> openEmergencies;
    QStringList kinds;
    // The areas (id, JSON) and rules (name, JSON) kept, in the order kept.
    QList<std::pair<QString, QString>> areas;
    QList<std::pair<QString, QString>> rules;
    QList<OpenRuleAlarm> openRuleAlarms;
    quint64 lastRuleAlarmId = 0;
};

// The store's side on its worker thread: owns the one database connection,
// made, used and closed on this thread. Every call comes as a queued call
// from Store (so in the order they were made) and every answer goes back
// the same way.
class StoreWorker final : public QObject {
    Q_OBJECT
public:
    explicit StoreWorker(Store* store) : m_store(store) {}
    ~StoreWorker() override;

    StoreOpening open(const QString& dir, const QString& stamp);
    // A central store on PostgreSQL (Store::openDatabase()).
    StoreOpening openDatabase(const StoreLocation& location);
    void close();
    // Writes what was kept from failed writes together with this batch.
    void write(StoreBatch batch, int keptLimit);
    void history(quint64 request, const HistoryFilter& filter);
    // Store::exportHistory(): opens the file and writes the first page; each
    // page queues the next.
    void startExport(quint64 job, const HistoryFilter& filter, const QString& path);
    void cancelExport(quint64 job);
    // Store::exportTrack(): opens the file and writes its beginning; each
    // page of the track queues the next, as for the CSV export.
    void startTrackExport(quint64 job, const TrackRequest& request, const QString& name);
    void cancelTrackExport(quint64 job);
    // Store::requestReport(): reads the span a chunk at a time, oldest
    // first, into a FleetReportBuilder; each chunk queues the next.
    void startReport(quint64 job, const ReportRequest& request, int chunk);
    void cancelReport(quint64 job);
    // Store::keepReportDays(): sums each whole local day that has events,
    // is over by Store::kReportDayGraceMs at nowMs and is not summed under
    // these settings yet, one at a time and a chunk at a time between the
    // worker's other work (chunk events at a time); then
    // Store::reportDaysKept().
    void keepReportDays(qint64 nowMs, const ReportSettings& settings, int chunk);
    void prune(qint64 cutoffMs, int batch);
    enum class KeptTable { Areas, Rules };
    void keepItem(KeptTable table, const QString& key, const QString& body);
    void dropItem(KeptTable table, const QString& key);
    void ruleAlarmRaised(const OpenRuleAlarm& alarm);
    void ruleAlarmAcknowledged(quint64 id, qint64 ackMs, const QString& by);
    void setFault(const QString& reason) { m_fault = reason; }
    // The operators (Store::addOperator() and the calls after it).
    enum class OperatorChange { Add, Replace, Update, Password, Remove, List };
    void changeOperator(quint64 request, OperatorChange change, const Operator& op,
                        const QByteArray& hash);
    void signIn(quint64 request, const QString& login, const QString& password);

private:
    // One page of history; false (and *why) when it could not be read.
    bool readHistory(const HistoryFilter& filter, QList<HistoryEvent>& events, QString* why);
    void exportPage(quint64 job);
    void finishExport(quint64 job, qint64 written, bool canceled, const QString& error);
    // One page of a track after its last point written, oldest first;
    // *lastId is the id of the page's last event.
    struct TrackExportJob;
    struct ReportJob;
    bool readTrack(const TrackExportJob& job, QList<TrackPoint>& points, qint64* lastId,
                   QString* why);
    void trackPage(quint64 job);
    void endTrack(quint64 job, bool canceled, const QString& error);
    void reportChunk(quint64 job);
    void failReport(quint64 job, const QString& why, bool canceled);
    void startSegment(ReportJob& running);
    // Joins the kept pieces of the whole day the job is at, and adds that
    // day's alarms; false (and *why) when they could not be read.
    bool joinKeptDay(ReportJob& running, QString* why);
    void sumDayChunk();
    // Tells the store that summing days stopped, and how many it kept.
    void daysKeptDone();
    // The end of the latest day summed (0: none).
    qint64 daysKeptUntil();
    // The SQLite connection under the driver's; null when there is none.
    sqlite3* sqliteHandle() const;
    // Reads "SELECT <what a report reads> FROM events " + where, whose
    // marks ?1, ?2... (each once, in order) take binds (whole numbers or
    // texts), handing each event to take() with its time.
    using EventTaker = std::function<void(const HistoryEvent&, qint64 timeMs)>;
    bool readReportEvents(const QString& where, const QVariantList& binds, const EventTaker& take,
                          QString* why);
    // The same through Qt's driver (PostgreSQL), given the whole statement.
    bool readReportEventsQt(const QString& sql, const QVariantList& binds, const EventTaker& take,
                            QString* why);
    bool tryOpen(const QString& path, QString* why);
    // Reads the roster, the open emergencies and the kinds; false when a
    // read failed part way (what was read before stays).
    bool readState(StoreOpening& into);
    static QString keptTableName(KeptTable table);
    static QString keptKeyColumn(KeptTable table);
    void keptWriteFailed(const QString& why);
    // PRAGMA quick_check of the tables read at start-up; empty when sound.
    QString damage();
    // A damaged database: what can be read of it is carried into a new one.
    void startOverFrom(const QString& path, const QString& stamp, const QString& damage,
                       StoreOpening& result);
    // True unless the database refuses a write as read-only; *why says so.
    bool takesWrites(QString* why);
    // The roster and the open emergencies as this side last wrote them, as a
    // batch that puts them into a new database.
    StoreBatch stateBatch() const;
    void noteState(const StoreBatch& batch);
    bool ensureSchema(QString* why);
    int readSchemaVersion();
    void moveAside(const QString& path, const QString& stamp, QString* target);
    bool writeKept(QString* why);
    // The database file is where it was opened; a file deleted under the
    // console would take every write into nothing. A new one is made when
    // the folder is there but the file is not.
    bool fileIsThere(QString* why);
    void closeConnection();
    // The operators' part of changeOperator(): empty or why not.
    QString applyOperatorChange(OperatorChange change, const Operator& op, const QByteArray& hash);
    bool readOperators(QList<Operator>& into, QString* why);
    int activeAdministrators(QString* why);

    Store* m_store; // answers are posted to it; it outlives this thread
    SqlDialect m_dialect;
    StoreLocation m_location; // a central store's, with its password
    QString m_connection;
    QString m_path; // empty: no database at all
    bool m_open = false;
    StoreBatch m_kept;
    // The state a new database file is given (one made while running, after
    // the old one went away): the roster and the emergencies still open.
    QHash<QString, RosterEntry> m_roster;
    QList<StoreBatch::EmergencyChange> m_openEmergencies;
    // The last write failed because the connection could only read: the
    // next one opens the file again (its permissions may have been mended).
    bool m_reopen = false;
    QString m_fault;
    // Exports under way: the page to read next and the file being written.
    struct Export {
        HistoryFilter filter;
        std::shared_ptr<QSaveFile> file;
        qint64 written = 0;
        bool canceled = false;
    };
    QHash<quint64, Export> m_exports;
    // Track exports under way: the request, the file, its writer and the
    // last point written (the next page starts after it).
    struct TrackExportJob {
        TrackRequest request;
        std::shared_ptr<QSaveFile> file;
        std::shared_ptr<TrackWriter> writer; // writes into file
        qint64 afterMs = 0;
        qint64 afterId = 0;
        bool started = false; // a point was written: afterMs/afterId hold
        bool canceled = false;
    };
    QHash<quint64, TrackExportJob> m_trackExports;
    // Reports under way: where the next chunk starts and what was built.
    struct ReportJob {
        ReportRequest request;
        std::shared_ptr<FleetReportBuilder> builder;
        // The span in the order read: whole days joined from their kept
        // pieces, and what lies between read event by event.
        struct Segment {
            qint64 fromMs = 0;
            qint64 toMs = 0;
            bool pieces = false;
        };
        QList<Segment> segments;
        qsizetype segment = 0;
        int chunk = 0;
        qint64 afterTime = 0; // the last event read, by (time, id)
        qint64 afterId = 0;
        bool canceled = false;
        int percent = -1;
        // For chosen vehicles, each chunk also ends this far after where
        // it starts, so that it reads a bounded part of their (unit, time)
        // index; the whole span for the fleet.
        qint64 windowMs = 0;
    };
    QHash<quint64, ReportJob> m_reports;
    // The day being summed for reports.
    struct DaySum {
        qint64 beginMs = 0;
        qint64 endMs = 0;
        qint64 afterTime = 0;
        qint64 afterId = 0;
        qint64 nowMs = 0;
        int chunk = 1;
        ReportSettings settings;
        quint64 generation = 0;
        std::shared_ptr<FleetReportBuilder> builder;
    };
    std::optional<DaySum> m_daySum;
    int m_daysKeptThisRun = 0;
    qint64 m_daysKeptUntilMs = -1; // -1: not read yet
    // Counts forgettings of summed days; a day summed across one is not kept.
    quint64 m_daysGeneration = 0;
    int m_newerSchema = 0; // the version of a database newer than this console
};

} // namespace mapvale
