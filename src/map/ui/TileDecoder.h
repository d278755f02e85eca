#pragma once

#include "map/Projection.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <optional>

namespace mapvale {

// Turns a tile's PNG or JPEG bytes into an image on a worker thread, so a
// slow or enormous image never holds up drawing. Tiles are 256 or 512
// pixels square: the image's header is read first and anything wider or
// taller than kMaxSide is refused without being decoded, and the reader's
// allocation limit stops an image whose header lies. The result comes back
// on the thread that owns the decoder, through decoded() or refused().
class TileDecoder final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSide = 512;
    // Megabytes the image reader may allocate for one tile (a 512-pixel
    // tile takes 1 MB as 32-bit pixels).
    static constexpr int kAllocationLimitMB = 4;

    explicit TileDecoder(QObject* parent = nullptr);
    // Waits for a decode already running (each is bounded by the limits);
    // waiting ones are dropped.
    ~TileDecoder() override;

    // The image, ready to draw, or nothing when the bytes are not an image
    // or it is too large. Runs on the calling thread.
    static std::optional<QImage> decode(const QByteArray& bytes, int maxSide = kMaxSide);

    void request(mercator::TileId tile, const QByteArray& bytes);
    // Forgets every decode asked for so far: their results are dropped.
    void clear();
    int pending() const { return m_pending; }

signals:
    void decoded(mercator::TileId tile, const QImage& image);
    void refused(mercator::TileId tile);

private:
    void deliver(quint64 generation, mercator::TileId tile, const std::optional<QImage>& image);

    QThreadPool m_pool;
    quint64 m_generation = 0;
    int m_pending = 0;
};

} // namespace mapvale
