// The main window's menus and toolbar, the unit command dialog and the two
// text dialogs: which dialog opens how, what their keys do, and what reaches
// the transmit queue and the wire.

#include "board/BoardModel.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "support/FakeSerialPort.h"
#include "tx/CommandMode.h"
#include "tx/Frames.h"
#include "tx/TxQueue.h"
#include "tx/ui/CannedMessageList.h"
#include "tx/ui/Frm5510SendText.h"
#include "tx/ui/FrmCommands.h"
#include "tx/ui/FrmSend.h"
#include "tx/ui/FrmVehicleNum.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

constexpr qint64 kFirstSendMs = 1000; // a frame queued into an empty queue is out by then

// SetUp only opens the settings store. Tests can therefore save settings (Retry, canned messages)
// before start() builds the console and window that read them.
class CommandDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    }
    // The QApplication outlives each test, so any message box still open is closed here and cannot
    // carry over into the next test's top-level widgets.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }

    // The order here matters. The operator front end wraps the window and is handed to the console
    // before startUp, and startUp must succeed before finishStartUp runs on the shown window.
    void start() {
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        window = std::make_unique<MainWindow>(*console);
        frontEnd = std::make_unique<WidgetOperator>(window.get());
        console->setOperator(frontEnd.get());
        window->show();
        ASSERT_TRUE(console->startUp());
        window->finishStartUp();
        closeMessageBoxes(); // the missing help file
    }

    // Closes every QMessageBox among the application's top-level widgets, whichever window opened
    // it.
    static void closeMessageBoxes() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }
    // Returns only visible boxes whose text equals the given text exactly. The tests count the
    // result to show that one box, and only one, was raised.
    static QList<QMessageBox*> messageBoxes(const QString& text) {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->text() == text)
                boxes.append(box);
        return boxes;
    }

    // Looks up by objectName anywhere under the window and returns null when no action has that
    // name.
    QAction* action(const QString& name) const { return window->findChild<QAction*>(name); }
    // findChild returns the first dialog of that type found. Tests rely on there being one
    // instance per dialog type, reused on every opening.
    template <typename Dialog> Dialog* dialog() const { return window->findChild<Dialog*>(); }
    template <typename Widget = QLineEdit>
    static Widget* control(QWidget* parent, const QString& name) {
        return parent->findChild<Widget*>(name);
    }
    // What went on the wire once the queue has had its first tick.
    QList<QByteArray> writesAfterFirstTick() {
        clock.advance(kFirstSendMs);
        return serial.writes;
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> frontEnd;
};

// ---- Menus and toolbar ----------------------------------------------------

TEST_F(CommandDialogsTest, MenuItemsCarryTheirCaptionsAndShortcuts) {
    start();
    struct Item {
        const char* name;
        const char* caption;
        QKeySequence shortcut;
        char accessKey;
    };
    const Item items[] = {
        {"mnuExit", "Exit Program", {}, 'x'},
        {"mnuFind", "Find Vehicle", QKeySequence(Qt::CTRL | Qt::Key_F), 'f'},
        {"mnuClearStatus", "Clear Vehicle Status Window", QKeySequence(Qt::CTRL | Qt::Key_C), 'l'},
        {"mnuPage", "Select Call", QKeySequence(Qt::Key_F4), 's'},
        {"mnuInterrogate", "Interrogate", QKeySequence(Qt::Key_F5), 'i'},
        {"mnuPollGPS", "Poll GPS Position", QKeySequence(Qt::Key_F6), 'p'},
        {"mnuMHornHonk", "Horn Honk", QKeySequence(Qt::Key_F7), 'h'},
        {"mnuSendMsg", "Send Text Message 4410", QKeySequence(Qt::Key_F8), '4'},
        {"mnu3SendText", "Send Text Message 5510", QKeySequence(Qt::Key_F9), '5'},
        {"mnuCommands", "Commands", QKeySequence(Qt::CTRL | Qt::Key_K), 'c'},
        {"mnuStunTolvan", "Stun (Disable) Tolvan Unit", {}, 's'},
        {"mnuEnableTolvan", "Enable stunned Tolvan", {}, 'e'},
        {"mnuCommSetup", "Communications Setup", {}, 'c'},
        {"mnuStatusBeep", "Beep on Status Reports", {}, 'b'},
        {"mnuMapWindow", "Show Map in Own Window", QKeySequence(Qt::CTRL | Qt::Key_M), 's'},
        {"mnuAbout", "About", {}, 'a'},
        {"mnuSupport", "Technical Support", {}, 's'},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.name);
        QAction* a = action(QLatin1String(item.name));
        ASSERT_NE(a, nullptr);
        // The caption as it was; the '&' only marks the access key.
        EXPECT_EQ(QString(a->text()).remove(u'&'), QLatin1String(item.caption));
        // QKeySequence::mnemonic reads the letter after '&' as Alt plus that letter. The expected
        // access key is upper-cased to match, so 'x' becomes Alt+X.
        EXPECT_EQ(
            QKeySequence::mnemonic(a->text()),
            QKeySequence(Qt::ALT | Qt::Key(QChar::fromLatin1(item.accessKey).toUpper().unicode())))
            << qPrintable(a->text());
        EXPECT_EQ(a->shortcut(), item.shortcut);
    }
    // The five top-level menus are checked by object name as well.
    for (const char* menu : {"mnuProgram", "mnuDispatch", "mnuDealer", "mnuConfigure", "mnuHelp"})
        EXPECT_NE(window->findChild<QMenu*>(QLatin1String(menu)), nullptr) << menu;
}

// Every menu and item has an access key, none used twice in one menu, and
// no two keyboard shortcuts of the window are the same; the menus show the
// shortcuts beside the items.
TEST_F(CommandDialogsTest, AccessKeysAndShortcutsNeverClash) {
    start();
    const auto mnemonic = [](const QAction* item) { return QKeySequence::mnemonic(item->text()); };
    // The menu bar is included so the menu titles' own access keys are checked too. Only the row
    // menu, mnuUnit, is left out.
    QList<QWidget*> menus{window->menuBar()};
    for (QMenu* menu : window->findChildren<QMenu*>())
        if (menu->objectName() != u"mnuUnit")
            menus << menu;
    for (QWidget* menu : menus) {
        SCOPED_TRACE(menu->objectName().toStdString());
        // A fresh set for each menu, because an access key only has to be unique within its own
        // menu. 's' is used in several menus.
        QSet<QKeySequence> keys;
        for (const QAction* item : menu->actions()) {
            if (item->isSeparator())
                continue;
            const QKeySequence key = mnemonic(item);
            EXPECT_FALSE(key.isEmpty()) << qPrintable(item->text());
            EXPECT_FALSE(keys.contains(key)) << qPrintable(item->text());
            keys.insert(key);
        }
    }
    QHash<QKeySequence, QString> shortcuts;
    // A key counts as claimed whether it belongs to a QAction or to a standalone QShortcut. Empty
    // keys are ignored, so items without a shortcut claim nothing.
    const auto claim = [&shortcuts](const QKeySequence& key, const QString& by) {
        if (key.isEmpty())
            return;
        EXPECT_FALSE(shortcuts.contains(key))
            << qPrintable(key.toString()) << " is " << qPrintable(shortcuts.value(key)) << " and "
            << qPrintable(by);
        shortcuts.insert(key, by);
    };
    for (const QAction* item : window->findChildren<QAction*>())
        for (const QKeySequence& key : item->shortcuts())
            claim(key, item->objectName());
    for (const QShortcut* shortcut : window->findChildren<QShortcut*>())
        claim(shortcut->key(), QStringLiteral("a window shortcut"));
    // Confirms the scan actually found the Ctrl+F shortcut, so an empty result cannot pass the
    // uniqueness check by finding nothing.
    EXPECT_TRUE(shortcuts.contains(QKeySequence(Qt::CTRL | Qt::Key_F)));
}

// Ctrl+F takes the operator to the board's filter, Ctrl+K opens Commands.
TEST_F(CommandDialogsTest, CtrlFFindsAndCtrlKOpensCommands) {
    start();
    window->activateWindow();
    // The window must be active before simulated key clicks reach its shortcuts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->board()->setFocus();
    window->boardFilter()->setText(QStringLiteral("45"));
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window->boardFilter()->hasFocus());
    // Ctrl+F selects whatever is already in the filter box, so the next typing replaces it.
    EXPECT_EQ(window->boardFilter()->selectedText(), QStringLiteral("45"));
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    auto* commands = dialog<FrmCommands>();
    ASSERT_NE(commands, nullptr);
    EXPECT_TRUE(commands->isVisible());
    commands->close();
}

TEST_F(CommandDialogsTest, F7OpensTheUnitCommandDialogInHornHonkMode) {
    start();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F7);

    auto* frm = dialog<FrmVehicleNum>();
    ASSERT_NE(frm, nullptr);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(frm->commandMode(), CommandMode::HornHonk);
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Horn Honk"));
    EXPECT_EQ(frm->windowModality(), Qt::WindowModal);
    EXPECT_EQ(control<QLabel>(frm, QStringLiteral("Label1"))->text(),
              QStringLiteral("Enter Vehicle ID"));
    // The vehicle box takes at most five characters.
    EXPECT_EQ(control(frm, QStringLiteral("Text1"))->maxLength(), 5);
    EXPECT_EQ(control<QPushButton>(frm, QStringLiteral("Command1"))->text(),
              QStringLiteral("Send"));
    EXPECT_EQ(control<QPushButton>(frm, QStringLiteral("Command2"))->text(),
              QStringLiteral("Cancel"));
}

TEST_F(CommandDialogsTest, EveryCommandItemOpensTheDialogInItsMode) {
    start();
    struct Case {
        const char* item;
        bool toolbar;
        int mode;
        const char* caption;
        Qt::WindowModality modality;
    };
    const Case cases[] = {
        {"mnuPage", false, CommandMode::SelectCall, "Select Call 4410", Qt::WindowModal},
        {"mnuInterrogate", false, CommandMode::InterrogateStatus, "Interrogate Status",
         Qt::WindowModal},
        {"mnuPollGPS", false, CommandMode::PollGpsPosition, "Poll GPS Position", Qt::WindowModal},
        {"mnuMHornHonk", false, CommandMode::HornHonk, "Horn Honk", Qt::WindowModal},
        {"mnuStunTolvan", false, CommandMode::StunTolvan, "Stun Tolvan", Qt::NonModal},
        {"mnuEnableTolvan", false, CommandMode::EnableTolvan, "Enable Tolvan", Qt::NonModal},
        {"Select Call", true, CommandMode::SelectCall, "Select Call 4410", Qt::WindowModal},
        {"Interrogate", true, CommandMode::InterrogateStatus, "Interrogate Status",
         Qt::WindowModal},
        {"Horn Honk", true, CommandMode::HornHonk, "Horn Honk", Qt::WindowModal},
        {"Poll GPS", true, CommandMode::PollGpsPosition, "Poll GPS Position", Qt::WindowModal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // Toolbar buttons are looked up by their toolbarButton key, and menu items by object name.
        QAction* a = c.toolbar ? window->toolbarButton(QLatin1String(c.item))
                               : action(QLatin1String(c.item));
        ASSERT_NE(a, nullptr);
        a->trigger();
        auto* frm = dialog<FrmVehicleNum>();
        ASSERT_NE(frm, nullptr);
        EXPECT_TRUE(frm->isVisible());
        EXPECT_EQ(frm->commandMode(), c.mode);
        EXPECT_EQ(frm->windowTitle(), QLatin1String(c.caption));
        EXPECT_EQ(frm->windowModality(), c.modality);
        // Nothing is shown modally over the whole application either.
        EXPECT_EQ(QApplication::activeModalWidget(), c.modality == Qt::NonModal ? nullptr : frm);
        frm->reject();
    }
    // One dialog serves every mode.
    EXPECT_EQ(window->findChildren<FrmVehicleNum*>().size(), 1);
}

TEST_F(CommandDialogsTest, StunDoesNotBlockTheMainWindowAndAModalCommandTakesItOver) {
    start();
    action(QStringLiteral("mnuStunTolvan"))->trigger();
    auto* frm = dialog<FrmVehicleNum>();
    ASSERT_NE(frm, nullptr);
    control(frm, QStringLiteral("Text1"))->setText(QStringLiteral("77"));
    // The main window still takes commands while it is open.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    // Triggering Horn Honk while the stun dialog is open reuses that same dialog. It switches mode
    // and modality and empties the "77" typed for stun.
    action(QStringLiteral("mnuMHornHonk"))->trigger();
    EXPECT_EQ(frm->commandMode(), CommandMode::HornHonk);
    EXPECT_EQ(frm->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(control(frm, QStringLiteral("Text1"))->text().isEmpty());
}

// ---- The board's vehicle in the dialogs ------------------------------------

// A status report from each unit, as the units send it.
QByteArray statusReport(quint16 unit) {
    // A fixed frame with bytes 1 and 2 overwritten by the unit's high and low byte. For 4660,
    // which is 0x1234, they become 0x12 and 0x34; for 45 they become 0x00 and 0x2D.
    QByteArray frame = QByteArray::fromHex("90000007000000"
                                           "0d");
    frame[1] = static_cast<char>(unit >> 8);
    frame[2] = static_cast<char>(unit & 0xff);
    return frame;
}

TEST_F(CommandDialogsTest, SelectedRowsVehicleFillsEveryCommandAndTextDialog) {
    start();
    serial.feed(statusReport(45));
    serial.feed(statusReport(4660));
    QTableView* board = window->board();
    ASSERT_EQ(board->model()->rowCount(), 2);
    const struct {
        const char* item;
        const char* box;
    } cases[] = {
        {"mnuPage", "Text1"},         {"mnuInterrogate", "Text1"},    {"mnuPollGPS", "Text1"},
        {"mnuMHornHonk", "Text1"},    {"mnuStunTolvan", "Text1"},     {"mnuEnableTolvan", "Text1"},
        {"mnuSendMsg", "txtVehicle"}, {"mnu3SendText", "txtVehicle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // Row 1, then row 0, then no selection, which must leave the box empty. Each case is
        // checked for every menu item.
        for (const int row : {1, 0, -1}) {
            if (row >= 0)
                board->selectRow(row);
            else
                board->clearSelection();
            const QString unit =
                row >= 0 ? board->model()->index(row, BoardModel::VehicleId).data().toString()
                         : QString();
            action(QLatin1String(c.item))->trigger();
            // Window-modal dialogs are found as the active modal widget. The non-modal unit dialog
            // is fetched directly instead.
            QWidget* open = QApplication::activeModalWidget();
            if (!open) // the Dealer Tools dialog is not modal
                open = dialog<FrmVehicleNum>();
            ASSERT_NE(open, nullptr);
            QLineEdit* box = control(open, QLatin1String(c.box));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), unit);
            // Typing replaces the vehicle put there.
            EXPECT_EQ(box->selectedText(), unit);
            open->close();
        }
    }
    // Only opening and closing happened, so nothing may have been queued.
    EXPECT_EQ(console->queue().pendingCount(), 0);
}

TEST_F(CommandDialogsTest, RightClickOnARowOffersThatVehiclesCommandsAndTexts) {
    start();
    serial.feed(statusReport(45));
    serial.feed(statusReport(4660));
    QTableView* board = window->board();
    board->selectRow(0); // 45: the menu is about the row clicked, not the selection
    // The click lands in the middle of row 1's Time cell, away from the row that is selected.
    const QRect row1 = board->visualRect(board->model()->index(1, BoardModel::Time));
    QContextMenuEvent click(QContextMenuEvent::Mouse, row1.center(),
                            board->viewport()->mapToGlobal(row1.center()));
    QApplication::sendEvent(board->viewport(), &click);
    auto* menu = window->findChild<QMenu*>(QStringLiteral("mnuUnit"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // The right-clicked row's unit becomes the selected unit.
    EXPECT_EQ(window->selectedUnit(), QStringLiteral("4660"));
    QStringList captions;
    for (const QAction* item : menu->actions())
        if (!item->text().isEmpty()) // the heading and the items
            captions.append(item->text());
    EXPECT_EQ(captions,
              (QStringList{QStringLiteral("Vehicle 4660"), QStringLiteral("Select Call"),
                           QStringLiteral("Interrogate"), QStringLiteral("Poll GPS Position"),
                           QStringLiteral("Horn Honk"), QStringLiteral("Send Text Message 4410"),
                           QStringLiteral("Send Text Message 5510"),
                           QStringLiteral("Stun (Disable) Tolvan Unit"),
                           QStringLiteral("Enable stunned Tolvan")}));

    // The menu's own Horn Honk item opens the unit dialog already filled with 4660.
    menu->findChild<QAction*>(QStringLiteral("mnuUnitHornHonk"))->trigger();
    menu->close();
    auto* frm = dialog<FrmVehicleNum>();
    ASSERT_NE(frm, nullptr);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(frm->commandMode(), CommandMode::HornHonk);
    QLineEdit* text1 = control(frm, QStringLiteral("Text1"));
    EXPECT_EQ(text1->text(), QStringLiteral("4660"));
    // Return in the vehicle box sends, just as the Send button does.
    QTest::keyClick(text1, Qt::Key_Return);
    EXPECT_FALSE(frm->isVisible());
    const QList<QByteArray> writes = writesAfterFirstTick();
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0].toHex(' '), QByteArray("01 18 12 34 40 00 00"));

    // The menu another window (a map) opens for a vehicle is the same one.
    window->showUnitMenu(QStringLiteral("45"), window->mapToGlobal(QPoint(10, 10)));
    QMenu* again = nullptr;
    // The earlier menu may still exist as a child of the window, so the visible one with that name
    // is the menu just opened.
    for (QMenu* shown : window->findChildren<QMenu*>(QStringLiteral("mnuUnit")))
        if (shown->isVisible())
            again = shown;
    ASSERT_NE(again, nullptr);
    again->findChild<QAction*>(QStringLiteral("mnuUnit3SendText"))->trigger();
    again->close();
    ASSERT_NE(dialog<Frm5510SendText>(), nullptr);
    EXPECT_EQ(control(dialog<Frm5510SendText>(), QStringLiteral("txtVehicle"))->text(),
              QStringLiteral("45"));
}

TEST_F(CommandDialogsTest, StunAsksFirstNamingTheVehicleAndNoIsTheDefault) {
    start();
    action(QStringLiteral("mnuStunTolvan"))->trigger();
    auto* frm = dialog<FrmVehicleNum>();
    QLineEdit* text1 = control(frm, QStringLiteral("Text1"));
    QTest::keyClicks(text1, QStringLiteral("4660"));
    QTest::keyClick(text1, Qt::Key_Return);
    // Looked up afresh on each call, because the box is deleted after it is answered.
    const auto question = [frm] {
        return frm->findChild<QMessageBox*>(QStringLiteral("stunQuestion"));
    };
    ASSERT_NE(question(), nullptr);
    EXPECT_TRUE(question()->isVisible());
    EXPECT_EQ(question()->text(), FrmVehicleNum::stunQuestion(QStringLiteral("4660")));
    EXPECT_TRUE(question()->text().contains(QStringLiteral("4660")));
    EXPECT_EQ(question()->defaultButton(), question()->button(QMessageBox::No));
    // Modal to the dialog at most; never to the whole program.
    EXPECT_NE(question()->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(console->queue().pendingCount(), 0);

    // Enter takes the default: No. Nothing is sent, the dialog stays.
    QTest::keyClick(question(), Qt::Key_Return);
    // Processes the pending deleteLater, so the answered box is really gone before question() is
    // checked for null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(question(), nullptr);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(console->queue().pendingCount(), 0);
    EXPECT_TRUE(writesAfterFirstTick().isEmpty());

    // Yes sends it and the dialog closes.
    control<QPushButton>(frm, QStringLiteral("Command1"))->click();
    ASSERT_NE(question(), nullptr);
    question()->button(QMessageBox::Yes)->click();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(console->queue().pendingCount(), 1);

    // A unit ID the console refuses is refused at once, without the question.
    action(QStringLiteral("mnuStunTolvan"))->trigger();
    // The reopened dialog starts with an empty box, which the console refuses, so the refusal
    // appears and no stun question is asked.
    control<QPushButton>(frm, QStringLiteral("Command1"))->click();
    EXPECT_EQ(messageBoxes(QStringLiteral("Vehicle ID Must Be A Number")).size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(question(), nullptr);
}

TEST_F(CommandDialogsTest, ToolbarMapButtonsSendNothingAndOpenNoWindow) {
    start();
    // A snapshot of the top-level widgets, compared after all six buttons to show that none opened
    // a window.
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    for (const char* key : {"Pan Down", "Pan Up", "Pan Left", "Pan Right", "Zoom In", "Zoom Out"}) {
        SCOPED_TRACE(key);
        QAction* button = window->toolbarButton(QLatin1String(key));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->icon().isNull());
        button->trigger();
    }
    EXPECT_EQ(QApplication::topLevelWidgets(), before);
    EXPECT_EQ(console->queue().pendingCount(), 0);
    EXPECT_TRUE(writesAfterFirstTick().isEmpty());
}

// Each toolbar button's tooltip says what it does and gives the key of the
// menu item that does the same.
TEST_F(CommandDialogsTest, ToolbarTooltipsNameTheButtonAndItsKey) {
    start();
    const std::pair<const char*, const char*> twins[] = {
        {"Send 4410 Text", "mnuSendMsg"}, {"Send 5510 Text", "mnu3SendText"},
        {"Select Call", "mnuPage"},       {"Interrogate", "mnuInterrogate"},
        {"Horn Honk", "mnuMHornHonk"},    {"Poll GPS", "mnuPollGPS"},
    };
    for (const auto& [key, menuItem] : twins) {
        SCOPED_TRACE(key);
        QAction* button = window->toolbarButton(QLatin1String(key));
        QAction* item = action(QLatin1String(menuItem));
        ASSERT_TRUE(button && item);
        ASSERT_FALSE(item->shortcut().isEmpty());
        const QString tip = button->toolTip();
        // Every tooltip starts with the button's key and a colon, and ends with the twin menu
        // item's shortcut in brackets, such as "(F8)" for Send 4410 Text.
        EXPECT_TRUE(tip.startsWith(QLatin1String(key) + u':')) << qPrintable(tip);
        EXPECT_TRUE(tip.endsWith(u'(' + item->shortcut().toString() + u')')) << qPrintable(tip);
    }
    EXPECT_TRUE(window->toolbarButton(QStringLiteral("Help"))->toolTip().endsWith(u"(F1)"));
    for (QAction* button : window->findChild<QToolBar*>(QStringLiteral("Toolbar1"))->actions()) {
        if (!button->isSeparator()) {
            // Each button's tooltip must be more than ten characters longer than its caption, so
            // it says more than the caption does.
            EXPECT_GT(button->toolTip().size(), button->text().size() + 10)
                << qPrintable(button->text());
        }
    }
}

TEST_F(CommandDialogsTest, ToolbarTextButtonsOpenTheTextDialogs) {
    start();
    window->toolbarButton(QStringLiteral("Send 4410 Text"))->trigger();
    ASSERT_NE(dialog<FrmSend>(), nullptr);
    EXPECT_TRUE(dialog<FrmSend>()->isVisible());
    EXPECT_EQ(dialog<FrmSend>()->windowModality(), Qt::WindowModal);
    dialog<FrmSend>()->reject();
    window->toolbarButton(QStringLiteral("Send 5510 Text"))->trigger();
    ASSERT_NE(dialog<Frm5510SendText>(), nullptr);
    EXPECT_TRUE(dialog<Frm5510SendText>()->isVisible());
    EXPECT_EQ(dialog<Frm5510SendText>()->windowModality(), Qt::WindowModal);
}

TEST_F(CommandDialogsTest, ClearingTheBoardAsksFirstAndNoKeepsIt) {
    start();
    serial.feed(QByteArray::fromHex("8a012c200040000d"));
    ASSERT_EQ(console->board().rowCount(), 1);
    const QString question =
        QStringLiteral("Are You Sure You Want Clear The Vehicle Status Window?");

    action(QStringLiteral("mnuClearStatus"))->trigger();
    QList<QMessageBox*> boxes = messageBoxes(question);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
    // The question offers only Yes and No.
    EXPECT_EQ(boxes[0]->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    // Asking does not block: the board still takes reports meanwhile.
    serial.feed(QByteArray::fromHex("8a012d200040000d"));
    EXPECT_EQ(console->board().rowCount(), 2);
    // No leaves both rows, including the one that arrived while the question was open.
    boxes[0]->button(QMessageBox::No)->click();
    EXPECT_EQ(console->board().rowCount(), 2);

    action(QStringLiteral("mnuClearStatus"))->trigger();
    boxes = messageBoxes(question);
    ASSERT_EQ(boxes.size(), 1);
    boxes[0]->button(QMessageBox::Yes)->click();
    // Only Yes empties the board.
    EXPECT_EQ(console->board().rowCount(), 0);
}

// ---- The unit command dialog ----------------------------------------------

TEST_F(CommandDialogsTest, SendQueuesTheCommandAndCloses) {
    start();
    action(QStringLiteral("mnuMHornHonk"))->trigger();
    auto* frm = dialog<FrmVehicleNum>();
    QTest::keyClicks(control(frm, QStringLiteral("Text1")), QStringLiteral("4660"));
    QTest::keyClick(control(frm, QStringLiteral("Text1")), Qt::Key_Return);
    EXPECT_FALSE(frm->isVisible());
    // The command is queued when the dialog closes. It reaches the port only on the queue's first
    // tick.
    EXPECT_EQ(console->queue().pendingCount(), 1);
    const QList<QByteArray> writes = writesAfterFirstTick();
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0].toHex(' '), QByteArray("01 18 12 34 40 00 00"));
}

TEST_F(CommandDialogsTest, ClosingOnSendSaysTheCommandIsQueued) {
    start();
    action(QStringLiteral("mnuMHornHonk"))->trigger();
    auto* frm = dialog<FrmVehicleNum>();
    QTest::keyClicks(control(frm, QStringLiteral("Text1")), QStringLiteral("101"));
    QTest::keyClick(control(frm, QStringLiteral("Text1")), Qt::Key_Return);
    ASSERT_FALSE(frm->isVisible());
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Horn Honk for 101 queued (command 1)"));

    action(QStringLiteral("mnuSendMsg"))->trigger();
    auto* send = dialog<FrmSend>();
    // "0102" is typed, but the status message names 102, so the leading zero is dropped.
    QTest::keyClicks(control(send, QStringLiteral("txtVehicle")), QStringLiteral("0102"));
    control<QPushButton>(send, QStringLiteral("Command1"))->click();
    ASSERT_FALSE(send->isVisible());
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Text Message 4410 for 102 queued (command 2)"));
    // The tries that follow leave the message alone.
    clock.advance(kFirstSendMs);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Text Message 4410 for 102 queued (command 2)"));
}

TEST_F(CommandDialogsTest, CommandsWindowListsThisRunsCommandsNewestFirst) {
    // The Retry setting is saved before start() so the console reads it. With it set, the tries
    // below show as "1 of 2" and "2 of 2".
    store->SaveSetting(QStringLiteral("Settings"), QStringLiteral("Retry"), QStringLiteral("1"));
    start();
    const auto now = [this] {
        return clock.currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    };
    const QString queuedAt = now();
    // sendUnitCommand gives nullopt when it accepts a command and a value when it refuses one. The
    // refused "x" still gets command number 2 in the list.
    ASSERT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("101")), std::nullopt);
    ASSERT_TRUE(console->sendUnitCommand(CommandMode::StunTolvan, QStringLiteral("x")));
    action(QStringLiteral("mnuCommands"))->trigger();
    auto* frm = window->findChild<FrmCommands*>(QStringLiteral("frmCommands"));
    ASSERT_NE(frm, nullptr);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Commands"));
    EXPECT_EQ(frm->windowModality(), Qt::NonModal);
    QTableView* grid = frm->table();
    // Joins a row's cells with '|' so each whole row can be compared as one string.
    const auto row = [grid](int r) {
        QStringList cells;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            cells << grid->model()->index(r, c).data().toString();
        return cells.join(u'|');
    };
    ASSERT_EQ(grid->model()->rowCount(), 2);
    // Newest first: command 2, refused with the reason in the last cell, sits above command 1.
    EXPECT_EQ(
        row(0),
        QStringLiteral("2|%1|x|Stun Tolvan|Refused||Vehicle ID Must Be A Number").arg(queuedAt));
    EXPECT_EQ(row(1), QStringLiteral("1|%1|101|Horn Honk|Queued||").arg(queuedAt));

    clock.advance(kFirstSendMs);
    // After the first tick, the row shows Sent as the first of two tries, and its time cell now
    // shows the current time.
    EXPECT_EQ(row(1), QStringLiteral("1|%1|101|Horn Honk|Sent|1 of 2|").arg(now()));
    clock.advance(30000);
    // After 30 more seconds, the second try is recorded and the row reads Not responding.
    EXPECT_EQ(row(1), QStringLiteral("1|%1|101|Horn Honk|Not responding|2 of 2|").arg(now()));
    // Any message box raised along the way is closed here.
    closeMessageBoxes();

    // A command given while the window is open goes on top.
    ASSERT_EQ(console->sendUnitCommand(CommandMode::PollGpsPosition, QStringLiteral("7")),
              std::nullopt);
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_TRUE(row(0).startsWith(QStringLiteral("3|")));
    // The menu item shows the same window again.
    action(QStringLiteral("mnuCommands"))->trigger();
    // The menu item shows the existing Commands window again rather than creating another.
    EXPECT_EQ(window->findChildren<FrmCommands*>().size(), 1);
}

TEST_F(CommandDialogsTest, RefusedUnitIdIsSaidTheBoxEmptiedAndNothingQueued) {
    start();
    // An empty box, a number with a letter after it and letters alone must all be refused the same
    // way.
    for (const QString& typed : {QString(), QStringLiteral("12a"), QStringLiteral("ABC")}) {
        SCOPED_TRACE(typed.toStdString());
        action(QStringLiteral("mnuPage"))->trigger();
        auto* frm = dialog<FrmVehicleNum>();
        QLineEdit* text1 = control(frm, QStringLiteral("Text1"));
        text1->setText(typed);
        control<QPushButton>(frm, QStringLiteral("Command1"))->click();
        const QList<QMessageBox*> boxes =
            messageBoxes(QStringLiteral("Vehicle ID Must Be A Number"));
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Mapvale Dispatch Console"));
        // The refused ID is erased, while the dialog stays open for another try.
        EXPECT_TRUE(text1->text().isEmpty());
        EXPECT_TRUE(frm->isVisible());
        closeMessageBoxes();
        frm->reject();
    }
    EXPECT_EQ(console->queue().pendingCount(), 0);
}

TEST_F(CommandDialogsTest, EscapeOrCancelClosesWithoutQueuing) {
    start();
    action(QStringLiteral("mnuPollGPS"))->trigger();
    auto* frm = dialog<FrmVehicleNum>();
    QTest::keyClicks(control(frm, QStringLiteral("Text1")), QStringLiteral("12"));
    QTest::keyClick(control(frm, QStringLiteral("Text1")), Qt::Key_Escape);
    EXPECT_FALSE(frm->isVisible());

    action(QStringLiteral("mnuPollGPS"))->trigger();
    // After Escape, the next opening must not keep the earlier "12".
    EXPECT_TRUE(control(frm, QStringLiteral("Text1"))->text().isEmpty()); // starts afresh
    control(frm, QStringLiteral("Text1"))->setText(QStringLiteral("12"));
    control<QPushButton>(frm, QStringLiteral("Command2"))->click();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(console->queue().pendingCount(), 0);
}

// ---- The 4410 text dialog ---------------------------------------------------

TEST_F(CommandDialogsTest, Send4410EnterWalksDownTheLinesAndTheFrameIsQueued) {
    start();
    action(QStringLiteral("mnuSendMsg"))->trigger();
    auto* frm = dialog<FrmSend>();
    ASSERT_NE(frm, nullptr);
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Send Text Message"));
    EXPECT_EQ(control<QLabel>(frm, QStringLiteral("Label1"))->text(),
              QStringLiteral("Enter Message or Press F2 For Canned Messages"));
    control(frm, QStringLiteral("txtVehicle"))->setText(QStringLiteral("12"));
    QLineEdit* lines[] = {
        control(frm, QStringLiteral("Text1")), control(frm, QStringLiteral("Text2")),
        control(frm, QStringLiteral("Text3")), control(frm, QStringLiteral("Text4"))};
    for (QLineEdit* line : lines)
        EXPECT_EQ(line->maxLength(), 16);

    QTest::keyClicks(lines[0], QStringLiteral("HELLO"));
    // Return in each of the first three lines moves the focus to the next line.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(lines[i], Qt::Key_Return);
        EXPECT_EQ(frm->focusWidget(), lines[i + 1]);
    }
    // Enter in the last line goes to Send without sending.
    QTest::keyClick(lines[3], Qt::Key_Return);
    EXPECT_EQ(frm->focusWidget(), control<QPushButton>(frm, QStringLiteral("Command1")));
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(console->queue().pendingCount(), 0);

    control<QPushButton>(frm, QStringLiteral("Command1"))->click();
    EXPECT_FALSE(frm->isVisible());
    const QList<QByteArray> writes = writesAfterFirstTick();
    ASSERT_EQ(writes.size(), 1);
    // Five letters plus 59 blanks make 64 characters, which is four lines of the 16 each box
    // allows. The leading bytes are compared exactly as given.
    EXPECT_EQ(writes[0], QByteArray::fromHex("0118000c800040") + "HELLO" + QByteArray(59, ' '));
}

TEST_F(CommandDialogsTest, Send4410RefusedUnitKeepsTheLinesAndEscapeClosesFromAnyLine) {
    start();
    action(QStringLiteral("mnuSendMsg"))->trigger();
    auto* frm = dialog<FrmSend>();
    control(frm, QStringLiteral("txtVehicle"))->setText(QStringLiteral("12x"));
    control(frm, QStringLiteral("Text2"))->setText(QStringLiteral("KEEP ME"));
    control<QPushButton>(frm, QStringLiteral("Command1"))->click();
    // The refusal empties only the vehicle box. The message lines, such as Text2's "KEEP ME", are
    // kept.
    EXPECT_EQ(messageBoxes(QStringLiteral("Vehicle ID Must Be A Number")).size(), 1);
    EXPECT_TRUE(control(frm, QStringLiteral("txtVehicle"))->text().isEmpty());
    EXPECT_EQ(control(frm, QStringLiteral("Text2"))->text(), QStringLiteral("KEEP ME"));
    closeMessageBoxes();

    // Escape closes the dialog from a message line too, not only from the vehicle box.
    QTest::keyClick(control(frm, QStringLiteral("Text3")), Qt::Key_Escape);
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(console->queue().pendingCount(), 0);
    // The next opening starts empty.
    action(QStringLiteral("mnuSendMsg"))->trigger();
    // A dialog closed with Escape reopens with its lines empty.
    EXPECT_TRUE(control(frm, QStringLiteral("Text2"))->text().isEmpty());
}

TEST_F(CommandDialogsTest, F2WithoutCannedMessagesOpensNothing) {
    start();
    action(QStringLiteral("mnuSendMsg"))->trigger();
    auto* frm = dialog<FrmSend>();
    control(frm, QStringLiteral("Text1"))->setText(QStringLiteral("TYPED"));
    // No canned messages are stored in this test, so F2 opens no list and leaves the typed text
    // alone.
    QTest::keyClick(control(frm, QStringLiteral("Text1")), Qt::Key_F2);
    EXPECT_EQ(frm->findChild<CannedMessageList*>(), nullptr);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(control(frm, QStringLiteral("Text1"))->text(), QStringLiteral("TYPED"));
}

TEST_F(CommandDialogsTest, F2OffersTheStoredCannedMessagesAndTheChosenOneFillsTheLines) {
    // Only Message1 and Message4 are stored, leaving a gap. The list shows just the two stored
    // messages, and row 1 is the Message4 text.
    store->SaveSetting(QStringLiteral("CannedMsgs"), QStringLiteral("Message1"),
                       QStringLiteral("CALL DISPATCH"));
    store->SaveSetting(QStringLiteral("CannedMsgs"), QStringLiteral("Message4"),
                       QStringLiteral("Return to base at once please"));
    start();
    action(QStringLiteral("mnuSendMsg"))->trigger();
    auto* frm = dialog<FrmSend>();
    control(frm, QStringLiteral("Text3"))->setText(QStringLiteral("OLD"));
    // F2 in the vehicle box is no message line.
    QTest::keyClick(control(frm, QStringLiteral("txtVehicle")), Qt::Key_F2);
    EXPECT_EQ(frm->findChild<CannedMessageList*>(), nullptr);

    QTest::keyClick(control(frm, QStringLiteral("Text2")), Qt::Key_F2);
    auto* list = frm->findChild<CannedMessageList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->list()->count(), 2);
    list->list()->setCurrentRow(1);
    list->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();

    // The 29-character message is split at a blank into two pieces of 14 characters, each within a
    // 16-character line. The old Text3 content is cleared.
    EXPECT_EQ(control(frm, QStringLiteral("Text1"))->text(), QStringLiteral("Return to base"));
    EXPECT_EQ(control(frm, QStringLiteral("Text2"))->text(), QStringLiteral("at once please"));
    EXPECT_TRUE(control(frm, QStringLiteral("Text3"))->text().isEmpty());
    EXPECT_TRUE(control(frm, QStringLiteral("Text4"))->text().isEmpty());
    EXPECT_TRUE(frm->isVisible());
    // Choosing a canned message only fills the lines; it neither sends nor closes the dialog.
    EXPECT_EQ(console->queue().pendingCount(), 0);
}

// ---- The 5510 text dialog ---------------------------------------------------

TEST_F(CommandDialogsTest, Send5510ArrowsAndEnterMoveBetweenTheLines) {
    start();
    action(QStringLiteral("mnu3SendText"))->trigger();
    auto* frm = dialog<Frm5510SendText>();
    ASSERT_NE(frm, nullptr);
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Send 5510 Text Message"));
    EXPECT_EQ(control(frm, QStringLiteral("txtVehicle"))->maxLength(), 4);
    QList<QLineEdit*> lines;
    for (int i = 1; i <= 6; ++i) {
        lines << control(frm, QStringLiteral("Text%1").arg(i));
        EXPECT_EQ(lines.last()->maxLength(), 40);
        EXPECT_TRUE(QFontInfo(lines.last()->font()).fixedPitch());
    }
    auto* send = control<QPushButton>(frm, QStringLiteral("Command1"));

    lines[0]->setFocus();
    // Up in the first line and Down in the last have nowhere to go, so the focus stays put.
    QTest::keyClick(lines[0], Qt::Key_Up); // no line above the first
    EXPECT_EQ(frm->focusWidget(), lines[0]);
    QTest::keyClick(lines[0], Qt::Key_Down);
    EXPECT_EQ(frm->focusWidget(), lines[1]);
    QTest::keyClick(lines[1], Qt::Key_Return);
    EXPECT_EQ(frm->focusWidget(), lines[2]);
    QTest::keyClick(lines[2], Qt::Key_Up);
    EXPECT_EQ(frm->focusWidget(), lines[1]);
    lines[5]->setFocus();
    QTest::keyClick(lines[5], Qt::Key_Down); // no line below the last
    EXPECT_EQ(frm->focusWidget(), lines[5]);
    // Return in the last line moves to Send without sending.
    QTest::keyClick(lines[5], Qt::Key_Return);
    EXPECT_EQ(frm->focusWidget(), send);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(console->queue().pendingCount(), 0);
}

TEST_F(CommandDialogsTest, Send5510ClockRunsOnTheConsolesClock) {
    start();
    action(QStringLiteral("mnu3SendText"))->trigger();
    auto* frm = dialog<Frm5510SendText>();
    auto* clockLabel = control<QLabel>(frm, QStringLiteral("lblTimeDate"));
    // The label stays empty until the console's clock moves.
    EXPECT_TRUE(clockLabel->text().isEmpty());
    clock.advance(61 * 1000);
    const QDateTime now = clock.currentDateTime();
    // After 61 seconds, the label shows the send date, four blanks and the send time, all taken
    // from the console's manual clock.
    EXPECT_EQ(clockLabel->text(),
              FormatSendDate(now) + QStringLiteral("    ") + FormatSendTime(now));
}

TEST_F(CommandDialogsTest, Send5510OffersTheLastSentMessageAgainTrimmed) {
    start();
    action(QStringLiteral("mnu3SendText"))->trigger();
    auto* frm = dialog<Frm5510SendText>();
    control(frm, QStringLiteral("txtVehicle"))->setText(QStringLiteral("12"));
    control(frm, QStringLiteral("Text1"))->setText(QStringLiteral("  TWO BLANKS FIRST"));
    control(frm, QStringLiteral("Text6"))->setText(QStringLiteral("LAST LINE"));
    control<QPushButton>(frm, QStringLiteral("Command1"))->click();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(console->queue().pendingCount(), 1);

    action(QStringLiteral("mnu3SendText"))->trigger();
    // On reopening, the vehicle box is empty, while the last sent lines are offered again with
    // their leading blanks trimmed.
    EXPECT_TRUE(control(frm, QStringLiteral("txtVehicle"))->text().isEmpty());
    EXPECT_EQ(control(frm, QStringLiteral("Text1"))->text(), QStringLiteral("TWO BLANKS FIRST"));
    EXPECT_EQ(control(frm, QStringLiteral("Text6"))->text(), QStringLiteral("LAST LINE"));

    // Clear Message empties the lines; neither it nor Cancel changes what
    // is offered next time.
    control<QPushButton>(frm, QStringLiteral("Command3"))->click();
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(control(frm, QStringLiteral("Text%1").arg(i))->text().isEmpty());
    EXPECT_EQ(frm->focusWidget(), control(frm, QStringLiteral("Text1")));
    control<QPushButton>(frm, QStringLiteral("Command2"))->click();
    action(QStringLiteral("mnu3SendText"))->trigger();
    // Neither Clear Message nor Cancel replaces the message offered next time.
    EXPECT_EQ(control(frm, QStringLiteral("Text1"))->text(), QStringLiteral("TWO BLANKS FIRST"));

    // A refused unit keeps the lines and queues nothing.
    control(frm, QStringLiteral("txtVehicle"))->setText(QStringLiteral("A"));
    control<QPushButton>(frm, QStringLiteral("Command1"))->click();
    EXPECT_EQ(messageBoxes(QStringLiteral("Vehicle ID Must Be A Number")).size(), 1);
    EXPECT_TRUE(control(frm, QStringLiteral("txtVehicle"))->text().isEmpty());
    EXPECT_EQ(control(frm, QStringLiteral("Text6"))->text(), QStringLiteral("LAST LINE"));
    // The count is still 1 from the earlier send, so the refused unit added nothing.
    EXPECT_EQ(console->queue().pendingCount(), 1);
}

// ---- Context help -------------------------------------------------------------

TEST_F(CommandDialogsTest, FocusSetsTheHelpKeyOfTheControl) {
    start();
    action(QStringLiteral("mnuSendMsg"))->trigger();
    auto* frm = dialog<FrmSend>();
    frm->activateWindow();
    // Focus changes only set the help key in an active window, so the test waits for the dialog to
    // become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm));
    control(frm, QStringLiteral("txtVehicle"))->setFocus();
    EXPECT_EQ(console->helpKey(), QStringLiteral("~SENDTEXT_ID"));
    control(frm, QStringLiteral("Text4"))->setFocus();
    EXPECT_EQ(console->helpKey(), QStringLiteral("~SENDTEXT_MSG"));
    frm->reject();

    // Stun has no topic of its own: the key stays as it was.
    action(QStringLiteral("mnuStunTolvan"))->trigger();
    auto* vehicleNum = dialog<FrmVehicleNum>();
    vehicleNum->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(vehicleNum));
    control(vehicleNum, QStringLiteral("Text1"))->setFocus();
    // Stun mode sets no help key, so the key from the text dialog stays.
    EXPECT_EQ(console->helpKey(), QStringLiteral("~SENDTEXT_MSG"));
    // Reopened in a mode with a topic, it takes the focus again with it.
    action(QStringLiteral("mnuInterrogate"))->trigger();
    // Reopening the same dialog in Interrogate mode sets that mode's key right away.
    EXPECT_EQ(console->helpKey(), QStringLiteral("~VEHICLENUM_INTERROGATE"));
}

// ---- Raw frame sender -----------------------------------------------------------

TEST_F(CommandDialogsTest, RawFrameBoxesTakeTwoHexDigitsUpperCasedAsTyped) {
    start();
    QLineEdit* box = window->findChild<QLineEdit*>(QStringLiteral("Text1(2)"));
    ASSERT_NE(box, nullptr);
    box->clear();
    // Only hex digits are accepted and they are upper-cased. g, x and z are dropped, 1 and b
    // become "1B", and 7 no longer fits in the two-character box.
    QTest::keyClicks(box, QStringLiteral("g1xbz7"));
    EXPECT_EQ(box->text(), QStringLiteral("1B"));
}

TEST_F(CommandDialogsTest, RawFrameGoesStraightToThePort) {
    start();
    // An empty box is sent as 00 and "7" as 07. The leading 01 in the expected frame does not come
    // from any box.
    const char* texts[] = {"41", "00", "1B", "", "FF", "7"};
    for (int i = 0; i < 6; ++i)
        window->findChild<QLineEdit*>(QStringLiteral("Text1(%1)").arg(i))
            ->setText(QLatin1String(texts[i]));
    auto* send = window->findChild<QPushButton*>(QStringLiteral("Command1"));
    ASSERT_EQ(send->text(), QStringLiteral("Send Message"));
    send->click();
    // The raw sender bypasses the transmit queue, so the write appears without a clock tick.
    ASSERT_EQ(serial.writes.size(), 1); // at once, no queue tick
    EXPECT_EQ(serial.writes[0].toHex(' '), QByteArray("01 41 00 1b 00 ff 07"));

    // A box that still cannot be read stops the send and is named.
    window->findChild<QLineEdit*>(QStringLiteral("Text1(3)"))->setText(QStringLiteral("ZZ"));
    send->click();
    EXPECT_EQ(messageBoxes(QStringLiteral("Byte 4 Is Not A Hexadecimal Value")).size(), 1);
    // The unreadable box stops the send, so the write count stays at 1.
    EXPECT_EQ(serial.writes.size(), 1);
}

} // namespace

namespace {

TEST_F(CommandDialogsTest, NameChooserOffersTheRosterNamesAndFillsTheId) {
    start();
    action(QStringLiteral("mnuPage"))->trigger();
    auto* frm = dialog<FrmVehicleNum>();
    ASSERT_NE(frm, nullptr);
    auto* names = control<QComboBox>(frm, QStringLiteral("cboVehicleName"));
    ASSERT_NE(names, nullptr);
    EXPECT_FALSE(names->isVisible()); // an empty table offers no chooser
    frm->reject();

    // Every vehicle type from 1 to kTypeCount is flagged before a Type 1 vehicle named Truck 12 is
    // added to the table.
    for (int type = 1; type <= VehicleTable::kTypeCount; ++type)
        console->vehicles().SetVehicleTypeFlag(type, 1);
    console->vehicles().AddVehicle({QStringLiteral("4660"),
                                    QStringLiteral("Truck 12"),
                                    {},
                                    QStringLiteral("Type 1"),
                                    {},
                                    {},
                                    {}});
    action(QStringLiteral("mnuPage"))->trigger();
    ASSERT_TRUE(names->isVisible());
    ASSERT_EQ(names->count(), 1);
    // Emits textActivated directly, as picking the name would, and the vehicle box is filled with
    // that vehicle's ID.
    emit names->textActivated(QStringLiteral("Truck 12"));
    EXPECT_EQ(control(frm, QStringLiteral("Text1"))->text(), QStringLiteral("4660"));
}

} // namespace
