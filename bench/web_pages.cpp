// How fast an emergency reaches browser pages, and what open pages cost the
// console when nothing happens. A measurement, not a test.
//
// The console (its receive path, alarm center and headless face's events)
// fed through a fake serial port, the web view's server on 127.0.0.1 over
// plain HTTP, and PAGES WebSocket clients in this process, each signed in
// with a session of its own. Position reports from a fleet of 500 vehicles
// arrive at four times the line rate (3,840 bytes a second); every half
// second one of them is an emergency from a vehicle of its own. For each
// emergency and each page it measures the time from the frame handed to the
// console to the page's receipt of its alarm event. Then the fleet falls
// silent and it measures the process's CPU time over IDLE seconds with the
// pages open.
//
//   mapvale_web_pages [--pages 20] [--seconds 30] [--idle-seconds 10]

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "headless/HeadlessFrontEnd.h"
#include "sim/PositionLine.h"
#include "sim/UnitFrames.h"
#include "support/FakeSerialPort.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace mapvale;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QByteArray benchPosition(quint16 unit, int step) {
    sim::Fix fix;
    fix.utc = QDateTime(QDate(2026, 3, 14), QTime(20, 5, 9), Qt::UTC).addSecs(step);
    fix.latitude = 39.7 + (unit % 50) * 0.001;
    fix.longitude = -104.99 + (unit / 50) * 0.001 + step * 0.00001;
    fix.speedKnots = 20.0;
    fix.courseDegrees = 45.0;
    return sim::positionReport(unit, 9, 2, sim::positionLine(unit, 9, fix, 0x0001B0E0, 0x05))
        .bytes();
}

int argumentValue(const QStringList& arguments, const QString& name, int fallback) {
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int pages = argumentValue(arguments, QStringLiteral("--pages"), 20);
    const int seconds = argumentValue(arguments, QStringLiteral("--seconds"), 30);
    const int idleSeconds = argumentValue(arguments, QStringLiteral("--idle-seconds"), 10);

    QTemporaryDir dir;
    SystemClock clock;
    std::unique_ptr<SettingsStore> settings =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    test::FakeSerialPort serial;
    Console console(*settings, serial, clock,
                    ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
    HeadlessFrontEnd face(console, [](const QByteArray&) {});
    console.startUp();

    WebOptions options;
    options.listen = {QHostAddress(QHostAddress::LocalHost), 0};
    options.plain = true;
    WebServer server(
        clock, options,
        [](const QString&, const QString&, WebServer::SignInAnswer answer) {
            answer(std::nullopt, QStringLiteral("no sign-in here"));
        },
        [](const WebAction&, const Operator&) { return std::optional<QString>(); });
    QObject::connect(&face, &HeadlessFrontEnd::eventEmitted, &server, &WebServer::publish);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "web_pages: %s\n", qPrintable(error));
        return 1;
    }

    // The pages, each with a session of its own.
    QElapsedTimer since;
    since.start();
    QHash<QString, qint64> raisedAt; // unit -> ns when its emergency was handed over
    std::vector<double> latenciesMs;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port());
    for (int i = 0; i < pages; ++i) {
        const WebSession session = server.sessions().create(
            Operator{QStringLiteral("page%1").arg(i), QString(), Role::Viewer, false},
            QStringLiteral("127.0.0.1"));
        auto socket =
            std::make_unique<QWebSocket>(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        QObject::connect(
            socket.get(), &QWebSocket::textMessageReceived,
            [&raisedAt, &latenciesMs, &since](const QString& text) {
                const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
                if (event.value(QStringLiteral("event")).toString() != QLatin1String("alarm"))
                    return;
                const auto it = raisedAt.constFind(event.value(QStringLiteral("unit")).toString());
                if (it != raisedAt.constEnd())
                    latenciesMs.push_back(double(since.nsecsElapsed() - *it) / 1e6);
            });
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Cookie", "session=" + session.id);
        socket->open(request);
        sockets.push_back(std::move(socket));
    }
    QElapsedTimer wait;
    wait.start();
    while (server.pageCount() < pages && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (server.pageCount() < pages) {
        std::fprintf(stderr, "web_pages: only %d of %d pages connected\n", server.pageCount(),
                     pages);
        return 1;
    }

    // The flood: 3,840 bytes a second, an emergency every half second.
    constexpr double kBytesPerSecond = 3840.0;
    qint64 bytesSent = 0;
    int frames = 0;
    int emergencies = 0;
    int step = 0;
    quint16 nextEmergency = 9000;
    qint64 nextEmergencyMs = 500;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer run;
    run.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 elapsedMs = run.elapsed();
        if (elapsedMs >= seconds * 1000LL) {
            tick.stop();
            QTimer::singleShot(1000, &app, &QCoreApplication::quit);
            return;
        }
        while (bytesSent < qint64(kBytesPerSecond * double(elapsedMs) / 1000.0)) {
            QByteArray frame;
            if (elapsedMs >= nextEmergencyMs) {
                const QString unit = QString::number(nextEmergency);
                frame = sim::emergencyReport(nextEmergency++, 9).bytes();
                raisedAt.insert(unit, since.nsecsElapsed());
                nextEmergencyMs += 500;
                ++emergencies;
            } else {
                frame = benchPosition(quint16(1 + frames % 500), step++);
            }
            serial.feed(frame);
            bytesSent += frame.size();
            ++frames;
        }
    });
    tick.start(5);
    app.exec();
    const double floodCpu = cpuSeconds() - cpuBefore;

    std::sort(latenciesMs.begin(), latenciesMs.end());
    const auto percentile = [&latenciesMs](double p) {
        if (latenciesMs.empty())
            return 0.0;
        return latenciesMs[std::min(latenciesMs.size() - 1,
                                    size_t(p * double(latenciesMs.size() - 1) + 0.5))];
    };
    std::printf("web pages benchmark: %d pages, %d s at %.0f bytes/s (400 %% of the line)\n", pages,
                seconds, kBytesPerSecond);
    std::printf("  sent      %d frames, %lld bytes, %d emergencies\n", frames,
                static_cast<long long>(bytesSent), emergencies);
    std::printf("  received  %zu of %d alarms at the pages\n", latenciesMs.size(),
                emergencies * pages);
    std::printf("  latency   median %.2f ms, 99th percentile %.2f ms, max %.2f ms (frame handed to "
                "the console to alarm read by a page)\n",
                percentile(0.5), percentile(0.99), latenciesMs.empty() ? 0.0 : latenciesMs.back());
    std::printf(
        "  flood     %.3f s CPU in %d s (%.1f %% of one core), pages and console together\n",
        floodCpu, seconds + 1, 100.0 * floodCpu / (seconds + 1));

    // Idle: the fleet silent, the pages open.
    const double idleBefore = cpuSeconds();
    QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double idleCpu = cpuSeconds() - idleBefore;
    std::printf("  idle      %.3f s CPU in %d s (%.2f %% of one core) with %d pages open\n",
                idleCpu, idleSeconds, 100.0 * idleCpu / idleSeconds, server.pageCount());
    return latenciesMs.size() == size_t(emergencies * pages) ? 0 : 2;
}
