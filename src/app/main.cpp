// The console's entry: reads the command line, builds the core with the
// real serial link and clock, and puts either the windows or the JSON-lines
// front end over it.

#include "app/CommandLine.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "core/Clock.h"
#include "core/Console.h"
#include "headless/HeadlessFrontEnd.h"
#include "headless/LineReader.h"
#include "io/SerialLink.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>

#include <cstdio>
#include <memory>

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

int runConsole(QCoreApplication& app, const CommandLine& options, bool headless) {
    std::unique_ptr<SettingsStore> store = options.settingsFile.isEmpty()
                                               ? SettingsStore::openDefault()
                                               : SettingsStore::openFile(options.settingsFile);
    const std::unique_ptr<QLockFile> lock = lockStore(*store);
    if (!lock)
        return 0;

    SystemClock clock;
    SerialLink serial;
    Console console(*store, serial, clock,
                    ConsoleOptions{QCoreApplication::applicationDirPath(), options.port});

    if (headless) {
        HeadlessFrontEnd frontEnd(console, writeStdoutLine);
        console.setOperator(&frontEnd);
        LineReader input(0);
        QObject::connect(&input, &LineReader::lineRead, &frontEnd, &HeadlessFrontEnd::handleLine);
        QObject::connect(&input, &LineReader::endOfInput, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QObject::connect(&frontEnd, &HeadlessFrontEnd::quitRequested, &app,
                         &QCoreApplication::quit, Qt::QueuedConnection);
        console.startUp();
        const int code = app.exec();
        serial.close();
        return code;
    }

    MainWindow window(console);
    WidgetOperator frontEnd(&window);
    console.setOperator(&frontEnd);
    window.show();
    if (console.startUp())
        window.finishStartUp();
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
        std::fputs("mapvale: no display found; running headless (JSON lines on standard "
                   "output)\n",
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
