// The windows of a remote console, fed from the broker's messages (handed
// in as the MQTT client would hand them, without a broker): the radio
// console's board and emergencies, the link's state in the status bar with
// the board greyed while it is down, and no commands to the fleet.

#include "app/RemoteWindows.h"
#include "broker/MqttClient.h"
#include "broker/RemoteConsole.h"
#include "config/SettingsStore.h"
#include "core/ManualClock.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

QList<QWidget*> visibleWindows(const QString& objectName) {
    QList<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            found.append(widget);
    return found;
}

class RemoteWindowsTest : public ::testing::Test {
protected:
    void deliver(const char* topic, const char* payload) {
        emit client.messageReceived(QString::fromLatin1(topic), QByteArray(payload));
    }
    QWidget* board() const { return mainWindow()->findChild<QWidget*>(QStringLiteral("List1")); }
    QWidget* mainWindow() const {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("frmMain"))
                return widget;
        return nullptr;
    }
    QString status() const {
        return mainWindow()->findChild<QLabel*>(QStringLiteral("portStatus"))->text();
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("s.ini")));
    ManualClock clock;
    MqttClient client{MqttOptions{}};
    RemoteConsole remote{client, QStringLiteral("north"), QStringLiteral("desk-2"), {}};
    RemoteWindows windows{*store, clock, remote};
};

TEST_F(RemoteWindowsTest, TheBoardIsGreyedUntilBrokerAndRadioConsoleAreThere) {
    windows.show();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_FALSE(board()->isEnabled());
    EXPECT_TRUE(status().contains(QStringLiteral("not connected"))) << status().toStdString();

    emit client.connected();
    EXPECT_FALSE(board()->isEnabled()) << "the radio console is not known yet";
    deliver("mapvale/north/radio", R"({"state":"online","console":"radio-desk"})");
    EXPECT_TRUE(board()->isEnabled());
    EXPECT_TRUE(status().contains(QStringLiteral("radio-desk"))) << status().toStdString();

    deliver("mapvale/north/radio", R"({"state":"offline","console":"radio-desk"})");
    EXPECT_FALSE(board()->isEnabled());
    EXPECT_TRUE(status().contains(QStringLiteral("offline"))) << status().toStdString();

    emit client.disconnected(QStringLiteral("gone"));
    EXPECT_FALSE(board()->isEnabled());
    EXPECT_TRUE(status().contains(QStringLiteral("not connected"))) << status().toStdString();
}

TEST_F(RemoteWindowsTest, TheRadioConsolesBoardAndEmergenciesShowHere) {
    windows.show();
    auto* view = qobject_cast<QAbstractItemView*>(board());
    ASSERT_NE(view, nullptr);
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
    ASSERT_EQ(visibleWindows(QStringLiteral("frmEmergency")).size(), 1);
    // Seen again (a reconnection's retained message): still one.
    deliver("mapvale/north/alarm/1234",
            R"({"event":"alarm","kind":"emergency","unit":"1234","caption":"Emergency",)"
            R"("text":"1234 has an EMERGENCY"})");
    EXPECT_EQ(visibleWindows(QStringLiteral("frmEmergency")).size(), 1);

    // Acknowledged on another console: closed here too.
    deliver("mapvale/north/alarm/1234", R"({"event":"ack","unit":"1234","by":"desk-3"})");
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return visibleWindows(QStringLiteral("frmEmergency")).isEmpty(); }, 2000));
}

TEST_F(RemoteWindowsTest, CommandsToTheFleetAreNotOfferedHere) {
    windows.show();
    for (const char* name : {"mnuPage", "mnuMHornHonk", "mnuSendMsg", "mnuStunTolvan"}) {
        auto* item = mainWindow()->findChild<QAction*>(QLatin1String(name));
        ASSERT_NE(item, nullptr) << name;
        EXPECT_FALSE(item->isEnabled()) << name;
    }
}

} // namespace
