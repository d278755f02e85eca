/*
 * Tests the map's tile sources against files and servers built inside each test. MbTilesReader
 * reads an MBTiles SQLite file whose rows count from the south, and it refuses or times out files
 * laid out to stall it. MbTilesSource wraps the reader and answers later through the changed,
 * tileReady and tileFailed signals. UrlTileSource fetches from a local HTTP server a few tiles at
 * a time, keeps a disk cache and limits reply size. It times requests out by a ManualClock and
 * reports an unreachable server through problem(). Signal spies and QTRY waits carry each test
 * across the event loop, and TileRetry's backoff is checked on its own.
 */
#include "core/ManualClock.h"
#include "map/MbTiles.h"
#include "map/TileRetry.h"
#include "map/UrlTileSource.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include <algorithm>

namespace mapvale {
namespace {

using mercator::TileId;

// Gives each tile distinct, readable bytes such as "tile 15/6827/12435", so an answer's bytes show
// which tile it carries.
QByteArray tileBytes(TileId tile) {
    return QStringLiteral("tile %1/%2/%3").arg(tile.z).arg(tile.x).arg(tile.y).toLatin1();
}

// An MBTiles file as a tile packager writes it: rows counted from the south.
void writeMbTiles(const QString& path, const QList<std::pair<QString, QString>>& metadata,
                  const QList<TileId>& tiles) {
    {
        // The connection and its query live only inside this block, so both are gone before
        // removeDatabase; removing the named connection lets the next call add "fixture" again.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(path);
        // An ASSERT in this void helper ends only the helper on failure, and the calling test
        // carries on.
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE metadata (name text, value text)")));
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE tiles (zoom_level integer, tile_column "
                                          "integer, tile_row integer, tile_data blob)")));
        // The unique index matters: the reader refuses a tiles table without one.
        ASSERT_TRUE(q.exec(QStringLiteral(
            "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)")));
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
            // The stored row counts from the south: for {3, 1, 2} it is (1 << 3) - 1 - 2 = 5.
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
    {
        MbTilesReader reader;
        ASSERT_TRUE(reader.open(path)) << reader.errorString().toStdString();
        EXPECT_EQ(reader.metadata().format, QStringLiteral("jpg"));
        EXPECT_EQ(reader.readTile({15, 6827, 12435}), tileBytes({15, 6827, 12435}));
        EXPECT_EQ(reader.readTile({3, 1, 2}), tileBytes({3, 1, 2}));
        // (3, 1, 5) is where the tile sits in the file's own row numbering:
        // not a tile of ours.
        EXPECT_TRUE(reader.readTile({3, 1, 5}).isEmpty());
    }

    // The source opens the file on its own thread and says what it found later.
    MbTilesSource source(path);
    // The spy is made before the wait so that the changed signal sent once the background check
    // ends is caught; right after construction isChecked is still false.
    QSignalSpy changed(&source, &TileSource::changed);
    EXPECT_FALSE(source.isChecked());
    ASSERT_TRUE(changed.wait(10000));
    ASSERT_TRUE(source.isOpen()) << source.errorString().toStdString();
    EXPECT_TRUE(source.problem().isEmpty());
    EXPECT_EQ(source.minZoom(), 10);
    EXPECT_EQ(source.maxZoom(), 15);
    ASSERT_TRUE(source.bounds().has_value());
    EXPECT_DOUBLE_EQ(source.bounds()->left(), -105.1);
    // The bounds string's fourth number, 39.9, is what bottom() returns here.
    EXPECT_DOUBLE_EQ(source.bounds()->bottom(), 39.9);
    EXPECT_EQ(source.attribution(), QStringLiteral("(c) City survey"));

    // Asking answers later, through the signals.
    QSignalSpy ready(&source, &TileSource::tileReady);
    QSignalSpy failed(&source, &TileSource::tileFailed);
    source.requestTile({3, 1, 2});
    source.requestTile({3, 0, 0});
    // No answer comes synchronously: the counts stay at zero until the event loop runs, which
    // QTRY_COMPARE does while it polls.
    EXPECT_EQ(ready.count() + failed.count(), 0);
    QTRY_COMPARE(ready.count() + failed.count(), 2);
    EXPECT_EQ(ready.at(0).at(1).toByteArray(), tileBytes({3, 1, 2}));
    // {3, 0, 0} is not in the file, so it fails; tileReady carries the bytes as its second
    // argument, and tileFailed carries the tile as its first.
    EXPECT_EQ(failed.at(0).at(0).value<TileId>(), (TileId{3, 0, 0}));
}

// Files built to hurt the reader, made with plain SQL. Each is refused when
// it is opened, or its reads are stopped by the time limit; a file of the
// other usual layout (a tiles view over map and images) still works.
void execAll(const QString& path, const QStringList& statements) {
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hostile"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& statement : statements)
            ASSERT_TRUE(q.exec(statement))
                << statement.toStdString() << ": " << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hostile"));
}

// A recursive CTE with no end: it yields 0, 1, 2 and so on forever unless the statement using it
// adds a LIMIT, as the first case does.
const QString kEndless = QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 "
                                        "FROM r) ");
// Map and images are separate tables joined by tile_id, and the string is split on ';' so that
// each exec runs one statement; it has no trailing ';', so no empty statement results. The one map
// row holds {3, 1, 2} in south-counted form (7 - 2 = 5).
const QString kMapImages = QStringLiteral(
    "CREATE TABLE map (zoom_level integer, tile_column integer, tile_row integer, tile_id text);"
    "CREATE UNIQUE INDEX map_index ON map (zoom_level, tile_column, tile_row);"
    "CREATE TABLE images (tile_data blob, tile_id text);"
    "CREATE UNIQUE INDEX images_id ON images (tile_id);"
    "INSERT INTO map VALUES (3, 1, 5, 'a');"
    "INSERT INTO images VALUES (x'89504e47', 'a')");
const QString kMetadata = QStringLiteral("CREATE TABLE metadata (name text, value text)");
const QString kTilesTable =
    QStringLiteral("CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, "
                   "tile_data blob)");

TEST(MapMbTiles, HostileFilesAreRefusedOrStoppedByTheTimeLimit) {
    struct Case {
        const char* what;
        QStringList statements;
        const char* refusal; // part of the reason given; null: opens
        bool readTimesOut;
    };
    // The first four cases are refused on open with the given reason text. The second's index puts
    // tile_row first yet passes, so only its endless metadata view trips the limit. The fifth
    // opens, but its read runs past the limit and returns nothing. The sixth reads the four bytes
    // stored in images.
    const QList<Case> cases{
        {"tiles without an index",
         {kMetadata, kTilesTable,
          QStringLiteral("INSERT INTO tiles ") + kEndless +
              QStringLiteral("SELECT 3, n, n, x'00' FROM r LIMIT 5000")},
         "no index",
         false},
        {"metadata view that never ends",
         {kTilesTable,
          QStringLiteral("CREATE UNIQUE INDEX i ON tiles (tile_row, zoom_level, tile_column)"),
          QStringLiteral("CREATE VIEW metadata AS ") + kEndless +
              QStringLiteral("SELECT 'name' AS name, count(*) AS value FROM r")},
         "took longer",
         false},
        {"endless tiles view, no map and images",
         {kMetadata, QStringLiteral("CREATE VIEW tiles AS ") + kEndless +
                         QStringLiteral("SELECT n AS zoom_level, n AS tile_column, n AS tile_row, "
                                        "x'00' AS tile_data FROM r")},
         "not over indexed map and images",
         false},
        {"no metadata", {kTilesTable}, "no metadata", false},
        {"endless tiles view beside map and images",
         kMapImages.split(u';') +
             QStringList{kMetadata, QStringLiteral("CREATE VIEW tiles AS ") + kEndless +
                                        QStringLiteral("SELECT 3 AS zoom_level, random() "
                                                       "AS tile_column, random() AS tile_row, "
                                                       "x'00' AS tile_data FROM r")},
         nullptr, true},
        {"tiles view over map and images",
         kMapImages.split(u';') +
             QStringList{kMetadata,
                         QStringLiteral("CREATE VIEW tiles AS SELECT map.zoom_level AS "
                                        "zoom_level, map.tile_column AS tile_column, map.tile_row "
                                        "AS tile_row, images.tile_data AS tile_data FROM map JOIN "
                                        "images ON images.tile_id = map.tile_id")},
         nullptr, false},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its own file, f0 to f5 in list order; f0 and f4 are opened again below.
        const QString path = dir.filePath(QStringLiteral("f%1.mbtiles").arg(n++));
        execAll(path, c.statements);
        // 200 is the per-query time limit in milliseconds, as the ten-minute 600000 further down
        // shows.
        MbTilesReader reader(200);
        const bool opened = reader.open(path);
        if (c.refusal) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(reader.errorString().contains(QLatin1String(c.refusal)))
                << reader.errorString().toStdString();
            continue;
        }
        ASSERT_TRUE(opened) << reader.errorString().toStdString();
        // {3, 1, 2} is the tile stored at south-counted row 5 in kMapImages.
        const QByteArray tile = reader.readTile({3, 1, 2});
        EXPECT_EQ(reader.lastReadTimedOut(), c.readTimesOut);
        EXPECT_EQ(tile, c.readTimesOut ? QByteArray() : QByteArray::fromHex("89504e47"));
    }

    // The source says why a file was refused, for the map's hint line.
    MbTilesSource refused(dir.filePath(QStringLiteral("f0.mbtiles")), 200);
    // QTRY_VERIFY turns the event loop until the background check has ended.
    QTRY_VERIFY(refused.isChecked());
    EXPECT_FALSE(refused.isOpen());
    EXPECT_TRUE(refused.problem().startsWith(QStringLiteral("MBTiles file refused (f0.mbtiles)")))
        << refused.problem().toStdString();

    // A source whose reader is inside a query that would run for ten
    // minutes ends at once when it is destroyed.
    QElapsedTimer elapsed;
    {
        // f4 holds the endless tiles view beside map and images; with this limit its read would
        // not stop by itself, so the timer started below measures only the destructor.
        MbTilesSource endless(dir.filePath(QStringLiteral("f4.mbtiles")), 600000);
        QTRY_VERIFY(endless.isChecked());
        ASSERT_TRUE(endless.isOpen());
        endless.requestTile({3, 1, 2});
        elapsed.start();
    }
    // Destruction must take less than kJoinMs, even while the reader is inside the query.
    EXPECT_LT(elapsed.elapsed(), MbTilesSource::kJoinMs);
}

TEST(MapMbTiles, MetadataValuesThatCannotBeReadKeepTheirDefaults) {
    // 'x' is no number, so minZoom keeps 0; 99 is out of range, so maxZoom keeps 19; bounds with
    // three numbers are dropped; with no format row, png stays.
    const auto m = MbTilesMetadata::fromRows({{QStringLiteral("minzoom"), QStringLiteral("x")},
                                              {QStringLiteral("maxzoom"), QStringLiteral("99")},
                                              {QStringLiteral("bounds"), QStringLiteral("1,2,3")}});
    EXPECT_EQ(m.minZoom, 0);
    EXPECT_EQ(m.maxZoom, 19);
    EXPECT_FALSE(m.bounds.has_value());
    EXPECT_EQ(m.format, QStringLiteral("png"));
    // Bounds whose left edge (10) lies east of their right edge (-10) are dropped as well.
    EXPECT_FALSE(
        MbTilesMetadata::fromRows({{QStringLiteral("bounds"), QStringLiteral("10,0,-10,5")}})
            .bounds.has_value());
    EXPECT_FALSE(MbTilesReader().open(QStringLiteral("/nonexistent/none.mbtiles")));
}

// A tile server on 127.0.0.1: answers /z/x/y.png with the tile's bytes and
// an hour of freshness (404 for zoom 9), a little later than asked, and
// counts requests, the most it had open at once and the User-Agents sent.
class LocalTileServer : public QObject {
public:
    // Listens on a free local port, and every accepted socket's readyRead goes to read.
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

    // Stops listening and drops every connection: the server is away.
    void stop() {
        // Keeps the port so that resume can listen on it again; closing refuses new connections,
        // and aborting cuts any answer still due.
        port = server.serverPort();
        server.close();
        for (QTcpSocket* socket : buffers.keys())
            socket->abort();
        buffers.clear();
    }
    // Back on the port it had.
    void resume() { EXPECT_TRUE(server.listen(QHostAddress::LocalHost, port)); }

    // Sent as Cache-Control: an hour lets a second source reuse the disk cache, while "max-age=0",
    // or a plain "public" with an Expires date in the past, makes each copy stale at once.
    QByteArray cacheControl = "public, max-age=3600";
    // Set: an Expires header with this date.
    QByteArray expires;
    // Set: every request is answered with this status and an error page.
    QByteArray failWith;
    // After each tile's bytes, to tell one answer from another.
    QByteArray suffix;
    // Set: requests are read and never answered.
    bool hang = false;
    // requests counts every request head, hung ones included; open counts accepted requests not
    // yet answered; peakOpen is the highest open has reached.
    int requests = 0;
    int open = 0;
    int peakOpen = 0;
    QStringList userAgents;

private:
    // Appends to the socket's buffer and handles every complete head that ends in a blank line,
    // leaving a partial head buffered for the next readyRead.
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers[socket];
        buffer += socket->readAll();
        int end;
        while ((end = int(buffer.indexOf("\r\n\r\n"))) >= 0) {
            const QByteArray head = buffer.left(end);
            // end + 4 drops the head together with its blank line, so the next request starts at
            // the buffer's front.
            buffer.remove(0, end + 4);
            ++requests;
            // A hung request is counted but never opened or answered, so open and peakOpen leave
            // it out.
            if (hang)
                continue;
            peakOpen = std::max(peakOpen, ++open);
            for (const QByteArray& line : head.split('\n')) {
                if (line.toLower().startsWith("user-agent:"))
                    userAgents << QString::fromLatin1(line.mid(11).trimmed());
            }
            // "GET /12/800/1500.png HTTP/1.1" gives the path "/12/800/1500.png", which splits into
            // "", "12", "800" and "1500.png", so value(1) is the zoom.
            const QList<QByteArray> path = head.split(' ').value(1).split('/');
            // Answering 20 ms later keeps several requests open at once, which peakOpen measures;
            // with the socket as context, the timer's call is dropped if the socket is deleted
            // first.
            QTimer::singleShot(20, socket, [this, socket, path] {
                --open;
                const bool missing = path.value(1) == "9";
                QByteArray body = missing ? QByteArray("none")
                                          : tileBytes({path.value(1).toInt(), path.value(2).toInt(),
                                                       path.value(3).split('.').value(0).toInt()}) +
                                                suffix;
                QByteArray reply = missing ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
                // A set failWith replaces both the status line and the body, whatever the tile.
                if (!failWith.isEmpty()) {
                    body = "<html>" + failWith + "</html>";
                    reply = "HTTP/1.1 " + failWith + "\r\n";
                }
                if (!expires.isEmpty())
                    reply += "Expires: " + expires + "\r\n";
                // Content-Length is taken from the final body, so the client reads exactly that
                // many bytes.
                reply += "Content-Type: image/png\r\nCache-Control: " + cacheControl +
                         "\r\n"
                         "Last-Modified: Mon, 07 Dec 2026 10:00:00 GMT\r\n"
                         "Content-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body;
                socket->write(reply);
            });
        }
    }

    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
    quint16 port = 0;
};

TEST(MapUrlTiles, FetchesTwoAtATimeNamesItselfAndServesASecondViewFromTheCache) {
    // The template's {z}, {x} and {y} are replaced by the tile's numbers.
    EXPECT_EQ(UrlTileSource::tileUrl(QStringLiteral("https://t.example/{z}/{x}/{y}.png"),
                                     {15, 6827, 12435}),
              QStringLiteral("https://t.example/15/6827/12435.png"));
    // Several hosts: each tile always goes to the same one of a, b and c.
    for (const auto& [tile, host] :
         std::vector<std::pair<mercator::TileId, QString>>{{{15, 6827, 12435}, QStringLiteral("c")},
                                                           {{15, 6828, 12435}, QStringLiteral("a")},
                                                           {{15, 6829, 12435}, QStringLiteral("b")},
                                                           {{0, 0, 0}, QStringLiteral("a")}}) {
        // Neighbouring columns at one zoom give c, a, b in turn, so the host depends on the tile
        // and not on request order.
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

    // Eight tiles, columns 800 to 803 by rows 1500 and 1501, more than can be in flight at once.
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
        // This is checked straight after the requests and before any answer, so the rest are
        // waiting in the queue.
        EXPECT_LE(first.inFlight(), UrlTileSource::kMaxInFlight);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), int(shown.size()), 10000);
        // Eight requests for nine asks: the repeated tile joined the request already pending.
        EXPECT_EQ(server.requests, shown.size());
        EXPECT_LE(server.peakOpen, UrlTileSource::kMaxInFlight);
        EXPECT_EQ(first.networkAnswers(), shown.size());
        for (const QList<QVariant>& answer : ready) {
            const auto tile = answer.at(0).value<TileId>();
            EXPECT_EQ(answer.at(1).toByteArray(), tileBytes(tile));
        }
    }
    // Checked after the first source is gone: every request carried the same User-Agent, built
    // from MAPVALE_VERSION.
    ASSERT_FALSE(server.userAgents.isEmpty());
    for (const QString& agent : server.userAgents)
        EXPECT_EQ(agent, QStringLiteral("Mapvale/") + QLatin1String(MAPVALE_VERSION));

    // A second view over the same disk cache: nothing goes to the server.
    UrlTileSource second(options);
    QSignalSpy ready(&second, &TileSource::tileReady);
    for (const TileId& tile : shown)
        second.requestTile(tile);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), int(shown.size()), 10000);
    // Still eight: an hour of max-age keeps each copy fresh, so all eight answers come from the
    // cache.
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
    // Two in flight and four waiting: at most two go at once.
    EXPECT_EQ(source.inFlight(), 2);
    EXPECT_EQ(source.waiting(), 4);
    // The view moved on: only one of the waiting tiles is still shown.
    source.keepOnly({{10, 5, 0}});
    EXPECT_EQ(source.waiting(), 1);
    // The server answers zoom 9 with a 404, which comes back through tileFailed.
    source.requestTile({9, 1, 1});
    QTRY_COMPARE_WITH_TIMEOUT(ready.count() + failed.count(), 4, 10000);
    // Four requests: the first two, the kept {10, 5, 0} and {9, 1, 1}; the three dropped tiles
    // never reached the server.
    EXPECT_EQ(server.requests, 4);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<TileId>(), (TileId{9, 1, 1}));
}

TEST(MapUrlTiles, WithTheServerDownTheDiskCachesTilesAreStillShown) {
    QTemporaryDir cacheDir;
    UrlTileSource::Options options;
    options.cacheDirectory = cacheDir.path();
    const QList<TileId> cached{{12, 800, 1500}, {12, 801, 1500}};
    {
        LocalTileServer server;
        // Stale at once: the next view asks the server again.
        server.cacheControl = "public, max-age=0";
        // options keeps this port after the server is destroyed at the end of the block, so the
        // second source connects to a port that refuses.
        options.urlTemplate = server.urlTemplate();
        UrlTileSource first(options);
        QSignalSpy ready(&first, &TileSource::tileReady);
        for (const TileId& tile : cached)
            first.requestTile(tile);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), int(cached.size()), 10000);
        EXPECT_TRUE(first.problem().isEmpty());
    }
    // The server is gone: its port refuses.
    UrlTileSource second(options);
    QSignalSpy ready(&second, &TileSource::tileReady);
    QSignalSpy failed(&second, &TileSource::tileFailed);
    QSignalSpy changed(&second, &TileSource::changed);
    for (const TileId& tile : cached)
        second.requestTile(tile);
    second.requestTile({12, 802, 1500}); // never fetched
    QTRY_COMPARE_WITH_TIMEOUT(ready.count() + failed.count(), 3, 10000);
    // The two stale copies are still shown from disk, and only the tile never cached fails.
    ASSERT_EQ(ready.count(), 2);
    for (const QList<QVariant>& answer : ready)
        EXPECT_EQ(answer.at(1).toByteArray(), tileBytes(answer.at(0).value<TileId>()));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<TileId>(), (TileId{12, 802, 1500}));
    // changed tells listeners that problem() now holds a text.
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(second.problem().contains(QStringLiteral("not reachable")))
        << second.problem().toStdString();
}

// A night with the tile server: it answers, then hangs, sends error pages,
// is gone, and comes back. Every tile it ever sent is shown at once
// whenever it is asked for again, however old, without waiting for the
// server; the source says since when the server is away, and stops saying
// it with the first fresh tile.
TEST(MapUrlTiles, TilesStayWhileTheServerIsAwayAndTheProblemSaysSinceWhen) {
    LocalTileServer server;
    // Aged in the cache from the start: every later look asks the server.
    server.cacheControl = "public";
    // With no max-age and an Expires date in the past, each copy is stale as soon as it is stored.
    server.expires = "Thu, 01 Jan 2015 00:00:00 GMT";
    QTemporaryDir cacheDir;
    ManualClock clock;
    UrlTileSource::Options options;
    options.urlTemplate = server.urlTemplate();
    options.cacheDirectory = cacheDir.path();
    // The source reads time from clock, so deadlines and the "since" time move only with
    // advance().
    options.clock = &clock;
    UrlTileSource source(options);
    const QList<TileId> tiles{{12, 800, 1500}, {12, 801, 1500}};
    QSignalSpy ready(&source, &TileSource::tileReady);
    QSignalSpy failed(&source, &TileSource::tileFailed);
    // Asks for both tiles; the bytes of the last answer for each once that
    // many answers came, in tile order.
    auto ask = [&](int answers) {
        ready.clear();
        for (const TileId& tile : tiles)
            source.requestTile(tile);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ready.count() >= answers; }, 10000));
        // Keyed by column, 800 before 801, so values() comes out in tile order and a later answer
        // for a tile replaces an earlier one.
        QMap<int, QByteArray> last;
        for (const QList<QVariant>& answer : ready)
            last[answer.at(0).value<TileId>().x] = answer.at(1).toByteArray();
        return last.values();
    };
    // Settled means nothing in flight and nothing waiting.
    auto settled = [&] {
        return QTest::qWaitFor([&] { return source.inFlight() + source.waiting() == 0; }, 10000);
    };
    const QList<QByteArray> first{tileBytes(tiles[0]), tileBytes(tiles[1])};
    EXPECT_EQ(ask(2), first);
    EXPECT_TRUE(settled());
    EXPECT_TRUE(source.problem().isEmpty());

    // It hangs: the old tiles show while the requests wait for their deadline.
    clock.advance(60 * 1000);
    server.hang = true;
    EXPECT_EQ(ask(2), first);
    // Both requests hang at the server, yet the cached copies were already answered.
    EXPECT_EQ(source.inFlight(), 2);
    // problem() stays empty until a request reaches its deadline.
    EXPECT_TRUE(source.problem().isEmpty());
    // Reaching deadlineMs ends both hung requests; since is the clock's HH:mm read just after
    // that.
    clock.advance(options.deadlineMs);
    EXPECT_TRUE(settled());
    const QString since = clock.currentDateTime().toString(QStringLiteral("HH:mm"));
    EXPECT_TRUE(source.problem().contains(QStringLiteral("not reachable since ") + since))
        << source.problem().toStdString();
    server.hang = false;

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> away = {
        {"error pages", [&] { server.failWith = "503 Service Unavailable"; }},
        {"another error", [&] { server.failWith = "502 Bad Gateway"; }},
        {"gone", [&] { server.stop(); }},
    };
    // Each step changes how the server misbehaves a minute later, and each time the cached copies
    // still come at once.
    for (const Step& step : away) {
        SCOPED_TRACE(step.what);
        clock.advance(60 * 1000);
        step.change();
        EXPECT_EQ(ask(2), first);
        EXPECT_TRUE(settled());
        // Still the time it first went away.
        EXPECT_TRUE(source.problem().contains(QStringLiteral("not reachable since ") + since))
            << source.problem().toStdString();
    }
    // tileFailed never fired: each tile always had a cached copy to show.
    EXPECT_EQ(failed.count(), 0);

    // Back: the old copies first, then the fresh ones, and the line clears.
    clock.advance(60 * 1000);
    server.resume();
    server.failWith.clear();
    server.suffix = " again";
    // Four answers: the two stale copies, then two fresh ones ending in " again"; the map keeps
    // the last answer for each tile, which is the fresh one.
    EXPECT_EQ(ask(4),
              (QList<QByteArray>{tileBytes(tiles[0]) + " again", tileBytes(tiles[1]) + " again"}));
    EXPECT_TRUE(source.problem().isEmpty()) << source.problem().toStdString();
}

// A tile server that misbehaves, on 127.0.0.1, by zoom level:
//   z 1  a small tile at once
//   z 2  a body of 100 MB, with its Content-Length
//   z 3  an endless body without a Content-Length
//   z 4  a tile of 1,000 bytes dripping a byte every 20 ms
// It counts the bytes it managed to send for each request.
class HostileTileServer : public QObject {
public:
    HostileTileServer() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }
    QString urlTemplate() const {
        return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server.serverPort());
    }
    // Indexed by zoom clamped to 0 to 4; sentForZoom adds up what socket->write took into the
    // socket's buffer.
    qint64 sentForZoom[5] = {};
    int requestsForZoom[5] = {};

private:
    // Expects the whole head in one read; a read without the blank line is ignored.
    void read(QTcpSocket* socket) {
        const QByteArray head = socket->readAll();
        if (!head.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> path = head.split(' ').value(1).split('/');
        // Zooms above 4 count as 4 and zooms below 0 as 0, keeping both arrays in range.
        const int z = std::clamp(path.value(1).toInt(), 0, 4);
        ++requestsForZoom[z];
        const TileId tile{z, path.value(2).toInt(), path.value(3).split('.').value(0).toInt()};
        switch (z) {
        case 2:
            // Declares 100,000,000 bytes up front, far beyond any reply limit.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                          "100000000\r\n\r\n");
            flood(socket, z);
            break;
        case 3:
            // With no length, the body would end only when the connection closes, and this side
            // never closes it.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: "
                          "close\r\n\r\n");
            flood(socket, z);
            break;
        case 4: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                          "1000\r\n\r\n");
            // The timer is a child of the socket, so it goes with it; at 20 ms a byte, 1,000 bytes
            // would take 20 s, and each byte keeps the transfer alive.
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket,
                    [this, socket, z] { sentForZoom[z] += socket->write("x"); });
            drip->start(20);
            break;
        }
        // Zooms 0 and 1 get a normal tile with its length.
        default: {
            const QByteArray body = tileBytes(tile);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        }
    }
    // Writes 64 KB whenever the socket has taken the last, until it closes.
    void flood(QTcpSocket* socket, int z) {
        const QByteArray chunk(64 * 1024, 'x');
        auto more = [this, socket, z, chunk] {
            // Tops up only while less than two chunks (128 KB) are waiting, so the flood keeps
            // pace with how fast the client reads, and it stops once the socket is no longer
            // connected.
            if (socket->state() == QAbstractSocket::ConnectedState &&
                socket->bytesToWrite() < 2 * chunk.size())
                sentForZoom[z] += socket->write(chunk);
        };
        // bytesWritten fires as the buffer drains and drives the next chunk; the direct call
        // starts the flood.
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    QTcpServer server;
};

TEST(MapUrlTiles, RepliesLargerThanTheLimitAreAbortedAndTheQueueGoesOn) {
    for (const int z : {2, 3}) {
        SCOPED_TRACE(z == 2 ? "with a Content-Length" : "without a Content-Length");
        HostileTileServer server;
        UrlTileSource::Options options;
        options.urlTemplate = server.urlTemplate();
        // A 64 KB limit: the z 2 reply declares 100 MB, and the z 3 reply has no length and never
        // ends.
        options.maxReplyBytes = 64 * 1024;
        UrlTileSource source(options);
        QSignalSpy ready(&source, &TileSource::tileReady);
        QSignalSpy failed(&source, &TileSource::tileFailed);
        // The hostile tile goes first, then three good z 1 tiles, (0, 0), (1, 0) and (0, 1) from x
        // % 2 and x / 2.
        source.requestTile({z, 1, 1});
        for (int x = 0; x < 3; ++x)
            source.requestTile({1, x % 2, x / 2});
        QTRY_COMPARE_WITH_TIMEOUT(ready.count() + failed.count(), 4, 10000);
        EXPECT_EQ(ready.count(), 3);
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).value<TileId>(), (TileId{z, 1, 1}));
        // tooLarge counts the replies aborted for size, here the single hostile one.
        EXPECT_EQ(source.tooLarge(), 1);
        // Cut off long before the 100 MB: what the socket buffers hold at most.
        EXPECT_LT(server.sentForZoom[z], 16 * 1024 * 1024);
    }
}

TEST(MapUrlTiles, ADrippingTileTimesOutOnItsDeadlineAndFreesItsPlace) {
    HostileTileServer server;
    ManualClock clock;
    UrlTileSource::Options options;
    options.urlTemplate = server.urlTemplate();
    // A 30 s deadline on the manual clock, so only advance() can end a request.
    options.deadlineMs = 30000;
    options.clock = &clock;
    UrlTileSource source(options);
    QSignalSpy ready(&source, &TileSource::tileReady);
    QSignalSpy failed(&source, &TileSource::tileFailed);
    // Two dripping tiles take both places; three good ones wait behind them.
    source.requestTile({4, 0, 0});
    source.requestTile({4, 1, 0});
    for (int x = 0; x < 3; ++x)
        source.requestTile({1, x % 2, x / 2});
    // A byte keeps coming, so no transfer timeout would ever end them.
    QTRY_VERIFY_WITH_TIMEOUT(server.sentForZoom[4] >= 10, 10000);
    EXPECT_EQ(source.inFlight(), 2);
    EXPECT_EQ(source.waiting(), 3);
    EXPECT_EQ(ready.count() + failed.count(), 0);
    // One millisecond short of the deadline nothing fails; qWait(0) lets pending events run before
    // the check.
    clock.advance(options.deadlineMs - 1);
    QTest::qWait(0);
    EXPECT_EQ(failed.count(), 0);
    // The last millisecond ends both dripping requests, which frees the two places for the waiting
    // tiles.
    clock.advance(1);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count() + failed.count(), 5, 10000);
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(ready.count(), 3);
    EXPECT_EQ(source.timedOut(), 2);
    // Each good tile was requested once, after the places were freed.
    EXPECT_EQ(server.requestsForZoom[1], 3);
}

TEST(MapTileRetry, AFailedTileWaitsLongerEachTimeAndIsForgottenOnceLoaded) {
    TileRetry retry;
    const TileId tile{5, 1, 1};
    // A tile that never failed may be asked at any time, and nothing is due.
    EXPECT_TRUE(retry.mayAsk(tile, 0));
    EXPECT_FALSE(retry.nextDue().has_value());
    qint64 now = 1000;
    qint64 delay = TileRetry::kFirstDelayMs;
    // Each failure at now bars the tile until now + delay; delay starts at kFirstDelayMs and
    // doubles up to kMaxDelayMs, and twelve rounds reach the cap.
    for (int attempt = 0; attempt < 12; ++attempt) {
        retry.failed(tile, now);
        EXPECT_FALSE(retry.mayAsk(tile, now + delay - 1)) << attempt;
        EXPECT_TRUE(retry.mayAsk(tile, now + delay)) << attempt;
        // nextDue is the earliest moment a barred tile may be asked again.
        EXPECT_EQ(retry.nextDue(), now + delay);
        // Another tile's failures do not bar this one.
        EXPECT_TRUE(retry.mayAsk({5, 2, 1}, now));
        now += delay;
        delay = std::min(delay * 2, TileRetry::kMaxDelayMs);
    }
    EXPECT_EQ(delay, TileRetry::kMaxDelayMs);
    // A success forgets the tile: it may be asked at once, and nothing is due.
    retry.succeeded(tile);
    EXPECT_TRUE(retry.mayAsk(tile, now));
    EXPECT_FALSE(retry.nextDue().has_value());
}

} // namespace
} // namespace mapvale
