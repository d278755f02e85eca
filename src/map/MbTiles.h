#pragma once

#include "map/TileSource.h"

#include <QAtomicInt>
#include <QHash>
#include <QMutex>
#include <QRectF>
#include <QSet>

#include <chrono>

class QThread;
struct sqlite3;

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

// Reads an MBTiles file (SQLite, through Qt SQL) on the thread that uses it,
// read-only, on a connection of its own. A file from outside may be built
// to hurt: a `metadata` view that never ends, a `tiles` view over millions
// of rows, a table without an index. So open() accepts only the two usual
// layouts, a `tiles` table with an index on (zoom_level, tile_column,
// tile_row), or a `tiles` view over a `map` table with that index and an
// `images` table with an index on tile_id, beside a `metadata` table or
// view; every statement is stopped once it has run queryLimitMs (SQLite's
// progress handler), and interrupt() stops one at once from any thread.
// Tiles larger than kMaxTileBytes are not read.
class MbTilesReader {
public:
    static constexpr int kQueryLimitMs = 2000;
    static constexpr qint64 kMaxTileBytes = 1024 * 1024;
    static constexpr int kMaxMetadataRows = 1000;
    static constexpr int kMaxMetadataValue = 4096;

    explicit MbTilesReader(int queryLimitMs = kQueryLimitMs);
    ~MbTilesReader();
    MbTilesReader(const MbTilesReader&) = delete;
    MbTilesReader& operator=(const MbTilesReader&) = delete;

    // What makes a path plainly not an MBTiles file, told without opening
    // the database: it does not exist, is a folder, cannot be read, or does
    // not start as an SQLite file does. Empty when it may be one. Reads 16
    // bytes, so it may run on any thread.
    static QString quickCheck(const QString& path);

    // Opens the file and reads its metadata; false with errorString() when
    // it cannot be used.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_open; }
    QString errorString() const { return m_error; }
    const MbTilesMetadata& metadata() const { return m_metadata; }

    // The tile's bytes; empty when the file has none, when it is too large
    // or when the read ran out of time (then lastReadTimedOut()).
    QByteArray readTile(mercator::TileId tile);
    bool lastReadTimedOut() const { return m_timedOut; }

    // Stops the statement running now and every later one. Any thread.
    void interrupt();

private:
    static int onProgress(void* self);
    void startClock();
    bool checkLayout();
    bool hasIndex(const QString& table, const QStringList& columns);
    bool readMetadata();
    QString failure(const QString& what) const;

    int m_queryLimitMs;
    QString m_connection;
    bool m_open = false;
    QString m_error;
    MbTilesMetadata m_metadata;
    QAtomicInt m_cancel{0};
    std::chrono::steady_clock::time_point m_deadline;
    bool m_timedOut = false;
    QMutex m_handleMutex;
    sqlite3* m_handle = nullptr;
};

class MbTilesWorker;

// Offline tiles from an MBTiles file. Rows in the file count from the south
// (TMS), so tile (z, x, y) is read from row 2^z - 1 - y. The file is opened
// and read on a thread of its own (MbTilesReader), never on the caller's:
// what it says about itself (zooms, attribution) arrives with changed(),
// and a file that is refused says why in problem(). Destroying the source
// interrupts whatever the reader is doing and waits for its thread at most
// kJoinMs.
class MbTilesSource final : public TileSource {
    Q_OBJECT
public:
    static constexpr int kJoinMs = 3000;

    explicit MbTilesSource(const QString& path, int queryLimitMs = MbTilesReader::kQueryLimitMs,
                           QObject* parent = nullptr);
    ~MbTilesSource() override;

    // Whether the file has been looked at yet, and whether it was accepted.
    bool isChecked() const { return m_checked; }
    bool isOpen() const { return m_open; }
    QString errorString() const { return m_error; }
    const MbTilesMetadata& metadata() const { return m_metadata; }

    QString attribution() const override;
    int minZoom() const override { return m_metadata.minZoom; }
    int maxZoom() const override { return m_metadata.maxZoom; }
    std::optional<QRectF> bounds() const override { return m_metadata.bounds; }
    QString problem() const override;

    void requestTile(mercator::TileId tile) override;
    void keepOnly(const QList<mercator::TileId>& shown) override;

private:
    friend class MbTilesWorker;
    void onOpened(bool ok, const QString& error, const MbTilesMetadata& metadata);
    void onTile(mercator::TileId tile, const QByteArray& bytes, bool timedOut);

    QString m_path;
    QThread* m_thread = nullptr;
    MbTilesWorker* m_worker = nullptr;
    bool m_checked = false;
    bool m_open = false;
    bool m_slow = false;
    QString m_error;
    MbTilesMetadata m_metadata;
};

} // namespace mapvale
