#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "support/FakeSerialPort.h"

#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// A console with its main window over a fake serial line and a settings
// file of its own.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }

    void start(const QString& port = QStringLiteral("/dev/fake0")) {
        console =
            std::make_unique<Console>(*store, serial, clock, ConsoleOptions{dir.path(), port});
        window = std::make_unique<MainWindow>(*console);
        frontEnd = std::make_unique<WidgetOperator>(window.get());
        console->setOperator(frontEnd.get());
        window->show();
        if (console->startUp())
            window->finishStartUp();
    }

    static QList<QMessageBox*> messageBoxes(const QString& text) {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->text() == text)
                boxes.append(box);
        return boxes;
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> frontEnd;
};

TEST_F(MainWindowTest, PortThatCannotOpenShowsOneErrorAndTheWindowStaysUp) {
    serial.setOpenFailure(QStringLiteral("No such file or directory"));
    start();

    EXPECT_EQ(messageBoxes(Console::portErrorMessage()).size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mapvale Dispatch Console"));
    // Receiving stays armed: bytes arriving later still reach the monitor.
    serial.feed(QByteArray::fromHex("8a012c200040000d"));
    EXPECT_EQ(console->monitor().rowText(0), QStringLiteral("8A 01 2C 20 00 40 "));
}

TEST_F(MainWindowTest, MissingHelpFileIsSaidOnce) {
    start();
    EXPECT_EQ(messageBoxes(Console::helpFileMissingMessage()).size(), 1);
    EXPECT_TRUE(messageBoxes(Console::portErrorMessage()).isEmpty());
}

TEST_F(MainWindowTest, DebugCheckBoxSetsHeightAndStoresItsState) {
    store->SaveSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"),
                       QStringLiteral("True"));
    start();
    QCheckBox* check = window->findChild<QCheckBox*>(QStringLiteral("Check1"));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(window->height(), window->twipsToPixels(MainWindow::kHeightWithDebugTwips));

    check->click();
    EXPECT_EQ(window->height(), window->twipsToPixels(MainWindow::kHeightWithoutDebugTwips));
    EXPECT_EQ(store->GetSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"), {}),
              QStringLiteral("False"));

    check->click();
    EXPECT_EQ(window->height(), window->twipsToPixels(MainWindow::kHeightWithDebugTwips));
    EXPECT_EQ(store->GetSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"), {}),
              QStringLiteral("True"));
}

TEST_F(MainWindowTest, DoubleClickOnMonitorClearsIt) {
    start();
    serial.feed(QByteArray::fromHex("8a012c200040000d"
                                    "9a012c200040000d"));
    ASSERT_EQ(console->monitor().rowCount(), 2);
    QListView* list2 = window->findChild<QListView*>(QStringLiteral("List2"));
    ASSERT_NE(list2, nullptr);
    QTest::mouseDClick(list2->viewport(), Qt::LeftButton);
    EXPECT_EQ(console->monitor().rowCount(), 0);
}

TEST_F(MainWindowTest, BoardAndMonitorFollowTheWindowWidth) {
    start();
    window->resize(window->twipsToPixels(15000), window->height());
    // The board shares its place with the map, in a splitter.
    QWidget* list1 = window->findChild<QWidget*>(QStringLiteral("boardAndMap"));
    QWidget* list2 = window->findChild<QWidget*>(QStringLiteral("List2"));
    QWidget* frame1 = window->findChild<QWidget*>(QStringLiteral("Frame1"));
    ASSERT_TRUE(list1 && list2 && frame1);
    EXPECT_EQ(list1->width(), window->width() - window->twipsToPixels(100));
    EXPECT_EQ(list2->width(), window->width() - window->twipsToPixels(100));
    EXPECT_EQ(frame1->width(), window->width() - window->twipsToPixels(350));
}

} // namespace
