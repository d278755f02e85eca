// Fuzz target: what the map reads from outside. The first byte picks the
// reader, the rest is its input:
//   0  MBTiles metadata as "name=value" lines, through MbTilesMetadata
//   1  a whole MBTiles file (any bytes), looked at as Map Settings does and
//      opened and read through MbTilesReader
// Reading must never crash, and what comes back must be usable: zooms in
// range and ordered, bounds inside the world, tiles
// only for valid tile numbers.

#include "map/MbTiles.h"
#include "map/Projection.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
// Kept to the end of the process: Qt's own statics go before a static
// application object would.
QCoreApplication* app = nullptr;
std::unique_ptr<QTemporaryDir> dir;

void checkMetadata(const mapvale::MbTilesMetadata& m) {
    if (m.minZoom < 0 || m.maxZoom > mapvale::mercator::kMaxZoom || m.minZoom > m.maxZoom)
        __builtin_trap();
    if (m.bounds && (m.bounds->left() < -180 || m.bounds->right() > 180 || m.bounds->top() < -90 ||
                     m.bounds->bottom() > 90 || !m.bounds->isValid()))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qInstallMessageHandler(quietMessages);
    app = new QCoreApplication(*argc, *argv);
    dir = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1,
                           static_cast<qsizetype>(size - 1));
    switch (data[0] % 2) {
    case 0: {
        QHash<QString, QString> rows;
        for (const QByteArray& line : input.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq >= 0)
                rows.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        checkMetadata(mapvale::MbTilesMetadata::fromRows(rows));
        break;
    }
    default: {
        const QString path = dir->filePath(QStringLiteral("fuzz.mbtiles"));
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 0;
            file.write(input);
        }
        // The quick look Map Settings takes before it accepts a file: it
        // never passes what is not an SQLite file.
        const QString quick = mapvale::MbTilesReader::quickCheck(path);
        if (quick.isEmpty() != input.startsWith(QByteArrayView("SQLite format 3\0", 16)))
            __builtin_trap();
        mapvale::MbTilesReader reader(200);
        if (reader.open(path)) {
            checkMetadata(reader.metadata());
            (void)reader.readTile({0, 0, 0});
            (void)reader.readTile({3, 1, 2});
            if (!reader.readTile({2, 9, 0}).isEmpty()) // not a tile number of this world
                __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
