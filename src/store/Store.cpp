/*
 * Keeps the roster, the open emergencies and the not-yet-written history on the caller's thread,
 * and posts every database action to a StoreWorker that runs on a thread of its own. Changes
 * collect in m_events, m_dirty, m_removed and m_emergencyChanges; schedule() and flush() turn them
 * into one StoreBatch, which the worker writes. The worker's results come back through onWritten,
 * onPruned and onSignIn. Clock timers drive flushing, pruning, the daily report keeping and write
 * retries. open() or openDatabase() must run before the timers and write paths matter, and the
 * destructor flushes and closes before the thread ends.
 */
#include "store/Store.h"

#include "board/VehicleId.h"
#include "core/Clock.h"
#include "store/StoreWorker.h"

#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <algorithm>

namespace mapvale {

Q_LOGGING_CATEGORY(lcStore, "mapvale.store.queue")

const QString& Store::fileName() {
    static const QString name = QStringLiteral("mapvale.db");
    return name;
}

Store::Store(Clock& clock, QObject* parent)
    : HistorySource(parent), m_clock(clock), m_flushTimer(clock.createTimer()),
      m_pruneTimer(clock.createTimer()), m_reportDaysTimer(clock.createTimer()),
      m_retryTimer(clock.createTimer()) {
    // The callback restarts its own timer with the steady interval before doing the work. The
    // first run therefore waits kFirstKeepReportDaysMs, set in opened(), and each later run waits
    // kKeepReportDaysMs.
    m_reportDaysTimer->setCallback([this] {
        m_reportDaysTimer->start(kKeepReportDaysMs);
        keepReportDays();
    });
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setCallback([this] { flush(); });
    m_pruneTimer->setCallback([this] { pruneStep(); });
    m_retryTimer->setSingleShot(true);
    // A retry posts an empty batch with the current kept limit. This wakes the worker to write
    // again without adding any rows; new changes still travel through flush().
    m_retryTimer->setCallback([this] {
        StoreWorker* worker = m_worker;
        const int limit = m_keptLimit;
        QMetaObject::invokeMethod(
            worker, [worker, limit] { worker->write(StoreBatch{}, limit); }, Qt::QueuedConnection);
    });
    // A report reaches windows through queued connections too.
    qRegisterMetaType<mapvale::FleetReport>();
    m_thread.setObjectName(QStringLiteral("mapvale-store"));
    // Every later call reaches the worker through queued invocations, so the calls run on the
    // "mapvale-store" thread in the order they were posted.
    m_worker = new StoreWorker(this);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

Store::~Store() {
    // The last batch is written and the connection closed on the worker;
    // the program is ending, so this one wait is on purpose.
    flush();
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->close(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // The worker is deleted only after wait() returns, so nothing can still be running on it.
    delete m_worker; // its thread has ended
}

bool Store::open(const QString& dir) {
    StoreOpening opening;
    StoreWorker* worker = m_worker;
    // The stamp is passed to the worker as text such as "20240101-120000". It is built here
    // because the clock lives on this thread.
    const QString stamp = m_clock.currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A blocking queued call waits for the worker, so capturing opening by reference is sound.
    // Calling this from the worker's own thread would deadlock, as Qt documents.
    QMetaObject::invokeMethod(
        worker, [worker, &opening, dir, stamp] { opening = worker->open(dir, stamp); },
        Qt::BlockingQueuedConnection);
    m_central = false;
    return opened(opening, QDir(dir).filePath(fileName()));
}

bool Store::openDatabase(const StoreLocation& location) {
    StoreOpening opening;
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, &opening, location] { opening = worker->openDatabase(location); },
        Qt::BlockingQueuedConnection);
    // m_central is true only when a PostgreSQL database actually opened. A failed attempt leaves
    // the store as local as open() does.
    m_central = opening.ok;
    return opened(opening, location.display());
}

void Store::keepNothing(const QString& problem) {
    // An empty StoreOpening clears the roster, the open emergencies, the areas and the rules. The
    // problem text set by opened() is then replaced with the caller's.
    opened(StoreOpening{}, QString());
    m_central = false;
    m_problem = problem;
}

bool Store::opened(const StoreOpening& opening, const QString& path) {
    m_open = opening.ok;
    m_path = m_open ? path : QString();
    m_problem = opening.problem;
    // Setting m_failing now means the first failing write does not emit writingFailed a second
    // time. The read-only problem is reported here, together with how many events are kept
    // meanwhile.
    if (opening.readOnly) {
        // Said here, once: the first write that fails says nothing more.
        m_failing = true;
        m_problem += u' ' + keptMeanwhile();
    }
    m_movedAside = opening.movedAside;
    m_schemaVersion = opening.schemaVersion;
    // The roster is rebuilt keyed by id, and mendRosterIds may then rename keys that
    // parseVehicleId rejects.
    m_roster.clear();
    for (const RosterEntry& row : std::as_const(opening.roster))
        m_roster.insert(row.id, row);
    mendRosterIds();
    m_openEmergencies = opening.openEmergencies;
    m_keptAreas = opening.areas;
    m_keptRules = opening.rules;
    m_openRuleAlarms = opening.openRuleAlarms;
    m_lastRuleAlarmId = opening.lastRuleAlarmId;
    m_kinds = QSet<QString>(opening.kinds.cbegin(), opening.kinds.cend());
    // Timers start only on success. Pruning also needs a positive retention, and report days need
    // m_keepsReportDays.
    if (m_open && m_retentionDays > 0)
        m_pruneTimer->start(kPruneIntervalMs);
    if (m_open && m_keepsReportDays)
        m_reportDaysTimer->start(kFirstKeepReportDaysMs);
    return m_open;
}

// The ids are sorted so that renames and notes happen in a fixed order. This matters when two odd
// ids normalise to the same number: the first one in sort order takes the number, and the second
// is kept with a note.
void Store::mendRosterIds() {
    m_rosterNotes.clear();
    QStringList ids = m_roster.keys();
    ids.sort();
    for (const QString& id : std::as_const(ids)) {
        if (parseVehicleId(id))
            continue;
        const std::optional<QString> normal = normalVehicleId(id);
        if (normal && !m_roster.contains(*normal)) {
            RosterEntry row = m_roster.take(id);
            row.id = *normal;
            // The first column of the saved board row holds the id, so it follows the rename.
            if (!row.lastRow.isEmpty())
                row.lastRow[0] = *normal;
            m_roster.insert(*normal, row);
            // The old key is queued for removal and the new key for an upsert. The next batch
            // therefore moves the row in the database too.
            m_removed.insert(id);
            m_dirty.insert(*normal);
            m_rosterNotes << QStringLiteral("Vehicle \"%1\" of the roster is now vehicle %2, "
                                            "the number its radio sends.")
                                 .arg(id, *normal);
        } else {
            m_rosterNotes
                << (normal ? QStringLiteral("Vehicle \"%1\" of the roster is kept as it was: "
                                            "vehicle %2 is on the roster too. Move what it "
                                            "holds to %2 and remove \"%1\".")
                                 .arg(id, *normal)
                           : QStringLiteral("Vehicle \"%1\" of the roster can match no vehicle "
                                            "on the air (%2); it is kept as it was. Remove it, or "
                                            "add the vehicle again by its number.")
                                 .arg(id, kVehicleIdRule));
        }
    }
    // A rename only changes memory until a batch carries it, so a flush is scheduled.
    if (!m_dirty.isEmpty())
        schedule();
}

QString Store::keptMeanwhile() const {
    // %L1 formats the limit by locale, so 10000 reads "10,000" in English.
    return QStringLiteral("Up to %L1 events are kept in memory meanwhile (routine ones are given "
                          "up first, emergencies and acknowledgements last) and written as soon "
                          "as the database can be written; open emergencies stay raised. What "
                          "is still kept when the console ends is lost.")
        .arg(m_keptLimit);
}

// The reason text is matched in this order: "is gone", read-only, "full", then "locked" or "busy".
// The first match wins, and text that matches none gets an empty string. For example, "database or
// disk is full" yields the free-space advice.
QString Store::whatToDo(const QString& why) {
    if (why.contains(u"is gone"))
        return QStringLiteral("Make the data folder again, writable by the console's user, or "
                              "put the old one back.");
    if (why.contains(u"readonly") || why.contains(u"read-only"))
        return QStringLiteral("Give the console's user write access to the database and its "
                              "folder.");
    if (why.contains(u"full"))
        return QStringLiteral("Free space on the disk that holds the database.");
    if (why.contains(u"locked") || why.contains(u"busy"))
        return QStringLiteral("Another program is holding the database: end it.");
    return {};
}

QList<RosterEntry> Store::roster() const {
    QList<RosterEntry> rows = m_roster.values();
    // Named vehicles come first, but within each group the order is by id, not by name. Ids that
    // toULongLong reads as numbers sort numerically before all other ids, and the rest sort as
    // strings. For example, the unnamed ids "10", "9" and "A7" come out as 9, 10, A7. An id such
    // as "-5", or one too large for 64 bits, sorts as text.
    std::sort(rows.begin(), rows.end(), [](const RosterEntry& a, const RosterEntry& b) {
        if (a.name.isEmpty() != b.name.isEmpty())
            return !a.name.isEmpty();
        bool aNumber = false;
        bool bNumber = false;
        const qulonglong aValue = a.id.toULongLong(&aNumber);
        const qulonglong bValue = b.id.toULongLong(&bNumber);
        if (aNumber && bNumber && aValue != bValue)
            return aValue < bValue;
        if (aNumber != bNumber)
            return aNumber;
        return a.id < b.id;
    });
    return rows;
}

std::optional<RosterEntry> Store::vehicle(const QString& id) const {
    const auto it = m_roster.constFind(id.trimmed());
    if (it == m_roster.constEnd())
        return std::nullopt;
    return *it;
}

// Returns the row for a trimmed id, creating an empty row when it is missing. Touching a row
// cancels a pending removal, marks the row for an upsert and schedules a flush. The row is copied
// into a batch only when flush() runs.
RosterEntry& Store::entry(const QString& id) {
    const QString key = id.trimmed();
    auto it = m_roster.find(key);
    if (it == m_roster.end()) {
        RosterEntry row;
        row.id = key;
        it = m_roster.insert(key, row);
    }
    m_removed.remove(key);
    m_dirty.insert(key);
    schedule();
    return *it;
}

void Store::saveVehicle(const RosterEntry& given) {
    // An id that is blank after trimming is ignored. Only the fields an operator edits are copied,
    // so the heard times, the last state and the last position survive an edit.
    if (given.id.trimmed().isEmpty())
        return;
    RosterEntry& row = entry(given.id);
    row.name = given.name;
    row.terminal = given.terminal;
    row.icon = given.icon;
    row.type = given.type;
    row.group = given.group;
    row.notes = given.notes;
}

void Store::removeVehicle(const QString& id) {
    const QString key = id.trimmed();
    // Unknown ids change nothing. A known id leaves m_dirty, so a pending upsert cannot bring the
    // row back after its removal.
    if (m_roster.remove(key) == 0)
        return;
    m_dirty.remove(key);
    m_removed.insert(key);
    schedule();
}

void Store::noteLastState(const QString& id, const QString& location,
                          const std::optional<QString>& inputs, const QString& status) {
    RosterEntry& row = entry(id);
    row.lastLocation = location;
    row.lastInputs = inputs;
    row.lastStatus = status;
}

void Store::noteHeard(const QString& id, const QDateTime& when, const QStringList& boardRow,
                      const std::optional<GeoPoint>& position) {
    RosterEntry& row = entry(id);
    // firstHeard is set once, on the first report. A report without a position keeps the last
    // known one.
    if (!row.firstHeard.isValid())
        row.firstHeard = when;
    row.lastHeard = when;
    row.lastRow = boardRow;
    if (position)
        row.lastPosition = position;
}

void Store::noteKind(const QString& kind) {
    m_kinds.insert(kind);
}

void Store::record(const HistoryEvent& event) {
    // The stored copy gets a trimmed unit. Its kind joins m_kinds at once, so historyKinds() lists
    // it before it is written.
    m_events.push_back(event);
    m_events.back().unit = event.unit.trimmed();
    noteKind(event.kind);
    schedule();
}

void Store::record(const QDateTime& time, const QString& unit, const QString& kind,
                   const QJsonObject& details) {
    HistoryEvent event;
    event.time = time;
    event.unit = unit;
    event.kind = kind;
    event.details = details;
    record(event);
}

void Store::emergencyRaised(const HistoryEvent& event) {
    const QString unit = event.unit.trimmed();
    const QDateTime raised = event.time;
    // A raise at start-up for an emergency loaded from the store matches on unit and raise time.
    // It is then neither recorded nor listed twice.
    for (const OpenEmergency& open : std::as_const(m_openEmergencies))
        if (!open.antenna && open.unit == unit && open.raised == raised)
            return; // already held (raised again at start-up)
    m_openEmergencies.append({unit, raised, false});
    HistoryEvent recorded = event;
    // Whatever kind the caller gave, the history row is recorded as "emergency".
    recorded.kind = QStringLiteral("emergency");
    record(recorded);
    // An ackMs of -1 marks the change as a raise. The batch is flushed at once with durable set,
    // rather than waiting for the flush timer.
    m_emergencyChanges.push_back({unit, raised.toMSecsSinceEpoch(), -1});
    m_durable = true;
    flush();
}

void Store::emergencyAcknowledged(const QString& unit, const QDateTime& ackAt,
                                  const QJsonObject& details) {
    const QString key = unit.trimmed();
    record(ackAt, key, QStringLiteral("ack"), details);
    closeOpen(key, false, ackAt);
}

void Store::antennaFaultRaised(const QString& unit, const QDateTime& raised) {
    const QString key = unit.trimmed();
    // A repeat of a listed fault keeps its place: one open row a vehicle.
    for (const OpenEmergency& open : std::as_const(m_openEmergencies))
        if (open.antenna && open.unit == key)
            return;
    m_openEmergencies.append({key, raised, true});
    m_emergencyChanges.push_back({key, raised.toMSecsSinceEpoch(), -1, true});
    m_durable = true;
    flush();
}

void Store::antennaFaultCleared(const QString& unit, const QDateTime& at) {
    const QString key = unit.trimmed();
    // A clear for a vehicle with no listed antenna fault writes nothing.
    for (const OpenEmergency& open : std::as_const(m_openEmergencies))
        if (open.antenna && open.unit == key)
            return closeOpen(key, true, at);
}

void Store::antennaFaultAcknowledged(const QString& unit, const QDateTime& ackAt,
                                     const QJsonObject& details) {
    const QString key = unit.trimmed();
    record(ackAt, key, QStringLiteral("antenna-ack"), details);
    closeOpen(key, true, ackAt);
}

// Removes every open row of this unit and type. The change carries raisedMs 0 and the close time,
// and is flushed at once as durable.
void Store::closeOpen(const QString& unit, bool antenna, const QDateTime& at) {
    m_openEmergencies.removeIf([&unit, antenna](const OpenEmergency& open) {
        return open.antenna == antenna && open.unit == unit;
    });
    m_emergencyChanges.push_back({unit, 0, at.toMSecsSinceEpoch(), antenna});
    m_durable = true;
    flush();
}

namespace {

// Compact JSON text is what the worker stores for areas and rules. It is built on the caller's
// thread before posting.
QString compactJsonText(const QJsonObject& json) {
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

} // namespace

// Areas and rules skip the batch: each change is posted straight to the worker, in call order.
void Store::keepArea(const QString& id, const QJsonObject& json) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, id, body = compactJsonText(json)] {
            worker->keepItem(StoreWorker::KeptTable::Areas, id, body);
        },
        Qt::QueuedConnection);
}

void Store::dropArea(const QString& id) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, id] { worker->dropItem(StoreWorker::KeptTable::Areas, id); },
        Qt::QueuedConnection);
}

void Store::keepRule(const QString& name, const QJsonObject& json) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, name, body = compactJsonText(json)] {
            worker->keepItem(StoreWorker::KeptTable::Rules, name, body);
        },
        Qt::QueuedConnection);
}

void Store::dropRule(const QString& name) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, name] { worker->dropItem(StoreWorker::KeptTable::Rules, name); },
        Qt::QueuedConnection);
}

void Store::ruleAlarmRaised(const OpenRuleAlarm& alarm) {
    // The highest id seen is kept, so a later alarm with a smaller id cannot lower it.
    m_lastRuleAlarmId = std::max(m_lastRuleAlarmId, alarm.id);
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, alarm] { worker->ruleAlarmRaised(alarm); }, Qt::QueuedConnection);
}

void Store::ruleAlarmAcknowledged(quint64 id, const QDateTime& at, const QString& by) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, id, ms = at.toMSecsSinceEpoch(), by] {
            worker->ruleAlarmAcknowledged(id, ms, by);
        },
        Qt::QueuedConnection);
}

QList<OpenEmergency> Store::openOf(bool antenna) const {
    QList<OpenEmergency> found;
    // Each entry is a copy, so callers cannot change m_openEmergencies through the result.
    for (const OpenEmergency& open : m_openEmergencies)
        if (open.antenna == antenna)
            found.append(open);
    return found;
}

QStringList Store::historyKinds() const {
    QStringList kinds(m_kinds.cbegin(), m_kinds.cend());
    kinds.sort();
    return kinds;
}

quint64 Store::requestHistory(const HistoryFilter& filter) {
    // Queued calls run in order on the worker, so the batch posted by flush() is written before
    // the query reads. The returned number lets the caller match the answer.
    flush(); // what is queued is part of the answer
    const quint64 request = ++m_nextRequest;
    ++m_openRequests;
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, request, filter] { worker->history(request, filter); },
        Qt::QueuedConnection);
    return request;
}

quint64 Store::exportHistory(const HistoryFilter& filter, const QString& path) {
    flush(); // what is queued is part of the file
    const quint64 job = ++m_nextExport;
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, job, filter, path] { worker->startExport(job, filter, path); },
        Qt::QueuedConnection);
    return job;
}

void Store::cancelExport(quint64 job) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, job] { worker->cancelExport(job); }, Qt::QueuedConnection);
}

quint64 Store::exportTrack(const TrackRequest& request) {
    flush(); // what is queued is part of the track
    const quint64 job = ++m_nextExport;
    // The vehicle's name is looked up here because the roster lives on this thread. An unknown
    // unit gets an empty name.
    const std::optional<RosterEntry> known = vehicle(request.unit.trimmed());
    const QString name = known ? known->name : QString();
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, job, request, name] { worker->startTrackExport(job, request, name); },
        Qt::QueuedConnection);
    return job;
}

quint64 Store::requestReport(const ReportRequest& request) {
    flush(); // what is queued is part of the report
    const quint64 job = ++m_nextReport;
    ++m_openReports;
    StoreWorker* worker = m_worker;
    // The chunk size is read when the request is made, so a later change does not affect jobs
    // already queued.
    const int chunk = m_reportChunk;
    QMetaObject::invokeMethod(
        worker, [worker, job, request, chunk] { worker->startReport(job, request, chunk); },
        Qt::QueuedConnection);
    return job;
}

void Store::keepReportDays() {
    flush(); // what is queued belongs to the days it falls in
    const qint64 nowMs = m_clock.currentDateTime().toMSecsSinceEpoch();
    StoreWorker* worker = m_worker;
    const int chunk = m_reportChunk;
    QMetaObject::invokeMethod(
        worker,
        [worker, nowMs, chunk] { worker->keepReportDays(nowMs, ReportSettings{}, chunk); },
        Qt::QueuedConnection);
}

void Store::cancelTrackExport(quint64 job) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, job] { worker->cancelTrackExport(job); }, Qt::QueuedConnection);
}

void Store::cancelReport(quint64 job) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, job] { worker->cancelReport(job); }, Qt::QueuedConnection);
}

void Store::schedule() {
    // Once pendingCount() reaches kFlushEvents, the batch goes at once. Otherwise a running timer
    // is left alone, so the oldest pending change waits at most kFlushIntervalMs.
    if (pendingCount() >= kFlushEvents) {
        flush();
        return;
    }
    if (!m_flushTimer->isActive())
        m_flushTimer->start(kFlushIntervalMs);
}

void Store::flush() {
    m_flushTimer->stop();
    // Nothing is pending: no empty batch is posted, so the worker is not woken.
    if (m_events.empty() && m_dirty.isEmpty() && m_removed.isEmpty() && m_emergencyChanges.empty())
        return;
    StoreBatch batch;
    batch.events = std::move(m_events);
    // Ids removed after being marked dirty are no longer on the roster and are skipped, so a
    // removal is never followed by an upsert.
    for (const QString& id : std::as_const(m_dirty)) {
        const auto it = m_roster.constFind(id);
        if (it != m_roster.constEnd())
            batch.upserts.insert(id, *it);
    }
    batch.removals = m_removed;
    for (const EmergencyChange& change : m_emergencyChanges)
        batch.emergencies.push_back({change.unit, change.raisedMs, change.ackMs, change.antenna});
    for (const HistoryEvent& event : batch.events)
        batch.kinds.insert(event.kind);
    batch.durable = m_durable;
    // m_events was moved from, and clear() returns it to a known empty state.
    m_events.clear();
    m_dirty.clear();
    m_removed.clear();
    m_emergencyChanges.clear();
    m_durable = false;
    StoreWorker* worker = m_worker;
    const int limit = m_keptLimit;
    QMetaObject::invokeMethod(
        worker,
        [worker, limit, moved = std::move(batch)]() mutable {
            worker->write(std::move(moved), limit);
        },
        Qt::QueuedConnection);
}

void Store::onWritten(bool ok, const QString& why, int dropped) {
    // The worker reports how many events it gave up because of m_keptLimit.
    if (dropped > 0)
        qCWarning(lcStore) << "store:" << dropped << "events given up while history is not written";
    if (ok) {
        m_retryTimer->stop();
        m_retryMs = kRetryFirstMs;
        // writingResumed is emitted only after a failure, so it pairs with the one writingFailed.
        if (m_failing) {
            m_failing = false;
            emit writingResumed();
        }
        emit flushed();
        return;
    }
    // Each failure is logged, but writingFailed is emitted only on the change from working to
    // failing.
    qCWarning(lcStore).noquote() << "store: a batch could not be written:" << why;
    if (!m_failing) {
        m_failing = true;
        emit writingFailed(why);
    }
    // The wait doubles after each retry up to kRetryMaxMs. It is started with the current value
    // before doubling, so the waits are kRetryFirstMs, twice that, four times that, and so on. A
    // success resets it.
    if (!m_retryTimer->isActive()) {
        m_retryTimer->start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, kRetryMaxMs);
    }
}

void Store::setRetentionDays(int days) {
    m_retentionDays = days;
    // Zero or a negative number of days turns pruning off. A positive value takes effect only
    // while the store is open.
    if (m_open && days > 0)
        m_pruneTimer->start(kPruneIntervalMs);
    else
        m_pruneTimer->stop();
}

void Store::pruneStep() {
    if (!m_open || m_retentionDays <= 0)
        return;
    // addDays keeps the time of day. With 30 days, events older than this moment 30 calendar days
    // ago go, one batch of kPruneBatch per step.
    const qint64 cutoff = m_clock.currentDateTime().addDays(-m_retentionDays).toMSecsSinceEpoch();
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, cutoff] { worker->prune(cutoff, kPruneBatch); }, Qt::QueuedConnection);
}

// A short batch means nothing older is left. For example, with a batch of 1000, deleting 400 waits
// 300 intervals, while deleting 1000 keeps pruning at the normal interval and restores it if it
// was lengthened.
void Store::onPruned(int deleted, int batch) {
    // Nothing left to prune: look again much later.
    if (deleted < batch)
        m_pruneTimer->start(kPruneIntervalMs * 300);
    else if (m_pruneTimer->interval() != kPruneIntervalMs)
        m_pruneTimer->start(kPruneIntervalMs);
    emit pruned(deleted);
}

void Store::setKeptLimit(int events) {
    // A negative limit is clamped to zero.
    m_keptLimit = std::max(events, 0);
}

void Store::setWriteFault(const QString& reason) {
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, reason] { worker->setFault(reason); }, Qt::QueuedConnection);
}

} // namespace mapvale

namespace mapvale {

namespace {

// Posts one operator change and gives back the request number, so the caller can match the
// worker's answer. All operator requests and sign-ins draw from the one m_nextOperatorRequest
// counter.
quint64 postOperatorChange(StoreWorker* worker, quint64 request, StoreWorker::OperatorChange change,
                           const Operator& op, const QByteArray& hash) {
    QMetaObject::invokeMethod(
        worker,
        [worker, request, change, op, hash] { worker->changeOperator(request, change, op, hash); },
        Qt::QueuedConnection);
    return request;
}

} // namespace

quint64 Store::addOperator(const Operator& op, const QByteArray& hash, bool replace) {
    return postOperatorChange(m_worker, ++m_nextOperatorRequest,
                              replace ? StoreWorker::OperatorChange::Replace
                                      : StoreWorker::OperatorChange::Add,
                              op, hash);
}

quint64 Store::updateOperator(const Operator& op) {
    return postOperatorChange(m_worker, ++m_nextOperatorRequest,
                              StoreWorker::OperatorChange::Update, op, {});
}

quint64 Store::setOperatorPassword(const QString& login, const QByteArray& hash) {
    // Only the login is set. The worker is given nothing else of the operator for a password
    // change.
    Operator op;
    op.login = login;
    return postOperatorChange(m_worker, ++m_nextOperatorRequest,
                              StoreWorker::OperatorChange::Password, op, hash);
}

quint64 Store::removeOperator(const QString& login) {
    Operator op;
    op.login = login;
    return postOperatorChange(m_worker, ++m_nextOperatorRequest,
                              StoreWorker::OperatorChange::Remove, op, {});
}

quint64 Store::requestOperators() {
    return postOperatorChange(m_worker, ++m_nextOperatorRequest, StoreWorker::OperatorChange::List,
                              Operator{}, {});
}

quint64 Store::signIn(const QString& login, const QString& password) {
    const quint64 request = ++m_nextOperatorRequest;
    StoreWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, request, login, password] { worker->signIn(request, login, password); },
        Qt::QueuedConnection);
    return request;
}

void Store::signOut(const Operator& op) {
    // Operator events have an empty unit and a UTC time, and go through the same batch as vehicle
    // events.
    record(m_clock.currentDateTime().toUTC(), QString(), QStringLiteral("sign-out"),
           QJsonObject{{QStringLiteral("operator"), op.login}, {QStringLiteral("name"), op.name}});
}

void Store::recordOperatorChange(const QString& kind, const QString& login, const QString& by) {
    record(m_clock.currentDateTime().toUTC(), QString(), kind,
           QJsonObject{{QStringLiteral("operator"), login}, {QStringLiteral("by"), by}});
}

void Store::onSignIn(quint64 request, const SignInAnswer& answer, const QString& triedLogin,
                     const QString& reason) {
    const QDateTime now = m_clock.currentDateTime().toUTC();
    // A refusal records the login tried and the reason, never the password. The record is made
    // before the answer is emitted.
    if (answer.op)
        record(now, QString(), QStringLiteral("sign-in"),
               QJsonObject{{QStringLiteral("operator"), answer.op->login},
                           {QStringLiteral("name"), answer.op->name},
                           {QStringLiteral("role"), roleName(answer.op->role)}});
    else
        record(now, QString(), QStringLiteral("sign-in-refused"),
               QJsonObject{{QStringLiteral("operator"), triedLogin},
                           {QStringLiteral("reason"), reason}});
    emit signInAnswered(request, answer);
}

} // namespace mapvale
