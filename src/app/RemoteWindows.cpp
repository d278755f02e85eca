#include "app/RemoteWindows.h"

#include "app/RemoteFeed.h"
#include "app/RemoteHistory.h"
#include "app/RemoteRosterWindow.h"
#include "app/RuleWindows.h"
#include "app/StoreWiring.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "broker/RemoteConsole.h"
#include "console/Console.h"
#include "core/SerialPortInterface.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"
#include "rules/RuleBook.h"
#include "rx/ui/AlarmWindows.h"
#include "rx/ui/QtSound.h"
#include "store/Store.h"
#include "store/ui/HistoryWindow.h"
#include "store/ui/ReplayLauncher.h"
#include "store/ui/StoreMenus.h"

#include <QAction>
#include <QCoreApplication>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace mapvale {

namespace {

// What needs a serial line of this console's own: setting up the interface
// unit's port. (The debug area's raw frame is the other; see below.)
const char* const kSerialLineItems[] = {"mnuCommSetup"};

} // namespace

struct RemoteWindows::Parts {
    // A remote console has no serial line: nothing opens, nothing is written.
    class NoSerialLine final : public SerialPortInterface {
    public:
        bool open(const QString&) override { return false; }
        void close() override {}
        bool isOpen() const override { return false; }
        QString deviceName() const override { return {}; }
        bool write(const QByteArray&) override { return false; }
        QString errorString() const override {
            return QStringLiteral("a remote console has no serial line");
        }
    };

    Parts(SettingsStore& store, Clock& clock, RemoteConsole& r)
        : remote(r),
          console(store, line, clock, ConsoleOptions{QCoreApplication::applicationDirPath(), {}}),
          window(console), windowFace(&window), history(r),
          feed(console, [this](const QString& unit, quint64 ruleAlarm) {
              return ruleAlarm ? remote.acknowledgeRuleAlarm(ruleAlarm) : remote.acknowledge(unit);
          }) {}

    void showLinkState() {
        auto* label = window.findChild<QLabel*>(QStringLiteral("portStatus"));
        const bool live = brokerUp && radioOnline;
        if (label) {
            label->setText(
                !brokerUp ? QStringLiteral("Broker %1 not connected: trying every 2 s").arg(url)
                : !radioOnline
                    ? QStringLiteral("Radio console %1 offline").arg(radioName)
                    : QStringLiteral("Remote: radio console %1 via %2").arg(radioName, url));
            label->setStyleSheet(live ? QString()
                                      : QStringLiteral("color: white; background: #b00000;"));
        }
        if (auto* board = window.findChild<QWidget*>(QStringLiteral("List1")))
            board->setEnabled(live);
        // The map: the places it shows stop where the link went.
        if (MapPanel* map = window.map())
            map->view()->setLinkProblem(
                live ? QString()
                     : (label ? label->text() : QString()) +
                           QStringLiteral(": the vehicles are shown where they last were."));
        // The alarm window too: what it lists may be out of date, and an
        // acknowledgement cannot reach the radio console.
        if (EmergencyWindow* alarms = windowFace.emergencyWindow())
            alarms->setLinkProblem(
                live ? QString()
                     : (label ? label->text() : QString()) +
                           QStringLiteral(". These alarms may be out of date, and an "
                                          "acknowledgement cannot reach the radio console until "
                                          "the link is back."));
    }

    void onEvent(const QJsonObject& event) {
        const QString name = event.value(QStringLiteral("event")).toString();
        const QString state = event.value(QStringLiteral("state")).toString();
        if (name == QLatin1String("broker")) {
            brokerUp = state == QLatin1String("connected");
            url = event.value(QStringLiteral("url")).toString();
            showLinkState();
        } else if (name == QLatin1String("radio")) {
            radioOnline = state == QLatin1String("online");
            radioName = event.value(QStringLiteral("console")).toString();
            showLinkState();
        } else if (name == QLatin1String("request")) {
            // The radio console refused a command given here, or never
            // answered it: shown as a refusal of this console's own would be.
            const QString result = event.value(QStringLiteral("result")).toString();
            if (result == QLatin1String("refused") || result == QLatin1String("unanswered"))
                console.showMessage(event.value(QStringLiteral("text")).toString());
        } else {
            feed.apply(event);
        }
    }

    RemoteConsole& remote;
    NoSerialLine line;
    Console console;
    MainWindow window;
    WidgetOperator windowFace;
    QtSound sound;
    RemoteHistory history;
    // The central store, when the settings name one: history, replay and
    // reports are read from it rather than through the broker.
    std::unique_ptr<Store> central;
    HistorySource& historySource() {
        return central ? static_cast<HistorySource&>(*central) : history;
    }
    RemoteFeed feed;
    // The radio console's areas and rules, as the broker keeps them: drawn
    // on the map; changed on the radio console only.
    RuleBook rules;
    bool brokerUp = false;
    bool radioOnline = false;
    QString url;
    QString radioName;
};

RemoteWindows::RemoteWindows(SettingsStore& store, Clock& clock, RemoteConsole& remote)
    : m_parts(std::make_unique<Parts>(store, clock, remote)) {
    Parts& p = *m_parts;
    p.console.setOperator(&p.windowFace);
    p.console.setSound(&p.sound);
    p.feed.setRuleBook(&p.rules);
    if (MapPanel* map = p.window.map())
        addAreaOverlay(*map->view(), p.rules);
    QObject::connect(&remote, &RemoteConsole::eventEmitted, &p.window,
                     [&p](const QJsonObject& event) { p.onEvent(event); });
    // Commands to the fleet go to the radio console's one transmit queue.
    p.console.setCommandForwarder(
        [&remote](const QJsonObject& command) { return remote.sendRequest(command); });
    const QString noLine = QStringLiteral("A remote console has no serial line of its own");
    for (const char* name : kSerialLineItems)
        if (auto* item = p.window.findChild<QAction*>(QLatin1String(name))) {
            item->setEnabled(false);
            item->setToolTip(noLine);
        }
    // A hand-made frame is written straight to this console's own line,
    // past every queue, and a remote console has none.
    if (auto* rawSend = p.window.findChild<QPushButton*>(QStringLiteral("Command1"))) {
        rawSend->setEnabled(false);
        rawSend->setToolTip(QStringLiteral("A remote console has no serial line: raw frames are "
                                           "sent from the radio console's debug area"));
    }
    QString problem;
    if (const std::optional<StoreLocation> at = centralStore(store, QString(), &problem)) {
        p.central = std::make_unique<Store>(clock);
        // The central store's history is kept as its recorder says: a remote
        // console deletes nothing from it.
        p.central->setRetentionDays(0);
        p.central->setKeepsReportDays(false);
        if (!p.central->openDatabase(*at)) {
            problem = p.central->problem();
            p.central.reset();
        }
    }
    if (!problem.isEmpty())
        p.console.showMessage(problem + QStringLiteral(" History is read through the broker."));
    // The radio console's roster and history, read through the broker, or
    // the history from the central store.
    HistorySource& source = p.historySource();
    if (auto* configure = p.window.findChild<QMenu*>(QStringLiteral("mnuConfigure"))) {
        addWindowItem(configure, p.window, QStringLiteral("mnuVehicles"),
                      QStringLiteral("&Vehicles..."), QKeySequence(Qt::CTRL | Qt::Key_R),
                      [&p](QWidget* parent) -> QWidget* {
                          return new RemoteRosterWindow(p.history, parent);
                      });
        auto* replay = new ReplayLauncher(p.window, source, clock); // the window's child
        addWindowItem(configure, p.window, QStringLiteral("mnuHistory"),
                      QStringLiteral("&History..."), QKeySequence(Qt::CTRL | Qt::Key_H),
                      [&source, replay](QWidget* parent) -> QWidget* {
                          auto* history = new HistoryWindow(source, parent);
                          addReplayTo(*history, *replay);
                          return history;
                      });
        if (EmergencyWindow* alarms = p.windowFace.emergencyWindow())
            replay->addTo(*alarms);
        addReportsItem(configure, p.window, source, writeReportCsvFile);
        replay->addMenuItem(configure);
    }
    p.window.setWindowTitle(p.window.windowTitle() + QStringLiteral(" (remote)"));
    p.showLinkState();
}

RemoteWindows::~RemoteWindows() = default;

void RemoteWindows::show() {
    m_parts->window.show();
}

} // namespace mapvale
