// The roster import's memory and time on large files: an 89 MB file (over
// the limit, refused unread), 15 MB of bad rows, and 15 MB of 65,536
// distinct vehicles with long notes (and repeats of them), read whole. Prints the peak resident
// memory (VmHWM) after each. A measurement, not a test.
//
//   build/bench/mapvale_csv_import

#include "board/VehicleCsv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

long peakKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QString writeFile(const QTemporaryDir& dir, const char* name, qint64 bytes, bool distinct) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("ID,Name,Terminal,Group,Notes\r\n");
    const QByteArray notes(160, 'n');
    qint64 written = 0;
    for (int i = 0; written < bytes; ++i) {
        const QByteArray line =
            distinct ? QByteArray::number(i % 65536) + ",Truck " + QByteArray::number(i) +
                           ",5510,North," + notes + "\r\n"
                     : "x,Truck,5510,North," + notes + "\r\n";
        written += file.write(line);
    }
    return path;
}

void run(const char* what, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QElapsedTimer timer;
    timer.start();
    const mapvale::VehicleCsvResult result = mapvale::readVehicleCsv(file);
    std::printf("%-44s %6.1f MB  %6lld ms  %6lld rows  refused %d  peak %ld kB\n", what,
                static_cast<double>(file.size()) / 1e6, static_cast<long long>(timer.elapsed()),
                static_cast<long long>(result.rows.size()), result.refused ? 1 : 0, peakKb());
}

} // namespace

int main() {
    QTemporaryDir dir;
    std::printf("%-44s %9s  %9s  %11s  %9s  %s\n", "", "size", "time", "kept", "", "");
    std::printf("%-44s peak %ld kB\n", "at start", peakKb());
    const QString huge = writeFile(dir, "huge.csv", 89'000'000, false);
    run("89 MB of rows (over the limit)", huge);
    QFile::remove(huge);
    // The peak only grows: the smaller case first.
    run("15 MB of rows with a bad ID", writeFile(dir, "bad.csv", 15'000'000, false));
    run("15 MB, 65,536 vehicles with notes", writeFile(dir, "full.csv", 15'000'000, true));
    return 0;
}
