#include "map/MbTiles.h"
#include "map/TileRetry.h"
#include "map/UrlTileSource.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <algorithm>

namespace mapvale {
namespace {

using mercator::TileId;

QByteArray tileBytes(TileId tile) {
    return QStringLiteral("tile %1/%2/%3").arg(tile.z).arg(tile.x).arg(tile.y).toLatin1();
}

// An MBTiles file as a tile packager writes it: rows counted from the south.
void writeMbTiles(const QString& path, const QList<std::pair<QString, QString>>& metadata,
                  const QList<TileId>& tiles) {
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE metadata (name text, value text)")));
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE tiles (zoom_level integer, tile_column "
                                          "integer, tile_row integer, tile_data blob)")));
        for (const auto& [name, value] : metadata) {
            q.prepare(QStringLiteral("INSERT INTO metadata VALUES (?, ?)"));
            q.addBindValue(name);
            q.addBindValue(value);
            ASSERT_TRUE(q.exec());
        }
        for (const TileId& tile : tiles) {
            q.prepare(QStringLiteral("INSERT INTO tiles VALUES (?, ?, ?, ?)"));
            q.addBindValue(tile.z);
            q.addBindValue(tile.x);
            q.addBindValue((1 << tile.z) - 1 - tile.y);
            q.addBindValue(tileBytes(tile));
            ASSERT_TRUE(q.exec());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

TEST(MapMbTiles, ReadsTilesByXyzAndTheMetadata) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("city.mbtiles"));
    writeMbTiles(path,
                 {{QStringLiteral("name"), QStringLiteral("City")},
                  {QStringLiteral("format"), QStringLiteral("jpg")},
                  {QStringLiteral("bounds"), QStringLiteral("-105.1,39.6,-104.8,39.9")},
                  {QStringLiteral("minzoom"), QStringLiteral("10")},
                  {QStringLiteral("maxzoom"), QStringLiteral("15")},
                  {QStringLiteral("attribution"), QStringLiteral("(c) City survey")}},
                 {{15, 6827, 12435}, {3, 1, 2}});
    MbTilesSource source(path);
    ASSERT_TRUE(source.isOpen()) << source.errorString().toStdString();
    EXPECT_EQ(source.metadata().format, QStringLiteral("jpg"));
    EXPECT_EQ(source.minZoom(), 10);
    EXPECT_EQ(source.maxZoom(), 15);
    ASSERT_TRUE(source.bounds().has_value());
    EXPECT_DOUBLE_EQ(source.bounds()->left(), -105.1);
    EXPECT_DOUBLE_EQ(source.bounds()->bottom(), 39.9);
    EXPECT_EQ(source.attribution(), QStringLiteral("(c) City survey"));

    EXPECT_EQ(source.readTile({15, 6827, 12435}), tileBytes({15, 6827, 12435}));
    EXPECT_EQ(source.readTile({3, 1, 2}), tileBytes({3, 1, 2}));
    // (3, 1, 5) is where the tile sits in the file's own row numbering: not
    // a tile of ours.
    EXPECT_TRUE(source.readTile({3, 1, 5}).isEmpty());

    // Asking answers later, through the signals.
    QSignalSpy ready(&source, &TileSource::tileReady);
    QSignalSpy failed(&source, &TileSource::tileFailed);
    source.requestTile({3, 1, 2});
    source.requestTile({3, 0, 0});
    EXPECT_EQ(ready.count() + failed.count(), 0);
    QTRY_COMPARE(ready.count() + failed.count(), 2);
    EXPECT_EQ(ready.at(0).at(1).toByteArray(), tileBytes({3, 1, 2}));
    EXPECT_EQ(failed.at(0).at(0).value<TileId>(), (TileId{3, 0, 0}));
}

TEST(MapMbTiles, MetadataValuesThatCannotBeReadKeepTheirDefaults) {
    const auto m = MbTilesMetadata::fromRows({{QStringLiteral("minzoom"), QStringLiteral("x")},
                                              {QStringLiteral("maxzoom"), QStringLiteral("99")},
                                              {QStringLiteral("bounds"), QStringLiteral("1,2,3")}});
    EXPECT_EQ(m.minZoom, 0);
    EXPECT_EQ(m.maxZoom, 19);
    EXPECT_FALSE(m.bounds.has_value());
    EXPECT_EQ(m.format, QStringLiteral("png"));
    EXPECT_FALSE(
        MbTilesMetadata::fromRows({{QStringLiteral("bounds"), QStringLiteral("10,0,-10,5")}})
            .bounds.has_value());
    EXPECT_FALSE(MbTilesSource(QStringLiteral("/nonexistent/none.mbtiles")).isOpen());
}

// A tile server on 127.0.0.1: answers /z/x/y.png with the tile's bytes and
// an hour of freshness (404 for zoom 9), a little later than asked, and
// counts requests, the most it had open at once and the User-Agents sent.
class LocalTileServer : public QObject {
public:
    LocalTileServer() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }
    QString urlTemplate() const {
        return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server.serverPort());
    }

    int requests = 0;
    int open = 0;
    int peakOpen = 0;
    QStringList userAgents;

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers[socket];
        buffer += socket->readAll();
        int end;
        while ((end = int(buffer.indexOf("\r\n\r\n"))) >= 0) {
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            ++requests;
            peakOpen = std::max(peakOpen, ++open);
            for (const QByteArray& line : head.split('\n')) {
                if (line.toLower().startsWith("user-agent:"))
                    userAgents << QString::fromLatin1(line.mid(11).trimmed());
            }
            const QList<QByteArray> path = head.split(' ').value(1).split('/');
            QTimer::singleShot(20, socket, [this, socket, path] {
                --open;
                const bool missing = path.value(1) == "9";
                const QByteArray body =
                    missing ? QByteArray("none")
                            : tileBytes({path.value(1).toInt(), path.value(2).toInt(),
                                         path.value(3).split('.').value(0).toInt()});
                QByteArray reply = missing ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
                reply += "Content-Type: image/png\r\nCache-Control: public, max-age=3600\r\n"
                         "Last-Modified: Mon, 07 Dec 2026 10:00:00 GMT\r\n"
                         "Content-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body;
                socket->write(reply);
            });
        }
    }

    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
};

TEST(MapUrlTiles, FetchesTwoAtATimeNamesItselfAndServesASecondViewFromTheCache) {
    EXPECT_EQ(UrlTileSource::tileUrl(QStringLiteral("https://t.example/{z}/{x}/{y}.png"),
                                     {15, 6827, 12435}),
              QStringLiteral("https://t.example/15/6827/12435.png"));
    // Several hosts: each tile always goes to the same one of a, b and c.
    for (const auto& [tile, host] :
         std::vector<std::pair<mercator::TileId, QString>>{{{15, 6827, 12435}, QStringLiteral("c")},
                                                           {{15, 6828, 12435}, QStringLiteral("a")},
                                                           {{15, 6829, 12435}, QStringLiteral("b")},
                                                           {{0, 0, 0}, QStringLiteral("a")}}) {
        EXPECT_EQ(
            UrlTileSource::tileUrl(QStringLiteral("https://{s}.t.example/{z}/{x}/{y}.png"), tile),
            QStringLiteral("https://%1.t.example/%2/%3/%4.png")
                .arg(host)
                .arg(tile.z)
                .arg(tile.x)
                .arg(tile.y));
    }
    LocalTileServer server;
    QTemporaryDir cacheDir;
    UrlTileSource::Options options;
    options.urlTemplate = server.urlTemplate();
    options.cacheDirectory = cacheDir.path();
    options.cacheBytes = 10 * 1024 * 1024;

    QList<TileId> shown;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            shown.append({12, 800 + x, 1500 + y});
    {
        UrlTileSource first(options);
        QSignalSpy ready(&first, &TileSource::tileReady);
        for (const TileId& tile : shown)
            first.requestTile(tile);
        first.requestTile(shown.first()); // asked twice, fetched once
        EXPECT_LE(first.inFlight(), UrlTileSource::kMaxInFlight);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), int(shown.size()), 10000);
        EXPECT_EQ(server.requests, shown.size());
        EXPECT_LE(server.peakOpen, UrlTileSource::kMaxInFlight);
        EXPECT_EQ(first.networkAnswers(), shown.size());
        for (const QList<QVariant>& answer : ready) {
            const auto tile = answer.at(0).value<TileId>();
            EXPECT_EQ(answer.at(1).toByteArray(), tileBytes(tile));
        }
    }
    ASSERT_FALSE(server.userAgents.isEmpty());
    for (const QString& agent : server.userAgents)
        EXPECT_EQ(agent, QStringLiteral("Mapvale/") + QLatin1String(MAPVALE_VERSION));

    // A second view over the same disk cache: nothing goes to the server.
    UrlTileSource second(options);
    QSignalSpy ready(&second, &TileSource::tileReady);
    for (const TileId& tile : shown)
        second.requestTile(tile);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), int(shown.size()), 10000);
    EXPECT_EQ(server.requests, shown.size());
    EXPECT_EQ(second.cacheAnswers(), shown.size());
}

TEST(MapUrlTiles, WaitingTilesNoLongerShownAreNotFetchedAndFailuresAreReported) {
    LocalTileServer server;
    UrlTileSource::Options options;
    options.urlTemplate = server.urlTemplate();
    UrlTileSource source(options);
    QSignalSpy ready(&source, &TileSource::tileReady);
    QSignalSpy failed(&source, &TileSource::tileFailed);
    for (int x = 0; x < 6; ++x)
        source.requestTile({10, x, 0});
    EXPECT_EQ(source.inFlight(), 2);
    EXPECT_EQ(source.waiting(), 4);
    // The view moved on: only one of the waiting tiles is still shown.
    source.keepOnly({{10, 5, 0}});
    EXPECT_EQ(source.waiting(), 1);
    source.requestTile({9, 1, 1});
    QTRY_COMPARE_WITH_TIMEOUT(ready.count() + failed.count(), 4, 10000);
    EXPECT_EQ(server.requests, 4);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<TileId>(), (TileId{9, 1, 1}));
}

TEST(MapTileRetry, AFailedTileWaitsLongerEachTimeAndIsForgottenOnceLoaded) {
    TileRetry retry;
    const TileId tile{5, 1, 1};
    EXPECT_TRUE(retry.mayAsk(tile, 0));
    EXPECT_FALSE(retry.nextDue().has_value());
    qint64 now = 1000;
    qint64 delay = TileRetry::kFirstDelayMs;
    for (int attempt = 0; attempt < 12; ++attempt) {
        retry.failed(tile, now);
        EXPECT_FALSE(retry.mayAsk(tile, now + delay - 1)) << attempt;
        EXPECT_TRUE(retry.mayAsk(tile, now + delay)) << attempt;
        EXPECT_EQ(retry.nextDue(), now + delay);
        EXPECT_TRUE(retry.mayAsk({5, 2, 1}, now));
        now += delay;
        delay = std::min(delay * 2, TileRetry::kMaxDelayMs);
    }
    EXPECT_EQ(delay, TileRetry::kMaxDelayMs);
    retry.succeeded(tile);
    EXPECT_TRUE(retry.mayAsk(tile, now));
    EXPECT_FALSE(retry.nextDue().has_value());
}

} // namespace
} // namespace mapvale
