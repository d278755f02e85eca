// Replay of a whole day of 500 vehicles (one report a minute each: 720,000
// reports, with alarms and commands among them): the time to lay the day
// out, to draw one frame while playing at ×120 (the replay's moment moved
// on by one tick, the fleet and board set to it, the map painted), and to
// seek to any moment of the day.

#include "core/Clock.h"
#include "map/ui/MapView.h"
#include "store/HistorySource.h"
#include "store/ReplayPlayer.h"
#include "store/ReplayTimeline.h"
#include "store/ui/ReplayWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

namespace {

using namespace mapvale;

constexpr int kVehicles = 500;
constexpr int kMinutes = 24 * 60;
const QDateTime kDay(QDate(2026, 3, 14), QTime(0, 0));

QList<HistoryEvent> day() {
    QList<HistoryEvent> events;
    events.reserve(kVehicles * kMinutes + kVehicles * 4);
    const QString report = QStringLiteral("report");
    const QString status = QStringLiteral("Status 1");
    const QString heading = QStringLiteral("NE ");
    for (int v = 0; v < kVehicles; ++v) {
        const QString unit = QString::number(100 + v);
        const double lat = 39.6 + (v % 25) * 0.01;
        const double lon = -105.1 + (v / 25) * 0.01;
        for (int m = 0; m < kMinutes; ++m) {
            HistoryEvent event;
            event.time = kDay.addSecs(qint64(m) * 60 + v % 60);
            event.unit = unit;
            event.kind = report;
            event.position = GeoPoint{lat + 0.0004 * (m % 30), lon + 0.0003 * (m % 40)};
            event.speedMph = 20.0;
            event.heading = heading;
            event.status = status;
            events.append(event);
        }
        for (int e = 0; e < 2; ++e) {
            HistoryEvent alarm;
            alarm.time = kDay.addSecs(qint64(v) * 150 + e * 40000);
            alarm.unit = unit;
            alarm.kind = QStringLiteral("emergency");
            events.append(alarm);
            HistoryEvent ack = alarm;
            ack.kind = QStringLiteral("ack");
            ack.time = alarm.time.addSecs(45);
            events.append(ack);
        }
    }
    return events;
}

// The day, handed to the replay window as the store hands history over:
// later, from the event loop.
class DaySource final : public HistorySource {
public:
    explicit DaySource(QList<HistoryEvent> events) : m_events(std::move(events)) {}
    quint64 requestHistory(const HistoryFilter&) override {
        const quint64 request = ++m_requests;
        QList<HistoryEvent> page = request == 1 ? m_events : QList<HistoryEvent>();
        QTimer::singleShot(0, this, [this, request, page] { emit historyRead(request, page); });
        return request;
    }
    QStringList historyKinds() const override { return {}; }
    QList<RosterEntry> roster() const override { return {}; }
    std::optional<RosterEntry> vehicle(const QString&) const override { return std::nullopt; }
    quint64 exportHistory(const HistoryFilter&, const QString&) override { return 0; }
    void cancelExport(quint64) override {}

private:
    QList<HistoryEvent> m_events;
    quint64 m_requests = 0;
};

const QList<HistoryEvent>& theDay() {
    static const QList<HistoryEvent> events = day();
    return events;
}

void BM_LayOutTheDay(benchmark::State& state) {
    theDay(); // made before it is measured
    for (auto _ : state) {
        ReplayTimeline timeline(theDay(), kDay, kDay.addDays(1), {});
        benchmark::DoNotOptimize(timeline.units().size());
    }
}
BENCHMARK(BM_LayOutTheDay)->Unit(benchmark::kMillisecond)->Iterations(3);

struct LoadedWindow {
    SystemClock clock;
    DaySource source{theDay()};
    ReplayWindow window{source, clock};
    QImage image;
    LoadedWindow() {
        window.resize(1400, 900);
        window.map()->resize(900, 700);
        window.findChild<QDateTimeEdit*>(QStringLiteral("dtFrom"))->setDateTime(kDay);
        window.findChild<QDateTimeEdit*>(QStringLiteral("dtTo"))->setDateTime(kDay.addDays(1));
        window.load();
        while (window.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        image = QImage(window.map()->size(), QImage::Format_ARGB32_Premultiplied);
    }
    void paint() {
        QPainter painter(&image);
        window.map()->paint(painter);
    }
};

// One frame at ×120: a 40 ms tick moves the replay 4.8 s on.
void BM_FrameAt120(benchmark::State& state) {
    LoadedWindow loaded;
    ReplayPlayer& player = loaded.window.player();
    const qint64 step = ReplayPlayer::kTickMs * ReplayPlayer::kMaxSpeed;
    for (auto _ : state) {
        qint64 next = player.position() + step;
        if (next >= player.endMs())
            next = player.startMs();
        player.seek(next);
        loaded.paint();
        benchmark::DoNotOptimize(loaded.image.constBits());
    }
}
BENCHMARK(BM_FrameAt120)->Unit(benchmark::kMillisecond);

// Seeking anywhere: the state of the fleet at a random moment, then a frame.
void BM_SeekAnywhere(benchmark::State& state) {
    LoadedWindow loaded;
    ReplayPlayer& player = loaded.window.player();
    QRandomGenerator random(7);
    for (auto _ : state) {
        player.seek(player.startMs() +
                    qint64(random.bounded(double(player.endMs() - player.startMs()))));
        loaded.paint();
        benchmark::DoNotOptimize(loaded.image.constBits());
    }
}
BENCHMARK(BM_SeekAnywhere)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
