#include "map/UrlTileSource.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace mapvale {

UrlTileSource::UrlTileSource(Options options, QObject* parent)
    : TileSource(parent), m_options(std::move(options)),
      m_network(new QNetworkAccessManager(this)) {
    if (!m_options.cacheDirectory.isEmpty()) {
        m_cache = new QNetworkDiskCache(this);
        m_cache->setCacheDirectory(m_options.cacheDirectory);
        m_cache->setMaximumCacheSize(m_options.cacheBytes);
        m_network->setCache(m_cache);
    }
}

UrlTileSource::~UrlTileSource() = default;

QString UrlTileSource::userAgent() {
    return QStringLiteral("Mapvale/") + QLatin1String(MAPVALE_VERSION);
}

QString UrlTileSource::tileUrl(const QString& urlTemplate, mercator::TileId tile) {
    QString url = urlTemplate;
    url.replace(QStringLiteral("{z}"), QString::number(tile.z));
    url.replace(QStringLiteral("{x}"), QString::number(tile.x));
    url.replace(QStringLiteral("{y}"), QString::number(tile.y));
    // A server named on several hosts ("{s}.tile.example"): a tile is always
    // asked of the same one, so the cache knows it whichever view asks.
    static const char* const kHosts[] = {"a", "b", "c"};
    url.replace(
        QStringLiteral("{s}"),
        QLatin1String(kHosts[(static_cast<unsigned>(tile.x) + static_cast<unsigned>(tile.y)) % 3]));
    return url;
}

void UrlTileSource::requestTile(mercator::TileId tile) {
    if (!mercator::isValid(tile) || m_inFlight.contains(tile) || m_waiting.contains(tile))
        return;
    m_waiting.append(tile);
    startNext();
}

void UrlTileSource::keepOnly(const QList<mercator::TileId>& shown) {
    const QSet<mercator::TileId> keep(shown.begin(), shown.end());
    m_waiting.removeIf([&keep](const mercator::TileId& tile) { return !keep.contains(tile); });
}

void UrlTileSource::startNext() {
    while (m_inFlight.size() < kMaxInFlight && !m_waiting.isEmpty()) {
        const mercator::TileId tile = m_waiting.takeFirst();
        QNetworkRequest request(QUrl(tileUrl(m_options.urlTemplate, tile)));
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::PreferCache);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(30000);
        m_inFlight.insert(tile);
        QNetworkReply* reply = m_network->get(request);
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, tile] { onFinished(reply, tile); });
    }
}

void UrlTileSource::onFinished(QNetworkReply* reply, mercator::TileId tile) {
    reply->deleteLater();
    m_inFlight.remove(tile);
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    ++(fromCache ? m_cacheAnswers : m_networkAnswers);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->readAll();
    if (reply->error() == QNetworkReply::NoError && status == 200 && !bytes.isEmpty())
        emit tileReady(tile, bytes);
    else
        emit tileFailed(tile);
    startNext();
}

} // namespace mapvale
