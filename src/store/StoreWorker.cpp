/*
 * Carries out the Store's database work on its worker thread: opening a SQLite file or a
 * PostgreSQL store, upgrading and salvaging it, writing batches, and serving history pages,
 * exports, fleet reports and summed days. Results go back by lambdas queued onto the Store's
 * thread. write() mirrors each batch into the in-memory state and merges it into m_kept;
 * writeKept() then commits that in one transaction, or it is kept, trimmed, for the next try. Long
 * jobs do one page or chunk per call and queue the next call, so writes and cancels run in
 * between. A late event forgets the summed days it reaches.
 */
#include "store/StoreWorker.h"

#include "board/BoardModel.h"
#include "rx/Router.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <QSqlDriver>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>

namespace mapvale {

// Every warning and info line here goes to the "mapvale.store" category and can be filtered by
// that name.
Q_LOGGING_CATEGORY(lcStoreWorker, "mapvale.store")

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
    // 2: typed history columns, the raw frame as bytes, each vehicle's last
    // place as numbers, the kinds in a table of their own. The rows of
    // version 1 are converted after these statements (convertToTyped).
    "ALTER TABLE events ADD COLUMN lat REAL;"
    "ALTER TABLE events ADD COLUMN lon REAL;"
    "ALTER TABLE events ADD COLUMN speed REAL;"
    "ALTER TABLE events ADD COLUMN heading TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE events ADD COLUMN status TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE events ADD COLUMN raw BLOB;"
    "ALTER TABLE vehicles ADD COLUMN last_lat REAL;"
    "ALTER TABLE vehicles ADD COLUMN last_lon REAL;"
    "CREATE INDEX events_kind_time ON events (kind, time);"
    "CREATE TABLE event_kinds (kind TEXT PRIMARY KEY) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO event_kinds SELECT DISTINCT kind FROM events;",
    // 3: a report's instant, class, type and inputs as columns (about
    // 60 bytes of details JSON an event before); the (kind, time) index
    // leaves out the routine reports, which are nearly every row and are
    // found by vehicle or by time. The details of version 2 are lifted
    // after these statements (liftDetailColumns).
    "ALTER TABLE events ADD COLUMN at INTEGER;"
    "ALTER TABLE events ADD COLUMN class INTEGER;"
    "ALTER TABLE events ADD COLUMN type INTEGER;"
    "ALTER TABLE events ADD COLUMN inputs INTEGER;"
    "DROP INDEX events_kind_time;"
    "CREATE INDEX events_kind_time ON events (kind, time) WHERE kind <> 'report';",
    // 4: GPS antenna faults still listed, raised again at start-up as the
    // open emergencies are; cleared when acknowledged or when their listing
    // runs out.
    "CREATE TABLE antenna_faults ("
    " unit TEXT NOT NULL, raised INTEGER NOT NULL, cleared INTEGER,"
    " PRIMARY KEY (unit, raised));",
    // 5: the areas and rules the console keeps (each as its JSON form), and
    // the alarms the rules raised, open until acknowledged and raised again
    // at start-up while open.
    "CREATE TABLE areas (id TEXT PRIMARY KEY, body TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE rules (name TEXT PRIMARY KEY, body TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE rule_alarms ("
    " id INTEGER PRIMARY KEY, unit TEXT NOT NULL, rule TEXT NOT NULL,"
    " raised INTEGER NOT NULL, body TEXT NOT NULL DEFAULT '{}',"
    " acknowledged INTEGER, ack_by TEXT);"
    "CREATE INDEX rule_alarms_open ON rule_alarms (id) WHERE acknowledged IS NULL;",
    // 6: the operators who sign in: login (trimmed, lower case), name, role
    // name, the password's crypto_pwhash_str string, when the operator was
    // added (ms since the epoch, UTC) and whether the operator is disabled.
    "CREATE TABLE operators ("
    " login TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT NOT NULL, hash TEXT NOT NULL,"
    " created INTEGER NOT NULL, disabled INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;",
    // 7: whole local days summed for the manager's report: each day kept by
    // the instants it begins and ends (ms since the epoch, UTC) and what its
    // figures depend on, and each vehicle's piece of it (CBOR, see
    // VehicleDayPiece).
    "CREATE TABLE report_days ("
    " begin_ms INTEGER PRIMARY KEY, end_ms INTEGER NOT NULL, fingerprint TEXT NOT NULL);"
    "CREATE TABLE report_pieces ("
    " begin_ms INTEGER NOT NULL, unit TEXT NOT NULL, body BLOB NOT NULL,"
    " PRIMARY KEY (begin_ms, unit)) WITHOUT ROWID;",
};

// The details a report carries that have columns of their own since
// version 3, in the order of those columns.
const QString kDetailColumns[] = {QStringLiteral("at"), QStringLiteral("class"),
                                  QStringLiteral("type"), QStringLiteral("inputs")};
// Must equal the length of kDetailColumns. The insert binds these columns at 10 to 13 and
// readHistory() reads them from 11 on, always in this same order.
constexpr int kDetailColumnCount = 4;

// Takes out of details what has a column of its own: "at" when it is a
// UTC instant written as the console writes it (so it reads back as the
// same text), the others when they are whole numbers. What is left stays
// in the details JSON.
std::array<QVariant, kDetailColumnCount> takeDetailColumns(QJsonObject& details) {
    // Each column starts as a null typed qlonglong, so a value that is not taken binds as an
    // integer NULL. Example: details {"class": 3, "type": 2.5, "inputs": 12} give class 3 and
    // inputs 12, and both are removed from the JSON. Type is not a whole number, so it stays in
    // the JSON and its column stays null.
    std::array<QVariant, kDetailColumnCount> columns;
    for (int i = 0; i < kDetailColumnCount; ++i)
        columns[static_cast<size_t>(i)] = QVariant(QMetaType::fromType<qlonglong>());
    // Kept as a column only when the parsed instant, formatted again in UTC with milliseconds,
    // gives back the very same text. Text with an offset instead of Z, or without milliseconds,
    // fails the comparison and stays in the JSON, so putDetailColumns() never alters a stored
    // instant.
    const QJsonValue at = details.value(kDetailColumns[0]);
    if (at.isString()) {
        const QDateTime instant = QDateTime::fromString(at.toString(), Qt::ISODateWithMs);
        if (instant.isValid() && instant.toUTC().toString(Qt::ISODateWithMs) == at.toString()) {
            columns[0] = instant.toMSecsSinceEpoch();
            details.remove(kDetailColumns[0]);
        }
    }
    for (int i = 1; i < kDetailColumnCount; ++i) {
        const QJsonValue value = details.value(kDetailColumns[i]);
        if (!value.isDouble())
            continue;
        const double number = value.toDouble();
        if (number != static_cast<double>(static_cast<qint32>(number)))
            continue;
        columns[static_cast<size_t>(i)] = static_cast<qlonglong>(number);
        details.remove(kDetailColumns[i]);
    }
    return columns;
}

// Puts back into details the columns a row has, as takeDetailColumns found them.
void putDetailColumns(QJsonObject& details, const QSqlQuery& query, int firstColumn) {
    // The inverse of takeDetailColumns(): firstColumn is the query index of the at column, and the
    // other three follow it. A non-null at is written back as UTC ISO text with milliseconds, the
    // rest as integers; null columns add nothing.
    const QVariant at = query.value(firstColumn);
    if (!at.isNull())
        details.insert(
            kDetailColumns[0],
            QDateTime::fromMSecsSinceEpoch(at.toLongLong(), Qt::UTC).toString(Qt::ISODateWithMs));
    for (int i = 1; i < kDetailColumnCount; ++i) {
        const QVariant value = query.value(firstColumn + i);
        if (!value.isNull())
            details.insert(kDetailColumns[i], value.toLongLong());
    }
}

// The single-line JSON text kept in the details and body columns.
QString compactJson(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The row is kept as its columns joined by new lines (a column never holds one).
const QChar kRowSeparator = u'\n';

// An invalid time binds NULL, so a vehicle never heard has no first_heard or last_heard.
QVariant timeValue(const QDateTime& time) {
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant();
}

// A null QString binds as SQL NULL; the text columns hold '' instead.
QString text(const QString& value) {
    // Keeps NULL out of the NOT NULL DEFAULT '' columns, where a bound NULL would fail the
    // statement rather than take the default.
    return value.isNull() ? QStringLiteral("") : value;
}

// A missing value binds as a NULL typed double.
QVariant optionalValue(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

// The inverse of timeValue(): NULL reads back as an invalid QDateTime.
QDateTime timeFrom(const QVariant& value) {
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong());
}

// A position needs both coordinates; if either of the two is NULL there is none.
std::optional<GeoPoint> pointFrom(const QVariant& lat, const QVariant& lon) {
    if (lat.isNull() || lon.isNull())
        return std::nullopt;
    return GeoPoint{lat.toDouble(), lon.toDouble()};
}

// Runs unprepared SQL. On failure it logs the first 60 characters of the statement with the error,
// fills why when given, and returns false.
bool exec(QSqlQuery& query, const QString& sql, QString* why = nullptr) {
    if (query.exec(sql))
        return true;
    if (why)
        *why = query.lastError().text();
    qCWarning(lcStoreWorker).noquote()
        << "store:" << sql.left(60) << ":" << query.lastError().text();
    return false;
}

// The first window of a report on chosen vehicles.
constexpr qint64 kReportFirstWindowMs = 3600 * 1000;

// The alarm kinds, which trimTo() gives up last when a failing store holds too many events.
bool isAlarm(const QString& kind) {
    return kind == u"emergency" || kind == u"ack" || kind == u"antenna" || kind == u"antenna-ack";
}

// Version 1 kept the frame in hexadecimal in the details and a report's
// values only as board texts: the frame becomes bytes and a report's
// values are decoded again from it.
bool convertToTyped(QSqlDatabase& db, QString* why) {
    // Only rows whose details text mentions "raw" or "columns" can need converting, and the LIKE
    // tests pick them out, so the rest of the history is not read. Runs inside ensureSchema()'s
    // transaction for version 2.
    QSqlQuery select(db);
    select.setForwardOnly(true);
    if (!exec(select,
              QStringLiteral("SELECT id, kind, details FROM events WHERE details LIKE '%\"raw\"%'"
                             " OR details LIKE '%\"columns\"%'"),
              why))
        return false;
    // Read first, then written: a table is not changed under its own reader.
    std::vector<std::pair<qint64, QString>> rows;
    while (select.next())
        rows.emplace_back(select.value(0).toLongLong(), select.value(2).toString());
    select.finish();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE events SET lat = ?, lon = ?, speed = ?, heading = ?, "
                                  "status = ?, raw = ?, details = ? WHERE id = ?"));
    for (const auto& [id, json] : rows) {
        QJsonObject details = QJsonDocument::fromJson(json.toUtf8()).object();
        // The hex frame is taken out of the JSON, since it moves to the raw column, and decoded.
        // With no "raw" key it decodes to an empty array.
        const QByteArray raw =
            QByteArray::fromHex(details.take(QStringLiteral("raw")).toString().toLatin1());
        std::optional<GeoPoint> point;
        std::optional<double> speed;
        QString heading;
        QString status;
        const QJsonArray columns = details.value(QStringLiteral("columns")).toArray();
        // The board's status text is the EventStatus entry of the stored "columns" row.
        if (!columns.isEmpty())
            status = columns.at(BoardModel::EventStatus).toString();
        // A frame of six or more bytes is decoded again: its first six bytes fill the header, the
        // rest is the body, and no receive time is given. A shorter frame leaves position, speed
        // and heading empty.
        if (raw.size() >= 6) {
            RxHeaderBytes header{};
            for (int i = 0; i < 6; ++i)
                header[static_cast<std::size_t>(i + 1)] = static_cast<quint8>(raw.at(i));
            const ReportFields fields = buildReportFields(header, raw.mid(6), QDateTime());
            point = fields.point;
            speed = fields.speedMph;
            heading = fields.heading;
        }
        update.bindValue(0, point ? QVariant(point->latitude) : QVariant());
        update.bindValue(1, point ? QVariant(point->longitude) : QVariant());
        update.bindValue(2, optionalValue(speed));
        update.bindValue(3, heading.isNull() ? QStringLiteral("") : heading);
        update.bindValue(4, status.isNull() ? QStringLiteral("") : status);
        // An empty frame binds as a NULL typed as bytes.
        update.bindValue(5, raw.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>())
                                          : QVariant(raw));
        // details is written back without "raw" but with "columns" still in it.
        update.bindValue(6,
                         QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact)));
        update.bindValue(7, id);
        if (!update.exec()) {
            *why = update.lastError().text();
            return false;
        }
    }
    QSqlQuery vehicles(db);
    // Each vehicle's last place is its newest report that had one.
    return exec(vehicles,
                QStringLiteral("UPDATE vehicles SET"
                               " last_lat = (SELECT lat FROM events e WHERE e.unit = vehicles.id"
                               " AND e.lat IS NOT NULL ORDER BY time DESC, id DESC LIMIT 1),"
                               " last_lon = (SELECT lon FROM events e WHERE e.unit = vehicles.id"
                               " AND e.lat IS NOT NULL ORDER BY time DESC, id DESC LIMIT 1)"),
                why);
}

} // namespace

// Appends a later batch so that the later change wins. A later removal drops an earlier upsert of
// the same id, and a later upsert cancels an earlier removal, so no id ends up in both sets.
// Example: this batch upserts "7" and the later one removes it; the result removes "7" and upserts
// nothing. Events and emergency changes stay in their order, and durable stays set once any part
// asked for it.
void StoreBatch::merge(StoreBatch&& later) {
    // Moving the later vector in whole spares copying the events when nothing is waiting.
    if (events.empty())
        events = std::move(later.events);
    else
        events.insert(events.end(), std::make_move_iterator(later.events.begin()),
                      std::make_move_iterator(later.events.end()));
    for (auto it = later.removals.cbegin(); it != later.removals.cend(); ++it) {
        upserts.remove(*it);
        removals.insert(*it);
    }
    for (auto it = later.upserts.cbegin(); it != later.upserts.cend(); ++it) {
        removals.remove(it.key());
        upserts.insert(it.key(), it.value());
    }
    emergencies.insert(emergencies.end(), later.emergencies.begin(), later.emergencies.end());
    kinds.unite(later.kinds);
    durable = durable || later.durable;
}

// Drops the events beyond limit (a negative limit counts as zero) and returns how many went.
// Example: ten events, three of them alarms, limit 4. Excess is 6, the first pass drops the six
// earliest routine events, and the second drops nothing, leaving one routine event and the three
// alarms. With limit 2, the first pass drops all seven routine events and the second drops the
// earliest alarm.
int StoreBatch::trimTo(int limit) {
    const auto size = static_cast<std::ptrdiff_t>(events.size());
    std::ptrdiff_t excess = size - std::max(limit, 0);
    if (excess <= 0)
        return 0;
    const std::ptrdiff_t dropped = excess;
    // The oldest routine events first, then the oldest of the rest.
    for (const bool alarms : {false, true}) {
        // erase_if visits the events front to back, so the earliest queued go first; once excess
        // reaches zero the erasing stops.
        std::erase_if(events, [&excess, alarms](const HistoryEvent& event) {
            if (excess <= 0 || isAlarm(event.kind) != alarms)
                return false;
            --excess;
            return true;
        });
    }
    return static_cast<int>(dropped);
}

// Removes the named connection when the worker is destroyed.
StoreWorker::~StoreWorker() {
    closeConnection();
}

// Opens <dir>/fileName(): makes the folder, then opens and upgrades the file. If that fails, the
// file is moved aside and one new file is tried. A file with a newer schema is left alone and
// nothing is opened. Next it checks the start-up tables for damage, salvages or reads the state,
// and probes whether the file takes writes. result.ok is false only when no database is open at
// the end.
StoreOpening StoreWorker::open(const QString& dir, const QString& stamp) {
    StoreOpening result;
    closeConnection();
    m_path.clear();
    // Each opening uses a fresh connection name, so it never meets a name left registered by an
    // earlier opening.
    m_connection =
        QStringLiteral("mapvale-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(dir)) {
        result.problem = QStringLiteral("The data folder %1 cannot be made; nothing will be kept.")
                             .arg(QDir::toNativeSeparators(dir));
        return result;
    }
    const QString path = QDir(dir).filePath(Store::fileName());
    QString why;
    // ensureSchema() sets this when the file's version is above the steps known here, which tells
    // that case apart from any other failure.
    m_newerSchema = 0;
    const bool opened = tryOpen(path, &why);
    // A newer schema is a readable database, not a broken one, so it is neither moved aside nor
    // replaced.
    if (!opened && m_newerSchema > 0) {
        closeConnection();
        result.problem =
            QStringLiteral("The console's database %1 was written by a newer version of the "
                           "console (%2). It is left as it is and nothing will be kept this run.")
                .arg(QDir::toNativeSeparators(path), why);
        return result;
    }
    if (!opened) {
        closeConnection();
        moveAside(path, stamp, &result.movedAside);
        result.problem =
            QStringLiteral("The console's database %1 could not be opened (%2). It was "
                           "moved to %3 and a new one was started.")
                .arg(QDir::toNativeSeparators(path), why,
                     QDir::toNativeSeparators(result.movedAside));
        QString again;
        // Only one retry: if no new file can be made where the old one was, the store runs without
        // a database.
        if (!tryOpen(path, &again)) {
            closeConnection();
            result.problem = QStringLiteral("The console's database %1 cannot be made (%2); "
                                            "nothing will be kept.")
                                 .arg(QDir::toNativeSeparators(path), again);
            return result;
        }
    }
    qCInfo(lcStoreWorker).noquote() << "database open:" << path;
    m_path = path;
    result.ok = true;
    // Read after ensureSchema() has upgraded, so an open file reports kSchemaVersion.
    result.schemaVersion = readSchemaVersion();
    const QString damaged = damage();
    if (!damaged.isEmpty()) {
        // A damaged start-up table sends the opening down the salvage path instead of the plain
        // read.
        startOverFrom(path, stamp, damaged, result);
    } else {
        readState(result);
        QString readOnlyWhy;
        if (!takesWrites(&readOnlyWhy)) {
            result.readOnly = true;
            // A connection that found the file read-only stays read-only, so the next write()
            // closes this one and opens the file again.
            m_reopen = true;
            result.problem =
                QStringLiteral("The console's database %1 can only be read (%2): the vehicles and "
                               "open emergencies were read from it, but nothing can be written "
                               "to it. Give the console's user write access to it and its "
                               "folder.")
                    .arg(QDir::toNativeSeparators(path), readOnlyWhy);
        }
    }
    // The worker keeps its own copy of the roster and the open emergencies. stateBatch() writes
    // this copy into a file made again after the old one went away, and noteState() keeps it
    // current.
    m_roster.clear();
    for (const RosterEntry& row : std::as_const(result.roster))
        m_roster.insert(row.id, row);
    m_openEmergencies.clear();
    for (const OpenEmergency& open : std::as_const(result.openEmergencies))
        m_openEmergencies.append({open.unit, open.raised.toMSecsSinceEpoch(), -1, open.antenna});
    return result;
}

// The PostgreSQL counterpart of open(): it switches the dialect, keeps the location for
// reconnecting, and opens with an empty path. Nothing is moved aside and no damage check runs. A
// store that cannot be opened, or has a newer schema, leaves the console without a database this
// run. The path becomes location.display().
StoreOpening StoreWorker::openDatabase(const StoreLocation& location) {
    StoreOpening result;
    closeConnection();
    m_path.clear();
    m_dialect = SqlDialect(SqlDialect::Engine::PostgreSQL);
    m_location = location;
    m_connection =
        QStringLiteral("mapvale-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString where = location.display();
    QString why;
    m_newerSchema = 0;
    if (!tryOpen(QString(), &why)) {
        closeConnection();
        result.problem =
            m_newerSchema > 0
                ? QStringLiteral("The central store %1 was made by a newer version of the "
                                 "console (%2). It is left as it is and nothing will be kept "
                                 "this run.")
                      .arg(where, why)
                : QStringLiteral("The central store %1 could not be opened (%2); nothing will "
                                 "be kept this run. Check that the server runs, that the URL, "
                                 "the password file and the access rules let this console in, "
                                 "and start the console again.")
                      .arg(where, why.trimmed());
        return result;
    }
    qCInfo(lcStoreWorker).noquote() << "central store open:" << where;
    m_path = where;
    result.ok = true;
    result.schemaVersion = readSchemaVersion();
    readState(result);
    QString readOnlyWhy;
    // A read-only role is only reported here; a write that fails later sets m_reopen in
    // writeKept(), as any failure on a central store does.
    if (!takesWrites(&readOnlyWhy)) {
        result.readOnly = true;
        result.problem = QStringLiteral("The central store %1 can only be read by this console "
                                        "(%2): history is read from it, but nothing this "
                                        "console hears is written to it.")
                             .arg(where, readOnlyWhy.trimmed());
    }
    for (const RosterEntry& row : std::as_const(result.roster))
        m_roster.insert(row.id, row);
    for (const OpenEmergency& open : std::as_const(result.openEmergencies))
        m_openEmergencies.append({open.unit, open.raised.toMSecsSinceEpoch(), -1, open.antenna});
    return result;
}

// Reads each start-up table into result with one reused query, and returns whether all of them
// were read whole. A table that fails, or stops part way, marks the result as not whole, but the
// tables after it are still read, so salvage gets as much as it can.
bool StoreWorker::readState(StoreOpening& result) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool whole = true;
    // A damaged page can end a read part way: what came before it stays.
    const auto finished = [&query, &whole] {
        // next() returns false both at the end of the rows and on a read error; lastError() tells
        // the two apart.
        if (query.lastError().isValid()) {
            qCWarning(lcStoreWorker).noquote() << "store: read:" << query.lastError().text();
            whole = false;
        }
    };
    if (exec(query, QStringLiteral("SELECT id, name, terminal, icon, type, grp, notes, "
                                   "first_heard, last_heard, last_location, last_inputs, "
                                   "last_status, last_row, last_lat, last_lon FROM vehicles"))) {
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
            // An empty column is left as an empty list, because splitting empty text would give a
            // list holding one empty string.
            if (!lastRow.isEmpty())
                row.lastRow = lastRow.split(kRowSeparator);
            row.lastPosition = pointFrom(query.value(13), query.value(14));
            result.roster.append(row);
        }
        finished();
    } else {
        whole = false;
    }
    if (exec(query, QStringLiteral("SELECT unit, raised FROM emergencies WHERE acknowledged IS "
                                   "NULL ORDER BY raised"))) {
        while (query.next())
            result.openEmergencies.append(
                {query.value(0).toString(), timeFrom(query.value(1)), false});
        finished();
    } else {
        whole = false;
    }
    if (exec(query, QStringLiteral("SELECT unit, raised FROM antenna_faults WHERE cleared IS "
                                   "NULL ORDER BY raised"))) {
        while (query.next())
            result.openEmergencies.append(
                {query.value(0).toString(), timeFrom(query.value(1)), true});
        finished();
    } else {
        whole = false;
    }
    if (exec(query, QStringLiteral("SELECT kind FROM event_kinds ORDER BY kind"))) {
        while (query.next())
            result.kinds << query.value(0).toString();
        finished();
    } else {
        whole = false;
    }
    // The table and key names come from KeptTable, so building the statement with arg() takes no
    // text from a caller.
    for (const KeptTable table : {KeptTable::Areas, KeptTable::Rules}) {
        if (exec(query, QStringLiteral("SELECT %1, body FROM %2")
                            .arg(keptKeyColumn(table), keptTableName(table)))) {
            auto& into = table == KeptTable::Areas ? result.areas : result.rules;
            while (query.next())
                into.append({query.value(0).toString(), query.value(1).toString()});
            finished();
        } else {
            whole = false;
        }
    }
    if (exec(query, QStringLiteral("SELECT id, unit, rule, raised, body FROM rule_alarms "
                                   "WHERE acknowledged IS NULL ORDER BY id"))) {
        while (query.next())
            result.openRuleAlarms.append(
                {static_cast<quint64>(query.value(0).toLongLong()), query.value(1).toString(),
                 query.value(2).toString(), timeFrom(query.value(3)),
                 QJsonDocument::fromJson(query.value(4).toByteArray()).object()});
        finished();
    } else {
        whole = false;
    }
    // Not counted in whole. An empty table gives NULL, which toLongLong() reads as 0.
    if (exec(query, QStringLiteral("SELECT max(id) FROM rule_alarms")) && query.next())
        result.lastRuleAlarmId = static_cast<quint64>(query.value(0).toLongLong());
    return whole;
}

QString StoreWorker::keptTableName(KeptTable table) {
    return table == KeptTable::Areas ? QStringLiteral("areas") : QStringLiteral("rules");
}

QString StoreWorker::keptKeyColumn(KeptTable table) {
    return table == KeptTable::Areas ? QStringLiteral("id") : QStringLiteral("name");
}

// Upserts one area or rule by its key. With no database it does nothing. A failed write is logged
// and reported through keptWriteFailed(), but not kept for a later try as history batches are.
void StoreWorker::keepItem(KeptTable table, const QString& key, const QString& body) {
    if (!m_open)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The table and column come from the enum, never from the caller's text.
    query.prepare(QStringLiteral("INSERT INTO %1 (%2, body) VALUES (?, ?) ON CONFLICT (%2) DO "
                                 "UPDATE SET body = excluded.body")
                      .arg(keptTableName(table), keptKeyColumn(table)));
    query.addBindValue(key);
    query.addBindValue(body);
    if (!query.exec())
        keptWriteFailed(query.lastError().text());
}

void StoreWorker::dropItem(KeptTable table, const QString& key) {
    if (!m_open)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                      .arg(keptTableName(table), keptKeyColumn(table)));
    query.addBindValue(key);
    if (!query.exec())
        keptWriteFailed(query.lastError().text());
}

// The id comes from the caller. ON CONFLICT DO NOTHING leaves a row already holding that id as it
// was, so raising the same id twice writes it once.
void StoreWorker::ruleAlarmRaised(const OpenRuleAlarm& alarm) {
    if (!m_open)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO rule_alarms (id, unit, rule, raised, body) "
                                 "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"));
    query.addBindValue(static_cast<qlonglong>(alarm.id));
    query.addBindValue(alarm.unit);
    query.addBindValue(alarm.rule);
    query.addBindValue(alarm.raised.toMSecsSinceEpoch());
    query.addBindValue(compactJson(alarm.details));
    if (!query.exec())
        keptWriteFailed(query.lastError().text());
}

// Only an open alarm is acknowledged. A second acknowledgement of the same id matches no row, so
// the first time and name stay.
void StoreWorker::ruleAlarmAcknowledged(quint64 id, qint64 ackMs, const QString& by) {
    if (!m_open)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("UPDATE rule_alarms SET acknowledged = ?, ack_by = ? WHERE id = ? "
                                 "AND acknowledged IS NULL"));
    query.addBindValue(ackMs);
    query.addBindValue(by);
    query.addBindValue(static_cast<qlonglong>(id));
    if (!query.exec())
        keptWriteFailed(query.lastError().text());
}

// Logs on the worker, then emits the Store's signal on the Store's thread.
void StoreWorker::keptWriteFailed(const QString& why) {
    qCWarning(lcStoreWorker).noquote() << "store: areas, rules or rule alarms not written:" << why;
    QMetaObject::invokeMethod(
        m_store, [store = m_store, why] { emit store->keptWriteFailed(why); },
        Qt::QueuedConnection);
}

// Runs the dialect's quick check on the three start-up tables and returns the first finding as
// "the table <name>: <lines>", or empty when all pass. An empty check text means the dialect has
// no check, and the whole check ends reporting nothing.
QString StoreWorker::damage() {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // Only the tables read at start-up: the history may be millions of rows.
    for (const char* table : {"emergencies", "antenna_faults", "vehicles"}) {
        QString found;
        const QString check = m_dialect.quickCheck(QLatin1String(table));
        if (check.isEmpty())
            return {};
        if (query.exec(check)) {
            while (found.isEmpty() && query.next()) {
                // "*** in database main ***\nPage 9: ..." : the lines after the heading.
                QStringList lines = query.value(0).toString().split(u'\n', Qt::SkipEmptyParts);
                // Heading lines start with "***". What is left is "ok" for a sound table; anything
                // else is damage, joined with "; ".
                lines.removeIf([](const QString& line) { return line.startsWith(u"***"); });
                if (!lines.isEmpty() && lines.first() != u"ok")
                    found = lines.join(QStringLiteral("; "));
            }
        }
        // A check that fails to run counts as damage too, reported with the driver's error.
        if (found.isEmpty() && query.lastError().isValid())
            found = query.lastError().text();
        // Releases the result before the next table's check.
        query.finish();
        if (!found.isEmpty())
            return QStringLiteral("the table %1: %2").arg(QLatin1String(table), found);
    }
    return {};
}

// Reads what it can from the damaged file, closes it, moves it aside, and opens a new file at the
// same path. The salvaged roster, open emergencies and kinds go into result whether or not the new
// file opens, so they are raised again. When the new file opens, they are also written into it as
// a durable batch.
void StoreWorker::startOverFrom(const QString& path, const QString& stamp, const QString& damage,
                                StoreOpening& result) {
    qCWarning(lcStoreWorker).noquote() << "database" << path << "is damaged:" << damage;
    StoreOpening salvaged;
    // whole says whether every table could be read; it only changes the message.
    const bool whole = readState(salvaged);
    closeConnection();
    moveAside(path, stamp, &result.movedAside);
    // Held in memory and raised again whether or not a new file can be made.
    result.roster = salvaged.roster;
    result.openEmergencies = salvaged.openEmergencies;
    result.kinds = salvaged.kinds;
    QString why;
    if (!tryOpen(path, &why)) {
        closeConnection();
        m_path.clear();
        // There is no database at all now: ok is false and the path is empty, so write() drops
        // whatever comes in.
        result.ok = false;
        result.problem = QStringLiteral("The console's database %1 is damaged (%2) and was moved "
                                        "to %3, but a new one cannot be made (%4); the %5 open "
                                        "emergencies read from it are raised again, and nothing "
                                        "will be kept.")
                             .arg(QDir::toNativeSeparators(path), damage,
                                  QDir::toNativeSeparators(result.movedAside), why)
                             .arg(salvaged.openEmergencies.size());
        return;
    }
    result.schemaVersion = readSchemaVersion();
    // What could be read goes into the new database before anything else.
    StoreBatch carried;
    for (const RosterEntry& row : std::as_const(salvaged.roster))
        carried.upserts.insert(row.id, row);
    for (const OpenEmergency& open : std::as_const(salvaged.openEmergencies))
        carried.emergencies.push_back(
            {open.unit, open.raised.toMSecsSinceEpoch(), -1, open.antenna});
    carried.kinds = QSet<QString>(salvaged.kinds.cbegin(), salvaged.kinds.cend());
    // Written with full durability, as the open emergencies it carries need.
    carried.durable = true;
    m_kept = std::move(carried);
    // If this write fails, m_kept keeps the carried batch, and the next write() merges newer
    // changes after it.
    if (writeKept(&why))
        m_kept = StoreBatch{};
    result.problem =
        QStringLiteral("The console's database %1 is damaged (%2). It was moved to %3 and a new "
                       "one was started with the %4 vehicles and %5 open emergencies that could "
                       "be read from it; they are held in memory and raised as before.")
            .arg(QDir::toNativeSeparators(path), damage,
                 QDir::toNativeSeparators(result.movedAside))
            .arg(salvaged.roster.size())
            .arg(salvaged.openEmergencies.size());
    if (!whole)
        result.problem += QStringLiteral(" Not all of it could be read: check the board and the "
                                         "alarms against the emergencies you know are open.");
    result.problem += QStringLiteral(" The history up to now stays in the damaged file; "
                                     "\"sqlite3 %1 .recover\" may get more of it back.")
                          .arg(QDir::toNativeSeparators(result.movedAside));
}

// Runs the dialect's write probe. It returns true when the probe passes, or when it fails for a
// reason the dialect does not count as read-only, such as a lock held by another program. why is
// filled on any failure.
bool StoreWorker::takesWrites(QString* why) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // A write that changes nothing still asks for the write lock, which a
    // read-only database refuses. (BEGIN IMMEDIATE passes in WAL mode.)
    if (query.exec(m_dialect.writeProbe()))
        return true;
    *why = query.lastError().text();
    // Held by another program (busy) is not read-only: a write waits for it.
    return !m_dialect.isReadOnly(query.lastError());
}

// The whole known state as one batch: every roster entry as an upsert, and every open emergency
// and antenna fault as a raise. It is durable whenever it carries any emergency change.
StoreBatch StoreWorker::stateBatch() const {
    StoreBatch state;
    state.upserts = m_roster;
    state.emergencies.assign(m_openEmergencies.cbegin(), m_openEmergencies.cend());
    state.durable = !state.emergencies.empty();
    return state;
}

// Applies a batch to the worker's copy of the state before it is written, so the copy follows even
// when the write fails. An acknowledgement closes every open entry of that unit and kind, whatever
// its raise time, as the SQL update in writeKept() does. A raise adds an entry unless one with the
// same unit, kind and raise time is already held. Units are trimmed, as they are in the table.
void StoreWorker::noteState(const StoreBatch& batch) {
    for (const QString& id : batch.removals)
        m_roster.remove(id);
    for (auto it = batch.upserts.cbegin(); it != batch.upserts.cend(); ++it)
        m_roster.insert(it.key(), it.value());
    for (const StoreBatch::EmergencyChange& change : batch.emergencies) {
        const QString unit = change.unit.trimmed();
        const bool antenna = change.antenna;
        if (change.ackMs >= 0) {
            m_openEmergencies.removeIf([&unit, antenna](const StoreBatch::EmergencyChange& open) {
                return open.antenna == antenna && open.unit == unit;
            });
        } else {
            bool held = false;
            for (const StoreBatch::EmergencyChange& open : std::as_const(m_openEmergencies))
                held = held || (open.antenna == antenna && open.unit == unit &&
                                open.raisedMs == change.raisedMs);
            if (!held)
                m_openEmergencies.append({unit, change.raisedMs, -1, antenna});
        }
    }
}

// Registers a connection under m_connection with the dialect's driver and configures it:
// PostgreSQL from m_location, SQLite from path with a busy timeout of Store::kBusyTimeoutMs. It
// then opens it and runs the dialect's setup statements and the schema upgrade. m_open becomes
// true as soon as the connection opens, so the callers here close the connection when this returns
// false.
bool StoreWorker::tryOpen(const QString& path, QString* why) {
    QSqlDatabase db = QSqlDatabase::addDatabase(m_dialect.driverName(), m_connection);
    if (m_dialect.isPostgres()) {
        SqlDialect::configure(db, m_location);
    } else {
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Store::kBusyTimeoutMs));
    }
    if (!db.open()) {
        *why = db.lastError().text();
        return false;
    }
    m_open = true;
    // A new connection may mean a new file, so the summed-days bound is read from it again on
    // first use.
    m_daysKeptUntilMs = -1;
    QSqlQuery query(db);
    for (const QString& statement : m_dialect.connectionSetup())
        if (!exec(query, statement, why))
            return false;
    // A read left open on the schema would keep an upgrade from dropping
    // anything ("database table is locked").
    query.finish();
    return ensureSchema(why);
}

// Version 2 kept a report's instant, class, type and inputs in its details.
// Converted in pieces of ids in order, so that a long history is never held
// in memory at once, each piece read whole before it is written.
bool liftDetailColumns(QSqlDatabase& db, QString* why) {
    // Pages on id > last, 20000 rows at a time, reading each page whole and finishing the select
    // before updating. Rows whose details still mention these keys after the update, such as a
    // "type" that is not whole, would match the LIKE again. Paging by id keeps each row visited
    // once, and an empty page ends the loop.
    QSqlQuery select(db);
    select.setForwardOnly(true);
    select.prepare(QStringLiteral(
        "SELECT id, details FROM events WHERE id > ? AND (details LIKE '%\"at\"%' OR "
        "details LIKE '%\"class\"%' OR details LIKE '%\"type\"%' OR "
        "details LIKE '%\"inputs\"%') ORDER BY id LIMIT 20000"));
    QSqlQuery update(db);
    update.prepare(QStringLiteral(
        "UPDATE events SET at = ?, class = ?, type = ?, inputs = ?, details = ? WHERE id = ?"));
    std::vector<std::pair<qint64, QString>> rows;
    qint64 last = 0;
    for (;;) {
        select.bindValue(0, last);
        if (!select.exec()) {
            *why = select.lastError().text();
            return false;
        }
        rows.clear();
        while (select.next())
            rows.emplace_back(select.value(0).toLongLong(), select.value(1).toString());
        select.finish();
        if (rows.empty())
            return true;
        for (const auto& [id, json] : rows) {
            QJsonObject details = QJsonDocument::fromJson(json.toUtf8()).object();
            const auto columns = takeDetailColumns(details);
            for (int i = 0; i < kDetailColumnCount; ++i)
                update.bindValue(i, columns[static_cast<size_t>(i)]);
            update.bindValue(kDetailColumnCount, compactJson(details));
            update.bindValue(kDetailColumnCount + 1, id);
            if (!update.exec()) {
                *why = update.lastError().text();
                return false;
            }
        }
        last = rows.back().first;
    }
}

// Returns 0 with no connection, no table or no row; ensureSchema() then runs every step from the
// first.
int StoreWorker::readSchemaVersion() {
    if (!m_open)
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next())
        return query.value(0).toInt();
    return 0;
}

// Makes schema_version when it cannot be read, and refuses a version above the steps known. It
// then runs each missing step in its own transaction, with the data conversions of steps 2 and 3,
// and records the new version in that same transaction. Example: a file at version 4 runs
// kUpgrades[4], [5] and [6], committing at 5, 6 and 7, while a new database runs all seven. A
// failed step rolls back only itself, so the version stays at the last step committed.
bool StoreWorker::ensureSchema(QString* why) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // Made only when it cannot be read: a role that may only read a
    // central store may not make a table, not even one that is there.
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")) &&
        !exec(query,
              m_dialect.schema(QStringLiteral(
                  "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")),
              why))
        return false;
    query.finish();
    int version = readSchemaVersion();
    const int known = static_cast<int>(std::size(kUpgrades));
    // Adding a step to kUpgrades requires raising Store::kSchemaVersion with it, or this fails to
    // compile.
    static_assert(std::size(kUpgrades) == Store::kSchemaVersion);
    if (version > known) {
        // Written by a newer console: its tables may mean what this one
        // does not know, so it is left as it is.
        m_newerSchema = version;
        *why = QStringLiteral("schema %1, this console knows %2").arg(version).arg(known);
        return false;
    }
    while (version < known) {
        db.transaction();
        // Statements are split on ';', so no step may hold a ';' inside a string.
        const QStringList statements =
            QString::fromLatin1(kUpgrades[version]).split(u';', Qt::SkipEmptyParts);
        for (const QString& statement : statements) {
            // Each statement goes through m_dialect.schema() before it runs; blank pieces after
            // the last ';' are skipped.
            if (!statement.trimmed().isEmpty() && !exec(query, m_dialect.schema(statement), why)) {
                db.rollback();
                return false;
            }
        }
        ++version;
        // version now names the step just run. Its data conversion runs after the step's
        // statements and before the version row is replaced.
        if ((version == 2 && !convertToTyped(db, why)) ||
            (version == 3 && !liftDetailColumns(db, why)) ||
            !exec(query, QStringLiteral("DELETE FROM schema_version"), why) ||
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

// The handle lives in an inner scope, so no QSqlDatabase copy is alive when removeDatabase() drops
// the connection, as Qt wants. m_open is false afterwards, even when no connection was registered.
void StoreWorker::closeConnection() {
    if (!m_connection.isEmpty() && QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

// A last try at writing what is kept, when there is a database path. If the file cannot be reached
// or written, the number of events lost is logged.
void StoreWorker::close() {
    QString why;
    if (!m_kept.isEmpty() && !m_path.isEmpty() && !(fileIsThere(&why) && writeKept(&why)))
        qCWarning(lcStoreWorker).noquote()
            << "store: closing with" << m_kept.events.size() << "events not written:" << why;
    closeConnection();
}

// Renames the file to <path>.broken-<stamp>, or to <path>.broken-<stamp>-2, -3 and so on when that
// name is taken. Its -wal and -shm files move with it under the same new name, so a new file at
// path does not meet them.
void StoreWorker::moveAside(const QString& path, const QString& stamp, QString* moved) {
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + u'-' + QString::number(n);
    QFile::rename(path, target);
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    *moved = target;
    qCWarning(lcStoreWorker).noquote() << "database" << path << "moved aside to" << target;
}

// Takes one batch from the Store: mirrors it into the state, merges it after what is already kept,
// and writes everything kept in one transaction. On failure, what is kept is trimmed to keptLimit
// events and held for the next write. Either way onWritten() gets the outcome, the reason and how
// many events were dropped.
void StoreWorker::write(StoreBatch batch, int keptLimit) {
    noteState(batch);
    m_kept.merge(std::move(batch));
    if (m_kept.isEmpty())
        return;
    // An empty path means no database could be had at all, so the state mirrored above is all that
    // remains.
    if (m_path.isEmpty()) {
        // No database at all: nothing is kept.
        m_kept = StoreBatch{};
        return;
    }
    if (m_reopen) {
        // A connection that found the file read-only stays so: open again.
        m_reopen = false;
        closeConnection();
    }
    QString why;
    // fileIsThere() runs first, so a file that went away is made again, with the state, before the
    // kept batch is written.
    const bool ok = fileIsThere(&why) && writeKept(&why);
    int dropped = 0;
    if (ok)
        m_kept = StoreBatch{};
    else
        dropped = m_kept.trimTo(keptLimit);
    Store* store = m_store;
    QMetaObject::invokeMethod(
        store, [store, ok, why, dropped] { store->onWritten(ok, why, dropped); },
        Qt::QueuedConnection);
}

// Makes sure there is a connection to write on. A central store reconnects when its connection was
// closed after a failed write. A file reconnects when its connection was closed or the file is
// gone; a missing folder is not made again. A file made afresh gets the whole state first and then
// what was waiting, so the later changes win in merge().
bool StoreWorker::fileIsThere(QString* why) {
    if (m_dialect.isPostgres()) {
        if (m_open)
            return true;
        closeConnection();
        if (tryOpen(QString(), why))
            return true;
        closeConnection();
        return false;
    }
    if (m_open && QFileInfo::exists(m_path))
        return true;
    closeConnection();
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        *why = QStringLiteral("the data folder %1 is gone").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Decided before tryOpen(), which creates the file.
    const bool fresh = !QFileInfo::exists(m_path);
    if (fresh)
        qCWarning(lcStoreWorker).noquote() << "database" << m_path << "is gone; starting a new one";
    if (!tryOpen(m_path, why)) {
        closeConnection();
        return false;
    }
    if (fresh) {
        // The roster and the open emergencies went with the old file: the
        // new one gets them first, then what was waiting.
        StoreBatch state = stateBatch();
        state.merge(std::move(m_kept));
        m_kept = std::move(state);
    }
    return true;
}

// Writes all of m_kept in one transaction, in this order: events, kinds, roster upserts, removals,
// emergency changes, and last the forgetting of summed days an event reaches. Any failure rolls
// the whole batch back and leaves m_kept as it was, for the next write. For a durable batch the
// dialect's durable setting is applied first, and the usual setting is put back afterwards.
bool StoreWorker::writeKept(QString* why) {
    // Set by setWriteFault(): while it is not empty, every write fails with that reason.
    if (!m_fault.isEmpty()) {
        *why = m_fault;
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery pragma(db);
    const QString durable = m_kept.durable ? m_dialect.durability(true) : QString();
    const QString usual = m_kept.durable ? m_dialect.durability(false) : QString();
    if (!durable.isEmpty())
        exec(pragma, durable);
    // The common failure path: it records the reason, asks for a fresh connection after any
    // central-store failure or a read-only error, rolls back, and puts the usual durability back.
    const auto fail = [&](const QSqlError& error) {
        *why = error.text();
        // A central store's connection may have gone with its server: the
        // next write connects again.
        m_reopen = m_dialect.isPostgres() || m_dialect.isReadOnly(error);
        db.rollback();
        if (!usual.isEmpty())
            exec(pragma, usual);
        return false;
    };
    if (!db.transaction()) {
        *why = db.lastError().text();
        m_reopen = m_dialect.isPostgres() || m_dialect.isReadOnly(db.lastError());
        if (!usual.isEmpty())
            exec(pragma, usual);
        return false;
    }
    if (!m_kept.events.empty()) {
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
            "INSERT INTO events (time, unit, kind, lat, lon, speed, heading, status, raw, "
            "details, at, class, type, inputs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const HistoryEvent& event : m_kept.events) {
            // Each event's columns are bound by index, in the order of the INSERT list; the unit
            // is trimmed.
            insert.bindValue(0, event.time.toMSecsSinceEpoch());
            insert.bindValue(1, text(event.unit.trimmed()));
            insert.bindValue(2, text(event.kind));
            insert.bindValue(3, event.position ? QVariant(event.position->latitude)
                                               : QVariant(QMetaType::fromType<double>()));
            insert.bindValue(4, event.position ? QVariant(event.position->longitude)
                                               : QVariant(QMetaType::fromType<double>()));
            insert.bindValue(5, optionalValue(event.speedMph));
            insert.bindValue(6, text(event.heading));
            insert.bindValue(7, text(event.status));
            insert.bindValue(8, event.raw.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>())
                                                    : QVariant(event.raw));
            // A copy: the detail columns are taken out of the copy, not out of the kept event, so
            // a retry takes them again.
            QJsonObject details = event.details;
            const auto columns = takeDetailColumns(details);
            insert.bindValue(9, compactJson(details));
            for (int i = 0; i < kDetailColumnCount; ++i)
                insert.bindValue(10 + i, columns[static_cast<size_t>(i)]);
            if (!insert.exec())
                return fail(insert.lastError());
        }
    }
    if (!m_kept.kinds.isEmpty()) {
        QSqlQuery kind(db);
        kind.prepare(
            QStringLiteral("INSERT INTO event_kinds (kind) VALUES (?) ON CONFLICT DO NOTHING"));
        for (const QString& name : std::as_const(m_kept.kinds)) {
            kind.bindValue(0, name);
            if (!kind.exec())
                return fail(kind.lastError());
        }
    }
    // Every roster field is written, so the whole row is overwritten; after merge(), upserts and
    // removals never share an id.
    if (!m_kept.upserts.isEmpty()) {
        QSqlQuery upsert(db);
        upsert.prepare(QStringLiteral(
            "INSERT INTO vehicles (id, name, terminal, icon, type, grp, notes, first_heard, "
            "last_heard, last_location, last_inputs, last_status, last_row, last_lat, last_lon) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
            "name = excluded.name, terminal = excluded.terminal, icon = excluded.icon, "
            "type = excluded.type, grp = excluded.grp, notes = excluded.notes, "
            "first_heard = excluded.first_heard, last_heard = excluded.last_heard, "
            "last_location = excluded.last_location, last_inputs = excluded.last_inputs, "
            "last_status = excluded.last_status, last_row = excluded.last_row, "
            "last_lat = excluded.last_lat, last_lon = excluded.last_lon"));
        for (const RosterEntry& row : std::as_const(m_kept.upserts)) {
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
            // The row is joined with '\n', the separator readState() splits on.
            upsert.bindValue(12, text(row.lastRow.join(kRowSeparator)));
            upsert.bindValue(13, row.lastPosition ? QVariant(row.lastPosition->latitude)
                                                  : QVariant(QMetaType::fromType<double>()));
            upsert.bindValue(14, row.lastPosition ? QVariant(row.lastPosition->longitude)
                                                  : QVariant(QMetaType::fromType<double>()));
            if (!upsert.exec())
                return fail(upsert.lastError());
        }
    }
    if (!m_kept.removals.isEmpty()) {
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("DELETE FROM vehicles WHERE id = ?"));
        for (const QString& id : std::as_const(m_kept.removals)) {
            remove.bindValue(0, id);
            if (!remove.exec())
                return fail(remove.lastError());
        }
    }
    if (!m_kept.emergencies.empty()) {
        QSqlQuery raise(db);
        raise.prepare(
            QStringLiteral("INSERT INTO emergencies (unit, raised) VALUES (?, ?) ON CONFLICT DO "
                           "NOTHING"));
        QSqlQuery ack(db);
        ack.prepare(QStringLiteral(
            "UPDATE emergencies SET acknowledged = ? WHERE unit = ? AND acknowledged IS NULL"));
        QSqlQuery faulted(db);
        faulted.prepare(
            QStringLiteral("INSERT INTO antenna_faults (unit, raised) VALUES (?, ?) ON CONFLICT "
                           "DO NOTHING"));
        QSqlQuery cleared(db);
        cleared.prepare(QStringLiteral(
            "UPDATE antenna_faults SET cleared = ? WHERE unit = ? AND cleared IS NULL"));
        // One of four statements, chosen by kind and by ackMs. A raise inserts (unit, raised) and
        // ignores a row already there. An acknowledgement or a clearing binds (time, unit) and
        // closes every open row of the unit.
        for (const StoreBatch::EmergencyChange& change : m_kept.emergencies) {
            QSqlQuery& query = change.antenna ? (change.ackMs < 0 ? faulted : cleared)
                                              : (change.ackMs < 0 ? raise : ack);
            if (change.ackMs < 0) {
                query.bindValue(0, text(change.unit.trimmed()));
                query.bindValue(1, change.raisedMs);
            } else {
                query.bindValue(0, change.ackMs);
                query.bindValue(1, text(change.unit.trimmed()));
            }
            if (!query.exec())
                return fail(query.lastError());
        }
    }
    if (!m_kept.events.empty()) {
        // An event of a day already summed (written late, or the clock put
        // back): that day and the ones after it are summed again.
        const auto earliest = std::min_element(
            m_kept.events.cbegin(), m_kept.events.cend(),
            [](const HistoryEvent& a, const HistoryEvent& b) { return a.time < b.time; });
        const qint64 earliestMs = earliest->time.toMSecsSinceEpoch();
        // Example: days are summed up to the end of some local day, and a late event has a time
        // one hour before that end. Every summed day ending after that time, here the last one,
        // loses its row and its pieces. The bound is read again next time, and the bumped
        // generation makes a day sum under way start over.
        if (earliestMs < daysKeptUntil()) {
            QSqlQuery forget(db);
            forget.prepare(QStringLiteral("DELETE FROM report_pieces WHERE begin_ms IN "
                                          "(SELECT begin_ms FROM report_days WHERE end_ms > ?)"));
            forget.bindValue(0, earliestMs);
            if (!forget.exec())
                return fail(forget.lastError());
            forget.prepare(QStringLiteral("DELETE FROM report_days WHERE end_ms > ?"));
            forget.bindValue(0, earliestMs);
            if (!forget.exec())
                return fail(forget.lastError());
            m_daysKeptUntilMs = -1;
            ++m_daysGeneration;
        }
    }
    if (!db.commit())
        return fail(db.lastError());
    if (!usual.isEmpty())
        exec(pragma, usual);
    return true;
}

// m_daysKeptUntilMs caches the latest end of a summed day, and -1 means it has not been read yet.
// With no connection it answers the cache, or 0, without reading. A read that fails or finds no
// day stores 0.
qint64 StoreWorker::daysKeptUntil() {
    if (m_daysKeptUntilMs >= 0 || !m_open)
        return std::max<qint64>(m_daysKeptUntilMs, 0);
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    m_daysKeptUntilMs = exec(query, QStringLiteral("SELECT MAX(end_ms) FROM report_days")) &&
                                query.next() && !query.value(0).isNull()
                            ? query.value(0).toLongLong()
                            : 0;
    return m_daysKeptUntilMs;
}

// Reads one page of events, newest first, keyed by (time, id). A condition is added for each part
// of the filter that is set. A limit of zero or less answers an empty page with success. Example:
// after = an event at time T with id 50 gives the events before T and those at T with an id below
// 50, so paging never repeats or skips an event.
bool StoreWorker::readHistory(const HistoryFilter& filter, QList<HistoryEvent>& events,
                              QString* why) {
    if (!m_open) {
        if (why)
            *why = QStringLiteral("the console has no history database");
        return false;
    }
    if (filter.limit <= 0)
        return true;
    QStringList where;
    QVariantList values;
    // Units are compared trimmed, as writeKept() stores them.
    const QString unit = filter.unit.trimmed();
    const bool byVehicle = !unit.isEmpty() || !filter.units.isEmpty();
    if (!unit.isEmpty()) {
        where << QStringLiteral("unit = ?");
        values << unit;
    }
    if (!filter.units.isEmpty()) {
        where << QStringLiteral("unit IN (%1)")
                     .arg(QStringList(filter.units.size(), QStringLiteral("?")).join(u','));
        for (const QString& one : filter.units)
            values << one.trimmed();
    }
    if (!filter.kind.isEmpty()) {
        // With a vehicle, its (unit, time) index is the one to search:
        // "+kind" keeps the planner off the (kind, time) index, which
        // would walk the whole fleet's reports of the period.
        // Without one, any kind but the routine reports is found through
        // the (kind, time) index, which holds only those: the query
        // names the index's condition so that the planner may use it.
        if (byVehicle)
            where << m_dialect.unindexed(QStringLiteral("kind")) + QStringLiteral(" = ?");
        else if (filter.kind == u"report")
            where << QStringLiteral("kind = ?");
        else
            where << QStringLiteral("kind = ? AND kind <> 'report'");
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
    QString sql = QStringLiteral(
        "SELECT id, time, unit, kind, lat, lon, speed, heading, status, raw, details, "
        "at, class, type, inputs FROM events");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // The limit is put into the text itself; it is a positive int here.
    sql += QStringLiteral(" ORDER BY time DESC, id DESC LIMIT %1").arg(filter.limit);
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        qCWarning(lcStoreWorker) << "store: history query:" << query.lastError().text();
        if (why)
            *why = query.lastError().text();
        return false;
    }
    while (query.next()) {
        HistoryEvent event;
        event.id = query.value(0).toLongLong();
        event.time = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong());
        event.unit = query.value(2).toString();
        event.kind = query.value(3).toString();
        event.position = pointFrom(query.value(4), query.value(5));
        if (!query.value(6).isNull())
            event.speedMph = query.value(6).toDouble();
        event.heading = query.value(7).toString();
        event.status = query.value(8).toString();
        event.raw = query.value(9).toByteArray();
        event.details = QJsonDocument::fromJson(query.value(10).toString().toUtf8()).object();
        putDetailColumns(event.details, query, 11);
        events.append(event);
    }
    return true;
}

// A failed read answers an empty page. An answer always comes, and it lowers m_openRequests on the
// Store's thread.
void StoreWorker::history(quint64 request, const HistoryFilter& filter) {
    QList<HistoryEvent> events;
    readHistory(filter, events, nullptr);
    Store* store = m_store;
    QMetaObject::invokeMethod(
        store,
        [store, request, events] {
            --store->m_openRequests;
            emit store->historyRead(request, events);
        },
        Qt::QueuedConnection);
}

// Opens a QSaveFile, which writes elsewhere until commit() puts the whole file at path, then
// writes the header and registers the job. The copied filter pages by kExportPage from the newest
// event, whatever limit and after the caller gave. A file that cannot be opened ends the job at
// once.
void StoreWorker::startExport(quint64 job, const HistoryFilter& filter, const QString& path) {
    auto file = std::make_shared<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        finishExport(job, 0, false, file->errorString());
        return;
    }
    file->write(historyCsvHeader());
    Export& running = m_exports[job];
    running.filter = filter;
    running.filter.limit = Store::kExportPage;
    running.filter.after.reset();
    running.file = std::move(file);
    // Queued like every later page, so a cancel asked at once is seen first.
    QMetaObject::invokeMethod(
        this, [this, job] { exportPage(job); }, Qt::QueuedConnection);
}

// Only flags the job, and the next exportPage() call ends it; an unknown or finished job is
// ignored.
void StoreWorker::cancelExport(quint64 job) {
    if (const auto it = m_exports.find(job); it != m_exports.end())
        it->canceled = true;
}

// Writes one page, then queues the next call. end takes the job out of m_exports, after which
// running no longer refers to it, so every call of end is followed by a return. The file is
// committed only when the job ends with no cancel and no error; otherwise its writing is canceled
// and any file already at the path stays.
void StoreWorker::exportPage(quint64 job) {
    const auto it = m_exports.find(job);
    if (it == m_exports.end())
        return;
    Export& running = *it;
    const auto end = [this, job](bool canceled, const QString& error) {
        const Export done = m_exports.take(job);
        if (!canceled && error.isEmpty() && !done.file->commit()) {
            finishExport(job, done.written, false, done.file->errorString());
            return;
        }
        done.file->cancelWriting();
        finishExport(job, done.written, canceled, error);
    };
    if (running.canceled) {
        end(true, QString());
        return;
    }
    QList<HistoryEvent> events;
    QString why;
    if (!readHistory(running.filter, events, &why)) {
        end(false, QStringLiteral("the history could not be read: %1").arg(why));
        return;
    }
    QByteArray text;
    for (const HistoryEvent& event : std::as_const(events))
        text += historyCsvLine(event);
    if (running.file->write(text) != text.size()) {
        end(false, running.file->errorString());
        return;
    }
    running.written += events.size();
    // A page shorter than kExportPage is the last. Example: 2350 matching events give pages of
    // 1000, 1000 and 350, ending on the third; exactly 2000 give a third, empty page.
    if (events.size() < running.filter.limit) {
        end(false, QString());
        return;
    }
    // The page's last event is its oldest, so the next page starts just below it.
    running.filter.after = events.last();
    Store* store = m_store;
    const qint64 written = running.written;
    QMetaObject::invokeMethod(
        store, [store, job, written] { emit store->exportProgress(job, written); },
        Qt::QueuedConnection);
    // The next page after whatever else is waiting: writes and searches
    // are not held up by a long export, and a cancel is seen in between.
    QMetaObject::invokeMethod(
        this, [this, job] { exportPage(job); }, Qt::QueuedConnection);
}

void StoreWorker::finishExport(quint64 job, qint64 written, bool canceled, const QString& error) {
    Store* store = m_store;
    QMetaObject::invokeMethod(
        store,
        [store, job, written, canceled, error] {
            emit store->exportFinished(job, written, canceled, error);
        },
        Qt::QueuedConnection);
}

// Works like startExport(), but the writer takes the trimmed unit, the roster name, the span and
// the format, and begin() writes before the first page. A file that cannot be opened answers
// trackExportFinished() at once.
void StoreWorker::startTrackExport(quint64 job, const TrackRequest& request, const QString& name) {
    auto file = std::make_shared<QSaveFile>(request.path);
    if (!file->open(QIODevice::WriteOnly)) {
        Store* store = m_store;
        const QString error = file->errorString();
        QMetaObject::invokeMethod(
            store, [store, job, error] { emit store->trackExportFinished(job, 0, false, error); },
            Qt::QueuedConnection);
        return;
    }
    TrackExportJob& running = m_trackExports[job];
    running.request = request;
    running.request.unit = request.unit.trimmed();
    running.writer = std::make_shared<TrackWriter>(request.format, *file, running.request.unit,
                                                   name, request.from, request.to);
    running.file = std::move(file);
    running.writer->begin();
    // Queued like every later page, so a cancel asked at once is seen first.
    QMetaObject::invokeMethod(
        this, [this, job] { trackPage(job); }, Qt::QueuedConnection);
}

void StoreWorker::cancelTrackExport(quint64 job) {
    if (const auto it = m_trackExports.find(job); it != m_trackExports.end())
        it->canceled = true;
}

// Reads one page of the vehicle's reports that have both coordinates, oldest first by (time, id).
// Once the job has started, the page begins after the last point of the previous one. lastId is
// left at the id of the last row read, for the next page's key.
bool StoreWorker::readTrack(const TrackExportJob& job, QList<TrackPoint>& points, qint64* lastId,
                            QString* why) {
    if (!m_open) {
        *why = QStringLiteral("the console has no history database");
        return false;
    }
    // The vehicle's (unit, time) index gives its reports in time order;
    // "+kind" keeps the planner off the (kind, time) index.
    QString sql = QStringLiteral(
        "SELECT id, time, lat, lon, speed, heading, status FROM events WHERE unit = ? AND "
        "+kind = 'report' AND lat IS NOT NULL AND lon IS NOT NULL");
    QVariantList values{job.request.unit};
    if (job.request.from.isValid()) {
        sql += QStringLiteral(" AND time >= ?");
        values << job.request.from.toMSecsSinceEpoch();
    }
    if (job.request.to.isValid()) {
        sql += QStringLiteral(" AND time < ?");
        values << job.request.to.toMSecsSinceEpoch();
    }
    if (job.started) {
        sql += QStringLiteral(" AND (time > ? OR (time = ? AND id > ?))");
        values << job.afterMs << job.afterMs << job.afterId;
    }
    sql += QStringLiteral(" ORDER BY time, id LIMIT %1").arg(Store::kExportPage);
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        qCWarning(lcStoreWorker) << "store: track query:" << query.lastError().text();
        *why = query.lastError().text();
        return false;
    }
    while (query.next()) {
        TrackPoint point;
        *lastId = query.value(0).toLongLong();
        // Track times are read as UTC.
        point.time = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC);
        point.position = {query.value(2).toDouble(), query.value(3).toDouble()};
        if (!query.value(4).isNull())
            point.speedMph = query.value(4).toDouble();
        point.heading = query.value(5).toString();
        point.status = query.value(6).toString();
        points.append(point);
    }
    return true;
}

// The track counterpart of exportPage(). A short page ends the job. A full page moves the key to
// its last point and id, reports progress by points written, and queues the next page.
void StoreWorker::trackPage(quint64 job) {
    const auto it = m_trackExports.find(job);
    if (it == m_trackExports.end())
        return;
    TrackExportJob& running = *it;
    if (running.canceled) {
        endTrack(job, true, QString());
        return;
    }
    QList<TrackPoint> points;
    qint64 lastId = 0;
    QString why;
    if (!readTrack(running, points, &lastId, &why)) {
        endTrack(job, false, QStringLiteral("the history could not be read: %1").arg(why));
        return;
    }
    for (const TrackPoint& point : std::as_const(points))
        running.writer->add(point);
    if (!running.writer->ok()) {
        endTrack(job, false, running.file->errorString());
        return;
    }
    if (points.size() < Store::kExportPage) {
        endTrack(job, false, QString());
        return;
    }
    running.started = true;
    running.afterMs = points.last().time.toMSecsSinceEpoch();
    running.afterId = lastId;
    Store* store = m_store;
    const qint64 written = running.writer->points();
    QMetaObject::invokeMethod(
        store, [store, job, written] { emit store->trackExportProgress(job, written); },
        Qt::QueuedConnection);
    // The next page after whatever else is waiting, as for the CSV export.
    QMetaObject::invokeMethod(
        this, [this, job] { trackPage(job); }, Qt::QueuedConnection);
}

// Takes the job out of the map, then commits or cancels. A cancel or an error cancels the file.
// Otherwise finish() writes and the file is committed only if the writer is still ok; a commit
// failure becomes the error.
void StoreWorker::endTrack(quint64 job, bool canceled, const QString& error) {
    const TrackExportJob done = m_trackExports.take(job);
    QString failure = error;
    if (canceled || !failure.isEmpty()) {
        done.file->cancelWriting();
    } else {
        done.writer->finish();
        if (!done.writer->ok()) {
            failure = done.file->errorString();
            done.file->cancelWriting();
        } else if (!done.file->commit()) {
            failure = done.file->errorString();
        }
    }
    Store* store = m_store;
    const qint64 points = done.writer->points();
    QMetaObject::invokeMethod(
        store,
        [store, job, points, canceled, failure] {
            emit store->trackExportFinished(job, points, canceled, failure);
        },
        Qt::QueuedConnection);
}

// The raw SQLite handle under the Qt connection, or null when the connection is closed or the
// driver's handle is not a sqlite3*.
sqlite3* StoreWorker::sqliteHandle() const {
    if (!m_open)
        return nullptr;
    const QVariant driver = QSqlDatabase::database(m_connection, false).driver()->handle();
    if (driver.isValid() && qstrcmp(driver.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(driver.constData());
    return nullptr;
}

// Runs SELECT ... FROM events plus where, and calls take for each row with the event and its time
// in ms. Details are fetched only for events that are not routine reports, and a non-null type
// column is put back into them as "type". One HistoryEvent is reused row after row, so each field
// read is set or reset on every row; heading and raw are not read. where uses numbered marks ?1,
// ?2 and so on, bound by position from binds.
bool StoreWorker::readReportEvents(const QString& where, const QVariantList& binds,
                                   const EventTaker& take, QString* why) {
    const QString sql =
        QStringLiteral("SELECT id, time, unit, kind, lat, lon, speed, status,"
                       " CASE WHEN kind = 'report' THEN NULL ELSE details END, type FROM events ") +
        where;
    // PostgreSQL has no SQLite handle, so it reads through Qt.
    if (m_dialect.isPostgres())
        return readReportEventsQt(sql, binds, take, why);
    // On SQLite the rows are read through its own interface on the
    // driver's connection: a span of a fleet is millions of rows, and a
    // QVariant for each value would be most of the time. Only what the
    // report reads is fetched; a routine report's details never are.
    sqlite3* handle = sqliteHandle();
    if (!handle) {
        *why = QStringLiteral("the console has no history database");
        return false;
    }
    const QByteArray sqlText = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    // Takes SQLite's message before finalizing the statement, logs it, and returns it wrapped for
    // the operator.
    const auto failed = [&](const char* what) {
        *why = QString::fromUtf8(sqlite3_errmsg(handle));
        qCWarning(lcStoreWorker).noquote() << "store: report" << what << ":" << *why;
        sqlite3_finalize(statement);
        *why = QStringLiteral("the history could not be read: %1").arg(*why);
        return false;
    };
    if (sqlite3_prepare_v2(handle, sqlText.constData(), static_cast<int>(sqlText.size()),
                           &statement, nullptr) != SQLITE_OK)
        return failed("query");
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant& value = binds.at(i);
        // Strings bind as text that SQLite copies (SQLITE_TRANSIENT), since bytes goes out of
        // scope at the end of the iteration. Every other value binds as a 64-bit integer, because
        // the other values here are all times in ms or ids.
        if (value.typeId() == QMetaType::QString) {
            const QByteArray bytes = value.toString().toUtf8();
            sqlite3_bind_text(statement, i + 1, bytes.constData(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(statement, i + 1, value.toLongLong());
        }
    }
    // A text column's bytes: the pointer first, then its length (the order
    // SQLite asks for).
    const auto bytes = [statement](int column) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        return QByteArrayView(data, size);
    };
    const auto text = [&bytes](int column) { return QString::fromUtf8(bytes(column)); };
    const auto isNull = [statement](int column) {
        return sqlite3_column_type(statement, column) == SQLITE_NULL;
    };
    // Most rows are routine reports, so one shared QString for that kind spares a new string per
    // row.
    static const QString reportKind = QStringLiteral("report");
    int step = SQLITE_ROW;
    HistoryEvent event;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        event.id = sqlite3_column_int64(statement, 0);
        const qint64 timeMs = sqlite3_column_int64(statement, 1);
        event.time = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
        event.unit = text(2);
        const QByteArrayView kind = bytes(3);
        event.kind = kind == "report" ? reportKind : QString::fromUtf8(kind);
        if (isNull(4) || isNull(5))
            event.position.reset();
        else
            event.position =
                GeoPoint{sqlite3_column_double(statement, 4), sqlite3_column_double(statement, 5)};
        if (isNull(6))
            event.speedMph.reset();
        else
            event.speedMph = sqlite3_column_double(statement, 6);
        event.status = text(7);
        if (isNull(8)) {
            event.details = QJsonObject();
        } else {
            event.details = QJsonDocument::fromJson(bytes(8).toByteArray()).object();
            if (!isNull(9))
                event.details.insert(kDetailColumns[2],
                                     static_cast<qint64>(sqlite3_column_int64(statement, 9)));
        }
        take(event, timeMs);
    }
    // The loop ends on anything but a row. Only SQLITE_DONE means the rows ran out; anything else
    // is a read error.
    if (step != SQLITE_DONE)
        return failed("read");
    sqlite3_finalize(statement);
    return true;
}

// The same read through QSqlQuery. Numbered marks become plain ? marks bound in order. This works
// because every where text given here names each mark once, in rising order.
bool StoreWorker::readReportEventsQt(const QString& sql, const QVariantList& binds,
                                     const EventTaker& take, QString* why) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // The same statement with the driver's unnumbered marks, bound in order
    // (each statement here names its marks once each, in order).
    static const QRegularExpression numbered(QStringLiteral("\\?[0-9]+"));
    if (!query.prepare(QString(sql).replace(numbered, QStringLiteral("?")))) {
        *why = QStringLiteral("the history could not be read: %1").arg(query.lastError().text());
        return false;
    }
    for (const QVariant& value : binds)
        query.addBindValue(value);
    if (!query.exec()) {
        qCWarning(lcStoreWorker).noquote() << "store: report query:" << query.lastError().text();
        *why = QStringLiteral("the history could not be read: %1").arg(query.lastError().text());
        return false;
    }
    static const QString reportKind = QStringLiteral("report");
    HistoryEvent event;
    while (query.next()) {
        event.id = query.value(0).toLongLong();
        const qint64 timeMs = query.value(1).toLongLong();
        event.time = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
        event.unit = query.value(2).toString();
        const QString kind = query.value(3).toString();
        event.kind = kind == reportKind ? reportKind : kind;
        event.position = pointFrom(query.value(4), query.value(5));
        const QVariant speed = query.value(6);
        if (speed.isNull())
            event.speedMph.reset();
        else
            event.speedMph = speed.toDouble();
        event.status = query.value(7).toString();
        const QVariant details = query.value(8);
        if (details.isNull()) {
            event.details = QJsonObject();
        } else {
            event.details = QJsonDocument::fromJson(details.toByteArray()).object();
            if (const QVariant type = query.value(9); !type.isNull())
                event.details.insert(kDetailColumns[2], type.toLongLong());
        }
        take(event, timeMs);
    }
    // After the loop, an error tells a read that stopped part way from one that reached the end of
    // the rows.
    if (query.lastError().isValid()) {
        *why = QStringLiteral("the history could not be read: %1").arg(query.lastError().text());
        return false;
    }
    return true;
}

namespace {

// The local day an instant falls in, as the instants it begins and ends.
struct StoreLocalDay {
    qint64 beginMs = 0;
    qint64 endMs = 0;
};

// Takes the local date of the instant and returns, in ms, its local start and the next day's local
// start. A day with a daylight-saving change is therefore 23 or 25 hours long. Callers step from
// one day's end to the next, so they follow local days.
StoreLocalDay storeLocalDayOf(qint64 ms) {
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().date();
    return {day.startOfDay().toMSecsSinceEpoch(), day.addDays(1).startOfDay().toMSecsSinceEpoch()};
}

// Units are trimmed like the stored ones and appended after the other binds, in the order
// reportUnitsClause() numbers them.
void addReportUnits(QVariantList& binds, const QStringList& units) {
    for (const QString& unit : units)
        binds << unit.trimmed();
}

// Example: first 5 and count 2 give " AND unit IN (?5,?6)". No units give an empty clause, so the
// whole fleet is read.
QString reportUnitsClause(int first, qsizetype count) {
    if (count == 0)
        return {};
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?%1").arg(first + i);
    return QStringLiteral(" AND unit IN (%1)").arg(marks.join(u','));
}

} // namespace

// Splits the span into segments. A whole local day already summed with the same fingerprint
// becomes a pieces segment, joined from report_pieces; everything else goes into event segments,
// read chunk by chunk. Example: a span from noon of day 1 to the end of day 3, with days 2 and 3
// summed, gives one event segment from noon to the end of day 1 and two pieces segments. A span
// without both ends fails at once.
void StoreWorker::startReport(quint64 job, const ReportRequest& request, int chunk) {
    if (!request.from.isValid() || !request.to.isValid()) {
        failReport(job, QStringLiteral("the report needs a beginning and an end"), false);
        return;
    }
    ReportJob& running = m_reports[job];
    running.request = request;
    running.builder = std::make_shared<FleetReportBuilder>(request.settings);
    running.chunk = std::max(chunk, 1);
    // Whole days already summed are joined from their pieces; the rest of
    // the span is read event by event.
    const qint64 fromMs = request.from.toMSecsSinceEpoch();
    const qint64 toMs = request.to.toMSecsSinceEpoch();
    QHash<qint64, qint64> kept; // begin -> end of the days summed as this report needs
    // A day counts only when it lies inside the span and was summed with the fingerprint these
    // settings give. If the query fails, no day counts and the whole span is read as events.
    if (m_open && fromMs < toMs) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral("SELECT begin_ms, end_ms FROM report_days "
                                     "WHERE begin_ms >= ? AND end_ms <= ? AND fingerprint = ?"));
        query.bindValue(0, fromMs);
        query.bindValue(1, toMs);
        query.bindValue(2, FleetReportBuilder::piecesFingerprint(request.settings));
        if (query.exec())
            while (query.next())
                kept.insert(query.value(0).toLongLong(), query.value(1).toLongLong());
    }
    for (qint64 at = fromMs; at < toMs;) {
        const StoreLocalDay day = storeLocalDayOf(at);
        // A day is whole only when its summed end matches and the span reaches its local start, so
        // a span starting mid-day reads that day as events.
        const bool whole = kept.value(day.beginMs, -1) == day.endMs && day.beginMs == at;
        const qint64 end = std::min(day.endMs, toMs);
        // A partial or unsummed day extends the last event segment rather than starting a new one,
        // so consecutive event days are read as one run.
        if (!whole && !running.segments.isEmpty() && !running.segments.last().pieces)
            running.segments.last().toMs = end;
        else
            running.segments.append({at, end, whole});
        at = end;
    }
    // An empty span, where from is not before to, still gets one segment; it reads nothing and
    // finishes the report empty.
    if (running.segments.isEmpty())
        running.segments.append({fromMs, toMs, false});
    startSegment(running);
    // Queued like every later chunk, so a cancel asked at once is seen first.
    QMetaObject::invokeMethod(
        this, [this, job] { reportChunk(job); }, Qt::QueuedConnection);
}

// Sets the key just before the segment: afterTime fromMs - 1 with afterId 0 lets every event at
// fromMs through. A whole-fleet report reads the segment in one window through the time index.
// Chosen vehicles start with a one-hour window, adjusted as chunks come in.
void StoreWorker::startSegment(ReportJob& running) {
    const ReportJob::Segment& segment = running.segments[running.segment];
    running.afterTime = segment.fromMs - 1;
    running.afterId = 0;
    running.windowMs = running.request.units.isEmpty()
                           ? std::max<qint64>(segment.toMs - segment.fromMs, 1)
                           : kReportFirstWindowMs;
}

void StoreWorker::cancelReport(quint64 job) {
    if (const auto it = m_reports.find(job); it != m_reports.end())
        it->canceled = true;
}

// Drops the job and answers reportFailed() on the Store's thread, lowering m_openReports there;
// why is empty for a cancel.
void StoreWorker::failReport(quint64 job, const QString& why, bool canceled) {
    m_reports.remove(job);
    Store* store = m_store;
    QMetaObject::invokeMethod(
        store,
        [store, job, why, canceled] {
            --store->m_openReports;
            emit store->reportFailed(job, why, canceled);
        },
        Qt::QueuedConnection);
}

// Joins a summed day: each chosen vehicle's piece is added to the builder. A piece that does not
// decode, names another unit or is refused by addPiece() is replaced by that vehicle's reports and
// commands of the day, read as events. The day's alarms are always read as events. With no chosen
// vehicles, every piece is joined.
bool StoreWorker::joinKeptDay(ReportJob& running, QString* why) {
    const ReportJob::Segment& segment = running.segments[running.segment];
    FleetReportBuilder& builder = *running.builder;
    const QStringList& units = running.request.units;
    QSet<QString> chosen;
    for (const QString& unit : units)
        chosen.insert(unit.trimmed());
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT unit, body FROM report_pieces WHERE begin_ms = ?"));
    query.bindValue(0, segment.fromMs);
    if (!query.exec()) {
        *why = QStringLiteral("the history could not be read: %1").arg(query.lastError().text());
        return false;
    }
    QStringList unjoined;
    while (query.next()) {
        const QString unit = query.value(0).toString();
        if (!chosen.isEmpty() && !chosen.contains(unit))
            continue;
        const std::optional<VehicleDayPiece> piece =
            VehicleDayPiece::fromCbor(query.value(1).toByteArray());
        if (!piece || piece->day.unit != unit || !builder.addPiece(*piece))
            unjoined.append(unit);
    }
    const auto add = [&builder](const HistoryEvent& event, qint64) { builder.add(event); };
    // A vehicle whose day cannot be joined: its reports and commands that
    // day, event by event.
    for (const QString& unit : std::as_const(unjoined)) {
        if (!readReportEvents(QStringLiteral("WHERE unit = ?1 AND time >= ?2 AND time < ?3 AND "
                                             "kind IN ('report', 'command') ORDER BY time, id"),
                              {unit, segment.fromMs, segment.toMs}, add, why))
            return false;
    }
    // The day's alarms, as events (they are few, and found by kind).
    QVariantList alarmBinds{segment.fromMs, segment.toMs};
    // The alarm query numbers the units from ?3 on, after the two time marks.
    addReportUnits(alarmBinds, units);
    // kind <> 'report' repeats the condition of the (kind, time) index, so that partial index can
    // serve the query.
    return readReportEvents(
        QStringLiteral("WHERE kind <> 'report' AND kind IN ('emergency', 'antenna', 'ack', "
                       "'antenna-ack') AND time >= ?1 AND time < ?2%1 ORDER BY time, id")
            .arg(reportUnitsClause(3, units.size())),
        alarmBinds, add, why);
}

// Does one step of a report. A pieces segment is joined whole; an event segment reads up to chunk
// events of its current window. The step then finishes the report, moves to the next segment, or
// reports progress and queues the next call.
void StoreWorker::reportChunk(quint64 job) {
    const auto it = m_reports.find(job);
    if (it == m_reports.end())
        return;
    ReportJob& running = *it;
    if (running.canceled) {
        failReport(job, QString(), true);
        return;
    }
    if (!m_open) {
        failReport(job, QStringLiteral("the console has no history database"), false);
        return;
    }
    const ReportJob::Segment segment = running.segments[running.segment];
    bool segmentDone = false;
    QString why;
    if (segment.pieces) {
        if (!joinKeptDay(running, &why)) {
            failReport(job, why, false);
            return;
        }
        // A joined day is read in one go; setting afterTime to its end lets progress count the
        // whole day.
        running.afterTime = segment.toMs - 1;
        segmentDone = true;
    } else {
        // Keyset paging in (time, id) order: the (time) index is walked
        // from the last event read, whatever the depth into the span.
        // Chosen vehicles are found through their (unit, time) index,
        // sorted by time chunk by chunk: a window bounds what each chunk
        // sorts.
        const QStringList& units = running.request.units;
        // The key's time bounds the read from below, so (time > ?3 OR id > ?4) only has to break
        // ties among events at exactly afterTime.
        const qint64 startMs = std::max(segment.fromMs, running.afterTime);
        // The window ends at the segment's end once it reaches it; otherwise it ends windowMs
        // after startMs.
        const qint64 windowEndMs =
            running.windowMs >= segment.toMs - startMs ? segment.toMs : startMs + running.windowMs;
        FleetReportBuilder& builder = *running.builder;
        int read = 0;
        QVariantList binds{startMs, windowEndMs, running.afterTime, running.afterId};
        addReportUnits(binds, units);
        const bool ok = readReportEvents(
            QStringLiteral("WHERE time >= ?1 AND time < ?2 AND (time > ?3 OR id > ?4)%1"
                           " ORDER BY time, id LIMIT %2")
                .arg(reportUnitsClause(5, units.size()))
                .arg(running.chunk),
            binds,
            [&](const HistoryEvent& event, qint64 timeMs) {
                ++read;
                running.afterId = event.id;
                running.afterTime = timeMs;
                builder.add(event);
            },
            &why);
        if (!ok) {
            failReport(job, why, false);
            return;
        }
        // Example with chosen vehicles, chunk 10000 and a one-hour window: 3000 events read means
        // the window is exhausted. The next window starts at its end, with afterId at the largest
        // id so no event of the last millisecond is read again. It doubles to two hours because
        // 3000 is under half a chunk. A full chunk halves the window for chosen vehicles, but
        // never once it is 1000 ms or less.
        if (read < running.chunk && windowEndMs < segment.toMs) {
            // The window is read whole: the next starts where it ended,
            // wider when this one held few events.
            running.afterTime = windowEndMs - 1;
            running.afterId = std::numeric_limits<qint64>::max();
            if (read < running.chunk / 2)
                running.windowMs = std::min(running.windowMs * 2, segment.toMs - segment.fromMs);
        } else if (read == running.chunk && running.windowMs > 1000 && !units.isEmpty()) {
            running.windowMs /= 2;
        }
        // The segment is done only when a short read covered it through its end; a full chunk
        // always asks for another call, even if nothing more is there.
        segmentDone = read < running.chunk && windowEndMs >= segment.toMs;
    }
    Store* store = m_store;
    // The last segment is done, so the job is erased before the answer is queued and a later
    // cancel finds nothing. 100 is sent only here, just before reportReady().
    if (segmentDone && ++running.segment == running.segments.size()) {
        const std::shared_ptr<FleetReportBuilder> done = std::move(running.builder);
        m_reports.erase(it);
        const FleetReport report = done->finish();
        QMetaObject::invokeMethod(
            store,
            [store, job, report] {
                --store->m_openReports;
                emit store->reportProgress(job, 100);
                emit store->reportReady(job, report);
            },
            Qt::QueuedConnection);
        return;
    }
    if (segmentDone)
        startSegment(running);
    const qint64 fromMs = running.request.from.toMSecsSinceEpoch();
    const qint64 span = std::max<qint64>(running.request.to.toMSecsSinceEpoch() - fromMs, 1);
    // Progress is measured by time through the whole span and held to 0..99. Example: a ten-day
    // span with afterTime 2.5 days in gives 25. A percent is sent only when it changes.
    const int percent =
        static_cast<int>(std::clamp<qint64>((running.afterTime - fromMs) * 100 / span, 0, 99));
    if (percent != running.percent) {
        running.percent = percent;
        QMetaObject::invokeMethod(
            store, [store, job, percent] { emit store->reportProgress(job, percent); },
            Qt::QueuedConnection);
    }
    // The next chunk after whatever else is waiting: writes and searches
    // are not held up by a long report, and a cancel is seen in between.
    QMetaObject::invokeMethod(
        this, [this, job] { reportChunk(job); }, Qt::QueuedConnection);
}

// Finds the earliest local day with events that has been over for kReportDayGraceMs and is not
// summed with this end and fingerprint, then starts summing it chunk by chunk. Each finished day
// queues this again for the next one. With nothing left, or no database, daysKeptDone() answers.
// Example: a day ending at local midnight becomes due 15 minutes later by nowMs.
void StoreWorker::keepReportDays(qint64 nowMs, const ReportSettings& settings, int chunk) {
    if (m_daySum)
        return; // under way; it goes on to the next day itself
    if (!m_open) {
        daysKeptDone();
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString fingerprint = FleetReportBuilder::piecesFingerprint(settings);
    QHash<qint64, std::pair<qint64, QString>> kept;
    QSqlQuery query(db);
    if (exec(query, QStringLiteral("SELECT begin_ms, end_ms, fingerprint FROM report_days")))
        while (query.next())
            kept.insert(query.value(0).toLongLong(),
                        {query.value(1).toLongLong(), query.value(2).toString()});
    // From day to day that has events (found through the time index), the
    // first whole day not summed as now wanted; a day is summed once it has
    // been over a while, so what was on its way to the store is in.
    QSqlQuery next(db);
    next.prepare(QStringLiteral("SELECT MIN(time) FROM events WHERE time >= ?"));
    // Starting below any time finds the first day with events. Each step jumps to the next day's
    // start, so the index skips days without events.
    for (qint64 at = std::numeric_limits<qint64>::min();;) {
        next.bindValue(0, at);
        if (!next.exec() || !next.next() || next.value(0).isNull())
            break;
        const StoreLocalDay day = storeLocalDayOf(next.value(0).toLongLong());
        // Days come in time order, so the first day not yet over for the grace time ends the
        // search.
        if (day.endMs + Store::kReportDayGraceMs > nowMs)
            break;
        const auto found = kept.constFind(day.beginMs);
        if (found == kept.cend() || found->first != day.endMs || found->second != fingerprint) {
            DaySum sum;
            sum.beginMs = day.beginMs;
            sum.endMs = day.endMs;
            sum.afterTime = day.beginMs - 1;
            sum.nowMs = nowMs;
            sum.chunk = std::max(chunk, 1);
            sum.settings = settings;
            sum.settings.stopMinutes = 0; // every stopped run, the report keeps the long ones
            // A write that forgets summed days bumps m_daysGeneration; sumDayChunk() compares it
            // with this value and starts over when they differ.
            sum.generation = m_daysGeneration;
            sum.builder = std::make_shared<FleetReportBuilder>(sum.settings);
            m_daySum = std::move(sum);
            QMetaObject::invokeMethod(
                this, [this] { sumDayChunk(); }, Qt::QueuedConnection);
            return;
        }
        at = day.endMs;
    }
    daysKeptDone();
}

// Answers how many days were summed since the last answer, and starts the count again.
void StoreWorker::daysKeptDone() {
    Store* store = m_store;
    const int kept = m_daysKeptThisRun;
    m_daysKeptThisRun = 0;
    QMetaObject::invokeMethod(
        store, [store, kept] { emit store->reportDaysKept(kept); }, Qt::QueuedConnection);
}

// Reads one chunk of the day's events into the builder and queues the next. After a short chunk it
// replaces the day's pieces and row in one transaction, raises the cached bound, and queues
// keepReportDays() for the next day. A database closed meanwhile makes it give the sum up. A
// generation changed by a late write starts the search over, with the same now, settings and
// chunk.
void StoreWorker::sumDayChunk() {
    if (!m_daySum)
        return;
    DaySum& sum = *m_daySum;
    const auto giveUp = [this](const QString& why) {
        qCWarning(lcStoreWorker).noquote() << "store: summing a day for reports:" << why;
        m_daySum.reset();
        daysKeptDone();
    };
    if (!m_open || sum.generation != m_daysGeneration) {
        // A late event reached a day summed meanwhile: start again.
        const qint64 nowMs = sum.nowMs;
        const int chunk = sum.chunk;
        ReportSettings settings = sum.settings;
        m_daySum.reset();
        if (m_open)
            keepReportDays(nowMs, settings, chunk);
        else
            giveUp(QStringLiteral("the database was closed"));
        return;
    }
    int read = 0;
    QString why;
    const bool ok = readReportEvents(
        QStringLiteral("WHERE time >= ?1 AND time < ?2 AND (time > ?3 OR id > ?4)"
                       " ORDER BY time, id LIMIT %1")
            .arg(sum.chunk),
        // From the last event read on: with the (time, id) key, no earlier
        // event is read twice.
        {std::max(sum.beginMs, sum.afterTime), sum.endMs, sum.afterTime, sum.afterId},
        [&](const HistoryEvent& event, qint64 timeMs) {
            ++read;
            sum.afterId = event.id;
            sum.afterTime = timeMs;
            sum.builder->add(event);
        },
        &why);
    if (!ok) {
        giveUp(why);
        return;
    }
    // A full chunk may leave more; if exactly chunk events were left, one more, empty read
    // follows.
    if (read == sum.chunk) {
        QMetaObject::invokeMethod(
            this, [this] { sumDayChunk(); }, Qt::QueuedConnection);
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QList<VehicleDayPiece> pieces = sum.builder->takePieces();
    bool written = db.transaction();
    QSqlQuery query(db);
    if (written) {
        // The day's old pieces go first, so a vehicle no longer in the day leaves no piece behind.
        query.prepare(QStringLiteral("DELETE FROM report_pieces WHERE begin_ms = ?"));
        query.bindValue(0, sum.beginMs);
        written = query.exec();
    }
    if (written) {
        query.prepare(
            QStringLiteral("INSERT INTO report_pieces (begin_ms, unit, body) VALUES (?, ?, ?)"));
        for (const VehicleDayPiece& piece : pieces) {
            query.bindValue(0, sum.beginMs);
            query.bindValue(1, piece.day.unit);
            query.bindValue(2, piece.toCbor());
            if (!(written = query.exec()))
                break;
        }
    }
    if (written) {
        query.prepare(QStringLiteral(
            "INSERT INTO report_days (begin_ms, end_ms, fingerprint) VALUES (?, ?, ?) "
            "ON CONFLICT (begin_ms) DO UPDATE SET end_ms = excluded.end_ms, "
            "fingerprint = excluded.fingerprint"));
        query.bindValue(0, sum.beginMs);
        query.bindValue(1, sum.endMs);
        query.bindValue(2, FleetReportBuilder::piecesFingerprint(sum.settings));
        written = query.exec();
    }
    // The error comes from the query when it has one, otherwise from the connection.
    if (!written || !db.commit()) {
        const QString error =
            query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
        db.rollback();
        giveUp(error);
        return;
    }
    ++m_daysKeptThisRun;
    // The cached bound grows to this day's end, so a later write of an earlier event forgets the
    // day.
    m_daysKeptUntilMs = std::max(m_daysKeptUntilMs, sum.endMs);
    const qint64 nowMs = sum.nowMs;
    const int chunk = sum.chunk;
    ReportSettings settings = sum.settings;
    m_daySum.reset();
    QMetaObject::invokeMethod(
        this, [this, nowMs, settings, chunk] { keepReportDays(nowMs, settings, chunk); },
        Qt::QueuedConnection);
}

// Deletes at most batch events older than cutoffMs, oldest first, and answers onPruned() with how
// many went and the batch size. When any went, every summed day beginning before the cutoff is
// forgotten, since some of its events may be gone. With no connection it answers 0.
void StoreWorker::prune(qint64 cutoffMs, int batch) {
    int deleted = 0;
    if (m_open) {
        QSqlQuery remove(QSqlDatabase::database(m_connection, false));
        remove.prepare(QStringLiteral("DELETE FROM events WHERE id IN (SELECT id FROM events "
                                      "WHERE time < ? ORDER BY time LIMIT %1)")
                           .arg(batch));
        remove.bindValue(0, cutoffMs);
        if (remove.exec())
            deleted = remove.numRowsAffected();
        if (deleted > 0) {
            // A day some of whose events went is no longer summed as kept.
            QSqlQuery forget(QSqlDatabase::database(m_connection, false));
            forget.prepare(QStringLiteral("DELETE FROM report_pieces WHERE begin_ms < ?"));
            forget.bindValue(0, cutoffMs);
            forget.exec();
            forget.prepare(QStringLiteral("DELETE FROM report_days WHERE begin_ms < ?"));
            forget.bindValue(0, cutoffMs);
            forget.exec();
        }
    }
    Store* store = m_store;
    QMetaObject::invokeMethod(
        store, [store, deleted, batch] { store->onPruned(deleted, batch); }, Qt::QueuedConnection);
}

} // namespace mapvale
