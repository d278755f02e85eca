#pragma once

#include "map/TileSource.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>

#include <memory>

class QNetworkAccessManager;
class QNetworkDiskCache;
class QNetworkReply;

namespace mapvale {

class Clock;
class Timer;

// Tiles from a tile server, by a URL template with {z}, {x} and {y}
// ("https://tiles.example.org/{z}/{x}/{y}.png"), as public tile servers ask
// to be used: the program names itself in the User-Agent ("Mapvale/<version>"),
// tiles go through a disk cache that keeps them as long as the server's
// caching headers allow and is asked first, and a tile the cache holds
// fresh is taken from it, not fetched again. At most kMaxInFlight requests
// run at a time; the rest wait in line, and a waiting tile the view no
// longer shows is dropped, so nothing is fetched that nobody looks at.
//
// A server cannot hold the map up or fill the memory: a reply longer than
// maxReplyBytes (by its Content-Length or by what arrives) is aborted, and
// a request still running deadlineMs after it started is aborted however
// steadily its bytes trickle in, freeing its place for the next tile. When
// the server cannot be reached, a tile the disk cache holds is shown even
// though its time there is up (at once, while a fresh one is asked for),
// and problem() says since when the server is not reachable, until it
// answers again. A tile in the disk cache is
// replaced only by a good answer, never by an error page, and never goes
// for its age: only the cache's size limit lets the least used go.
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
        qint64 maxReplyBytes = 1024 * 1024;
        int deadlineMs = 20000;
        // Times the deadlines; null for real time.
        Clock* clock = nullptr;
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
    QString problem() const override;

    int inFlight() const { return static_cast<int>(m_inFlight.size()); }
    int waiting() const { return static_cast<int>(m_waiting.size()); }
    // Answers that came over the network / out of the disk cache (stale
    // ones shown while the server was not reachable included).
    int networkAnswers() const { return m_networkAnswers; }
    int cacheAnswers() const { return m_cacheAnswers; }
    // Replies aborted for their size / for their deadline.
    int tooLarge() const { return m_tooLarge; }
    int timedOut() const { return m_timedOut; }

private:
    enum class Abort { None, TooLarge, Deadline };
    struct Request {
        QNetworkReply* reply = nullptr;
        std::shared_ptr<Timer> deadline;
        Abort abort = Abort::None;
    };
    enum class Trouble { None, Unreachable, TooLarge };

    void startNext();
    void abortRequest(mercator::TileId tile, Abort why);
    void onFinished(mercator::TileId tile);
    // The disk cache's copy of a tile, whatever its age; empty for none.
    QByteArray cachedCopy(const QUrl& url) const;
    // The disk cache's copy when its time there is up; empty for none.
    QByteArray staleCopy(const QUrl& url) const;
    void setTrouble(Trouble trouble);

    Options m_options;
    std::unique_ptr<Clock> m_ownClock;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkDiskCache* m_cache = nullptr;
    QList<mercator::TileId> m_waiting;
    QHash<mercator::TileId, Request> m_inFlight;
    // Tiles answered with an old copy while a fresh one is asked for.
    QSet<mercator::TileId> m_staleShown;
    Trouble m_trouble = Trouble::None;
    QDateTime m_troubleSince;
    int m_networkAnswers = 0;
    int m_cacheAnswers = 0;
    int m_tooLarge = 0;
    int m_timedOut = 0;
};

} // namespace mapvale
