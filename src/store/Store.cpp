#include "store/Store.h"

#include "core/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>

namespace mapvale {

Q_LOGGING_CATEGORY(lcStore, "mapvale.store")

namespace {

// Each step takes the schema from the version before it to its own number.
const char* const kUpgrades[] = {
    // 1: roster with last state, history, open emergencies.
    "CREATE TABLE vehicles ("
    " id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', terminal TEXT NOT NULL DEFAULT '',"
    " icon TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '',"
    " grp TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '',"
    " first_heard INTEGER, last_heard INTEGER, last_location TEXT NOT NULL DEFAULT '',"
    " last_inputs TEXT, last_status TEXT NOT NULL DEFAULT '', last_row TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE events ("
    " id INTEGER PRIMARY KEY, time INTEGER NOT NULL, unit TEXT NOT NULL DEFAULT '',"
    " kind TEXT NOT NULL, details TEXT NOT NULL DEFAULT '{}');"
    "CREATE INDEX events_unit_time ON events (unit, time);"
    "CREATE INDEX events_time ON events (time);"
    "CREATE TABLE emergencies ("
    " unit TEXT NOT NULL, raised INTEGER NOT NULL, acknowledged INTEGER,"
    " PRIMARY KEY (unit, raised));",
};

QVariant timeValue(const QDateTime& time) {
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant();
}

// A null QString binds as SQL NULL; the text columns hold '' instead.
QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
}

QDateTime timeFrom(const QVariant& value) {
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong());
}

bool exec(QSqlQuery& query, const QString& sql, QString* why = nullptr) {
    if (query.exec(sql))
        return true;
    if (why)
        *why = query.lastError().text();
    qCWarning(lcStore).noquote() << "store:" << sql.left(60) << ":" << query.lastError().text();
    return false;
}

// The row is kept as its columns joined by new lines (a column never holds one).
const QChar kRowSeparator = u'\n';

} // namespace

const QString& Store::fileName() {
    static const QString name = QStringLiteral("mapvale.db");
    return name;
}

Store::Store(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock),
      m_connection(QStringLiteral("mapvale-store-") +
                   QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_flushTimer(clock.createTimer()), m_pruneTimer(clock.createTimer()) {
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setCallback([this] { flush(); });
    m_pruneTimer->setCallback([this] { pruneStep(); });
}

Store::~Store() {
    flush();
    close();
}

bool Store::isOpen() const {
    return m_open;
}

bool Store::open(const QString& dir) {
    close();
    m_problem.clear();
    m_movedAside.clear();
    if (!QDir().mkpath(dir)) {
        m_problem = QStringLiteral("The data folder %1 cannot be made; nothing will be kept.")
                        .arg(QDir::toNativeSeparators(dir));
        return false;
    }
    m_path = QDir(dir).filePath(fileName());
    QString why;
    if (!tryOpen(m_path, &why)) {
        close();
        moveAside(m_path);
        m_problem =
            QStringLiteral("The console's database %1 could not be opened (%2). It was "
                           "moved to %3 and a new one was started.")
                .arg(QDir::toNativeSeparators(m_path), why, QDir::toNativeSeparators(m_movedAside));
        QString again;
        if (!tryOpen(m_path, &again)) {
            close();
            m_problem = QStringLiteral("The console's database %1 cannot be made (%2); nothing "
                                       "will be kept.")
                            .arg(QDir::toNativeSeparators(m_path), again);
            return false;
        }
    }
    qCInfo(lcStore).noquote() << "database open:" << m_path;
    loadRoster();
    if (m_retentionDays > 0)
        m_pruneTimer->start(kPruneIntervalMs);
    return true;
}

bool Store::tryOpen(const QString& path, QString* why) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open()) {
        *why = db.lastError().text();
        return false;
    }
    m_open = true;
    QSqlQuery query(db);
    // A file that is not a database fails on its first read.
    if (!exec(query, QStringLiteral("PRAGMA journal_mode=WAL"), why) ||
        !exec(query, QStringLiteral("PRAGMA synchronous=NORMAL"), why) ||
        // History pages are read through the mapping, without a copy per page.
        !exec(query, QStringLiteral("PRAGMA mmap_size=268435456"), why) ||
        !exec(query, QStringLiteral("SELECT count(*) FROM sqlite_master"), why))
        return false;
    return ensureSchema(why);
}

int Store::schemaVersion() const {
    if (!m_open)
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next())
        return query.value(0).toInt();
    return 0;
}

bool Store::ensureSchema(QString* why) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!exec(
            query,
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
            why))
        return false;
    int version = schemaVersion();
    const int known = static_cast<int>(std::size(kUpgrades));
    if (version > known) {
        qCWarning(lcStore) << "database schema" << version << "is newer than this console's"
                           << known;
        return true;
    }
    while (version < known) {
        db.transaction();
        const QStringList statements =
            QString::fromLatin1(kUpgrades[version]).split(u';', Qt::SkipEmptyParts);
        for (const QString& statement : statements) {
            if (!statement.trimmed().isEmpty() && !exec(query, statement, why)) {
                db.rollback();
                return false;
            }
        }
        ++version;
        if (!exec(query, QStringLiteral("DELETE FROM schema_version"), why) ||
            !exec(query, QStringLiteral("INSERT INTO schema_version VALUES (%1)").arg(version),
                  why)) {
            db.rollback();
            return false;
        }
        if (!db.commit()) {
            *why = db.lastError().text();
            return false;
        }
    }
    return true;
}

void Store::close() {
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

void Store::moveAside(const QString& path) {
    const QString stamp = m_clock.currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + u'-' + QString::number(n);
    QFile::rename(path, target);
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    m_movedAside = target;
    qCWarning(lcStore).noquote() << "database" << path << "moved aside to" << target;
}

void Store::loadRoster() {
    m_roster.clear();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!exec(query, QStringLiteral("SELECT id, name, terminal, icon, type, grp, notes, "
                                    "first_heard, last_heard, last_location, last_inputs, "
                                    "last_status, last_row FROM vehicles")))
        return;
    while (query.next()) {
        RosterEntry row;
        row.id = query.value(0).toString();
        row.name = query.value(1).toString();
        row.terminal = query.value(2).toString();
        row.icon = query.value(3).toString();
        row.type = query.value(4).toString();
        row.group = query.value(5).toString();
        row.notes = query.value(6).toString();
        row.firstHeard = timeFrom(query.value(7));
        row.lastHeard = timeFrom(query.value(8));
        row.lastLocation = query.value(9).toString();
        if (!query.value(10).isNull())
            row.lastInputs = query.value(10).toString();
        row.lastStatus = query.value(11).toString();
        const QString lastRow = query.value(12).toString();
        if (!lastRow.isEmpty())
            row.lastRow = lastRow.split(kRowSeparator);
        m_roster.insert(row.id, row);
    }
}

QList<RosterEntry> Store::roster() const {
    QList<RosterEntry> rows = m_roster.values();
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

void Store::noteHeard(const QString& id, const QDateTime& when, const QStringList& boardRow) {
    RosterEntry& row = entry(id);
    if (!row.firstHeard.isValid())
        row.firstHeard = when;
    row.lastHeard = when;
    row.lastRow = boardRow;
}

void Store::record(const QDateTime& time, const QString& unit, const QString& kind,
                   const QJsonObject& details) {
    m_events.push_back(PendingEvent{time.toMSecsSinceEpoch(), unit.trimmed(), kind,
                                    QJsonDocument(details).toJson(QJsonDocument::Compact)});
    schedule();
}

void Store::schedule() {
    if (pendingCount() >= kFlushEvents) {
        flush();
        return;
    }
    if (!m_flushTimer->isActive())
        m_flushTimer->start(kFlushIntervalMs);
}

void Store::flush() {
    m_flushTimer->stop();
    if (m_events.empty() && m_dirty.isEmpty() && m_removed.isEmpty())
        return;
    if (m_open && !writePending())
        qCWarning(lcStore) << "store: a batch could not be written";
    m_events.clear();
    m_dirty.clear();
    m_removed.clear();
    emit flushed();
}

bool Store::writePending() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return false;
    bool ok = true;
    if (!m_events.empty()) {
        QSqlQuery insert(db);
        insert.prepare(
            QStringLiteral("INSERT INTO events (time, unit, kind, details) VALUES (?, ?, ?, ?)"));
        for (const PendingEvent& event : m_events) {
            insert.bindValue(0, event.timeMs);
            insert.bindValue(1, text(event.unit));
            insert.bindValue(2, text(event.kind));
            insert.bindValue(3, QString::fromUtf8(event.details));
            if (!insert.exec()) {
                qCWarning(lcStore) << "store: event" << insert.lastError().text();
                ok = false;
            }
        }
    }
    if (!m_dirty.isEmpty()) {
        QSqlQuery upsert(db);
        upsert.prepare(QStringLiteral(
            "INSERT INTO vehicles (id, name, terminal, icon, type, grp, notes, first_heard, "
            "last_heard, last_location, last_inputs, last_status, last_row) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
            "name = excluded.name, terminal = excluded.terminal, icon = excluded.icon, "
            "type = excluded.type, grp = excluded.grp, notes = excluded.notes, "
            "first_heard = excluded.first_heard, last_heard = excluded.last_heard, "
            "last_location = excluded.last_location, last_inputs = excluded.last_inputs, "
            "last_status = excluded.last_status, last_row = excluded.last_row"));
        for (const QString& id : std::as_const(m_dirty)) {
            const auto it = m_roster.constFind(id);
            if (it == m_roster.constEnd())
                continue;
            const RosterEntry& row = *it;
            upsert.bindValue(0, text(row.id));
            upsert.bindValue(1, text(row.name));
            upsert.bindValue(2, text(row.terminal));
            upsert.bindValue(3, text(row.icon));
            upsert.bindValue(4, text(row.type));
            upsert.bindValue(5, text(row.group));
            upsert.bindValue(6, text(row.notes));
            upsert.bindValue(7, timeValue(row.firstHeard));
            upsert.bindValue(8, timeValue(row.lastHeard));
            upsert.bindValue(9, text(row.lastLocation));
            upsert.bindValue(10, row.lastInputs ? QVariant(text(*row.lastInputs)) : QVariant());
            upsert.bindValue(11, text(row.lastStatus));
            upsert.bindValue(12, text(row.lastRow.join(kRowSeparator)));
            if (!upsert.exec()) {
                qCWarning(lcStore) << "store: vehicle" << row.id << upsert.lastError().text();
                ok = false;
            }
        }
    }
    if (!m_removed.isEmpty()) {
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("DELETE FROM vehicles WHERE id = ?"));
        for (const QString& id : std::as_const(m_removed)) {
            remove.bindValue(0, id);
            ok = remove.exec() && ok;
        }
    }
    return db.commit() && ok;
}

void Store::emergencyRaised(const QString& unit, const QDateTime& raisedAt,
                            const QJsonObject& details) {
    record(raisedAt, unit, QStringLiteral("emergency"), details);
    if (m_open) {
        QSqlQuery insert(QSqlDatabase::database(m_connection, false));
        insert.prepare(
            QStringLiteral("INSERT OR IGNORE INTO emergencies (unit, raised) VALUES (?, ?)"));
        insert.bindValue(0, text(unit.trimmed()));
        insert.bindValue(1, raisedAt.toMSecsSinceEpoch());
        // Written in its own transaction after the queue, before the alarm is shown.
        flush();
        if (!insert.exec())
            qCWarning(lcStore) << "store: emergency not written:" << insert.lastError().text();
    }
}

void Store::emergencyAcknowledged(const QString& unit, const QDateTime& ackAt) {
    record(ackAt, unit, QStringLiteral("ack"), {});
    flush();
    if (!m_open)
        return;
    QSqlQuery update(QSqlDatabase::database(m_connection, false));
    update.prepare(QStringLiteral(
        "UPDATE emergencies SET acknowledged = ? WHERE unit = ? AND acknowledged IS NULL"));
    update.bindValue(0, ackAt.toMSecsSinceEpoch());
    update.bindValue(1, text(unit.trimmed()));
    if (!update.exec())
        qCWarning(lcStore) << "store: acknowledgement not written:" << update.lastError().text();
}

QList<OpenEmergency> Store::openEmergencies() const {
    QList<OpenEmergency> open;
    if (!m_open)
        return open;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT unit, raised FROM emergencies WHERE acknowledged IS "
                                   "NULL ORDER BY raised")))
        return open;
    while (query.next())
        open.append({query.value(0).toString(), timeFrom(query.value(1))});
    return open;
}

QList<HistoryEvent> Store::history(const HistoryFilter& filter) const {
    QList<HistoryEvent> events;
    if (!m_open || filter.limit <= 0)
        return events;
    QStringList where;
    QVariantList values;
    if (!filter.unit.trimmed().isEmpty()) {
        where << QStringLiteral("unit = ?");
        values << filter.unit.trimmed();
    }
    if (!filter.kind.isEmpty()) {
        where << QStringLiteral("kind = ?");
        values << filter.kind;
    }
    if (filter.from.isValid()) {
        where << QStringLiteral("time >= ?");
        values << filter.from.toMSecsSinceEpoch();
    }
    if (filter.to.isValid()) {
        where << QStringLiteral("time < ?");
        values << filter.to.toMSecsSinceEpoch();
    }
    if (filter.after) {
        const qint64 time = filter.after->time.toMSecsSinceEpoch();
        where << QStringLiteral("(time < ? OR (time = ? AND id < ?))");
        values << time << time << filter.after->id;
    }
    QString sql = QStringLiteral("SELECT id, time, unit, kind, details FROM events");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY time DESC, id DESC LIMIT %1").arg(filter.limit);
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        qCWarning(lcStore) << "store: history query:" << query.lastError().text();
        return events;
    }
    while (query.next()) {
        HistoryEvent event;
        event.id = query.value(0).toLongLong();
        event.time = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong());
        event.unit = query.value(2).toString();
        event.kind = query.value(3).toString();
        event.details = QJsonDocument::fromJson(query.value(4).toString().toUtf8()).object();
        events.append(event);
    }
    return events;
}

QStringList Store::historyKinds() const {
    QStringList kinds;
    if (!m_open)
        return kinds;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(QStringLiteral("SELECT DISTINCT kind FROM events ORDER BY kind")))
        while (query.next())
            kinds << query.value(0).toString();
    return kinds;
}

void Store::setRetentionDays(int days) {
    m_retentionDays = days;
    if (m_open && days > 0)
        m_pruneTimer->start(kPruneIntervalMs);
    else
        m_pruneTimer->stop();
}

int Store::pruneStep() {
    if (!m_open || m_retentionDays <= 0)
        return 0;
    const qint64 cutoff = m_clock.currentDateTime().addDays(-m_retentionDays).toMSecsSinceEpoch();
    QSqlQuery remove(QSqlDatabase::database(m_connection, false));
    remove.prepare(QStringLiteral("DELETE FROM events WHERE id IN (SELECT id FROM events WHERE "
                                  "time < ? ORDER BY time LIMIT %1)")
                       .arg(kPruneBatch));
    remove.bindValue(0, cutoff);
    if (!remove.exec())
        return 0;
    const int deleted = remove.numRowsAffected();
    // Nothing left to prune: look again much later.
    if (deleted < kPruneBatch)
        m_pruneTimer->start(kPruneIntervalMs * 300);
    else if (m_pruneTimer->interval() != kPruneIntervalMs)
        m_pruneTimer->start(kPruneIntervalMs);
    return deleted;
}

} // namespace mapvale
