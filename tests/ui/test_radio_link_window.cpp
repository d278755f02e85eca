// The windows of a console that shares its radio through a broker of the
// test's own: the status bar says whether the other consoles see this radio,
// in red while the broker cannot be reached, and the board goes on meanwhile.

#include "app/BrokerLinks.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "broker/MqttClient.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "support/FakeSerialPort.h"
#include "support/MosquittoBroker.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

TEST(RadioLinkWindow, TheStatusBarSaysWhetherOtherConsolesSeeThisRadio) {
    if (test::MosquittoBroker::program().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log().constData();

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    test::FakeSerialPort serial;
    ManualClock clock;
    Console console(*store, serial, clock,
                    ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
    MainWindow window(console);
    WidgetOperator face(&window);
    console.setOperator(&face);
    window.show();

    BrokerPlan plan = planBroker(*store, broker.url(), QStringLiteral("north"));
    ASSERT_TRUE(plan.error.isEmpty()) << plan.error.toStdString();
    QString error;
    std::unique_ptr<MqttClient> client = makeMqttClient(*store, plan, true, &error);
    ASSERT_NE(client, nullptr) << error.toStdString();
    RadioLink radio(console, nullptr, std::move(client), plan);
    radio.setLinkListener(
        [&window](bool problem, const QString& text) { window.showBrokerLink(problem, text); });

    auto* label = window.findChild<QLabel*>(QStringLiteral("lblBroker"));
    ASSERT_NE(label, nullptr);
    const auto says = [label](const QString& text) {
        return QTest::qWaitFor([&] { return label->text().contains(text); }, 10000);
    };
    const auto red = [label] { return label->styleSheet().contains(QStringLiteral("#b00000")); };
    ASSERT_TRUE(says(QStringLiteral("Site north shared through ") + broker.url()))
        << label->text().toStdString();
    EXPECT_FALSE(red());

    broker.stop();
    ASSERT_TRUE(says(QStringLiteral("other consoles do not see this radio")))
        << label->text().toStdString();
    EXPECT_TRUE(label->text().contains(broker.url()));
    EXPECT_TRUE(red());
    // The console itself goes on: a report still reaches the board.
    serial.feed(QByteArray::fromHex("8a012c200040000d"));
    EXPECT_EQ(console.board().rowCount(), 1);

    ASSERT_TRUE(broker.start()) << broker.log().constData();
    EXPECT_TRUE(says(QStringLiteral("Site north shared"))) << label->text().toStdString();
    EXPECT_FALSE(red());
}

} // namespace
