// The console's entry: reads the command line, builds the core with the
// real serial link and clock, and puts either the windows or the JSON-lines
// front end over it.

#include "app/BrokerLinks.h"
#include "app/CommandLine.h"
#include "app/DemoFleet.h"
#include "app/HistoryTrails.h"
#include "app/InstanceLock.h"
#include "app/RemoteWindows.h"
#include "app/SignalWatcher.h"
#include "app/StoreWiring.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "broker/MqttClient.h"
#include "broker/RemoteConsole.h"
#include "config/SettingsStore.h"
#include "config/UnreadableSettings.h"
#include "config/ui/SplashWindow.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "headless/FinishThenQuit.h"
#include "headless/HeadlessFrontEnd.h"
#include "headless/LineReader.h"
#include "headless/OutputBuffer.h"
#include "headless/ReadableEvents.h"
#include "io/SerialLink.h"
#include "rx/ui/QtSound.h"
#include "app/ConsoleRecorder.h"
#include "store/Store.h"
#include "store/ui/StoreMenus.h"
#include "tx/TxQueue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>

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

Q_LOGGING_CATEGORY(lcMain, "mapvale.main")

// The headless face's standard output, never blocking the console (see
// headless/OutputBuffer.h); --readable turns each JSON event into a line for
// people (and the demo without a display does).
class HeadlessOutput {
public:
    HeadlessOutput(qsizetype limitBytes, bool readable)
        : m_buffer(1, limitBytes), m_readable(readable) {}

    void write(const QByteArray& jsonLine) {
        const OutputBuffer::Kind kind = OutputBuffer::kindOfEvent(jsonLine);
        if (!m_readable) {
            m_buffer.writeLine(jsonLine, kind);
            return;
        }
        const QString line = readableEventLine(QJsonDocument::fromJson(jsonLine).object());
        if (!line.isEmpty())
            m_buffer.writeLine(line.toUtf8(), kind);
    }
    OutputBuffer& buffer() { return m_buffer; }

private:
    OutputBuffer m_buffer;
    bool m_readable;
};

qsizetype outputLimit(const SettingsStore& store) {
    bool ok = false;
    const qint64 kib =
        store.GetSetting(QStringLiteral("Headless"), QStringLiteral("OutputBufferKB"), QString())
            .toLongLong(&ok);
    return ok && kib > 0 ? static_cast<qsizetype>(kib) * 1024 : OutputBuffer::kDefaultLimitBytes;
}

// What the console still had to send when it had to stop early.
void logPendingCommands(Console& console) {
    for (const TxQueue::Entry& entry : console.queue().pendingEntries())
        qCWarning(lcMain).noquote()
            << "command not sent to unit" << entry.unit << ":"
            << HeadlessFrontEnd::hexBytes(entry.frame) << "(" << entry.triesLeft << "tries left)";
}

// A broker given on the command line or in the settings makes this the
// radio console of its site; without one nothing changes. Null and an
// error when the broker settings cannot be used.
// Headless, the broker's requests are run by the face on standard output
// and the broker's own events are written there too.
std::unique_ptr<RadioLink> linkRadio(Console& console, SettingsStore& store,
                                     const CommandLine& options, bool* failed,
                                     HeadlessFrontEnd* face = nullptr) {
    const BrokerPlan plan = planBroker(store, options.broker, options.site);
    if (plan.url.isEmpty())
        return nullptr;
    QString error = plan.error;
    std::unique_ptr<MqttClient> client;
    if (error.isEmpty())
        client = makeMqttClient(store, plan, true, &error);
    if (!client) {
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(error));
        *failed = true;
        return nullptr;
    }
    std::fprintf(stderr, "mapvale: sharing site \"%s\" through %s as \"%s\"\n",
                 qPrintable(plan.site), qPrintable(client->options().url.toString()),
                 qPrintable(plan.name));
    return std::make_unique<RadioLink>(console, face, std::move(client), plan);
}

// --remote: no serial line; the board, the alarms and the commands come
// and go through the broker. Headless, the events are written as they come;
// with windows, they feed a console without a serial line.
int runRemote(QCoreApplication& app, const CommandLine& options, bool headless) {
    std::unique_ptr<SettingsStore> store = options.settingsFile.isEmpty()
                                               ? SettingsStore::openDefault()
                                               : SettingsStore::openFile(options.settingsFile);
    const BrokerPlan plan = planBroker(*store, options.remote, options.site);
    QString error = plan.error;
    std::unique_ptr<MqttClient> client;
    if (error.isEmpty())
        client = makeMqttClient(*store, plan, false, &error);
    if (!client) {
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(error));
        return 2;
    }
    // Headless, the remote's events go out as the radio console's do:
    // never blocking, bounded.
    std::optional<HeadlessOutput> output;
    if (headless)
        output.emplace(outputLimit(*store), options.readable);
    RemoteConsole remote(*client, plan.site, plan.name,
                         headless ? RemoteConsole::LineWriter(
                                        [&output](const QByteArray& line) { output->write(line); })
                                  : RemoteConsole::LineWriter());
    SystemClock clock;
    std::unique_ptr<RemoteWindows> windows;
    if (!headless) {
        windows = std::make_unique<RemoteWindows>(*store, clock, remote);
        windows->show();
    }
    // Standard input is the headless face's; the windows end with the main
    // window.
    std::unique_ptr<LineReader> input;
    if (headless) {
        input = std::make_unique<LineReader>(0);
        QObject::connect(input.get(), &LineReader::lineRead, &remote, &RemoteConsole::handleLine);
        QObject::connect(input.get(), &LineReader::endOfInput, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
    }
    QObject::connect(&remote, &RemoteConsole::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A remote console ends on a signal as the radio console does: its
    // "offline" goes out before the connection closes.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app,
                     [&app](int number) {
                         qCInfo(lcMain) << "ending on signal" << number;
                         app.quit();
                     });
    QObject::connect(client.get(), &MqttClient::failed, &app, [](const QString& reason) {
        std::fprintf(stderr, "mapvale: broker: %s\n", qPrintable(reason));
        QCoreApplication::exit(1);
    });
    client->start();
    return app.exec();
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
        // Written before the headless output takes standard output over.
        std::fprintf(stdout, "%s\n%s\n", first.constData(), second.constData());
        std::fflush(stdout);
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
    InstanceLock lock(store->location());
    switch (lock.tryLock()) {
    case InstanceLock::Result::Locked:
        break;
    case InstanceLock::Result::HeldByAnother:
        // The windows end without a word (the running copy is on the
        // screen); a gateway's caller is told why it got no console.
        if (!headless)
            return 0;
        [[fallthrough]];
    case InstanceLock::Result::Failed:
        if (headless)
            std::printf("%s\n", QJsonDocument(
                                    QJsonObject{{QStringLiteral("event"), QStringLiteral("error")},
                                                {QStringLiteral("text"), lock.errorString()}})
                                    .toJson(QJsonDocument::Compact)
                                    .constData());
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(lock.errorString()));
        return 1;
    }
    // Kept before anything writes to the store.
    QString setAsideError;
    const std::optional<QString> setAside =
        setAsideUnreadableSettings(store->location(), QDateTime::currentDateTime(), &setAsideError);
    if (!setAsideError.isEmpty())
        std::fprintf(stderr, "mapvale: cannot keep a copy of the unreadable settings file %s: %s\n",
                     qPrintable(store->location()), qPrintable(setAsideError));

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app,
                     [&app](int number) {
                         qCInfo(lcMain) << "ending on signal" << number;
                         app.quit();
                     });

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

    // The roster, last states and history; the demo keeps them in a folder
    // that goes away with the run unless --data names one.
    std::optional<QTemporaryDir> demoDataDir;
    QString dataDir = dataFolder(options.dataDir, options.settingsFile);
    if (options.demo && options.dataDir.isEmpty()) {
        demoDataDir.emplace();
        dataDir = demoDataDir->path();
    }
    Store dataStore(clock);
    dataStore.open(dataDir);
    applyStoreSettings(*store, console, dataStore);
    ConsoleRecorder recorder(console, dataStore);

    if (headless) {
        const bool readable = options.readable || (options.demo && !options.headless);
        HeadlessOutput output(outputLimit(*store), readable);
        HeadlessFrontEnd frontEnd(console,
                                  [&output](const QByteArray& line) { output.write(line); });
        registerHistoryCommand(frontEnd, dataStore);
        QObject::connect(&output.buffer(), &OutputBuffer::linesDropped, &frontEnd,
                         [&frontEnd](qint64 monitorRows, qint64 errors, qint64 boardRows) {
                             frontEnd.emitEvent(
                                 {{QStringLiteral("event"), QStringLiteral("dropped")},
                                  {QStringLiteral("monitor"), monitorRows},
                                  {QStringLiteral("error"), errors},
                                  {QStringLiteral("board"), boardRows}});
                         });
        // Nobody reads any more: nothing to say anything to.
        QObject::connect(&output.buffer(), &OutputBuffer::readerWentAway, &app, [&] {
            qCWarning(lcMain) << "standard output was closed; ending";
            logPendingCommands(console);
            // Queued: this may happen during start-up, before the event loop runs.
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        LineReader input(0);
        QObject::connect(&input, &LineReader::lineRead, &frontEnd, &HeadlessFrontEnd::handleLine);
        QObject::connect(&input, &LineReader::lineTooLong, &frontEnd, [&frontEnd] {
            frontEnd.emitEvent({{QStringLiteral("event"), QStringLiteral("error")},
                                {QStringLiteral("text"), QStringLiteral("line too long")}});
        });
        // The end of input ends the console once the commands given have
        // run their course; a service keeps running until it is stopped.
        FinishThenQuit finish(console);
        finish.alsoWaitFor([&dataStore] { return dataStore.openRequests() > 0; });
        QObject::connect(&finish, &FinishThenQuit::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        if (!options.keepRunning)
            QObject::connect(&input, &LineReader::endOfInput, &finish, &FinishThenQuit::start,
                             Qt::QueuedConnection);
        QObject::connect(&frontEnd, &HeadlessFrontEnd::quitRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        if (setAside)
            console.showMessage(unreadableSettingsMessage(store->location(), *setAside));
        bool brokerFailed = false;
        const std::unique_ptr<RadioLink> radio =
            linkRadio(console, *store, options, &brokerFailed, &frontEnd);
        if (brokerFailed)
            return 2;
        if (!dataStore.problem().isEmpty())
            console.showMessage(dataStore.problem());
        recorder.restore();
        if (console.startUp())
            console.configureInterfaceUnit();
        const int code = app.exec();
        serial.close();
        return code;
    }

    MainWindow window(console);
    installStoreMenus(window, dataStore, console.vehicles());
    useHistoryTrails(*window.map(), dataStore);
    WidgetOperator frontEnd(&window);
    QtSound sound; // the headless face stays silent
    console.setSound(&sound);
    console.setOperator(&frontEnd);
    bool brokerFailed = false;
    const std::unique_ptr<RadioLink> radio = linkRadio(console, *store, options, &brokerFailed);
    if (brokerFailed)
        return 2;
    if (radio)
        radio->setLinkListener(
            [&window](bool problem, const QString& text) { window.showBrokerLink(problem, text); });
    // The splash comes first; the main window's start-up follows its
    // hand-over, and a successful start-up ends by configuring the
    // interface unit.
    auto* splash =
        new SplashWindow(clock, [&window, &console, &store, &setAside, &dataStore, &recorder] {
            window.show();
            if (setAside)
                console.showMessage(unreadableSettingsMessage(store->location(), *setAside));
            if (!dataStore.problem().isEmpty())
                console.showMessage(dataStore.problem());
            recorder.restore();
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

    // Everything the console creates (settings file and folder, lock, data)
    // is its user's alone: the settings hold the support password's hash.
    ::umask(::umask(0) | 077);
    // Without a home the operator's store would land in /.config.
    if (!options.demo && options.settingsFile.isEmpty() &&
        qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") && qEnvironmentVariableIsEmpty("HOME")) {
        std::fputs("mapvale: HOME is not set, so there is no place for the settings; set HOME "
                   "or name a settings file with --settings\n",
                   stderr);
        return 2;
    }

    QCoreApplication::setOrganizationName(QStringLiteral("Mapvale"));
    QCoreApplication::setApplicationName(QStringLiteral("Mapvale Dispatch Console"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MAPVALE_VERSION));

    if (!options.remote.isEmpty() && headless) {
        QCoreApplication app(argc, argv);
        return runRemote(app, options, true);
    }
    if (!options.remote.isEmpty()) {
        QApplication app(argc, argv);
        return runRemote(app, options, false);
    }
    if (headless) {
        QCoreApplication app(argc, argv);
        return runConsole(app, options, true);
    }
    QApplication app(argc, argv);
    return runConsole(app, options, false);
}
