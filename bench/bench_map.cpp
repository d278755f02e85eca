// The map with 5,000 vehicles: the time to apply one position report (a
// typed position read into the fleet and its trail), the time to paint one frame
// of the view (clustered at city zoom, one marker each at street zoom), and
// the CPU the view uses over real time while nothing moves and while
// reports arrive at four times the line rate; and the time to decode one
// tile image off the GUI thread, or to refuse a huge one.

#include "core/Clock.h"
#include "map/MapFeed.h"
#include "map/MapFleet.h"
#include "map/ui/MapView.h"
#include "map/ui/TileDecoder.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace mapvale;

constexpr int kVehicles = 5000;
// A position report is about 85 bytes; the 9600-baud line carries 960 bytes
// a second, so four times the line rate is about 45 reports a second.
constexpr int kReportsPerSecondAt4x = 45;
const mercator::LatLon kCentre{39.7392, -104.9903};

// Where vehicle i is on step k: a spread over about 20 km.
GeoPoint place(int i, int k) {
    return {kCentre.lat + (i % 71 - 35) * 0.0025 + k * 0.0001,
            kCentre.lon + (i / 71 - 35) * 0.0033 + k * 0.0001};
}

void apply(MapFleet& fleet, MemoryTrailSource& trails, const QString& id, const GeoPoint& at,
           qint64 nowMs, const QDateTime& now) {
    MapFeed::applyPosition(fleet, trails, id, at, 25.3, QStringLiteral("NE "), nowMs, now);
}

struct Fleet5000 {
    MapFleet fleet;
    MemoryTrailSource trails;
    Fleet5000() {
        for (int i = 0; i < kVehicles; ++i)
            apply(fleet, trails, QString::number(i), place(i, 0), 0, QDateTime::currentDateTime());
    }
};

void BM_ApplyPositionReport(benchmark::State& state) {
    Fleet5000 f;
    std::vector<GeoPoint> next;
    for (int i = 0; i < kVehicles; ++i)
        next.push_back(place(i, 1));
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<QString> ids;
    for (int i = 0; i < kVehicles; ++i)
        ids.push_back(QString::number(i));
    int i = 0;
    for (auto _ : state) {
        apply(f.fleet, f.trails, ids[static_cast<size_t>(i)], next[static_cast<size_t>(i)], 1, now);
        i = (i + 1) % kVehicles;
    }
}
BENCHMARK(BM_ApplyPositionReport);

void BM_PaintFrame(benchmark::State& state) {
    Fleet5000 f;
    SystemClock clock;
    MapView view(f.fleet, clock);
    view.resize(1024, 768);
    const int zoom = static_cast<int>(state.range(0));
    view.setView(kCentre, zoom);
    view.selectVehicle(QStringLiteral("2500"));
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        view.paint(painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// 11: the whole fleet in view, clustered; 15: a district, a marker and a
// label (where there is room) for each vehicle.
BENCHMARK(BM_PaintFrame)->Arg(11)->Arg(13)->Arg(15)->Unit(benchmark::kMillisecond);

// A tile image as a server sends it: 256 pixels square with some detail,
// or a 4096-pixel one that the decoder must refuse from its header alone.
QByteArray tilePng(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(238, 236, 228));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        painter.setPen(QPen(QColor(40 * (i % 6), 120, 200 - 4 * i), 1 + i % 4));
        painter.drawLine(QPointF((i * 37) % side, 0), QPointF(side - (i * 53) % side, side));
        painter.drawText(QPointF((i * 29) % side, (i * 41) % side),
                         QStringLiteral("Street %1").arg(i));
    }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// What decoding one tile costs the worker thread (the GUI thread's share
// before the decoding moved off it), and what refusing a huge one costs.
void BM_DecodeTile(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const QByteArray png = tilePng(side);
    for (auto _ : state) {
        auto image = TileDecoder::decode(png);
        if (image.has_value() != (side <= TileDecoder::kMaxSide))
            state.SkipWithError("unexpected decode result");
        benchmark::DoNotOptimize(image);
    }
    state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_DecodeTile)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The view shown (offscreen) with the whole fleet, run in real time for
// `seconds`, with reports at `reportsPerSecond`. Prints CPU per wall time.
void cpuOverRealTime(const char* what, int reportsPerSecond, int seconds) {
    Fleet5000 f;
    SystemClock clock;
    MapView view(f.fleet, clock);
    view.resize(1024, 768);
    view.setView(kCentre, 13);
    view.show();
    QTimer reports;
    int k = 0;
    if (reportsPerSecond > 0) {
        QObject::connect(&reports, &QTimer::timeout, [&] {
            const int i = (k * 7919) % kVehicles;
            apply(f.fleet, f.trails, QString::number(i), place(i, ++k), clock.monotonicMs(),
                  QDateTime::currentDateTime());
        });
        reports.start(1000 / reportsPerSecond);
    }
    const double cpuBefore = cpuMs();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, qApp, &QApplication::quit);
    QApplication::exec();
    const double cpu = cpuMs() - cpuBefore;
    std::printf("%s: %.1f ms CPU over %.1f s (%.2f %% of one core), %d reports\n", what, cpu,
                static_cast<double>(wall.elapsed()) / 1000.0,
                100.0 * cpu / static_cast<double>(wall.elapsed()), k);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cpuOverRealTime("idle, nothing moving", 0, 10);
    cpuOverRealTime("4x line rate", kReportsPerSecondAt4x, 10);
    return 0;
}
