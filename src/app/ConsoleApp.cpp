#include "app/ConsoleApp.h"

#include "app/BrokerLinks.h"
#include "app/ConsoleRecorder.h"
#include "app/DemoFleet.h"
#include "app/HistoryTrails.h"
#include "app/InstanceLock.h"
#include "app/NotifyWiring.h"
#include "app/RemoteWindows.h"
#include "app/RuleWindows.h"
#include "app/RuleWiring.h"
#include "app/SignalWatcher.h"
#include "app/StoreWiring.h"
#include "app/WebWiring.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "broker/MqttClient.h"
#include "broker/RemoteConsole.h"
#include "capture/LineCapture.h"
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
#include "rx/ui/AlarmWindows.h"
#include "rx/ui/QtSound.h"
#include "store/Roster.h"
#include "store/Store.h"
#include "store/ui/OperatorDesk.h"
#include "store/ui/ReplayLauncher.h"
#include "store/ui/StoreMenus.h"
#include "tx/TxQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace mapvale {

namespace {

Q_LOGGING_CATEGORY(lcApp, "mapvale.main")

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
        qCWarning(lcApp).noquote()
            << "command not sent to unit" << entry.unit << ":"
            << HeadlessFrontEnd::hexBytes(entry.frame) << "(" << entry.triesLeft << "tries left)";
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

// The roster's vehicle IDs and groups, offered in the Rules window.
RulesWindow::Lookups rosterLookups(const Store& store) {
    RulesWindow::Lookups lookups;
    lookups.vehicles = [&store] {
        QStringList ids;
        for (const RosterEntry& entry : store.roster())
            ids << entry.id;
        return ids;
    };
    lookups.groups = [&store] {
        QStringList groups;
        for (const RosterEntry& entry : store.roster())
            if (!entry.group.isEmpty() && !groups.contains(entry.group))
                groups << entry.group;
        return groups;
    };
    return lookups;
}

std::unique_ptr<SettingsStore> openSettings(const QString& file) {
    return file.isEmpty() ? SettingsStore::openDefault() : SettingsStore::openFile(file);
}

} // namespace

// Every part of a running console, in the order it is built; destroyed in
// the reverse order.
struct ConsoleApp::Parts {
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

    std::optional<QTemporaryDir> demoSettingsDir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<InstanceLock> lock;
    std::optional<QString> setAside; // where an unreadable settings file was kept
    SignalWatcher signalWatcher;
    SystemClock clock;
    // A radio console.
    std::unique_ptr<DemoFleet> demo;
    std::unique_ptr<SerialLink> serial;
    std::unique_ptr<LineCapture> capture;
    std::unique_ptr<Console> console;
    std::optional<QTemporaryDir> demoDataDir;
    std::unique_ptr<Store> store;
    std::unique_ptr<ConsoleRecorder> recorder;
    // Areas, rules and their alarms.
    std::unique_ptr<RuleWiring> rules;
    // Word of alarms to a web hook and by e-mail, when configured.
    std::unique_ptr<NotifyWiring> notify;
    // A remote console.
    std::unique_ptr<MqttClient> client;
    // The headless face.
    std::unique_ptr<HeadlessOutput> output;
    std::unique_ptr<HeadlessFrontEnd> headless;
    // Beside the windows, the silent face the web view shares with the
    // broker link.
    std::unique_ptr<HeadlessFrontEnd> webFace;
    std::unique_ptr<LineReader> input;
    std::unique_ptr<FinishThenQuit> finish;
    // The windows.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> widgetFace;
    std::unique_ptr<QtSound> sound;
    // The broker link.
    std::unique_ptr<RemoteConsole> remote;
    std::unique_ptr<RemoteWindows> remoteWindows;
    std::unique_ptr<RadioLink> radio;
    // The web view.
    std::unique_ptr<WebWiring> web;
};

ConsoleApp::ConsoleApp(QCoreApplication& app, CommandLine options, Face face)
    : m_app(app), m_options(std::move(options)), m_face(face), m_parts(std::make_unique<Parts>()) {}

ConsoleApp::~ConsoleApp() {
    Parts& p = *m_parts;
    // The console outlives its faces: it lets go of them first.
    if (p.console) {
        p.console->setOperator(nullptr);
        p.console->setSound(nullptr);
    }
    if (p.serial)
        p.serial->close();
}

int ConsoleApp::run() {
    Parts& p = *m_parts;
    QObject::connect(&p.signalWatcher, &SignalWatcher::terminationRequested, &m_app,
                     [this](int number) {
                         qCInfo(lcApp) << "ending on signal" << number;
                         m_app.quit();
                     });
    return m_options.remote.isEmpty() ? runRadio() : runRemote();
}

// --remote: no serial line; the board, the alarms and the commands come
// and go through the broker. Headless, the events are written as they come;
// with windows, they feed a console without a serial line.
int ConsoleApp::runRemote() {
    Parts& p = *m_parts;
    const bool headless = m_face == Face::Headless;
    p.settings = openSettings(m_options.settingsFile);
    const BrokerPlan plan = planBroker(*p.settings, m_options.remote, m_options.site);
    QString error = plan.error;
    if (error.isEmpty())
        p.client = makeMqttClient(*p.settings, plan, false, &error);
    if (!p.client) {
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(error));
        return 2;
    }
    // Headless, the remote's events go out as the radio console's do:
    // never blocking, bounded.
    if (headless)
        p.output =
            std::make_unique<Parts::HeadlessOutput>(outputLimit(*p.settings), m_options.readable);
    p.remote = std::make_unique<RemoteConsole>(
        *p.client, p.clock, plan.site, plan.name,
        headless ? RemoteConsole::LineWriter(
                       [output = p.output.get()](const QByteArray& line) { output->write(line); })
                 : RemoteConsole::LineWriter());
    p.remote->setReplyTimeoutMs(plan.replyTimeoutSeconds * 1000);
    if (!headless) {
        p.remoteWindows = std::make_unique<RemoteWindows>(*p.settings, p.clock, *p.remote);
        p.remoteWindows->show();
    }
    // Standard input is the headless face's; the windows end with the main
    // window.
    if (headless) {
        p.input = std::make_unique<LineReader>(0);
        QObject::connect(p.input.get(), &LineReader::lineRead, p.remote.get(),
                         &RemoteConsole::handleLine);
        QObject::connect(p.input.get(), &LineReader::endOfInput, &m_app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
    }
    QObject::connect(p.remote.get(), &RemoteConsole::quitRequested, &m_app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(p.client.get(), &MqttClient::failed, &m_app, [](const QString& reason) {
        std::fprintf(stderr, "mapvale: broker: %s\n", qPrintable(reason));
        QCoreApplication::exit(1);
    });
    p.client->start();
    return m_app.exec();
}

int ConsoleApp::runRadio() {
    Parts& p = *m_parts;
    const bool headless = m_face == Face::Headless;
    // The demo keeps its settings in a file that goes away with the run, so
    // the operator's stored settings are never touched, unless --settings
    // names a file.
    QString settingsFile = m_options.settingsFile;
    if (m_options.demo && settingsFile.isEmpty()) {
        p.demoSettingsDir.emplace();
        settingsFile = p.demoSettingsDir->filePath(QStringLiteral("settings.ini"));
    }
    p.settings = openSettings(settingsFile);
    p.lock = std::make_unique<InstanceLock>(p.settings->location());
    switch (p.lock->tryLock()) {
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
                                                {QStringLiteral("text"), p.lock->errorString()}})
                                    .toJson(QJsonDocument::Compact)
                                    .constData());
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(p.lock->errorString()));
        return 1;
    }
    // Kept before anything writes to the settings.
    QString setAsideError;
    p.setAside = setAsideUnreadableSettings(p.settings->location(), QDateTime::currentDateTime(),
                                            &setAsideError);
    if (!setAsideError.isEmpty())
        std::fprintf(stderr, "mapvale: cannot keep a copy of the unreadable settings file %s: %s\n",
                     qPrintable(p.settings->location()), qPrintable(setAsideError));

    // --demo: a simulated fleet at the far end of a pseudo-terminal of its
    // own; its traffic starts once the console has the port open.
    QString port = m_options.port;
    if (m_options.demo) {
        p.demo = std::make_unique<DemoFleet>(p.clock);
        if (!p.demo->open()) {
            std::fprintf(stderr, "mapvale: demo: %s\n", qPrintable(p.demo->errorString()));
            return 1;
        }
        port = p.demo->consoleSidePath();
        if (headless)
            writeDemoIntroduction(m_options.readable || !m_options.headless, !m_options.headless);
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(p.demo->description()));
    }
    p.serial = std::make_unique<SerialLink>();
    // --capture: the line's received bytes are in the file before the
    // console reads them, its writes once the driver has taken them, before
    // any face announces them.
    if (!m_options.captureFile.isEmpty()) {
        p.capture = std::make_unique<LineCapture>(p.clock);
        if (!p.capture->open(m_options.captureFile)) {
            std::fprintf(stderr, "mapvale: --capture: %s\n", qPrintable(p.capture->errorString()));
            return 1;
        }
        p.capture->listenTo(*p.serial);
    }
    p.console =
        std::make_unique<Console>(*p.settings, *p.serial, p.clock,
                                  ConsoleOptions{QCoreApplication::applicationDirPath(), port});
    if (p.capture)
        QObject::connect(p.console.get(), &Console::bytesWritten, p.capture.get(),
                         &LineCapture::recordSent);
    if (p.demo)
        QObject::connect(p.console.get(), &Console::portOpened, p.console.get(),
                         [demo = p.demo.get()] { demo->start(); });
    p.console->setSystemPortLister(&SerialLink::availablePorts);

    // The roster, last states and history; the demo keeps them in a folder
    // that goes away with the run unless --data names one.
    QString dataDir = dataFolder(m_options.dataDir, m_options.settingsFile);
    if (m_options.demo && m_options.dataDir.isEmpty()) {
        p.demoDataDir.emplace();
        dataDir = p.demoDataDir->path();
    }
    p.store = std::make_unique<Store>(p.clock);
    openStore(*p.store, *p.settings, m_options.dataDir, dataDir);
    applyStoreSettings(*p.settings, *p.console, *p.store);
    p.recorder = std::make_unique<ConsoleRecorder>(*p.console, *p.store);
    p.rules = std::make_unique<RuleWiring>(*p.console, p.store.get());
    // Word of alarms to a web hook and by e-mail, when configured; a rule's
    // alarms when the rule says so.
    p.notify = NotifyWiring::wire(
        *p.console, *p.settings, dataDir,
        [rules = p.rules.get()](const QString& rule) { return rules->notifies(rule); });

    return headless ? startHeadless() : startWindows();
}

// A broker given on the command line or in the settings makes this the
// radio console of its site; without one nothing changes. False when the
// broker settings cannot be used (said on standard error).
bool ConsoleApp::linkBroker() {
    Parts& p = *m_parts;
    const BrokerPlan plan = planBroker(*p.settings, m_options.broker, m_options.site);
    if (plan.url.isEmpty())
        return true;
    QString error = plan.error;
    std::unique_ptr<MqttClient> client;
    if (error.isEmpty())
        client = makeMqttClient(*p.settings, plan, true, &error);
    if (!client) {
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(error));
        return false;
    }
    std::fprintf(stderr, "mapvale: sharing site \"%s\" through %s as \"%s\"\n",
                 qPrintable(plan.site), qPrintable(client->options().url.toString()),
                 qPrintable(plan.name));
    // Headless, the broker's requests are run by the face on standard
    // output and the link's own events are written there too.
    p.radio = std::make_unique<RadioLink>(
        *p.console, p.headless ? p.headless.get() : p.webFace.get(), std::move(client), plan);
    p.radio->readHistoryFrom(*p.store);
    p.radio->readRosterFrom(*p.store);
    p.rules->shareThrough(*p.radio);
    if (p.window)
        p.radio->setLinkListener([window = p.window.get()](bool problem, const QString& text) {
            window->showBrokerLink(problem, text);
        });
    return true;
}

// --web or the "Web" settings: the view in a browser, fed by the headless
// face's events (beside the windows, a silent face of its own that the
// broker link shares). False when it cannot be served (said on standard
// error).
bool ConsoleApp::startWeb() {
    Parts& p = *m_parts;
    const WebPlan plan = planWeb(*p.settings, m_options);
    if (!plan.enabled)
        return true;
    QString error = plan.error;
    if (error.isEmpty()) {
        if (!p.headless)
            p.webFace = std::make_unique<HeadlessFrontEnd>(*p.console, [](const QByteArray&) {});
        HeadlessFrontEnd& face = p.headless ? *p.headless : *p.webFace;
        p.web = WebWiring::start(*p.console, face, *p.store, *p.settings, p.clock, plan.options,
                                 &error);
    }
    if (!p.web) {
        std::fprintf(stderr, "mapvale: %s\n", qPrintable(error));
        return false;
    }
    std::fprintf(stderr, "mapvale: web view on %s://%s:%u/\n",
                 plan.options.plain ? "http" : "https",
                 qPrintable(plan.options.listen.address.toString()), p.web->server().port());
    return true;
}

int ConsoleApp::startHeadless() {
    Parts& p = *m_parts;
    Console& console = *p.console;
    const bool readable = m_options.readable || (m_options.demo && !m_options.headless);
    p.output = std::make_unique<Parts::HeadlessOutput>(outputLimit(*p.settings), readable);
    p.headless = std::make_unique<HeadlessFrontEnd>(
        console, [output = p.output.get()](const QByteArray& line) { output->write(line); });
    HeadlessFrontEnd& frontEnd = *p.headless;
    registerHistoryCommand(frontEnd, *p.store);
    registerReportCommand(frontEnd, *p.store);
    p.rules->registerCommands(frontEnd);
    QObject::connect(&p.output->buffer(), &OutputBuffer::linesDropped, &frontEnd,
                     [&frontEnd](qint64 monitorRows, qint64 errors, qint64 boardRows) {
                         frontEnd.emitEvent({{QStringLiteral("event"), QStringLiteral("dropped")},
                                             {QStringLiteral("monitor"), monitorRows},
                                             {QStringLiteral("error"), errors},
                                             {QStringLiteral("board"), boardRows}});
                     });
    // Nobody reads any more: nothing to say anything to.
    QObject::connect(&p.output->buffer(), &OutputBuffer::readerWentAway, &m_app, [this, &console] {
        qCWarning(lcApp) << "standard output was closed; ending";
        logPendingCommands(console);
        // Queued: this may happen during start-up, before the event loop runs.
        QMetaObject::invokeMethod(&m_app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    p.input = std::make_unique<LineReader>(0);
    QObject::connect(p.input.get(), &LineReader::lineRead, &frontEnd,
                     &HeadlessFrontEnd::handleLine);
    QObject::connect(p.input.get(), &LineReader::lineTooLong, &frontEnd, [&frontEnd] {
        frontEnd.emitEvent({{QStringLiteral("event"), QStringLiteral("error")},
                            {QStringLiteral("text"), QStringLiteral("line too long")}});
    });
    // The end of input ends the console once the commands given have run
    // their course; a service keeps running until it is stopped.
    p.finish = std::make_unique<FinishThenQuit>(console);
    p.finish->alsoWaitFor(
        [store = p.store.get()] { return store->openRequests() > 0 || store->openReports() > 0; });
    QObject::connect(p.finish.get(), &FinishThenQuit::finished, &m_app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!m_options.keepRunning)
        QObject::connect(p.input.get(), &LineReader::endOfInput, p.finish.get(),
                         &FinishThenQuit::start, Qt::QueuedConnection);
    QObject::connect(&frontEnd, &HeadlessFrontEnd::quitRequested, &m_app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (p.setAside)
        console.showMessage(unreadableSettingsMessage(p.settings->location(), *p.setAside));
    if (!startWeb() || !linkBroker())
        return 2;
    if (!p.store->problem().isEmpty())
        console.showMessage(p.store->problem());
    if (const QString mended = rosterNotesMessage(*p.store); !mended.isEmpty())
        console.showMessage(mended);
    p.recorder->restore();
    p.rules->restore(p.recorder.get());
    for (const QString& problem : p.rules->applySettings(*p.settings))
        console.showMessage(problem);
    if (console.startUp())
        console.configureInterfaceUnit();
    return m_app.exec();
}

int ConsoleApp::startWindows() {
    Parts& p = *m_parts;
    Console& console = *p.console;
    p.window = std::make_unique<MainWindow>(console);
    auto* replay = new ReplayLauncher(*p.window, *p.store, p.clock); // the window's child
    installStoreMenus(*p.window, *p.store, console.vehicles(), replay);
    useHistoryTrails(*p.window->map(), *p.store);
    addRuleWindows(*p.window, p.rules->book(), rosterLookups(*p.store));
    // Sign-in, when the settings ask for it (docs/operators.md).
    console.access().setRequired(signInRequired(*p.settings));
    auto* desk = new OperatorDesk(*p.window, console, *p.store); // the window's child
    p.widgetFace = std::make_unique<WidgetOperator>(p.window.get());
    if (EmergencyWindow* alarms = p.widgetFace->emergencyWindow())
        replay->addTo(*alarms);
    p.sound = std::make_unique<QtSound>(); // the headless face stays silent
    console.setSound(p.sound.get());
    console.setOperator(p.widgetFace.get());
    if (!startWeb() || !linkBroker())
        return 2;
    // No port ever chosen here: the dispatcher is asked for one rather than
    // left with the usual first port opened without a word.
    const QString absent = QStringLiteral("\x01");
    const bool choosePort = !m_options.demo && m_options.port.isEmpty() &&
                            p.settings->GetSetting(QStringLiteral("Settings"),
                                                   QStringLiteral("ComPort"), absent) == absent;
    // The splash comes first; the main window's start-up follows its
    // hand-over, and a successful start-up ends by configuring the
    // interface unit.
    auto* splash = new SplashWindow(p.clock, [this, choosePort, desk] {
        Parts& parts = *m_parts;
        parts.window->show();
        desk->start();
        if (parts.setAside)
            parts.console->showMessage(
                unreadableSettingsMessage(parts.settings->location(), *parts.setAside));
        if (!parts.store->problem().isEmpty())
            parts.console->showMessage(parts.store->problem());
        if (const QString mended = rosterNotesMessage(*parts.store); !mended.isEmpty())
            parts.console->showMessage(mended);
        parts.recorder->restore();
        parts.rules->restore(parts.recorder.get());
        for (const QString& problem : parts.rules->applySettings(*parts.settings))
            parts.console->showMessage(problem);
        if (parts.console->startUp()) {
            parts.window->finishStartUp();
            parts.console->configureInterfaceUnit();
        }
        if (choosePort)
            parts.window->askForPort();
    });
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    return m_app.exec();
}

} // namespace mapvale
