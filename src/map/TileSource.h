#pragma once

#include "map/Projection.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace mapvale {

// Where the map's raster tiles come from. The view asks for the tiles it
// shows and nothing else; an answer (image bytes, or a failure) always
// arrives later through a signal, never inside requestTile, so asking never
// blocks drawing.
class TileSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString attribution() const = 0;
    virtual int minZoom() const { return 0; }
    virtual int maxZoom() const { return 19; }
    // The area the source covers (west, south, east, north), when it says.
    virtual std::optional<QRectF> bounds() const { return std::nullopt; }

    // Asks for a tile; tileReady or tileFailed follows.
    virtual void requestTile(mercator::TileId tile) = 0;
    // Tiles asked for but no longer shown are dropped from any waiting line.
    virtual void keepOnly(const QList<mercator::TileId>& shown) { Q_UNUSED(shown); }
    // What is wrong with the source now, for the operator ("the tile server
    // is not reachable"); empty while it works. The map shows it on its
    // hint line.
    virtual QString problem() const { return {}; }

signals:
    void tileReady(mercator::TileId tile, const QByteArray& bytes);
    // No tile there (outside the set) or it could not be had now; the view
    // may ask again later.
    void tileFailed(mercator::TileId tile);
    // problem() or what the source says about itself (zooms, attribution)
    // changed.
    void changed();
};

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::mercator::TileId)
