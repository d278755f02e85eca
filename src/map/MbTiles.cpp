/*
 * Reads map tiles from an MBTiles file, an SQLite database, through Qt's SQL module, with a time
 * limit on each statement enforced by an SQLite progress handler. MbTilesReader opens the file
 * read-only, checks that its tiles table or view is indexed, reads its metadata through
 * MbTilesMetadata::fromRows, and then answers readTile() calls. MbTilesSource runs one reader
 * inside an MbTilesWorker on a thread of its own: requests and the set of shown tiles go to the
 * worker, which reads and posts each result back as onOpened() or onTile(). There the results
 * become changed, tileReady or tileFailed signals. interrupt() may be called from another thread
 * and aborts the running statement through the handle kept under a mutex.
 */
#include "map/MbTiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <sqlite3.h>

namespace mapvale {

// Takes metadata rows by lowercased name; a value that is missing or out of range leaves the
// struct's default.
MbTilesMetadata MbTilesMetadata::fromRows(const QHash<QString, QString>& rows) {
    MbTilesMetadata metadata;
    metadata.name = rows.value(QStringLiteral("name"));
    metadata.attribution = rows.value(QStringLiteral("attribution"));
    const QString format = rows.value(QStringLiteral("format")).trimmed().toLower();
    if (!format.isEmpty())
        metadata.format = format;
    bool ok = false;
    const int minZoom = rows.value(QStringLiteral("minzoom")).trimmed().toInt(&ok);
    if (ok && minZoom >= 0 && minZoom <= mercator::kMaxZoom)
        metadata.minZoom = minZoom;
    const int maxZoom = rows.value(QStringLiteral("maxzoom")).trimmed().toInt(&ok);
    // maxzoom must also be at least the minzoom just taken. After that, a default maxZoom below a
    // raised minZoom is lifted to it, so minZoom <= maxZoom holds on return.
    if (ok && maxZoom >= metadata.minZoom && maxZoom <= mercator::kMaxZoom)
        metadata.maxZoom = maxZoom;
    if (metadata.maxZoom < metadata.minZoom)
        metadata.maxZoom = metadata.minZoom;
    // bounds is "west,south,east,north": "-10,40,5,50" becomes the rect from (-10, 40) to (5, 50).
    // A box with west >= east, as one across the antimeridian would have, is left unset.
    const QStringList parts = rows.value(QStringLiteral("bounds")).split(u',');
    if (parts.size() == 4) {
        double v[4] = {};
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            v[i] = parts[i].trimmed().toDouble(&ok);
            all = all && ok;
        }
        if (all && v[0] >= -180 && v[2] <= 180 && v[0] < v[2] && v[1] >= -90 && v[3] <= 90 &&
            v[1] < v[3])
            metadata.bounds = QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3]));
    }
    return metadata;
}

// ---- MbTilesReader ----

MbTilesReader::MbTilesReader(int queryLimitMs) : m_queryLimitMs(queryLimitMs) {
    // Qt keys connections by name, so each reader gets its own: mbtiles-0, mbtiles-1 and so on.
    static QAtomicInt counter;
    m_connection = QStringLiteral("mbtiles-%1").arg(counter.fetchAndAddRelaxed(1));
}

MbTilesReader::~MbTilesReader() {
    close();
}

void MbTilesReader::close() {
    {
        // The handle is dropped under the mutex before the connection closes, so an interrupt()
        // from another thread never reaches a closed handle.
        QMutexLocker lock(&m_handleMutex);
        m_handle = nullptr;
    }
    m_open = false;
    // database(..., false) fetches the connection without opening it again; removing it lets
    // open() add the same name later.
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

void MbTilesReader::interrupt() {
    // The flag is set first, so the progress handler stops the running statement, and readTile()
    // returns empty from then on.
    m_cancel.storeRelaxed(1);
    QMutexLocker lock(&m_handleMutex);
    if (m_handle)
        sqlite3_interrupt(m_handle);
}

// SQLite calls this every 1000 steps of a statement, as set in open(). A nonzero return aborts the
// statement, whether it was cancelled or ran past m_deadline; only the second case marks
// m_timedOut.
int MbTilesReader::onProgress(void* self) {
    auto* reader = static_cast<MbTilesReader*>(self);
    if (reader->m_cancel.loadRelaxed())
        return 1;
    if (std::chrono::steady_clock::now() > reader->m_deadline) {
        reader->m_timedOut = true;
        return 1;
    }
    return 0;
}

// Called before each statement, so each statement gets the full m_queryLimitMs on its own and
// m_timedOut speaks of the latest one.
void MbTilesReader::startClock() {
    m_timedOut = false;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_queryLimitMs);
}

QString MbTilesReader::failure(const QString& what) const {
    // With a limit of 2500 ms this gives "reading its tables took longer than 2.5 s".
    if (m_timedOut)
        return QStringLiteral("%1 took longer than %2 s").arg(what).arg(m_queryLimitMs / 1000.0);
    return what;
}

// Returns an empty string when the file looks usable, else a reason fit for a message; it opens no
// database.
QString MbTilesReader::quickCheck(const QString& path) {
    const QFileInfo info(path);
    if (path.trimmed().isEmpty())
        return QStringLiteral("no file named");
    if (!info.exists())
        return QStringLiteral("there is no such file");
    if (info.isDir())
        return QStringLiteral("it is a folder, not a file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    // sizeof counts the closing NUL, so the first 16 bytes must equal the header an SQLite file
    // starts with, zero byte included; a shorter file fails too.
    static constexpr char kHeader[] = "SQLite format 3";
    const QByteArray head = file.read(sizeof kHeader);
    if (head != QByteArray(kHeader, sizeof kHeader))
        return QStringLiteral("it is not an MBTiles file (not an SQLite database)");
    return {};
}

bool MbTilesReader::open(const QString& path) {
    // Closing first lets one reader be reopened on another file under the same connection name.
    close();
    m_error.clear();
    m_metadata = {};
    if (!QFileInfo(path).isFile()) {
        m_error = QStringLiteral("no such file: %1").arg(path);
        return false;
    }
    {
        // The enclosing block ends db's scope, so no QSqlDatabase copy outlives it when close()
        // removes the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            m_error = db.lastError().text();
            return false;
        }
        const QVariant handle = db.driver()->handle();
        // The progress handler and the length limit need the raw sqlite3 pointer, which the
        // QSQLITE driver hands out in a QVariant of that type name.
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
            m_error = QStringLiteral("the SQLite driver gives no handle");
            return false;
        }
        QMutexLocker lock(&m_handleMutex);
        // Stored under the mutex, so interrupt() sees either null or this handle.
        m_handle = *static_cast<sqlite3* const*>(handle.constData());
        sqlite3_progress_handler(m_handle, 1000, &MbTilesReader::onProgress, this);
        // No string or blob longer than this is ever built, whatever a view says.
        sqlite3_limit(m_handle, SQLITE_LIMIT_LENGTH, 8 * 1024 * 1024);
    }
    QSqlQuery pragma(QSqlDatabase::database(m_connection, false));
    startClock();
    pragma.exec(QStringLiteral("PRAGMA trusted_schema = OFF"));
    // When a check fails, close() removes the connection but leaves m_error for errorString().
    if (!checkLayout() || !readMetadata()) {
        close();
        return false;
    }
    // Set only after every check has passed, so readTile() answers nothing for a half-opened file.
    m_open = true;
    return true;
}

bool MbTilesReader::checkLayout() {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    startClock();
    // The tiles may be a table, or a view over map and images tables.
    if (!query.exec(QStringLiteral("SELECT name, type FROM sqlite_master WHERE name IN "
                                   "('tiles', 'metadata', 'map', 'images')"))) {
        m_error = failure(QStringLiteral("not an MBTiles file: %1").arg(query.lastError().text()));
        return false;
    }
    QHash<QString, QString> types;
    while (query.next())
        types.insert(query.value(0).toString(), query.value(1).toString());
    // A statement stopped by the progress handler ends next() early without failing exec(), so the
    // timeout is checked after the loop.
    if (m_timedOut) {
        m_error = failure(QStringLiteral("reading its tables"));
        return false;
    }
    if (!types.contains(QStringLiteral("metadata"))) {
        m_error = QStringLiteral("not an MBTiles file: it has no metadata table");
        return false;
    }
    const QString tiles = types.value(QStringLiteral("tiles"));
    const QStringList tileColumns{QStringLiteral("zoom_level"), QStringLiteral("tile_column"),
                                  QStringLiteral("tile_row")};
    // Each layout must be indexed on the columns readTile() looks up, so that a tile read need not
    // scan the table.
    if (tiles == u"table") {
        if (!hasIndex(QStringLiteral("tiles"), tileColumns)) {
            m_error = failure(QStringLiteral("its tiles table has no index on (zoom_level, "
                                             "tile_column, tile_row)"));
            return false;
        }
        return true;
    }
    if (tiles == u"view") {
        if (types.value(QStringLiteral("map")) != u"table" ||
            types.value(QStringLiteral("images")) != u"table" ||
            !hasIndex(QStringLiteral("map"), tileColumns) ||
            !hasIndex(QStringLiteral("images"), {QStringLiteral("tile_id")})) {
            m_error = failure(QStringLiteral("its tiles view is not over indexed map and images "
                                             "tables"));
            return false;
        }
        return true;
    }
    m_error = QStringLiteral("not an MBTiles file: it has no tiles table");
    return false;
}

bool MbTilesReader::hasIndex(const QString& table, const QStringList& columns) {
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery list(db);
    list.prepare(QStringLiteral("SELECT name FROM pragma_index_list(?)"));
    list.addBindValue(table);
    startClock();
    if (!list.exec())
        return false;
    QStringList indexes;
    // At most 100 index names are looked at.
    while (list.next() && indexes.size() < 100)
        indexes << list.value(0).toString();
    const QSet<QString> wanted(columns.begin(), columns.end());
    for (const QString& index : indexes) {
        QSqlQuery info(db);
        // With three columns, seqno < 3 keeps an index's first three; the set comparison ignores
        // their order.
        info.prepare(QStringLiteral("SELECT name FROM pragma_index_info(?) WHERE seqno < ?"));
        info.addBindValue(index);
        info.addBindValue(columns.size());
        startClock();
        if (!info.exec())
            return false;
        QSet<QString> leading;
        while (info.next())
            leading.insert(info.value(0).toString());
        if (leading == wanted)
            return true;
    }
    return false;
}

bool MbTilesReader::readMetadata() {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Each value is cut to kMaxMetadataValue characters, and at most kMaxMetadataRows rows are
    // read.
    query.prepare(QStringLiteral("SELECT name, substr(value, 1, ?) FROM metadata LIMIT ?"));
    query.addBindValue(kMaxMetadataValue);
    query.addBindValue(kMaxMetadataRows);
    startClock();
    if (!query.exec()) {
        m_error = failure(
            QStringLiteral("its metadata could not be read: %1").arg(query.lastError().text()));
        return false;
    }
    QHash<QString, QString> rows;
    while (query.next())
        rows.insert(query.value(0).toString().trimmed().toLower(), query.value(1).toString());
    // An interrupted step shows in lastError() only after next() has returned false.
    if (m_timedOut || query.lastError().isValid()) {
        m_error = failure(QStringLiteral("reading its metadata"));
        return false;
    }
    m_metadata = MbTilesMetadata::fromRows(rows);
    return true;
}

QByteArray MbTilesReader::readTile(mercator::TileId tile) {
    // Cleared first so that lastReadTimedOut() speaks of this read; the early returns leave it
    // false.
    m_timedOut = false;
    if (!m_open || !mercator::isValid(tile) || m_cancel.loadRelaxed())
        return {};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The CASE yields NULL for a tile over kMaxTileBytes, which comes back as empty bytes. A
    // missing row is empty too, and both end as tileFailed.
    query.prepare(QStringLiteral("SELECT CASE WHEN length(tile_data) <= ? THEN tile_data END "
                                 "FROM tiles WHERE zoom_level = ? AND tile_column = ? AND "
                                 "tile_row = ? LIMIT 1"));
    query.addBindValue(kMaxTileBytes);
    query.addBindValue(tile.z);
    query.addBindValue(tile.x);
    // MBTiles numbers rows from the south (TMS), so y is converted by mercator::tmsRow.
    query.addBindValue(mercator::tmsRow(tile.z, tile.y));
    startClock();
    if (!query.exec() || !query.next())
        return {};
    return query.value(0).toByteArray();
}

// ---- MbTilesSource ----

// Lives on the source's thread and owns the reader there: the reader's
// connection is opened, used and closed on that thread only.
class MbTilesWorker final : public QObject {
public:
    MbTilesWorker(MbTilesSource* source, int queryLimitMs)
        : m_source(source), m_reader(queryLimitMs) {}

    MbTilesReader& reader() { return m_reader; }

    // Runs on the worker's thread. Copies of the results are posted to the source's thread, where
    // onOpened() sets its state.
    void open(const QString& path) {
        const bool ok = m_reader.open(path);
        const QString error = m_reader.errorString();
        const MbTilesMetadata metadata = m_reader.metadata();
        MbTilesSource* source = m_source;
        QMetaObject::invokeMethod(
            source, [source, ok, error, metadata] { source->onOpened(ok, error, metadata); },
            Qt::QueuedConnection);
    }

    void read(mercator::TileId tile) {
        {
            QMutexLocker lock(&m_wantedMutex);
            // Until keepOnly() has been called once, every request is read. After that, only tiles
            // in the shown set, or asked for since, are read.
            if (m_wantedKnown && !m_wanted.contains(tile))
                return; // scrolled away while waiting; asked again if shown again
        }
        const QByteArray bytes = m_reader.readTile(tile);
        const bool timedOut = m_reader.lastReadTimedOut();
        MbTilesSource* source = m_source;
        QMetaObject::invokeMethod(
            source, [source, tile, bytes, timedOut] { source->onTile(tile, bytes, timedOut); },
            Qt::QueuedConnection);
    }

    // Called on the asker's thread before the read is queued, so a tile asked for after the last
    // setWanted() is not dropped.
    void want(mercator::TileId tile) {
        QMutexLocker lock(&m_wantedMutex);
        m_wanted.insert(tile);
    }

    void setWanted(const QList<mercator::TileId>& shown) {
        QMutexLocker lock(&m_wantedMutex);
        // Replaces the set, so tiles asked for earlier but not in shown are skipped when their
        // read comes up.
        m_wanted = QSet<mercator::TileId>(shown.begin(), shown.end());
        m_wantedKnown = true;
    }

    void close() { m_reader.close(); }

private:
    MbTilesSource* m_source;
    MbTilesReader m_reader;
    QMutex m_wantedMutex;
    QSet<mercator::TileId> m_wanted;
    bool m_wantedKnown = false;
};

MbTilesSource::MbTilesSource(const QString& path, int queryLimitMs, QObject* parent)
    : TileSource(parent), m_path(path), m_thread(new QThread),
      m_worker(new MbTilesWorker(this, queryLimitMs)) {
    m_thread->setObjectName(QStringLiteral("mbtiles"));
    // The worker is made without a parent, since only a parentless QObject can be moved to another
    // thread; the destructor deletes it.
    m_worker->moveToThread(m_thread);
    // The connection is closed on the thread that opened it, as the thread
    // ends, whatever was still waiting in its queue.
    MbTilesWorker* closing = m_worker;
    // Direct, because finished is emitted on the ending thread: close() runs there after its event
    // loop has stopped.
    connect(
        m_thread, &QThread::finished, m_worker, [closing] { closing->close(); },
        Qt::DirectConnection);
    m_thread->start();
    MbTilesWorker* worker = m_worker;
    // Queued, so the file is opened on the worker's thread once its loop runs; onOpened() reports
    // back.
    QMetaObject::invokeMethod(
        worker, [worker, path] { worker->open(path); }, Qt::QueuedConnection);
}

MbTilesSource::~MbTilesSource() {
    // Interrupting first aborts a running statement and makes later readTile() calls return at
    // once, so the thread can stop within kJoinMs.
    m_worker->reader().interrupt();
    m_thread->quit();
    if (m_thread->wait(kJoinMs)) {
        delete m_worker;
        delete m_thread;
    } else {
        // A statement that ignores the interrupt: the thread is left to end
        // on its own rather than holding the console's shutdown.
        qWarning("MBTiles reader did not stop within %d ms", kJoinMs);
    }
}

QString MbTilesSource::attribution() const {
    // Falls back to the file's name when it gives no attribution.
    return m_metadata.attribution.isEmpty() ? m_metadata.name : m_metadata.attribution;
}

QString MbTilesSource::problem() const {
    // A refusal shows only once onOpened() has reported; until then this returns empty unless a
    // read was slow.
    if (m_checked && !m_open)
        return QStringLiteral("MBTiles file refused (%1): %2")
            .arg(QFileInfo(m_path).fileName(), m_error);
    if (m_slow)
        return QStringLiteral("The MBTiles file answers too slowly: tiles that took longer than "
                              "the limit are left out");
    return {};
}

void MbTilesSource::onOpened(bool ok, const QString& error, const MbTilesMetadata& metadata) {
    m_checked = true;
    m_open = ok;
    m_error = error;
    m_metadata = metadata;
    emit changed();
}

void MbTilesSource::onTile(mercator::TileId tile, const QByteArray& bytes, bool timedOut) {
    // m_slow never clears, and changed is emitted only on the first timeout, so the hint line is
    // redrawn once.
    if (timedOut && !m_slow) {
        m_slow = true;
        emit changed();
    }
    // Empty bytes stand for a missing, oversized, timed-out or cancelled tile alike.
    if (bytes.isEmpty())
        emit tileFailed(tile);
    else
        emit tileReady(tile, bytes);
}

void MbTilesSource::requestTile(mercator::TileId tile) {
    // Answered from the reader's thread, so asking never waits for the file
    // and the asker's drawing is never re-entered.
    MbTilesWorker* worker = m_worker;
    worker->want(tile);
    QMetaObject::invokeMethod(
        worker, [worker, tile] { worker->read(tile); }, Qt::QueuedConnection);
}

void MbTilesSource::keepOnly(const QList<mercator::TileId>& shown) {
    // Called on the source's thread; the worker's mutex guards the set against its reads.
    m_worker->setWanted(shown);
}

} // namespace mapvale
