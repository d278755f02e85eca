// How fast an emergency reaches the operator while another program holds the
// history's write lock (a backup, a virus scanner, the sqlite3 shell in
// BEGIN EXCLUSIVE). A measurement, not a test.
//
// The windowed console as the program builds it (main window with the map,
// the windows' operator interface, the store and its recorder, the History
// menus and the map's trails from the store), its serial line a
// pseudo-terminal written by this program. Position reports from a fleet
// arrive at four times the line rate; every half second one of them is an
// emergency from a vehicle of its own. After two seconds a second
// connection takes the database's write lock and holds it for LOCK seconds.
//
// For each emergency it measures, from the moment its last byte was due on
// the line (so a stalled event loop counts against it, not only the work
// after the frame was read):
//   - the alarm event on the console's event stream, the emergency window
//     already shown with the vehicle's row in it;
//   - the emergency window's next paint.
// After the lock goes it waits until history is written again and counts
// the emergencies the history holds.
//
//   mapvale_alarm_under_lock [--lock-seconds 30] [--vehicles 500]

#include "app/ConsoleRecorder.h"
#include "app/HistoryTrails.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "events/ConsoleEvent.h"
#include "io/SerialLink.h"
#include "rx/ui/AlarmWindows.h"
#include "sim/PositionLine.h"
#include "sim/PtyEndpoint.h"
#include "sim/UnitFrames.h"
#include "store/Store.h"
#include "store/ui/StoreMenus.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace mapvale;

namespace {

constexpr int kBytesPerSecond = 3840; // four times the 9600-baud line
constexpr int kEmergencyEveryMs = 500;
constexpr quint16 kFirstEmergencyUnit = 9000;

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void printLatency(const char* what, const std::vector<double>& ms) {
    std::printf("  %-22s %zu, median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n", what,
                ms.size(), percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
}

// Sees the first paint of the emergency window (or anything in it) after
// each emergency.
class PaintWatch final : public QObject {
public:
    std::function<void()> onPaint;
    QWidget* window = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && window && onPaint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == window || window->isAncestorOf(widget)))
                onPaint();
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("lock-seconds"),
                      QStringLiteral("How long the other connection holds the write lock."),
                      QStringLiteral("S"), QStringLiteral("30")});
    parser.addOption({QStringLiteral("vehicles"),
                      QStringLiteral("How many vehicles send the routine reports."),
                      QStringLiteral("N"), QStringLiteral("500")});
    parser.process(app);
    const int lockSeconds = parser.value(QStringLiteral("lock-seconds")).toInt();
    const int vehicles = std::max(1, parser.value(QStringLiteral("vehicles")).toInt());

    QTemporaryDir dir;
    sim::PtyEndpoint line;
    if (!dir.isValid() || !line.openPseudoTerminal()) {
        std::fprintf(stderr, "no temporary folder or pseudo-terminal\n");
        return 2;
    }
    const std::unique_ptr<SettingsStore> settings =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    SystemClock clock;
    SerialLink serial;
    Console console(*settings, serial, clock,
                    ConsoleOptions{dir.path(), line.consoleSidePath()});
    console.vehicles().setAutoAdd(true);
    Store store(clock);
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    store.open(dataDir);
    ConsoleRecorder recorder(console, store);
    MainWindow window(console);
    installStoreMenus(window, store, console.vehicles());
    useHistoryTrails(*window.map(), store);
    WidgetOperator face(&window);
    console.setOperator(&face);
    window.resize(1280, 800);
    window.show();
    recorder.restore();
    if (!console.startUp()) {
        std::fprintf(stderr, "the console did not open %s\n", qPrintable(line.consoleSidePath()));
        return 2;
    }
    window.finishStartUp();

    QElapsedTimer elapsed;
    elapsed.start();
    const auto nowMs = [&elapsed] { return static_cast<double>(elapsed.nsecsElapsed()) / 1e6; };

    // What is due on the line, and when each emergency's last byte was due.
    std::map<QString, double> dueAt;
    std::vector<double> toEvent;
    std::vector<double> toPaint;
    std::vector<QString> awaitingPaint;
    int notShown = 0;
    QObject::connect(&console, &Console::published, &app, [&](const ConsoleEvent& event) {
        if (event.kind != ConsoleEvent::Kind::Alarm || event.alarmKind != u"emergency")
            return;
        const auto due = dueAt.find(event.unit);
        if (due == dueAt.end())
            return;
        toEvent.push_back(nowMs() - due->second);
        EmergencyWindow* shown = face.emergencyWindow();
        if (!shown || !shown->isVisible())
            ++notShown;
        awaitingPaint.push_back(event.unit);
    });
    PaintWatch paints;
    paints.onPaint = [&] {
        for (const QString& unit : awaitingPaint)
            toPaint.push_back(nowMs() - dueAt[unit]);
        awaitingPaint.clear();
        if (!paints.window && face.emergencyWindow())
            paints.window = face.emergencyWindow();
    };
    app.installEventFilter(&paints);
    QTimer findWindow;
    QObject::connect(&findWindow, &QTimer::timeout, &app, [&] {
        if (!paints.window && face.emergencyWindow())
            paints.window = face.emergencyWindow();
    });
    findWindow.start(5);

    // The fleet's reports, paced at four times the line rate by a 10 ms tick.
    const double startMs = nowMs() + 2000;
    const double lockFrom = startMs + 2000;
    const double lockUntil = lockFrom + lockSeconds * 1000.0;
    const double stopAt = lockUntil + 3000;
    double bytesDue = 0;
    int sentReports = 0;
    int sentEmergencies = 0;
    double nextEmergency = startMs;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const double now = nowMs();
        if (now < startMs || now > stopAt)
            return;
        if (now >= nextEmergency) {
            const auto unit = static_cast<quint16>(kFirstEmergencyUnit + sentEmergencies++);
            const QByteArray frame = sim::emergencyReport(unit, 9).bytes();
            dueAt[QString::number(unit)] = nextEmergency + 1000.0 * static_cast<double>(frame.size()) / kBytesPerSecond;
            line.write(frame);
            nextEmergency += kEmergencyEveryMs;
        }
        bytesDue += kBytesPerSecond * 0.010;
        while (bytesDue > 0) {
            sim::Fix fix;
            fix.utc = QDateTime::currentDateTimeUtc();
            const auto unit = static_cast<quint16>(1000 + sentReports % vehicles);
            fix.latitude = 39.70 + 0.0001 * (sentReports % 97);
            fix.longitude = -104.99 + 0.0001 * (unit % 89);
            const QByteArray frame =
                sim::positionReport(unit, 9, 2, sim::positionLine(unit, 9, fix, 0, 0x05)).bytes();
            line.write(frame);
            bytesDue -= static_cast<double>(frame.size());
            ++sentReports;
        }
    });
    tick.start(10);

    // Message boxes of the start-up (none expected) would hide nothing, but
    // close them so the run looks like a desk.
    QTimer::singleShot(1500, &app, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    });

    const QString lockName = QStringLiteral("other-program");
    bool locked = false;
    QTimer::singleShot(static_cast<int>(lockFrom - nowMs()), &app, [&] {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockName);
        other.setDatabaseName(QDir(dataDir).filePath(Store::fileName()));
        locked = other.open() && QSqlQuery(other).exec(QStringLiteral("BEGIN EXCLUSIVE"));
        std::printf("write lock taken by another connection: %s\n", locked ? "yes" : "NO");
    });
    QTimer::singleShot(static_cast<int>(lockUntil - nowMs()), &app, [&] {
        {
            QSqlDatabase other = QSqlDatabase::database(lockName);
            QSqlQuery(other).exec(QStringLiteral("ROLLBACK"));
            other.close();
        }
        QSqlDatabase::removeDatabase(lockName);
        std::printf("write lock released after %d s\n", lockSeconds);
    });

    bool failed = false;
    double resumedAfterMs = -1;
    QObject::connect(&store, &Store::writingFailed, &app, [&] { failed = true; });
    QObject::connect(&store, &Store::writingResumed, &app, [&] {
        if (resumedAfterMs < 0)
            resumedAfterMs = nowMs() - lockUntil;
    });
    int exitCode = 0;
    QTimer::singleShot(static_cast<int>(stopAt - nowMs()) + 1, &app, [&] {
        tick.stop();
        // Let the store write what it kept, then read the history from a
        // connection of our own.
        QTimer::singleShot(Store::kRetryFirstMs * 4 + 2000, &app, [&] {
            int inHistory = 0;
            {
                QSqlDatabase reader =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
                reader.setDatabaseName(QDir(dataDir).filePath(Store::fileName()));
                if (reader.open()) {
                    QSqlQuery query(reader);
                    query.exec(QStringLiteral("SELECT COUNT(DISTINCT unit) FROM events WHERE "
                                              "kind = 'emergency' AND CAST(unit AS INTEGER) >= %1")
                                   .arg(kFirstEmergencyUnit));
                    if (query.next())
                        inHistory = query.value(0).toInt();
                }
                reader.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("reader"));
            std::printf("alarm under lock: %d s lock, %d vehicles, %d s of reports at %d bytes/s\n",
                        lockSeconds, vehicles, static_cast<int>((stopAt - startMs) / 1000),
                        kBytesPerSecond);
            std::printf("  sent                   %d reports, %d emergencies\n", sentReports,
                        sentEmergencies);
            std::printf("  store                  told the operator writing failed: %s; "
                        "writing now: %s\n",
                        failed ? "yes" : "no", store.isFailing() ? "no" : "yes");
            std::printf("  history written again   %.0f ms after the lock went\n", resumedAfterMs);
            printLatency("to alarm event", toEvent);
            printLatency("to window painted", toPaint);
            std::printf("  window not yet shown at the alarm event: %d\n", notShown);
            std::printf("  emergencies in history %d of %d\n", inHistory, sentEmergencies);
            exitCode = inHistory == sentEmergencies && static_cast<int>(toEvent.size()) ==
                                                           sentEmergencies
                           ? 0
                           : 1;
            app.exit(exitCode);
        });
    });
    return app.exec();
}
