#include "app/RemoteWindows.h"

#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "broker/RemoteConsole.h"
#include "broker/RemoteFeed.h"
#include "console/Console.h"
#include "core/SerialPortInterface.h"
#include "rx/ui/QtSound.h"

#include <QAction>
#include <QCoreApplication>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>

namespace mapvale {

namespace {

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

// What a remote console's windows cannot do yet: command the fleet.
const char* const kCommandItems[] = {
    "mnuPage",      "mnuInterrogate", "mnuPollGPS",      "mnuMHornHonk", "mnuSendMsg",
    "mnu3SendText", "mnuStunTolvan",  "mnuEnableTolvan", "mnuCommSetup",
};

} // namespace

struct RemoteWindows::Parts {
    Parts(SettingsStore& store, Clock& clock, RemoteConsole& r)
        : remote(r),
          console(store, line, clock, ConsoleOptions{QCoreApplication::applicationDirPath(), {}}),
          window(console), windowFace(&window),
          feed(console, [this](const QString& unit) { remote.acknowledge(unit); }) {}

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
    RemoteFeed feed;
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
    QObject::connect(&remote, &RemoteConsole::eventEmitted, &p.window,
                     [&p](const QJsonObject& event) { p.onEvent(event); });
    for (const char* name : kCommandItems)
        if (auto* item = p.window.findChild<QAction*>(QLatin1String(name)))
            item->setEnabled(false);
    if (auto* toolbar = p.window.findChild<QToolBar*>(QStringLiteral("Toolbar1")))
        toolbar->setEnabled(false);
    if (auto* rawSend = p.window.findChild<QPushButton*>(QStringLiteral("Command1")))
        rawSend->setEnabled(false);
    p.window.setWindowTitle(p.window.windowTitle() + QStringLiteral(" (remote)"));
    p.showLinkState();
}

RemoteWindows::~RemoteWindows() = default;

void RemoteWindows::show() {
    m_parts->window.show();
}

} // namespace mapvale
