#pragma once

#include "map/TileSource.h"

#include <QList>
#include <QSet>

class QNetworkAccessManager;
class QNetworkDiskCache;
class QNetworkReply;

namespace mapvale {

// Tiles from a tile server, by a URL template with {z}, {x} and {y}
// ("https://tiles.example.org/{z}/{x}/{y}.png"), as public tile servers ask
// to be used: the program names itself in the User-Agent ("Mapvale/<version>"),
// tiles go through a disk cache that keeps them as long as the server's
// caching headers allow, and a tile the cache holds is taken from it, not
// fetched again. At most kMaxInFlight requests run at a time; the rest wait
// in line, and a waiting tile the view no longer shows is dropped, so
// nothing is fetched that nobody looks at.
class UrlTileSource final : public TileSource {
    Q_OBJECT
public:
    static constexpr int kMaxInFlight = 2;

    struct Options {
        QString urlTemplate;
        QString attribution;
        QString cacheDirectory;
        qint64 cacheBytes = 200LL * 1024 * 1024;
        int maxZoom = 19;
    };

    explicit UrlTileSource(Options options, QObject* parent = nullptr);
    ~UrlTileSource() override;

    static QString userAgent();
    // The template with the tile's numbers put in.
    static QString tileUrl(const QString& urlTemplate, mercator::TileId tile);

    QString attribution() const override { return m_options.attribution; }
    int maxZoom() const override { return m_options.maxZoom; }
    void requestTile(mercator::TileId tile) override;
    void keepOnly(const QList<mercator::TileId>& shown) override;

    int inFlight() const { return static_cast<int>(m_inFlight.size()); }
    int waiting() const { return static_cast<int>(m_waiting.size()); }
    // Answers that came over the network / out of the disk cache.
    int networkAnswers() const { return m_networkAnswers; }
    int cacheAnswers() const { return m_cacheAnswers; }

private:
    void startNext();
    void onFinished(QNetworkReply* reply, mercator::TileId tile);

    Options m_options;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkDiskCache* m_cache = nullptr;
    QList<mercator::TileId> m_waiting;
    QSet<mercator::TileId> m_inFlight;
    int m_networkAnswers = 0;
    int m_cacheAnswers = 0;
};

} // namespace mapvale
