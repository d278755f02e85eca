// The console's entry: reads the command line, builds the core with the
// real serial link and clock, and puts either the windows or the JSON-lines
// front end over it.

#include "app/CommandLine.h"
#include "app/DemoFleet.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "config/ui/SplashWindow.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "headless/HeadlessFrontEnd.h"
#include "headless/LineReader.h"
#include "headless/ReadableEvents.h"
#include "io/SerialLink.h"
#include "rx/ui/QtSound.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QLockFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace mapvale;

const char* const kTitle = "Mapvale Dispatch Console";

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QStringList argumentList(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

// One console per settings store: a second copy on the same store ends
// silently; a copy on another --settings file is a console of its own.
std::unique_ptr<QLockFile> lockStore(const SettingsStore& store) {
    const QByteArray key =
        QCryptographicHash::hash(store.location().toUtf8(), QCryptographicHash::Sha1).toHex();
    auto lock = std::make_unique<QLockFile>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("mapvale-%1.lock").arg(QLatin1String(key))));
    // Never take over a lock whose owner is alive, however old it is; a lock
    // left by a process that died is taken over at once.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

void writeStdoutLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The same events as lines for people (--readable, and the demo without a display).
void writeReadableLine(const QByteArray& jsonLine) {
    const QString line = readableEventLine(QJsonDocument::fromJson(jsonLine).object());
    if (!line.isEmpty())
        writeStdoutLine(line.toUtf8());
}

// The demo without windows starts by saying what runs, how to stop it and
// where its commands are described; with readable lines these two lines are
// the first of standard output, with JSON lines they go to standard error.
void writeDemoIntroduction(bool readable, bool noDisplay) {
    const QByteArray first =
        QStringLiteral("Mapvale Dispatch Console on a simulated fleet of %1 vehicles%2; each "
                       "line starts with what it is (board: a vehicle's row on the status "
                       "board; alarm, notice, message, tx: bytes sent, port).")
            .arg(DemoFleet::config().units.size())
            .arg(noDisplay ? QStringLiteral(" (no display found, so as lines of text)") : QString())
            .toUtf8();
    const QByteArray second = QByteArrayLiteral(
        "Ctrl+C stops it. Type JSON commands on standard input: {\"cmd\":\"help\"} lists "
        "them, docs/headless.md describes the JSON command interface.");
    if (readable) {
        writeStdoutLine(first);
        writeStdoutLine(second);
    } else {
        std::fprintf(stderr, "mapvale: %s\nmapvale: %s\n", first.constData(), second.constData());
    }
}

int runConsole(QCoreApplication& app, const CommandLine& options, bool headless) {
    // The demo keeps its settings in a file that goes away with the run, so
    // the operator's stored settings are never touched, unless --settings
    // names a file.
    std::optional<QTemporaryDir> demoSettingsDir;
    QString settingsFile = options.settingsFile;
    if (options.demo && settingsFile.isEmpty()) {
        demoSettingsDir.emplace();
        settingsFile = demoSettingsDir->filePath(QStringLiteral("settings.ini"));
    }
    std::unique_ptr<SettingsStore> store = settingsFile.isEmpty()
                                               ? SettingsStore::openDefault()
                                               : SettingsStore::openFile(settingsFile);
    const std::unique_ptr<QLockFile> lock = lockStore(*store);
    if (!lock)
        return 0;

    SystemClock clock;
    // --demo: a simulated fleet at the far end of a pseudo-terminal of its
    // own; its traffic starts once the console has the port open.
    std::unique_ptr<DemoFleet> demo;
    QString port = options.port;
    if (options.demo) {
        demo = std::make_unique<DemoFleet>(clock);
        if (!demo->open()) {
            std::fprintf(stderr, "mapvale: demo: %s\n", qPrintable(demo->errorString()));
            return 1;
        }
        port = demo->consoleSidePath();
        if (headless)
            writeDemoIntroduction(options.readable || !options.headless, !options.headless);
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(demo->description()));
    }
    SerialLink serial;
    Console console(*store, serial, clock,
                    ConsoleOptions{QCoreApplication::applicationDirPath(), port});
    if (demo)
        QObject::connect(&console, &Console::portOpened, &console, [&demo] { demo->start(); });
    console.setSystemPortLister(&SerialLink::availablePorts);

    if (headless) {
        const bool readable = options.readable || (options.demo && !options.headless);
        HeadlessFrontEnd frontEnd(console, readable ? writeReadableLine : writeStdoutLine);
        console.setOperator(&frontEnd);
        LineReader input(0);
        QObject::connect(&input, &LineReader::lineRead, &frontEnd, &HeadlessFrontEnd::handleLine);
        QObject::connect(&input, &LineReader::endOfInput, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QObject::connect(&frontEnd, &HeadlessFrontEnd::quitRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        if (console.startUp())
            console.configureInterfaceUnit();
        const int code = app.exec();
        serial.close();
        return code;
    }

    MainWindow window(console);
    WidgetOperator frontEnd(&window);
    QtSound sound; // the headless face stays silent
    console.setSound(&sound);
    console.setOperator(&frontEnd);
    // The splash comes first; the main window's start-up follows its
    // hand-over, and a successful start-up ends by configuring the
    // interface unit.
    auto* splash = new SplashWindow(clock, [&window, &console] {
        window.show();
        if (console.startUp()) {
            window.finishStartUp();
            console.configureInterfaceUnit();
        }
    });
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    const int code = app.exec();
    serial.close();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine options = parseCommandLine(argumentList(argc, argv));
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "mapvale: %s\n\n%s", qPrintable(options.error),
                     qPrintable(options.helpText));
        return 2;
    }
    if (options.showHelp) {
        std::fputs(qPrintable(options.helpText), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("%s %s\n", kTitle, MAPVALE_VERSION);
        return 0;
    }

    bool headless = options.headless;
    if (!headless && !hasDisplay()) {
        // The demo says so in its own first lines.
        if (!options.demo)
            std::fputs(options.readable
                           ? "mapvale: no display found; running headless (readable lines on "
                             "standard output)\n"
                           : "mapvale: no display found; running headless (JSON lines on "
                             "standard output)\n",
                       stderr);
        headless = true;
    }

    QCoreApplication::setOrganizationName(QStringLiteral("Mapvale"));
    QCoreApplication::setApplicationName(QStringLiteral("Mapvale Dispatch Console"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MAPVALE_VERSION));

    if (headless) {
        QCoreApplication app(argc, argv);
        return runConsole(app, options, true);
    }
    QApplication app(argc, argv);
    return runConsole(app, options, false);
}
