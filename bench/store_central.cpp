// The central store's benchmark (not a test): fills a PostgreSQL database,
// through the store's own schema, with a fleet's history, then measures one
// vehicle's day read through Store::requestHistory as the History window
// and the map's trail ask for it, warm (the median and the worst of
// --runs reads, after one read that warms the cache).
//
//   mapvale_bench_central --url 'postgresql://postgres@%2Ftmp%2Fpg/bench'
//       --vehicles 5000 --days 14 --interval 60
//
// The rows are made by the server (generate_series), a day of the fleet
// per statement, in the store's columns: a report with its position, speed,
// heading, status and raw frame. A database that already holds as many
// events is used as it is. Figures go to standard output as "name: value".

#include "core/ManualClock.h"
#include "store/Store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mapvale;

namespace {

void figure(const char* name, const QString& value) {
    std::printf("%s: %s\n", name, qPrintable(value));
    std::fflush(stdout);
}

QList<HistoryEvent> readDay(Store& store, const HistoryFilter& filter) {
    QList<HistoryEvent> found;
    QEventLoop loop;
    const quint64 asked = store.requestHistory(filter);
    const QMetaObject::Connection connection =
        QObject::connect(&store, &Store::historyRead, &loop,
                         [&](quint64 request, const QList<HistoryEvent>& events) {
                             if (request != asked)
                                 return;
                             found = events;
                             loop.quit();
                         });
    loop.exec();
    QObject::disconnect(connection);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption urlOption(QStringLiteral("url"), QStringLiteral("The database."),
                                       QStringLiteral("url"));
    const QCommandLineOption vehiclesOption(QStringLiteral("vehicles"),
                                            QStringLiteral("Vehicles (500)."), QStringLiteral("n"),
                                            QStringLiteral("500"));
    const QCommandLineOption daysOption(QStringLiteral("days"), QStringLiteral("Days (14)."),
                                        QStringLiteral("n"), QStringLiteral("14"));
    const QCommandLineOption intervalOption(
        QStringLiteral("interval"), QStringLiteral("Seconds between a vehicle's reports (60)."),
        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Reads (50)."),
                                        QStringLiteral("n"), QStringLiteral("50"));
    parser.addOptions({urlOption, vehiclesOption, daysOption, intervalOption, runsOption});
    parser.process(app);
    QString why;
    const std::optional<StoreLocation> location = parseDatabaseUrl(parser.value(urlOption), &why);
    if (!location) {
        std::fprintf(stderr, "mapvale_bench_central: %s\n", qPrintable(why));
        return 2;
    }
    const int vehicles = parser.value(vehiclesOption).toInt();
    const int days = parser.value(daysOption).toInt();
    const int interval = std::max(parser.value(intervalOption).toInt(), 1);
    const int runs = std::max(parser.value(runsOption).toInt(), 1);
    const qint64 dayMs = 86400000;
    const qint64 startMs = QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 perDay = qint64{vehicles} * (86400 / interval);

    ManualClock clock(QDateTime::fromMSecsSinceEpoch(startMs + days * dayMs, Qt::UTC));
    Store store(clock);
    store.setRetentionDays(0);
    if (!store.openDatabase(*location)) {
        std::fprintf(stderr, "mapvale_bench_central: %s\n", qPrintable(store.problem()));
        return 1;
    }
    {
        // A connection of the benchmark's own fills the store's tables.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("fill"));
        SqlDialect::configure(db, *location);
        if (!db.open()) {
            std::fprintf(stderr, "mapvale_bench_central: %s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        QSqlQuery query(db);
        query.exec(QStringLiteral("SELECT count(*) FROM events"));
        const qint64 have = query.next() ? query.value(0).toLongLong() : 0;
        if (have < perDay * days) {
            QElapsedTimer filling;
            filling.start();
            for (int day = 0; day < days; ++day) {
                const qint64 from = startMs + day * dayMs;
                // Vehicle v's reports every interval seconds, in time order.
                const QString sql =
                    QStringLiteral(
                        "INSERT INTO events (time, unit, kind, lat, lon, speed, heading, status, "
                        "raw, "
                        "details, at, class, type, inputs) "
                        "SELECT %1 + t * %2 * 1000 + v * 7, v::text, 'report', "
                        "39.5 + (v %% 100) * 0.01 + t * 0.00001, -105.0 + (v / 100) * 0.01, "
                        "(t %% 60)::float8, 'N', 'Driving', '\\x0102030405060708'::bytea, '{}', "
                        "%1 + t * %2 * 1000, 9, 2, 5 "
                        "FROM generate_series(0, %3 - 1) AS t, generate_series(1, %4) AS v")
                        .arg(from)
                        .arg(interval)
                        .arg(86400 / interval)
                        .arg(vehicles)
                        .replace(QStringLiteral("%%"), QStringLiteral("%"));
                if (!query.exec(sql)) {
                    std::fprintf(stderr, "mapvale_bench_central: %s\n",
                                 qPrintable(query.lastError().text()));
                    return 1;
                }
            }
            query.exec(QStringLiteral("ANALYZE events"));
            figure("filled in",
                   QString::number(static_cast<double>(filling.elapsed()) / 1000.0, 'f', 1) +
                       QStringLiteral(" s"));
        }
        query.exec(QStringLiteral("SELECT count(*), pg_size_pretty(pg_database_size("
                                  "current_database())) FROM events"));
        if (query.next()) {
            figure("events", query.value(0).toString());
            figure("database size", query.value(1).toString());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));

    // One vehicle's middle day, as History and the trail ask for it.
    HistoryFilter filter;
    filter.unit = QString::number(std::max(vehicles / 2, 1));
    filter.from = QDateTime::fromMSecsSinceEpoch(startMs + (days / 2) * dayMs, Qt::UTC);
    filter.to = filter.from.addMSecs(dayMs);
    filter.limit = 100000;
    const int expected = static_cast<int>(readDay(store, filter).size()); // warms the cache
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QList<HistoryEvent> day = readDay(store, filter);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (day.size() != expected) {
            std::fprintf(stderr, "mapvale_bench_central: the day read %lld events, then %d\n",
                         static_cast<long long>(day.size()), expected);
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    figure("events of one vehicle's day", QString::number(expected));
    figure("one vehicle's day, median",
           QString::number(times[times.size() / 2], 'f', 2) + QStringLiteral(" ms"));
    figure("one vehicle's day, worst",
           QString::number(times.back(), 'f', 2) + QStringLiteral(" ms"));
    return 0;
}
