#include "map/MbTiles.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTimer>

namespace mapvale {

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
    if (ok && maxZoom >= metadata.minZoom && maxZoom <= mercator::kMaxZoom)
        metadata.maxZoom = maxZoom;
    if (metadata.maxZoom < metadata.minZoom)
        metadata.maxZoom = metadata.minZoom;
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

MbTilesSource::MbTilesSource(const QString& path, QObject* parent) : TileSource(parent) {
    static QAtomicInt counter;
    m_connection = QStringLiteral("mbtiles-%1").arg(counter.fetchAndAddRelaxed(1));
    if (!QFileInfo(path).isFile()) {
        m_error = QStringLiteral("no such file: %1").arg(path);
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        m_error = db.lastError().text();
        return;
    }
    QSqlQuery query(db);
    QHash<QString, QString> rows;
    if (query.exec(QStringLiteral("SELECT name, value FROM metadata"))) {
        while (query.next())
            rows.insert(query.value(0).toString().trimmed().toLower(), query.value(1).toString());
    }
    m_metadata = MbTilesMetadata::fromRows(rows);
    m_open = true;
}

MbTilesSource::~MbTilesSource() {
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QString MbTilesSource::attribution() const {
    return m_metadata.attribution.isEmpty() ? m_metadata.name : m_metadata.attribution;
}

QByteArray MbTilesSource::readTile(mercator::TileId tile) const {
    if (!m_open || !mercator::isValid(tile))
        return {};
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT tile_data FROM tiles WHERE zoom_level = ? AND "
                                 "tile_column = ? AND tile_row = ?"));
    query.addBindValue(tile.z);
    query.addBindValue(tile.x);
    query.addBindValue(mercator::tmsRow(tile.z, tile.y));
    if (!query.exec() || !query.next())
        return {};
    return query.value(0).toByteArray();
}

void MbTilesSource::requestTile(mercator::TileId tile) {
    // Answered from the event loop, so the asker's drawing is never re-entered.
    QTimer::singleShot(0, this, [this, tile] {
        const QByteArray bytes = readTile(tile);
        if (bytes.isEmpty())
            emit tileFailed(tile);
        else
            emit tileReady(tile, bytes);
    });
}

} // namespace mapvale
