// The windows of a remote console, fed from the broker's messages (handed
// in as the MQTT client would hand them, without a broker): the radio
// console's board and emergencies, the link's state in the status bar with
// the board greyed while it is down, the radio console's refusals and
// command states; and, over a broker of the test's own, a dialog's command
// published as a request to the radio console.

#include "app/RemoteWindows.h"
#include "broker/MqttClient.h"
#include "broker/RemoteConsole.h"
#include "config/SettingsStore.h"
#include "core/ManualClock.h"
#include "map/ui/MapView.h"
#include "store/Store.h"
#include "store/ui/HistoryWindow.h"
#include "support/MosquittoBroker.h"
#include "support/StoreEngines.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Walks every top-level widget and keeps those with this object name that are currently visible,
// so windows that were closed or hidden do not count. With none found the list is empty, and
// callers that take value(0) then get nullptr, which their ASSERT_NE checks catch.
QList<QWidget*> visibleWindows(const QString& objectName) {
    QList<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            found.append(widget);
    return found;
}

// Members are built in declaration order, and that order is needed: the settings file lives in
// dir, remote needs client and clock, and windows needs store, clock and remote. They are
// destroyed in reverse. The client is never started, so each test drives it by emitting its
// signals by hand.
class RemoteWindowsTest : public ::testing::Test {
protected:
    // Emits the client's own signal, passing false as the third argument. With default same-thread
    // connections the slots run before emit returns, which is why the tests check their results
    // right after deliver without waiting.
    void deliver(const char* topic, const char* payload) {
        emit client.messageReceived(QString::fromLatin1(topic), QByteArray(payload), false);
    }
    // Finds the board by its object name inside the main window. It dereferences mainWindow(), so
    // it is only usable after windows.show() has created frmMain.
    QWidget* board() const { return mainWindow()->findChild<QWidget*>(QStringLiteral("List1")); }
    // Returns the first top-level widget named frmMain whether it is visible or not, and nullptr
    // if there is none.
    QWidget* mainWindow() const {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("frmMain"))
                return widget;
        return nullptr;
    }
    // Reads the portStatus label of the main window. It assumes both the window and the label
    // exist.
    QString status() const {
        return mainWindow()->findChild<QLabel*>(QStringLiteral("portStatus"))->text();
    }
    // The alarm window's line about the link; empty while it is hidden.
    static QString alarmLinkLine() {
        // Returns a non-empty marker when there is no alarm window at all, so a check that expects
        // an empty string cannot pass merely because the window is missing.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("frmEmergency")) {
                auto* line = widget->findChild<QLabel*>(QStringLiteral("lblLink"));
                return line && !line->isHidden() ? line->text() : QString();
            }
        return QStringLiteral("no alarm window");
    }

    // Declared before store because the store's file path is taken from it.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("s.ini")));
    ManualClock clock;
    // Default options and no start(): nothing touches the network, and every connection event in
    // these tests is emitted by hand.
    MqttClient client{MqttOptions{}};
    // Site "north" and console name "desk-2". These two values make the topics the tests use, such
    // as mapvale/north/radio and mapvale/north/reply/desk-2.
    RemoteConsole remote{client, clock, QStringLiteral("north"), QStringLiteral("desk-2"), {}};
    RemoteWindows windows{*store, clock, remote};
};

// Walks the link through its states: no broker, broker without a known radio console, radio
// console online, radio console offline, then broker lost. At each state it checks the board, the
// status label, the alarm line and the map hint.
TEST_F(RemoteWindowsTest, TheBoardIsGreyedUntilBrokerAndRadioConsoleAreThere) {
    windows.show();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_FALSE(board()->isEnabled());
    EXPECT_TRUE(status().contains(QStringLiteral("not connected"))) << status().toStdString();
    EXPECT_TRUE(alarmLinkLine().contains(QStringLiteral("not connected")))
        << alarmLinkLine().toStdString();
    MapView* map = mainWindow()->findChild<MapView*>();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->hintLine().contains(QStringLiteral("not connected")))
        << map->hintLine().toStdString();

    // The broker alone is not enough to enable the board; the radio console also has to announce
    // itself.
    emit client.connected();
    EXPECT_FALSE(board()->isEnabled()) << "the radio console is not known yet";
    // An "online" state on the site's radio topic enables the board, and the console name it
    // carries appears in the status label.
    deliver("mapvale/north/radio", R"({"state":"online","console":"radio-desk"})");
    EXPECT_TRUE(board()->isEnabled());
    EXPECT_TRUE(status().contains(QStringLiteral("radio-desk"))) << status().toStdString();
    // An empty string here means the label exists but is hidden, because a missing window returns
    // the marker text instead.
    EXPECT_EQ(alarmLinkLine(), QString());
    EXPECT_FALSE(map->hintLine().contains(QStringLiteral("radio console")));

    // "offline" from the same console greys the board again, even though the broker is still
    // connected.
    deliver("mapvale/north/radio", R"({"state":"offline","console":"radio-desk"})");
    EXPECT_FALSE(board()->isEnabled());
    EXPECT_TRUE(status().contains(QStringLiteral("offline"))) << status().toStdString();
    EXPECT_TRUE(alarmLinkLine().contains(QStringLiteral("cannot reach the radio console")))
        << alarmLinkLine().toStdString();

    // Losing the broker takes the status back to "not connected", whatever the radio console said
    // last.
    emit client.disconnected(QStringLiteral("gone"));
    EXPECT_FALSE(board()->isEnabled());
    EXPECT_TRUE(status().contains(QStringLiteral("not connected"))) << status().toStdString();
}

TEST_F(RemoteWindowsTest, TheRadioConsolesBoardAndEmergenciesShowHere) {
    windows.show();
    auto* view = qobject_cast<QAbstractItemView*>(board());
    ASSERT_NE(view, nullptr);
    // The board row for unit 1234 carries eleven columns, and the model shows it as one row whose
    // fourth column (index 3) is "Status 2".
    deliver(
        "mapvale/north/board/1234",
        R"({"event":"board","unit":"1234","columns":["1234","14:05:09","03/14/26",)"
        R"("Status 2","On  ","Off ","On  ","Off ","Off ","N39*44.3520 : W104*59.4180","NE  23"]})");
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_EQ(view->model()->index(0, 3).data().toString(), QStringLiteral("Status 2"));
    // A bad message changes nothing.
    deliver("mapvale/north/board/77", R"({"event":"board","unit":"78","columns":["78"]})");
    EXPECT_EQ(view->model()->rowCount(), 1);

    deliver("mapvale/north/alarm/1234",
            R"({"event":"alarm","kind":"emergency","unit":"1234","caption":"Emergency",)"
            R"("text":"1234 has an EMERGENCY"})");
    // An emergency alarm for 1234 opens exactly one visible alarm window.
    ASSERT_EQ(visibleWindows(QStringLiteral("frmEmergency")).size(), 1);
    // Seen again (a reconnection's retained message): still one.
    deliver("mapvale/north/alarm/1234",
            R"({"event":"alarm","kind":"emergency","unit":"1234","caption":"Emergency",)"
            R"("text":"1234 has an EMERGENCY"})");
    EXPECT_EQ(visibleWindows(QStringLiteral("frmEmergency")).size(), 1);

    // Acknowledged on another console: closed here too.
    deliver("mapvale/north/alarm/1234", R"({"event":"ack","unit":"1234","by":"desk-3"})");
    // Polls for up to two seconds, so the window may close after deliver returns and the test
    // still passes.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return visibleWindows(QStringLiteral("frmEmergency")).isEmpty(); }, 2000));
}

// The radio console's roster and history have windows here too, read
// through the broker; while it cannot be reached, each says so.
TEST_F(RemoteWindowsTest, VehiclesAndHistoryWindowsSayWhenTheRadioConsoleCannotBeRead) {
    windows.show();
    // The Vehicles menu item opens the remote roster window. The next line takes the first visible
    // one, or nullptr if none opened.
    mainWindow()->findChild<QAction*>(QStringLiteral("mnuVehicles"))->trigger();
    QWidget* vehicles = visibleWindows(QStringLiteral("frmRemoteVehicles")).value(0);
    ASSERT_NE(vehicles, nullptr);
    const QString rosterNote =
        vehicles->findChild<QLabel*>(QStringLiteral("lblRosterNote"))->text();
    EXPECT_TRUE(rosterNote.contains(QStringLiteral("not connected"))) << rosterNote.toStdString();

    mainWindow()->findChild<QAction*>(QStringLiteral("mnuHistory"))->trigger();
    auto* history = mainWindow()->findChild<HistoryWindow*>();
    ASSERT_NE(history, nullptr);
    // Waits for the history window's first read to finish before reading its filter label, which
    // holds the "not connected" note.
    ASSERT_TRUE(QTest::qWaitFor([history] { return !history->isReading(); }, 2000));
    const QString said = history->findChild<QLabel*>(QStringLiteral("lblFilter"))->text();
    EXPECT_TRUE(said.contains(QStringLiteral("not connected"))) << said.toStdString();
    // Export is the radio console's, and so are tracks, whatever vehicle is typed.
    EXPECT_FALSE(history->findChild<QPushButton*>(QStringLiteral("cmdExport"))->isEnabled());
    // A vehicle is typed in so that the track button stays disabled for a reason other than an
    // empty unit field.
    history->unitEdit()->setText(QStringLiteral("101"));
    auto* track = history->findChild<QPushButton*>(QStringLiteral("cmdExportTrack"));
    ASSERT_NE(track, nullptr);
    EXPECT_FALSE(track->isEnabled());
    EXPECT_TRUE(track->toolTip().contains(QStringLiteral("radio console")))
        << track->toolTip().toStdString();
}

TEST_F(RemoteWindowsTest, CommandsToTheFleetAreOfferedButNotWhatNeedsASerialLine) {
    windows.show();
    // Each fleet command must be found and enabled even though no broker or radio console is
    // connected.
    for (const char* name : {"mnuPage", "mnuInterrogate", "mnuPollGPS", "mnuMHornHonk",
                             "mnuSendMsg", "mnu3SendText", "mnuStunTolvan", "mnuEnableTolvan"}) {
        auto* item = mainWindow()->findChild<QAction*>(QLatin1String(name));
        ASSERT_NE(item, nullptr) << name;
        EXPECT_TRUE(item->isEnabled()) << name;
    }
    // Command1 in the main window sends raw text, which only a console with a serial line can do,
    // so here it is disabled and its tooltip says why.
    auto* rawSend = mainWindow()->findChild<QPushButton*>(QStringLiteral("Command1"));
    ASSERT_NE(rawSend, nullptr);
    EXPECT_FALSE(rawSend->isEnabled());
    EXPECT_TRUE(rawSend->toolTip().contains(QStringLiteral("no serial line")));
}

TEST_F(RemoteWindowsTest, WithoutTheBrokerACommandIsRefusedAtOnce) {
    windows.show();
    // The horn command opens the vehicle-number dialog. The wait below allows for it to appear
    // after trigger returns.
    mainWindow()->findChild<QAction*>(QStringLiteral("mnuMHornHonk"))->trigger();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The assignment inside the lambda stores the dialog in the captured variable, so it
            // can be used once the wait succeeds.
            return (dialog = visibleWindows(QStringLiteral("FrmVehicleNum")).value(0)) != nullptr;
        },
        2000));
    dialog->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("101"));
    dialog->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    // The refusal is checked straight after the click with no waiting, because the never-started
    // client has no broker connection.
    auto* box = qobject_cast<QMessageBox*>(visibleWindows(QStringLiteral("messageBox")).value(0));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("not connected to the broker"));
    // Closed so that a later visibleWindows("messageBox") lookup does not find this box.
    box->close();
}

TEST_F(RemoteWindowsTest, TheRadioConsolesRefusalsAndCommandStatesShowHere) {
    windows.show();
    // A reply to another console is not this console's business.
    deliver("mapvale/north/reply/desk-3",
            R"({"request":"desk-3-1","result":"refused","text":"Queue Full"})");
    // The reply topic names desk-3, not this console (desk-2), so no box opens.
    EXPECT_TRUE(visibleWindows(QStringLiteral("messageBox")).isEmpty());
    deliver("mapvale/north/reply/desk-2",
            R"({"request":"desk-2-1","result":"refused","text":"Vehicle ID Must Be A Number"})");
    auto* box = qobject_cast<QMessageBox*>(visibleWindows(QStringLiteral("messageBox")).value(0));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Vehicle ID Must Be A Number"));
    box->close();

    mainWindow()->findChild<QAction*>(QStringLiteral("mnuCommands"))->trigger();
    // The main window is a top-level widget, so window() returns the main window itself and the
    // grid is searched among its children.
    auto* grid =
        mainWindow()->window()->findChild<QAbstractItemView*>(QStringLiteral("grdCommands"));
    ASSERT_NE(grid, nullptr);
    // A queued state for command 7 shows at once as a status bar message.
    deliver("mapvale/north/command", R"({"event":"command","id":7,"unit":"1234","kind":"horn",)"
                                     R"("state":"queued","try":0,"tries":3})");
    EXPECT_TRUE(mainWindow()->findChild<QStatusBar*>()->currentMessage().contains(
        QStringLiteral("queued (command 7)")))
        << mainWindow()->findChild<QStatusBar*>()->currentMessage().toStdString();
    // The same id 7 moves to "answered", and the grid then shows that row as "Acknowledged".
    deliver("mapvale/north/command", R"({"event":"command","id":7,"unit":"1234","kind":"horn",)"
                                     R"("state":"answered","try":1,"tries":3,"type":2})");
    // A state this console does not know is dropped.
    deliver("mapvale/north/command", R"({"event":"command","id":8,"unit":"1234","kind":"horn",)"
                                     R"("state":"lost","try":1,"tries":3})");
    // Exactly one row: command 7 updated in place, and command 8 with the unknown state "lost"
    // never added.
    ASSERT_EQ(grid->model()->rowCount(), 1);
    QStringList row;
    // Collects every cell of the row so the checks do not depend on which column holds the id or
    // the state.
    for (int column = 0; column < grid->model()->columnCount(); ++column)
        row.append(grid->model()->index(0, column).data().toString());
    EXPECT_TRUE(row.contains(QStringLiteral("7"))) << row.join(u'|').toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("Acknowledged"))) << row.join(u'|').toStdString();
}

// A dialog's command goes out through a real broker as a request in this
// console's name, in the words the radio console's headless face takes.
TEST(RemoteWindowsOverABroker, ADialogsCommandIsPublishedAsARequest) {
    if (test::MosquittoBroker::program().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed";
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log().constData();
    // The options are shared by both clients, so only clientId changes later. parse's result is
    // dereferenced on the assumption that the broker's URL parses.
    MqttOptions options;
    options.url = *BrokerUrl::parse(broker.url());
    options.clientId = QStringLiteral("listener");
    MqttClient listener{options};
    QList<QPair<QString, QByteArray>> heard;
    QObject::connect(&listener, &MqttClient::messageReceived,
                     [&](const QString& topic, const QByteArray& payload) {
                         heard.append({topic, payload});
                     });
    // The single-level wildcard catches requests from any console name, so the test can check
    // which topic the request really went to.
    listener.subscribe(QStringLiteral("mapvale/north/request/+"), 1);
    listener.subscribe(QStringLiteral("probe"), 1);
    // Subscriptions are registered before start(), so they are made on the first connection.
    listener.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.isConnected(); }, 5000));
    // Once its own message comes back, the listener's subscriptions stand.
    ASSERT_TRUE(listener.publish(QStringLiteral("probe"), "x", 1, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 5000));
    // Drops the probe so that the first message heard later is the desk's request.
    heard.clear();

    // Same broker, now under this console's own name, which is also the name passed to
    // RemoteConsole below.
    options.clientId = QStringLiteral("desk-2");
    MqttClient client{options};
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("s.ini")));
    ManualClock clock;
    RemoteConsole remote{client, clock, QStringLiteral("north"), QStringLiteral("desk-2"), {}};
    RemoteWindows windows{*store, clock, remote};
    client.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.isConnected(); }, 5000));
    windows.show();

    QWidget* main = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("frmMain"))
            main = widget;
    ASSERT_NE(main, nullptr);
    main->findChild<QAction*>(QStringLiteral("mnuMHornHonk"))->trigger();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (dialog = visibleWindows(QStringLiteral("FrmVehicleNum")).value(0)) != nullptr;
        },
        2000));
    dialog->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("101"));
    dialog->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    // Connected this time, so the remote console publishes the command and no local refusal
    // appears.
    EXPECT_TRUE(visibleWindows(QStringLiteral("messageBox")).isEmpty())
        << "nothing is refused here: the radio console checks the command";

    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 5000));
    EXPECT_EQ(heard.front().first, QStringLiteral("mapvale/north/request/desk-2"));
    QJsonObject request = QJsonDocument::fromJson(heard.front().second).object();
    EXPECT_TRUE(
        request.value(QStringLiteral("request")).toString().startsWith(QStringLiteral("desk-2-")));
    // Only the "desk-2-" prefix of the request id is checked, so the id is removed before the
    // exact comparison below.
    request.remove(QStringLiteral("request"));
    // When it was sent, by this console's clock, so that an old one is refused.
    EXPECT_EQ(broker::sentTime(request), clock.currentDateTime().toUTC());
    request.remove(QStringLiteral("sent"));
    EXPECT_EQ(request, (QJsonObject{{QStringLiteral("cmd"), QStringLiteral("horn")},
                                    {QStringLiteral("unit"), QStringLiteral("101")},
                                    {QStringLiteral("by"), QStringLiteral("desk-2")}}));
}

// The list is a function-local static, so it lives across tests; each test that uses it clears it
// first.
QStringList& brokerLog() {
    static QStringList lines;
    return lines;
}

// Keeps only messages in the mapvale.broker category. While this handler is installed, nothing is
// passed on to the previous handler.
void keepBrokerLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && QLatin1String(context.category) == QLatin1String("mapvale.broker"))
        brokerLog().append(text);
}

// A client that is not a console publishes rows on the site's board topics
// whose first column names another unit, or with a line feed inside a
// column: the remote console puts no row for them, and counts and logs
// each as a bad message; a good row after them is shown.
TEST(RemoteWindowsOverABroker, AHostileClientsRowsNeverReachTheBoard) {
    if (test::MosquittoBroker::program().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed";
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log().constData();
    // Retained before the console comes: it gets it on subscribing.
    ASSERT_TRUE(broker.publish(
        QStringLiteral("mapvale/north/board/1234"),
        R"({"event":"board","unit":"1234","columns":["99","14:05:09","03/14/26","Status 2"]})",
        true));

    MqttOptions options;
    options.url = *BrokerUrl::parse(broker.url());
    options.clientId = QStringLiteral("desk-2");
    MqttClient client{options};
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("s.ini")));
    ManualClock clock;
    RemoteConsole remote{client, clock, QStringLiteral("north"), QStringLiteral("desk-2"), {}};
    RemoteWindows windows{*store, clock, remote};
    windows.show();
    brokerLog().clear();
    // The previous handler is saved so it can be put back before the asserts.
    const QtMessageHandler before = qInstallMessageHandler(keepBrokerLog);
    client.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.isConnected(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote.badMessages() == 1; }, 5000));

    // Three more bad rows: a line feed in column 4, a line feed in the first column, and first
    // column "5" for unit 55. Added to the retained one, that makes 4 bad messages: two for a
    // first column that does not name the unit (99 and 5) and two for a control character. The \n
    // inside the raw strings becomes a line feed when the JSON is parsed.
    const QByteArray hostile[] = {
        R"({"event":"board","unit":"1234","columns":["1234","14:05:09","03/14/26","Status\n2"]})",
        R"({"event":"board","unit":"55","columns":["55\n","14:05:09"]})",
        R"({"event":"board","unit":"55","columns":["5","14:05:09"]})",
    };
    for (const QByteArray& payload : hostile) {
        // Each payload goes on the board topic for its own "unit" field, so it is the columns, not
        // the topic, that make it bad.
        const QString unit =
            QJsonDocument::fromJson(payload).object().value(QStringLiteral("unit")).toString();
        ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/north/board/") + unit, payload))
            << payload.constData();
    }
    ASSERT_TRUE(broker.publish(
        QStringLiteral("mapvale/north/board/300"),
        R"({"event":"board","unit":"300","columns":["300","14:05:09","03/14/26","Status 1"]})"));

    QWidget* main = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("frmMain"))
            main = widget;
    ASSERT_NE(main, nullptr);
    auto* view = main->findChild<QAbstractItemView*>(QStringLiteral("List1"));
    ASSERT_NE(view, nullptr);
    // The good row for 300 is published last. Once any row appears the hostile ones have been
    // handled, and the handler is restored before any assert can leave the test early.
    const bool shown = QTest::qWaitFor([&] { return view->model()->rowCount() > 0; }, 5000);
    qInstallMessageHandler(before);
    ASSERT_TRUE(shown);
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_TRUE(view->model()->index(0, 0).data().toString().startsWith(QStringLiteral("300")));
    EXPECT_EQ(remote.badMessages(), 4u);
    const QString log = brokerLog().join(u'\n');
    EXPECT_EQ(log.count(QStringLiteral("dropped a message on mapvale/north/board/")), 4)
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("the first column must name the unit of the topic")), 2);
    EXPECT_EQ(log.count(QStringLiteral("\"columns\" may hold no control character")), 2);
}

// With a central store named in the settings, History reads it: every
// vehicle its recorder wrote, whichever radio console heard it, with no
// radio console or broker needed.
TEST(RemoteWindowsOnACentralStore, HistoryIsReadFromTheCentralStore) {
    QTemporaryDir dir;
    // Starts a PostgreSQL store in the temporary directory, with no broker or radio console
    // involved.
    test::StorePlace place(test::StoreEngine::PostgreSQL, dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(place.ready());
    ManualClock clock;
    const QDateTime heard = clock.currentDateTime();
    {
        Store recorder(clock);
        ASSERT_TRUE(place.open(recorder)) << recorder.problem().toStdString();
        // Two vehicles, the second recorded one second later.
        recorder.record(heard, QStringLiteral("101"), QStringLiteral("report"), {});
        recorder.record(heard.addSecs(1), QStringLiteral("202"), QStringLiteral("report"), {});
    }
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QFile ini(path);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Names the central store in the settings by database name and socket directory, the only
    // thing that points History at it.
    ini.write(QStringLiteral("[Store]\nUrl=postgresql://postgres@/%1?host=%2\n")
                  .arg(place.location().database, place.server()->socketDir())
                  .toUtf8());
    ini.close();
    const std::unique_ptr<SettingsStore> settings = SettingsStore::openFile(path);
    // Never started: the history below must come from the store alone.
    MqttClient client{MqttOptions{}};
    RemoteConsole remote{client, clock, QStringLiteral("north"), QStringLiteral("desk-2"), {}};
    RemoteWindows windows{*settings, clock, remote};
    windows.show();
    QAction* item = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("frmMain"))
            item = widget->findChild<QAction*>(QStringLiteral("mnuHistory"));
    ASSERT_NE(item, nullptr);
    item->trigger();
    HistoryWindow* history = nullptr;
    // Keeps the first HistoryWindow found under any top-level widget.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (!history)
            history = widget->findChild<HistoryWindow*>();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([history] { return !history->isReading(); }, 10000));
    // Clearing both date bounds makes the search cover every record.
    history->fromCheck()->setChecked(false);
    history->toCheck()->setChecked(false);
    history->search();
    ASSERT_TRUE(QTest::qWaitFor([history] { return !history->isReading(); }, 10000));
    QStringList units;
    for (const HistoryEvent& event : history->shown())
        units << event.unit;
    // Newest first: 202, recorded a second after 101, comes first.
    EXPECT_EQ(units, (QStringList{QStringLiteral("202"), QStringLiteral("101")}));
    // Unlike the broker-read history, export is enabled when reading a central store.
    EXPECT_TRUE(history->findChild<QPushButton*>(QStringLiteral("cmdExport"))->isEnabled());
}

} // namespace
