// What thousands of open alarms cost: the real console with its main window
// and the windows' operator interface under the offscreen platform, every
// emergency raised from a vehicle of its own, the alarm window shown and
// painted. Prints the resident set size before, with all of them open, and
// after all are acknowledged. A measurement, not a test.
//
//   mapvale_alarm_memory [COUNT]      (10000 by default)

#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "core/SerialPortInterface.h"
#include "rx/AlarmCenter.h"
#include "rx/ui/AlarmWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace mapvale;

namespace {

// A line that takes every write and never says anything.
class NullPort final : public SerialPortInterface {
public:
    bool open(const QString& deviceName) override {
        m_name = deviceName;
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    QString deviceName() const override { return m_name; }
    bool write(const QByteArray&) override { return m_open; }
    QString errorString() const override { return {}; }

private:
    QString m_name;
    bool m_open = false;
};

long rssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;

    QTemporaryDir dir;
    const std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    NullPort port;
    SystemClock clock;
    Console console(*store, port, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/null0")});
    MainWindow window(console);
    WidgetOperator frontEnd(&window);
    console.setOperator(&frontEnd);
    window.show();
    if (console.startUp())
        window.finishStartUp();

    long before = 0;
    long open = 0;
    // Each step runs from the event loop, so the windows lay out and paint
    // between them as they would in the program.
    QTimer::singleShot(200, &app, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
        before = rssKiB();
        QElapsedTimer timer;
        timer.start();
        for (int unit = 1; unit <= count; ++unit)
            console.alarms().EmergencyAlarm(QString::number(unit));
        frontEnd.emergencyWindow()->grab(); // paint it once, rows and all
        std::printf("raised %d emergencies in %lld ms\n", count,
                    static_cast<long long>(timer.elapsed()));
    });
    QTimer::singleShot(400, &app, [&] {
        open = rssKiB();
        QElapsedTimer timer;
        timer.start();
        EmergencyWindow* alarm = frontEnd.emergencyWindow();
        while (!console.alarms().openEmergencies().isEmpty())
            alarm->okButton()->click();
        std::printf("acknowledged them all with OK in %lld ms\n",
                    static_cast<long long>(timer.elapsed()));
    });
    QTimer::singleShot(600, &app, [&] {
        const long after = rssKiB();
        std::printf("RSS before: %ld KiB\n", before);
        std::printf("RSS with %d open emergencies: %ld KiB (+%ld KiB, %.0f bytes each)\n", count,
                    open, open - before, 1024.0 * static_cast<double>(open - before) / count);
        std::printf("RSS after acknowledging all: %ld KiB\n", after);
        app.quit();
    });
    return app.exec();
}
