// The store's benchmark (not a test): fills a database with a fleet's
// history the way a busy console would over weeks, then measures what an
// operator waits for: opening it, one vehicle's day in the History query,
// the fleet's newest page, and the start-up board rebuild.
//
//   mapvale_bench_store --dir /tmp/big --days 30 --vehicles 500 --interval 60
//
// Events are written with one prepared statement in transactions of
// 100 000 rows, each a report as the console records it (board columns and
// the raw frame). Figures go to standard output as lines "name: value".

#include "app/ConsoleRecorder.h"
#include "app/HistoryTrails.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/SerialPortInterface.h"
#include "store/Store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>
#include <vector>

using namespace mapvale;

namespace {

class NullPort final : public SerialPortInterface {
public:
    bool open(const QString& device) override {
        m_device = device;
        return true;
    }
    void close() override {}
    bool isOpen() const override { return true; }
    QString deviceName() const override { return m_device; }
    bool write(const QByteArray&) override { return true; }
    QString errorString() const override { return {}; }

private:
    QString m_device;
};

void figure(const char* name, const QString& value) {
    std::printf("%s: %s\n", name, qPrintable(value));
    std::fflush(stdout);
}

QString ms(qint64 ns) {
    return QString::number(static_cast<double>(ns) / 1e6, 'f', 2) + QStringLiteral(" ms");
}

// CPU time of this thread: on a machine shared with other work the wall
// time also counts waiting for a core.
qint64 cpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64{now.tv_sec} * 1000000000 + now.tv_nsec;
}

qint64 folderBytes(const QString& dir) {
    qint64 total = 0;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files))
        total += info.size();
    return total;
}

QStringList reportColumns(int unit, qint64 index) {
    return {QString::number(unit),
            QStringLiteral("14:05:09"),
            QStringLiteral("03/14/26"),
            QStringLiteral("Status 2"),
            QStringLiteral("Off"),
            QStringLiteral("On"),
            QStringLiteral("Off"),
            QStringLiteral("Off"),
            QStringLiteral("Off"),
            QStringLiteral("N39*44.%1 : W104*59.4180").arg(index % 10000, 4, 10, QLatin1Char('0')),
            QStringLiteral("NE  23")};
}

// A report's frame as the console keeps it: header characters 1..6 and text.
QByteArray reportRaw(int unit) {
    QByteArray raw = QByteArray::fromHex(
        "95 00 00 52 00 40 30 31 32 33 34 3E 47 50 52 4D 43 2C 32 30 30 35 30 39 2C "
        "41 2C 33 39 34 34 2E 33 35 32 30 2C 4E 2C 31 30 34 35 39 2E 34 31 38 30 2C "
        "57 2C 32 30 2E 30 2C 34 35 2E 30 2C 31 34 30 33 32 36 2C 2C");
    raw[1] = static_cast<char>(unit / 256);
    raw[2] = static_cast<char>(unit % 256);
    return raw;
}

// Answers of the store's worker, waited for here: a benchmark, not the
// console, so it may spin a loop of its own.
QList<HistoryEvent> readHistory(Store& store, const HistoryFilter& filter) {
    QList<HistoryEvent> found;
    QEventLoop loop;
    const quint64 asked = store.requestHistory(filter);
    QObject::connect(&store, &Store::historyRead, &loop,
                     [&](quint64 request, const QList<HistoryEvent>& events) {
                         if (request != asked)
                             return;
                         found = events;
                         loop.quit();
                     });
    loop.exec();
    return found;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("data folder"),
                                       QStringLiteral("dir"));
    const QCommandLineOption daysOption(QStringLiteral("days"), QStringLiteral("days"),
                                        QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption vehiclesOption(QStringLiteral("vehicles"), QStringLiteral("vehicles"),
                                            QStringLiteral("n"), QStringLiteral("500"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
                                            QStringLiteral("seconds between reports"),
                                            QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption reuseOption(QStringLiteral("reuse"),
                                         QStringLiteral("measure an existing database"));
    parser.addOptions({dirOption, daysOption, vehiclesOption, intervalOption, reuseOption});
    parser.process(app);
    QTemporaryDir temporary;
    const QString dir = parser.isSet(dirOption) ? parser.value(dirOption) : temporary.path();
    const int days = parser.value(daysOption).toInt();
    const int vehicles = parser.value(vehiclesOption).toInt();
    const int interval = std::max(1, parser.value(intervalOption).toInt());
    // The history ends now; the console's clock stands at its end.
    ManualClock clock(QDateTime(QDate(2026, 3, 14), QTime(0, 0)));
    const QDateTime end = clock.currentDateTime();
    const QDateTime begin = end.addDays(-days);

    if (!parser.isSet(reuseOption)) {
        QDir(dir).removeRecursively();
        {
            Store store(clock);
            if (!store.open(dir)) {
                std::fprintf(stderr, "cannot open %s\n", qPrintable(dir));
                return 1;
            }
            for (int unit = 1; unit <= vehicles; ++unit) {
                RosterEntry entry;
                entry.id = QString::number(unit);
                entry.name = QStringLiteral("Vehicle %1").arg(unit);
                store.saveVehicle(entry);
                store.noteHeard(entry.id, end.addSecs(-interval), reportColumns(unit, 0),
                                GeoPoint{39.7392, -104.9903});
            }
        }
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
        db.setDatabaseName(QDir(dir).filePath(Store::fileName()));
        db.open();
        QSqlQuery query(db);
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        query.prepare(QStringLiteral(
            "INSERT INTO events (time, unit, kind, lat, lon, speed, heading, status, raw, details, "
            "at, class, type, inputs) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // A report's details as the store keeps them: everything the
        // recorder gives (instant, class, type, inputs) has a column.
        const QString details = QStringLiteral("{}");
        QElapsedTimer timer;
        timer.start();
        qint64 written = 0;
        db.transaction();
        const qint64 beginMs = begin.toMSecsSinceEpoch();
        const qint64 steps = qint64{days} * 86400 / interval;
        for (qint64 step = 0; step < steps; ++step) {
            for (int unit = 1; unit <= vehicles; ++unit) {
                // Spread over the interval, as units report out of step.
                const qint64 time =
                    beginMs + step * interval * 1000 + (qint64{unit} * 997) % (interval * 1000);
                query.bindValue(0, time);
                query.bindValue(1, QString::number(unit));
                query.bindValue(2, QStringLiteral("report"));
                query.bindValue(3, 39.7392 + static_cast<double>(step % 10000) * 1e-5);
                query.bindValue(4, -104.9903);
                query.bindValue(5, 23.0);
                query.bindValue(6, QStringLiteral("NE "));
                query.bindValue(7, QStringLiteral("Status 2"));
                query.bindValue(8, reportRaw(unit));
                query.bindValue(9, details);
                query.bindValue(10, time - 1500); // the fix, a moment before it was heard
                query.bindValue(11, 9);
                query.bindValue(12, 5);
                query.bindValue(13, 2);
                if (!query.exec()) {
                    std::fprintf(stderr, "insert: %s\n", qPrintable(query.lastError().text()));
                    return 1;
                }
                if (++written % 100000 == 0) {
                    db.commit();
                    db.transaction();
                }
            }
        }
        db.commit();
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        query.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("gen"));
        const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
        figure("events", QString::number(written));
        figure("generate", QStringLiteral("%1 s (%2 events/s)")
                               .arg(seconds, 0, 'f', 1)
                               .arg(static_cast<double>(written) / seconds, 0, 'f', 0));
    }
    figure("size on disk", QStringLiteral("%1 MB").arg(
                               static_cast<double>(folderBytes(dir)) / 1048576.0, 0, 'f', 1));

    QElapsedTimer timer;
    timer.start();
    Store store(clock);
    store.open(dir);
    figure("open (schema check and roster of all vehicles)", ms(timer.nsecsElapsed()));

    // One vehicle's day, from the middle of the history, as the History
    // window asks for it (a page of at most 2000). The first query pays for
    // reading the pages from disk; later ones find them cached.
    const QDateTime dayStart = begin.addDays(days / 2);
    std::vector<qint64> times;
    std::vector<qint64> cpuTimes;
    int rows = 0;
    for (int round = 0; round < 20; ++round) {
        HistoryFilter filter;
        filter.unit = QString::number(1 + (round * 37) % vehicles);
        filter.from = dayStart.addSecs(round * 60);
        filter.to = filter.from.addDays(1);
        filter.limit = 2000;
        timer.restart();
        const qint64 cpuStart = cpuNs();
        rows = static_cast<int>(readHistory(store, filter).size());
        cpuTimes.push_back(cpuNs() - cpuStart);
        times.push_back(timer.nsecsElapsed());
    }
    figure("one vehicle's day, first query", ms(times.front()));
    std::sort(times.begin(), times.end());
    figure("one vehicle's day, median of 20", ms(times[times.size() / 2]));
    std::sort(cpuTimes.begin(), cpuTimes.end());
    figure("one vehicle's day, median CPU time", ms(cpuTimes[cpuTimes.size() / 2]));
    figure("one vehicle's day, rows", QString::number(rows));

    timer.restart();
    HistoryFilter newest;
    newest.limit = 200;
    const QList<HistoryEvent> page = readHistory(store, newest);
    figure("fleet's newest page of 200", ms(timer.nsecsElapsed()));
    timer.restart();
    HistoryFilter deep = newest;
    deep.after = page.last();
    readHistory(store, deep);
    figure("fleet's next page of 200", ms(timer.nsecsElapsed()));

    // History export, written by the store's worker a page at a time: one
    // vehicle's whole history and the fleet's last hour, and how long a
    // History page asked in the middle of an export waits for its answer.
    for (const auto& [label, unit, hours] :
         {std::tuple{"export one vehicle's whole history", QStringLiteral("1"), 0},
          {"export the fleet's last hour", QString(), 1}}) {
        HistoryFilter all;
        if (!unit.isEmpty())
            all.units = {unit};
        if (hours > 0)
            all.from = end.addSecs(-qint64{hours} * 3600);
        const QString path = QDir(dir).filePath(QStringLiteral("export.csv"));
        timer.restart();
        QEventLoop loop;
        qint64 exported = 0;
        qint64 pageWait = -1;
        QElapsedTimer pageTimer;
        const quint64 job = store.exportHistory(all, path);
        QObject::connect(&store, &Store::exportProgress, &loop, [&](quint64 which, qint64) {
            if (which != job || pageTimer.isValid())
                return;
            pageTimer.start();
            store.requestHistory(newest);
        });
        QObject::connect(&store, &Store::historyRead, &loop, [&] {
            if (pageWait < 0 && pageTimer.isValid())
                pageWait = pageTimer.nsecsElapsed();
        });
        QObject::connect(&store, &Store::exportFinished, &loop,
                         [&](quint64 which, qint64 written, bool, const QString& error) {
                             if (which != job)
                                 return;
                             if (!error.isEmpty())
                                 std::fprintf(stderr, "export: %s\n", qPrintable(error));
                             exported = written;
                             loop.quit();
                         });
        loop.exec();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        figure(label, QStringLiteral("%1 events in %2 s (%3 events/s, %4 MB); a page asked "
                                     "meanwhile answered in %5")
                          .arg(exported)
                          .arg(seconds, 0, 'f', 2)
                          .arg(static_cast<double>(exported) / seconds, 0, 'f', 0)
                          .arg(static_cast<double>(QFileInfo(path).size()) / 1048576.0, 0, 'f', 1)
                          .arg(pageWait < 0 ? QStringLiteral("(none asked)") : ms(pageWait)));
        QFile::remove(path);
    }

    // One vehicle's whole track in each format, written by the store's
    // worker a page at a time as the CSV export is.
    for (const TrackFormat format : {TrackFormat::Gpx, TrackFormat::Kml, TrackFormat::GeoJson}) {
        const QString path =
            QDir(dir).filePath(QStringLiteral("track.") + trackFormatSuffix(format));
        timer.restart();
        QEventLoop loop;
        qint64 exported = 0;
        const quint64 job = store.exportTrack({QStringLiteral("1"), {}, {}, format, path});
        QObject::connect(&store, &Store::trackExportFinished, &loop,
                         [&](quint64 which, qint64 points, bool, const QString& error) {
                             if (which != job)
                                 return;
                             if (!error.isEmpty())
                                 std::fprintf(stderr, "track: %s\n", qPrintable(error));
                             exported = points;
                             loop.quit();
                         });
        loop.exec();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const QByteArray label =
            "export one vehicle's whole track as " + trackFormatName(format).toLatin1();
        figure(label.constData(),
               QStringLiteral("%1 points in %2 s (%3 points/s, %4 MB)")
                   .arg(exported)
                   .arg(seconds, 0, 'f', 2)
                   .arg(static_cast<double>(exported) / seconds, 0, 'f', 0)
                   .arg(static_cast<double>(QFileInfo(path).size()) / 1048576.0, 0, 'f', 1));
        QFile::remove(path);
    }

    // The map's trail of the selected vehicle: the history is read on the
    // store's worker when a vehicle is selected (the time until the answer
    // is drawn), and a paint takes the trail held.
    const MemoryTrailSource thisRun;
    for (const auto& [label, hours] :
         {std::pair{"map trail of 2 hours", 2}, {"map trail of 48 hours (the newest 2000)", 48}}) {
        std::vector<qint64> selectTimes;
        std::vector<qint64> paintTimes;
        qsizetype points = 0;
        for (int round = 0; round < 20; ++round) {
            HistoryTrailSource trails(store, thisRun);
            const QString unit = QString::number(1 + (round * 37) % vehicles);
            const QDateTime since = end.addSecs(-qint64{hours} * 3600);
            timer.restart();
            QEventLoop loop;
            QObject::connect(&trails, &HistoryTrailSource::trailArrived, &loop, &QEventLoop::quit);
            trails.trail(unit, since);
            loop.exec();
            points = trails.trail(unit, since).size();
            selectTimes.push_back(timer.nsecsElapsed());
            timer.restart();
            trails.trail(unit, since);
            paintTimes.push_back(timer.nsecsElapsed());
        }
        const qint64 first = selectTimes.front();
        std::sort(selectTimes.begin(), selectTimes.end());
        std::sort(paintTimes.begin(), paintTimes.end());
        figure(label,
               QStringLiteral("%1 points; selected: first %2, median %3; painted: median %4 us")
                   .arg(points)
                   .arg(ms(first), ms(selectTimes[selectTimes.size() / 2]))
                   .arg(static_cast<double>(paintTimes[paintTimes.size() / 2]) / 1e3, 0, 'f', 1));
    }

    // Start-up: the console's vehicle table filled from the roster and the
    // board put back as it stood.
    QTemporaryDir settingsDir;
    auto settings = SettingsStore::openFile(settingsDir.filePath(QStringLiteral("s.ini")));
    NullPort port;
    timer.restart();
    const qint64 rebuildCpu = cpuNs();
    Console console(*settings, port, clock, ConsoleOptions{settingsDir.path(), QString()});
    ConsoleRecorder recorder(console, store);
    recorder.restore();
    figure("board rebuild (roster into the vehicle table, board rows back)",
           ms(timer.nsecsElapsed()));
    figure("board rebuild CPU time", ms(cpuNs() - rebuildCpu));
    figure("board rows", QString::number(console.board().rowCount()));
    return 0;
}
