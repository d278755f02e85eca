/*
 * Turns tile bytes into drawable images away from the thread that owns the decoder. request()
 * counts a job as pending and queues a decode on a pool with one thread. The worker posts its
 * result back as a queued call to deliver(), which emits decoded() or refused(). clear() raises a
 * generation number so that results of earlier requests are dropped, and resets the pending count.
 */
#include "map/ui/TileDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace mapvale {

TileDecoder::TileDecoder(QObject* parent) : QObject(parent) {
    // One worker thread, so decodes run one at a time.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("tileDecoder"));
}

TileDecoder::~TileDecoder() {
    m_pool.clear();
    m_pool.waitForDone();
}

std::optional<QImage> TileDecoder::decode(const QByteArray& bytes, int maxSide) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMB);
    // The header says how large the image is; nothing larger than a tile
    // is decoded at all.
    const QSize size = reader.size();
    // Refused before any pixels are decoded: a header of 1024x1024 with maxSide 512 returns
    // nothing.
    if (!size.isValid() || size.isEmpty() || size.width() > maxSide || size.height() > maxSide)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull() || image.width() > maxSide ||
        image.height() > maxSide)
        return std::nullopt;
    // Drawn as is, without a conversion on every paint.
    if (image.format() != QImage::Format_RGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    return image;
}

void TileDecoder::request(mercator::TileId tile, const QByteArray& bytes) {
    ++m_pending;
    // Captured so that deliver() can tell whether this request was made before a clear().
    const quint64 generation = m_generation;
    m_pool.start([this, generation, tile, bytes] {
        const std::optional<QImage> image = decode(bytes);
        // The destructor waits for this task, so the decoder is still there.
        QMetaObject::invokeMethod(
            this, [this, generation, tile, image] { deliver(generation, tile, image); },
            Qt::QueuedConnection);
    });
}

void TileDecoder::clear() {
    m_pool.clear();
    ++m_generation;
    m_pending = 0;
}

void TileDecoder::deliver(quint64 generation, mercator::TileId tile,
                          const std::optional<QImage>& image) {
    // A result from before clear() is ignored without touching m_pending, which clear() has
    // already set to zero.
    if (generation != m_generation)
        return;
    --m_pending;
    if (image)
        emit decoded(tile, *image);
    else
        emit refused(tile);
}

} // namespace mapvale
