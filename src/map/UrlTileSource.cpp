#include "map/UrlTileSource.h"

#include "core/Clock.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace mapvale {

namespace {

// Errors that say the server could not be reached or did not answer, as
// opposed to an answer that was bad.
bool isUnreachable(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// The disk cache of tiles: a copy is replaced only by a good tile (a 200
// answer), never by an error page, and is never removed for its age; only
// the cache's size limit lets old tiles go, the least used first. So a
// server that stops answering leaves every tile it ever sent on the map.
class TileDiskCache final : public QNetworkDiskCache {
public:
    using QNetworkDiskCache::QNetworkDiskCache;

    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override {
        const QVariant status =
            metaData.attributes().value(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200)
            return nullptr;
        return QNetworkDiskCache::prepare(metaData);
    }
    // Asked to forget a copy (a reply that may not be kept, say): kept
    // until a fresh one replaces it.
    bool remove(const QUrl& url) override {
        Q_UNUSED(url);
        return false;
    }
};

} // namespace

UrlTileSource::UrlTileSource(Options options, QObject* parent)
    : TileSource(parent), m_options(std::move(options)),
      m_network(new QNetworkAccessManager(this)) {
    if (!m_options.clock) {
        m_ownClock = std::make_unique<SystemClock>();
        m_options.clock = m_ownClock.get();
    }
    if (!m_options.cacheDirectory.isEmpty()) {
        m_cache = new TileDiskCache(this);
        m_cache->setCacheDirectory(m_options.cacheDirectory);
        m_cache->setMaximumCacheSize(m_options.cacheBytes);
        m_network->setCache(m_cache);
    }
}

UrlTileSource::~UrlTileSource() {
    // The replies go with the network manager; their finished signals must
    // not reach a source half taken down.
    for (const Request& request : std::as_const(m_inFlight))
        disconnect(request.reply, nullptr, this, nullptr);
}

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

QString UrlTileSource::problem() const {
    switch (m_trouble) {
    case Trouble::Unreachable: {
        const QDateTime now = m_options.clock->currentDateTime();
        const QString since = m_troubleSince.date() == now.date()
                                  ? m_troubleSince.toString(QStringLiteral("HH:mm"))
                                  : m_troubleSince.toString(QStringLiteral("d MMM HH:mm"));
        return QStringLiteral("The tile server is not reachable since %1: the map shows the "
                              "tiles it already has, however old, and asks again as it needs "
                              "tiles. Check the network or the tile server in Map Settings.")
            .arg(since);
    }
    case Trouble::TooLarge:
        return QStringLiteral("The tile server sends tiles too large to show: they are refused");
    case Trouble::None:
        break;
    }
    return {};
}

void UrlTileSource::setTrouble(Trouble trouble) {
    if (trouble == m_trouble)
        return;
    m_trouble = trouble;
    if (trouble != Trouble::None)
        m_troubleSince = m_options.clock->currentDateTime();
    emit changed();
}

void UrlTileSource::requestTile(mercator::TileId tile) {
    if (!mercator::isValid(tile) || m_inFlight.contains(tile) || m_waiting.contains(tile))
        return;
    // A copy in the disk cache whose time is up is shown at once, while the
    // server is asked for a fresh one: a server that is slow or away (each
    // request may wait for its deadline) never leaves the map blank where
    // it has a tile. A fresh copy comes from the cache through the request.
    const QByteArray stale = staleCopy(QUrl(tileUrl(m_options.urlTemplate, tile)));
    if (!stale.isEmpty()) {
        m_staleShown.insert(tile);
        ++m_cacheAnswers;
        // Never inside requestTile: the asker may be drawing.
        QMetaObject::invokeMethod(
            this, [this, tile, stale] { emit tileReady(tile, stale); }, Qt::QueuedConnection);
    }
    m_waiting.append(tile);
    startNext();
}

void UrlTileSource::keepOnly(const QList<mercator::TileId>& shown) {
    const QSet<mercator::TileId> keep(shown.begin(), shown.end());
    m_waiting.removeIf([&keep](const mercator::TileId& tile) { return !keep.contains(tile); });
    m_staleShown.removeIf([this](const mercator::TileId& tile) {
        return !m_inFlight.contains(tile) && !m_waiting.contains(tile);
    });
}

void UrlTileSource::startNext() {
    while (m_inFlight.size() < kMaxInFlight && !m_waiting.isEmpty()) {
        const mercator::TileId tile = m_waiting.takeFirst();
        QNetworkRequest request(QUrl(tileUrl(m_options.urlTemplate, tile)));
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
        // The disk cache answers while its copy is fresh; a stale copy is
        // checked with the server (and used when the server is away).
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::PreferNetwork);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        // Resets with every byte; the deadline below does not.
        request.setTransferTimeout(m_options.deadlineMs);
        QNetworkReply* reply = m_network->get(request);
        // Qt stops reading from the socket once this much waits unread, so
        // an endless body never piles up in memory before it is aborted.
        reply->setReadBufferSize(m_options.maxReplyBytes + 64 * 1024);
        Request& entry = m_inFlight[tile];
        entry.reply = reply;
        entry.deadline = m_options.clock->createTimer();
        entry.deadline->setSingleShot(true);
        // Aborted from the event loop: the abort ends the request and its
        // timer, which must not go while its own callback runs.
        entry.deadline->setCallback([this, tile] {
            QMetaObject::invokeMethod(
                this, [this, tile] { abortRequest(tile, Abort::Deadline); }, Qt::QueuedConnection);
        });
        entry.deadline->start(m_options.deadlineMs);
        const qint64 limit = m_options.maxReplyBytes;
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, tile, limit] {
            bool ok = false;
            const qint64 length =
                reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
            if (ok && length > limit)
                abortRequest(tile, Abort::TooLarge);
        });
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this, tile, limit](qint64 received, qint64 total) {
                    if (received > limit || total > limit)
                        abortRequest(tile, Abort::TooLarge);
                });
        connect(reply, &QNetworkReply::readyRead, this, [this, reply, tile, limit] {
            if (reply->bytesAvailable() > limit)
                abortRequest(tile, Abort::TooLarge);
        });
        connect(reply, &QNetworkReply::finished, this, [this, tile] { onFinished(tile); });
    }
}

void UrlTileSource::abortRequest(mercator::TileId tile, Abort why) {
    const auto it = m_inFlight.find(tile);
    if (it == m_inFlight.end() || it->abort != Abort::None ||
        (why == Abort::Deadline && it->deadline->isActive()))
        return;
    it->abort = why;
    ++(why == Abort::TooLarge ? m_tooLarge : m_timedOut);
    // finished follows, from here or from the event loop.
    it->reply->abort();
}

void UrlTileSource::onFinished(mercator::TileId tile) {
    const auto it = m_inFlight.find(tile);
    if (it == m_inFlight.end())
        return;
    QNetworkReply* reply = it->reply;
    const Abort abort = it->abort;
    it->deadline->stop();
    m_inFlight.erase(it);
    reply->deleteLater();
    disconnect(reply, nullptr, this, nullptr);

    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    QByteArray bytes;
    if (abort == Abort::None && error == QNetworkReply::NoError && status == 200)
        bytes = reply->read(m_options.maxReplyBytes + 1);
    bool tooLarge = abort == Abort::TooLarge;
    if (bytes.size() > m_options.maxReplyBytes) {
        ++m_tooLarge;
        tooLarge = true;
        bytes.clear();
    }

    // Already answered with the cache's old copy: a failure leaves it shown.
    const bool shown = m_staleShown.remove(tile);
    if (!bytes.isEmpty()) {
        ++(fromCache ? m_cacheAnswers : m_networkAnswers);
        if (!fromCache)
            setTrouble(Trouble::None);
        emit tileReady(tile, bytes);
    } else if (tooLarge) {
        setTrouble(Trouble::TooLarge);
        if (!shown)
            emit tileFailed(tile);
    } else if (abort == Abort::Deadline || isUnreachable(error) || status >= 500) {
        // No answer: the copy in the disk cache, however old, is better
        // than a blank square.
        setTrouble(Trouble::Unreachable);
        const QByteArray stale = shown ? QByteArray() : cachedCopy(reply->url());
        if (!stale.isEmpty()) {
            ++m_cacheAnswers;
            emit tileReady(tile, stale);
        } else if (!shown) {
            emit tileFailed(tile);
        }
    } else {
        if (status > 0)
            setTrouble(Trouble::None);
        if (!shown)
            emit tileFailed(tile);
    }
    startNext();
}

QByteArray UrlTileSource::staleCopy(const QUrl& url) const {
    if (!m_cache)
        return {};
    // Fresh by the server's caching headers, as the network manager judges
    // them (by the wall clock, to the second): the request takes it from
    // the cache at once.
    const QNetworkCacheMetaData meta = m_cache->metaData(url);
    if (!meta.isValid() || (meta.expirationDate().isValid() &&
                            QDateTime::currentDateTime().secsTo(meta.expirationDate()) >= 0))
        return {};
    return cachedCopy(url);
}

QByteArray UrlTileSource::cachedCopy(const QUrl& url) const {
    if (!m_cache)
        return {};
    const std::unique_ptr<QIODevice> data(m_cache->data(url));
    if (!data)
        return {};
    const QByteArray bytes = data->read(m_options.maxReplyBytes + 1);
    return bytes.size() > m_options.maxReplyBytes ? QByteArray() : bytes;
}

} // namespace mapvale
