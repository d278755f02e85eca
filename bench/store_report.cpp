// The manager's report over a fleet's history (not a test): the daily
// report of every vehicle over the whole span, from Store::requestReport()
// to reportReady(), and where its time goes (reading the rows, building).
//
//   mapvale_bench_report --days 30 --vehicles 500 --interval 60
//
// The history is generated once into a database under the build folder
// (bench-data/report-<vehicles>x<days>d-<interval>s) and reused by later
// runs: generating weeks of a fleet takes many minutes. --fresh makes it
// again. Each vehicle drives, stands and is silent in turn, with a status
// for each; now and then an emergency is raised and acknowledged and a
// command answered. Figures go to standard output as lines "name: value".

#include "core/ManualClock.h"
#include "store/Store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

using namespace mapvale;

namespace {

// Prints one "name: value" line and flushes at once, so each figure shows as soon as it is
// measured, even if a later step runs for minutes or the run ends early with an error.
void figure(const char* name, const QString& value) {
    std::printf("%s: %s\n", name, qPrintable(value));
    std::fflush(stdout);
}

QString seconds(qint64 ns) {
    return QString::number(static_cast<double>(ns) / 1e9, 'f', 2) + QStringLiteral(" s");
}

// Reads the given POSIX clock and folds seconds and nanoseconds into one count; callers take the
// difference of two reads. CLOCK_PROCESS_CPUTIME_ID counts all threads, including the store's
// worker, while CLOCK_THREAD_CPUTIME_ID counts only the calling thread.
qint64 cpuNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return qint64{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A vehicle's state in minute `step` of its day: a cycle of 50 minutes,
// driving 25, standing 20 (one status), 5 at a scene (another).
struct Place {
    double lat;
    double lon;
    double mph;
    const char* status;
};

// The phase (step + unit * 7) keeps vehicles out of step with one another, and the base spreads
// units over a grid at 0.01 degree: unit % 50 sets the latitude and unit / 50 the longitude. For
// example, unit 3 at step 10 has cycle 31, so it stands "Available" at 39.73, -105.2. At step 40
// its cycle is 11, so it drives at 30 mph at 39.618.
Place placeOf(int unit, qint64 step) {
    const qint64 cycle = (step + unit * 7) % 50;
    const double baseLat = 39.5 + (unit % 50) * 0.01;
    const double baseLon = -105.2 + (unit / 50) * 0.01;
    if (cycle < 25)
        return {baseLat + static_cast<double>(cycle) * 0.008, baseLon, 30.0, "En route"};
    // Standing and at-scene rows stay where the 25-step drive ended. When the cycle wraps to 0,
    // the position returns to the base.
    const double lat = baseLat + 25 * 0.008;
    return {lat, baseLon, 0.0, cycle < 45 ? "Available" : "On scene"};
}

// The Store is opened and destroyed inside this scope only so that it sets up its database in dir.
// The rows are then written through a separate connection of their own.
bool generate(const QString& dir, const QDateTime& begin, int days, int vehicles, int interval) {
    ManualClock clock(begin);
    {
        Store store(clock);
        if (!store.open(dir)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(dir));
            return false;
        }
    }
    // Uses a named connection, "gen", so it stays apart from any other connection in the process.
    // It is removed by name once every handle to it is dropped.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
    db.setDatabaseName(QDir(dir).filePath(Store::fileName()));
    if (!db.open())
        return false;
    {
        QSqlQuery query(db);
        // WAL and synchronous=OFF trade durability for insert speed. An interrupted run leaves no
        // "complete" marker, so main deletes the folder and generates again.
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        query.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        // Thirteen placeholders, bound as indices 0 to 12 below. Heading is always the empty
        // literal.
        query.prepare(QStringLiteral(
            "INSERT INTO events (time, unit, kind, lat, lon, speed, heading, status, raw, "
            "details, at, class, type, inputs) VALUES (?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?, "
            "?)"));
        const QByteArray raw(70, 'x'); // a frame's size; the report never reads it
        // Unit strings are formatted once and looked up as units.at(unit - 1), so no number is
        // formatted per row.
        QStringList units;
        for (int unit = 1; unit <= vehicles; ++unit)
            units << QString::number(unit);
        QElapsedTimer timer;
        timer.start();
        qint64 written = 0;
        db.transaction();
        const qint64 beginMs = begin.toMSecsSinceEpoch();
        // The product is computed in 64 bits. For example, 30 days at 60 s gives 43,200 steps, or
        // 21,600,000 report rows for 500 vehicles.
        const qint64 steps = qint64{days} * 86400 / interval;
        // With a null place the row has no position: lat, lon, speed, raw, at, class and inputs
        // are bound as typed nulls, and status is the empty string. Report rows carry the place,
        // the raw frame, at = time - 1500, class 9 and inputs 2. A failed insert returns false,
        // which makes generate return false before the marker is written.
        const auto insert = [&](qint64 time, int unit, const QString& kind, const Place* place,
                                const QString& details, const QVariant& type) {
            query.bindValue(0, time);
            query.bindValue(1, units.at(unit - 1));
            query.bindValue(2, kind);
            query.bindValue(3,
                            place ? QVariant(place->lat) : QVariant(QMetaType::fromType<double>()));
            query.bindValue(4,
                            place ? QVariant(place->lon) : QVariant(QMetaType::fromType<double>()));
            query.bindValue(5,
                            place ? QVariant(place->mph) : QVariant(QMetaType::fromType<double>()));
            query.bindValue(6, place ? QString::fromLatin1(place->status) : QStringLiteral(""));
            query.bindValue(7, place ? QVariant(raw) : QVariant(QMetaType::fromType<QByteArray>()));
            query.bindValue(8, details);
            query.bindValue(9, place ? QVariant(time - 1500)
                                     : QVariant(QMetaType::fromType<qlonglong>()));
            query.bindValue(10, place ? QVariant(9) : QVariant(QMetaType::fromType<qlonglong>()));
            query.bindValue(11, type);
            query.bindValue(12, place ? QVariant(2) : QVariant(QMetaType::fromType<qlonglong>()));
            if (!query.exec()) {
                std::fprintf(stderr, "insert: %s\n", qPrintable(query.lastError().text()));
                return false;
            }
            // Commits every 100,000 rows and opens a new transaction, so no single transaction
            // holds the whole history.
            if (++written % 100000 == 0) {
                db.commit();
                db.transaction();
            }
            return true;
        };
        // These details texts are built once, outside the loops. Reports get "{}", acks name the
        // desk, and commands record an answered poll.
        const QString empty = QStringLiteral("{}");
        const QString byDesk = QStringLiteral("{\"by\":\"Desk 1\"}");
        const QString poll = QStringLiteral("{\"kind\":\"poll\",\"state\":\"answered\"}");
        for (qint64 step = 0; step < steps; ++step) {
            for (int unit = 1; unit <= vehicles; ++unit) {
                // Each vehicle gets an offset of unit * 997 ms inside its step, wrapped to the
                // interval so it never spills into the next step. For example, at 60 s unit 1
                // reports 997 ms in and unit 100 reports 39,700 ms in (99,700 % 60,000).
                const qint64 time =
                    beginMs + step * interval * 1000 + (qint64{unit} * 997) % (interval * 1000);
                const Place place = placeOf(unit, step);
                if (!insert(time, unit, QStringLiteral("report"), &place, empty, QVariant(5)))
                    return false;
                // Each vehicle: an emergency a day, a poll an hour.
                if ((step + unit * 13) % 1440 == 0) {
                    // The emergency comes 10 ms after the vehicle's report and its ack 40,000 ms
                    // later. The condition fires once every 1440 steps per vehicle; unit 1 first
                    // fires at step 1427, since 1427 + 13 = 1440.
                    if (!insert(time + 10, unit, QStringLiteral("emergency"), nullptr, empty,
                                QVariant(QMetaType::fromType<qlonglong>())) ||
                        !insert(time + 40000, unit, QStringLiteral("ack"), nullptr, byDesk,
                                QVariant(QMetaType::fromType<qlonglong>())))
                        return false;
                }
                // A command row comes 20 ms after the report, once every 60 steps per vehicle;
                // unit 1 first fires at step 59.
                if ((step + unit) % 60 == 0 &&
                    !insert(time + 20, unit, QStringLiteral("command"), nullptr, poll, QVariant(2)))
                    return false;
            }
        }
        // Commits the last partial batch of fewer than 100,000 rows.
        db.commit();
        // The raw inserts wrote nothing to event_kinds, so the four kinds used are added here. OR
        // IGNORE skips any kind already present.
        query.exec(QStringLiteral("INSERT OR IGNORE INTO event_kinds VALUES ('report'), "
                                  "('emergency'), ('ack'), ('command')"));
        // Folds the WAL into the main file and empties it, so later runs reuse a history with no
        // large log left behind.
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        const double elapsed = static_cast<double>(timer.elapsed()) / 1000.0;
        figure("events", QString::number(written));
        figure("generate", QStringLiteral("%1 s (%2 events/s)")
                               .arg(elapsed, 0, 'f', 1)
                               .arg(static_cast<double>(written) / elapsed, 0, 'f', 0));
    }
    // The query scope has ended and the handle is reset before removeDatabase. Qt wants no live
    // handle on a connection when it is removed.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("gen"));
    // An empty marker, written last and only after a full generation. main regenerates whenever it
    // is missing; the return value says whether the file could be created.
    QFile done(QDir(dir).filePath(QStringLiteral("complete")));
    return done.open(QIODevice::WriteOnly);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption daysOption(QStringLiteral("days"), QStringLiteral("days"),
                                        QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption vehiclesOption(QStringLiteral("vehicles"), QStringLiteral("vehicles"),
                                            QStringLiteral("n"), QStringLiteral("500"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
                                            QStringLiteral("seconds between reports"),
                                            QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption freshOption(QStringLiteral("fresh"),
                                         QStringLiteral("generate the history again"));
    const QCommandLineOption splitOption(QStringLiteral("split"),
                                         QStringLiteral("also read the rows alone, to split the "
                                                        "time between reading and building"));
    parser.addOptions({daysOption, vehiclesOption, intervalOption, freshOption, splitOption});
    parser.process(app);
    // toInt gives 0 for text that is not a number, so zero, negative or garbage values become 1.
    // For the interval this also keeps the division and the modulo in generate away from zero.
    const int days = std::max(1, parser.value(daysOption).toInt());
    const int vehicles = std::max(1, parser.value(vehiclesOption).toInt());
    const int interval = std::max(1, parser.value(intervalOption).toInt());
    // Each shape of history keeps its own folder; the defaults give report-500x30d-60s.
    const QString dir = QStringLiteral(MAPVALE_BENCH_DATA_DIR "/report-%1x%2d-%3s")
                            .arg(vehicles)
                            .arg(days)
                            .arg(interval);
    // Midnight local, so that the days are whole.
    const QDateTime begin(QDate(2026, 2, 1), QTime(0, 0));
    // The span runs from begin up to end, end excluded; the split queries read time < end.
    const QDateTime end = begin.addDays(days);
    // The folder is removed first, so rows left by an interrupted run never mix with a new
    // history.
    if (parser.isSet(freshOption) ||
        !QFileInfo::exists(QDir(dir).filePath(QStringLiteral("complete")))) {
        QDir(dir).removeRecursively();
        if (!generate(dir, begin, days, vehicles, interval))
            return 1;
    }
    figure("history", dir);

    // A day after the span, so that every day of it is over.
    ManualClock clock(end.addDays(1));
    Store store(clock);
    if (!store.open(dir)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(dir));
        return 1;
    }
    // The days summed by an earlier run are forgotten: the first report
    // reads every event.
    {
        // A second, named connection used while the store is open. It empties both summary tables,
        // so the first report must read every event. If it cannot open, nothing is deleted and the
        // run goes on.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("forget"));
        db.setDatabaseName(QDir(dir).filePath(Store::fileName()));
        if (db.open()) {
            QSqlQuery forget(db);
            forget.exec(QStringLiteral("DELETE FROM report_pieces"));
            forget.exec(QStringLiteral("DELETE FROM report_days"));
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("forget"));
    }
    QElapsedTimer timer;
    // One report from requestReport to reportReady: its wall time and the
    // process's CPU time (the store's worker builds it).
    const auto measure = [&store, &timer](const ReportRequest& request, FleetReport* report,
                                          qint64* cpu, int* progressSteps) {
        // The returned job id is what reportReady is matched against. Progress and failure are
        // counted or taken whatever job they name. Every connection has the loop as its context,
        // so it is dropped when the loop goes out of scope, and a later call never reaches these
        // references.
        timer.restart();
        const qint64 processCpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        QEventLoop loop;
        QString failure;
        const quint64 job = store.requestReport(request);
        QObject::connect(&store, &Store::reportProgress, &loop,
                         [&](quint64, int) { ++*progressSteps; });
        QObject::connect(&store, &Store::reportReady, &loop,
                         [&](quint64 which, const FleetReport& made) {
                             if (which == job) {
                                 *report = made;
                                 loop.quit();
                             }
                         });
        QObject::connect(&store, &Store::reportFailed, &loop,
                         [&](quint64, const QString& why, bool) {
                             failure = why;
                             loop.quit();
                         });
        // Blocks until reportReady for this job or any reportFailed quits the loop.
        loop.exec();
        *cpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - processCpu;
        // On failure the wall time is still returned and *report keeps whatever it held before, so
        // the figures that follow show that earlier content.
        if (!failure.isEmpty())
            std::fprintf(stderr, "report: %s\n", qPrintable(failure));
        return timer.nsecsElapsed();
    };
    ReportRequest request;
    request.from = begin;
    request.to = end;
    FleetReport report;
    qint64 cpu = 0;
    int progressSteps = 0;
    const qint64 wall = measure(request, &report, &cpu, &progressSteps);
    qint64 reports = 0;
    // std::as_const keeps the range-for from detaching the report's container.
    for (const VehicleDay& day : std::as_const(report.days))
        reports += day.reports;
    figure("daily report, requestReport to reportReady", seconds(wall));
    figure("daily report, CPU of the process", seconds(cpu));
    figure("vehicle days", QString::number(report.days.size()));
    figure("reports read", QString::number(reports));
    figure("alarms", QString::number(report.alarms.size()));
    figure("progress steps", QString::number(progressSteps));
    // Reports divided by wall seconds; for example, 21,600,000 reports in 12 s gives 1,800,000.
    figure(
        "reports a second",
        QString::number(static_cast<double>(reports) / (static_cast<double>(wall) / 1e9), 'f', 0));
    // A single string of totals, with km to three decimals. It is printed and also compared whole,
    // so the two reports only count as the same when every total in it matches.
    const auto totals = [](const FleetReport& made) {
        double km = 0;
        qint64 moving = 0;
        qint64 stops = 0;
        qint64 reportsIn = 0;
        for (const VehicleDay& day : made.days) {
            km += day.km;
            moving += day.movingSeconds;
            stops += day.stops.size();
            reportsIn += day.reports;
        }
        return QStringLiteral("%1 vehicle days, %2 reports, %3 km, %4 s moving, %5 stops, %6 "
                              "alarms, %7 command rows")
            .arg(made.days.size())
            .arg(reportsIn)
            .arg(km, 0, 'f', 3)
            .arg(moving)
            .arg(stops)
            .arg(made.alarms.size())
            .arg(made.commands.size());
    };
    figure("read event by event", totals(report));

    // The days summed once, as the console does in the background a while
    // after each day ends; then the same report joined from their pieces.
    {
        timer.restart();
        const qint64 processCpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        QEventLoop loop;
        int kept = 0;
        // Unlike measure, the connection is made before keepReportDays is called. The loop has no
        // timeout and waits for reportDaysKept.
        QObject::connect(&store, &Store::reportDaysKept, &loop, [&](int summed) {
            kept = summed;
            loop.quit();
        });
        store.keepReportDays();
        loop.exec();
        figure("days summed once (in the background)",
               QStringLiteral("%1 days, %2, CPU %3")
                   .arg(kept)
                   .arg(seconds(timer.nsecsElapsed()),
                        seconds(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - processCpu)));
    }
    FleetReport joined;
    qint64 joinedCpu = 0;
    int joinedSteps = 0;
    // The same request as the first report, now made after the days were summed.
    const qint64 joinedWall = measure(request, &joined, &joinedCpu, &joinedSteps);
    figure("daily report from the days summed, requestReport to reportReady",
           seconds(joinedWall) + QStringLiteral(", CPU ") + seconds(joinedCpu));
    figure("joined from the days summed", totals(joined));
    // Prints "yes" only when the two totals strings are identical.
    figure("the same report",
           totals(joined) == totals(report) ? QStringLiteral("yes") : QStringLiteral("NO"));

    // Chosen vehicles, through their (unit, time) index.
    for (const int count : {1, 50}) {
        ReportRequest chosen = request;
        for (int unit = 1; unit <= count; ++unit)
            chosen.units << QString::number(1 + (unit * 37) % vehicles);
        FleetReport some;
        qint64 someCpu = 0;
        int steps = 0;
        const qint64 someWall = measure(chosen, &some, &someCpu, &steps);
        qint64 read = 0;
        for (const VehicleDay& day : std::as_const(some.days))
            read += day.reports;
        figure(count == 1 ? "daily report of one vehicle" : "daily report of 50 vehicles",
               seconds(someWall) + QStringLiteral(", CPU ") + seconds(someCpu) +
                   QStringLiteral(", %1 reports").arg(read));
    }

    // A read-only SQLite connection of this thread, with 256 MiB of memory mapping. Only this
    // thread works here, so thread CPU is what is measured.
    if (parser.isSet(splitOption)) {
        // The same rows read the worker's way on a connection of this
        // thread, each value taken but nothing built: what the reading
        // alone costs. The rest of the report's time is the builder's.
        sqlite3* db = nullptr;
        const QByteArray path = QDir(dir).filePath(Store::fileName()).toUtf8();
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return 1;
        sqlite3_exec(db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
        // The first query takes the report's columns, with details kept only for rows that are not
        // reports. The second only counts the rows in the span.
        for (const auto& [label, sql] :
             {std::pair{"rows read alone (the report's query and columns, no builder)",
                        "SELECT id, time, unit, kind, lat, lon, speed, status,"
                        " CASE WHEN kind = 'report' THEN NULL ELSE details END, type FROM events"
                        " WHERE time >= ?1 AND time < ?2 ORDER BY time, id"},
              {"SQLite alone (count(*) over the span through the time index)",
               "SELECT count(*) FROM events WHERE time >= ?1 AND time < ?2"}}) {
            timer.restart();
            const qint64 threadCpu = cpuNs(CLOCK_THREAD_CPUTIME_ID);
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
            // Binds the same span as the report, in milliseconds since the epoch.
            sqlite3_bind_int64(statement, 1, begin.toMSecsSinceEpoch());
            sqlite3_bind_int64(statement, 2, end.toMSecsSinceEpoch());
            qint64 rows = 0;
            qint64 sum = 0;
            const int columns = sqlite3_column_count(statement);
            // For each value, sum gathers one cheap number by its type: the low bit, a positive
            // test, or a text's byte count. Every value is fetched, and the result appears in the
            // output.
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ++rows;
                // Each value as its type, as the worker takes it.
                for (int column = 0; column < columns; ++column) {
                    switch (sqlite3_column_type(statement, column)) {
                    case SQLITE_INTEGER:
                        sum += sqlite3_column_int64(statement, column) & 1;
                        break;
                    case SQLITE_FLOAT:
                        sum += sqlite3_column_double(statement, column) > 0 ? 1 : 0;
                        break;
                    case SQLITE_TEXT:
                        sqlite3_column_text(statement, column);
                        sum += sqlite3_column_bytes(statement, column);
                        break;
                    default:
                        break;
                    }
                }
            }
            sqlite3_finalize(statement);
            figure(label, seconds(timer.nsecsElapsed()) + QStringLiteral(", CPU ") +
                              seconds(cpuNs(CLOCK_THREAD_CPUTIME_ID) - threadCpu) +
                              QStringLiteral(", %1 rows, %2 bytes").arg(rows).arg(sum));
        }
        // Closes the connection only after each statement has been finalized.
        sqlite3_close(db);
    }
    return 0;
}
