#pragma once

#include "map/TileSource.h"

#include <QHash>
#include <QRectF>

namespace mapvale {

// What an MBTiles file's metadata table says about its tiles. Read from the
// name/value rows as they stand in the file: values that cannot be read are
// left at their defaults.
struct MbTilesMetadata {
    QString name;
    QString format = QStringLiteral("png");
    QString attribution;
    int minZoom = 0;
    int maxZoom = 19;
    // west, south, east, north; absent when the file gives none or bad ones.
    std::optional<QRectF> bounds;

    static MbTilesMetadata fromRows(const QHash<QString, QString>& rows);
};

// Offline tiles from an MBTiles file (SQLite) read through Qt SQL. Rows in
// the file count from the south (TMS), so tile (z, x, y) is read from row
// 2^z - 1 - y.
class MbTilesSource final : public TileSource {
    Q_OBJECT
public:
    explicit MbTilesSource(const QString& path, QObject* parent = nullptr);
    ~MbTilesSource() override;

    bool isOpen() const { return m_open; }
    QString errorString() const { return m_error; }
    const MbTilesMetadata& metadata() const { return m_metadata; }

    QString attribution() const override;
    int minZoom() const override { return m_metadata.minZoom; }
    int maxZoom() const override { return m_metadata.maxZoom; }
    std::optional<QRectF> bounds() const override { return m_metadata.bounds; }

    // The tile's bytes straight from the file; empty when it has none.
    QByteArray readTile(mercator::TileId tile) const;
    void requestTile(mercator::TileId tile) override;

private:
    QString m_connection;
    bool m_open = false;
    QString m_error;
    MbTilesMetadata m_metadata;
};

} // namespace mapvale
