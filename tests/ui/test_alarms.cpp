#include "board/BoardModel.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "config/ui/ThemePalette.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "rx/AlarmCenter.h"
#include "rx/AlarmListModel.h"
#include "rx/SoundInterface.h"
#include "rx/ui/AlarmWindows.h"
#include "rx/ui/QtSound.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSoundEffect>
#include <QStatusBar>
#include <QMenuBar>
#include <QTableView>
#include <QToolBar>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace mapvale;

namespace {

// Report headers as the units send them (class, unit, message type).
const QByteArray kEmergency1234 = QByteArray::fromHex("9004d2100000000d");
const QByteArray kEmergency77 = QByteArray::fromHex("90004d100000000d");
const QByteArray kStatus45 = QByteArray::fromHex("90002d070000000d");
const QByteArray kNegativeAck77 = QByteArray::fromHex("a0004d300000000d");
const QByteArray kNegativeAck78 = QByteArray::fromHex("a0004e300000000d");
const QByteArray kAntenna300 = QByteArray::fromHex("90012c600000000d");
const QByteArray kAntenna301 = QByteArray::fromHex("90012d600000000d");

class CountingSound final : public SoundInterface {
public:
    void play(AlarmSound sound) override { played.push_back(sound); }
    std::vector<AlarmSound> played;
};

// A console with its main window and the windows' operator interface, fed
// real frames through a fake serial line, on a hand-driven clock.
class AlarmWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        window = std::make_unique<MainWindow>(*console);
        frontEnd = std::make_unique<WidgetOperator>(window.get());
        console->setOperator(frontEnd.get());
        console->setSound(&sound);
        window->show();
        if (console->startUp())
            window->finishStartUp();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }

    static QList<QWidget*> visibleWindows(const QString& objectName) {
        QList<QWidget*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->objectName() == objectName)
                found.append(widget);
        return found;
    }

    static QString label1(const QWidget* alarmWindow) {
        const auto* label = alarmWindow->findChild<QLabel*>(QStringLiteral("Label1"));
        return label ? label->text() : QString();
    }

    // A click as the window system delivers it: a window blocked by a modal
    // one never gets it.
    static void clickThroughWindowSystem(QWidget* button) {
        QWidget* top = button->window();
        ASSERT_NE(top->windowHandle(), nullptr);
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(top, button->rect().center()));
    }

    static QList<QWidget*> visibleTopLevels() {
        QList<QWidget*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                found.append(widget);
        return found;
    }

    static void clickOk(QWidget* alarmWindow) {
        auto* ok = alarmWindow->findChild<QPushButton*>(QStringLiteral("OKButton"));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), QStringLiteral("OK"));
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    // The board's row of the unit as the view shows it: status text and
    // background.
    QString shownStatus(const QString& unit) const {
        const QModelIndex cell = viewCell(unit, BoardModel::EventStatus);
        return cell.isValid() ? cell.data().toString() : QString();
    }
    bool shownRed(const QString& unit) const {
        const QModelIndex cell = viewCell(unit, BoardModel::VehicleId);
        return cell.isValid() &&
               cell.data(Qt::BackgroundRole).value<QBrush>().color() ==
                   themeColour(Theme::instance().row(Theme::Row::Emergency).background);
    }
    QModelIndex viewCell(const QString& unit, int column) const {
        const QAbstractItemModel* model = window->board()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, BoardModel::VehicleId).data().toString() == unit)
                return model->index(row, column);
        return {};
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    CountingSound sound;
    std::unique_ptr<Console> console;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> frontEnd;
};

TEST_F(AlarmWindowsTest, EmergencyWindowStaysWhileReportsFlowAndNoticesCannotCloseIt) {
    serial.feed(kEmergency1234);

    const QList<QWidget*> emergencies = visibleWindows(QStringLiteral("frmEmergency"));
    ASSERT_EQ(emergencies.size(), 1);
    QWidget* emergency = emergencies.first();
    EXPECT_EQ(emergency->windowTitle(), QStringLiteral("Emergency"));
    EXPECT_EQ(label1(emergency), QStringLiteral("1234 has an EMERGENCY"));
    EXPECT_TRUE(emergency->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(emergency->isModal());
    // The row is on the board, in red, before anyone pressed OK.
    EXPECT_EQ(shownStatus(QStringLiteral("1234")), QStringLiteral("** EMERGENCY **"));
    EXPECT_TRUE(shownRed(QStringLiteral("1234")));

    // Reports keep arriving meanwhile.
    serial.feed(kStatus45);
    EXPECT_EQ(shownStatus(QStringLiteral("45")), QStringLiteral("Status 7"));
    EXPECT_FALSE(shownRed(QStringLiteral("45")));

    // A notice opens beside the emergency; the emergency stays and sounds.
    serial.feed(kNegativeAck77);
    const QList<QWidget*> notices = visibleWindows(QStringLiteral("frmDialog"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first()->windowTitle(), QStringLiteral("Mapvale"));
    EXPECT_EQ(label1(notices.first()),
              QStringLiteral("Negative Acknowledgment Received\n(or No GPS Fix) for 77"));
    EXPECT_TRUE(emergency->isVisible());
    EXPECT_TRUE(console->alarms().isEmergencySounding());

    // Neither the close button nor Escape dismisses it.
    emergency->close();
    QTest::keyClick(emergency, Qt::Key_Escape);
    EXPECT_TRUE(emergency->isVisible());
    const std::size_t soundsBefore = sound.played.size();
    clock.advance(2000);
    EXPECT_GT(sound.played.size(), soundsBefore);

    clickOk(emergency);
    EXPECT_FALSE(emergency->isVisible());
    EXPECT_TRUE(console->alarms().openEmergencies().isEmpty());
    EXPECT_FALSE(console->alarms().isEmergencySounding());
    EXPECT_FALSE(shownRed(QStringLiteral("1234")));
    EXPECT_EQ(shownStatus(QStringLiteral("1234")), QStringLiteral("** EMERGENCY **"));
}

TEST_F(AlarmWindowsTest, OneWindowListsEveryOpenEmergencyNewestFirstEachAcknowledgedOnItsOwn) {
    clock.setWallClock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    serial.feed(kEmergency1234);
    clock.advance(5000);
    serial.feed(kEmergency77);
    serial.feed(kEmergency1234); // a repeat: no second row
    const QList<QWidget*> shown = visibleWindows(QStringLiteral("frmEmergency"));
    ASSERT_EQ(shown.size(), 1);
    EmergencyWindow* alarm = frontEnd->emergencyWindow();
    ASSERT_EQ(shown.first(), alarm);
    EXPECT_EQ(label1(alarm), QStringLiteral("77 has an EMERGENCY"));

    const QAbstractItemModel* list = alarm->list()->model();
    ASSERT_EQ(list->rowCount(), 2);
    const auto cell = [list](int row, int column) {
        return list->index(row, column).data().toString();
    };
    EXPECT_EQ(cell(0, AlarmListModel::Vehicle), QStringLiteral("77"));
    EXPECT_EQ(cell(1, AlarmListModel::Vehicle), QStringLiteral("1234"));
    EXPECT_EQ(cell(0, AlarmListModel::What), QStringLiteral("EMERGENCY"));
    EXPECT_EQ(cell(1, AlarmListModel::Raised), QStringLiteral("2024-03-05 14:07:09"));
    EXPECT_EQ(cell(0, AlarmListModel::Raised), QStringLiteral("2024-03-05 14:07:14"));
    // The location column follows the board's last known location.
    EXPECT_EQ(cell(1, AlarmListModel::Location),
              console->board()
                  .GetBoardRowText(QStringLiteral("1234"))
                  .section(QLatin1Char('\n'), BoardModel::Location, BoardModel::Location));

    // The older one acknowledged from its row (picked with the mouse): the
    // newer stays on top.
    EXPECT_FALSE(alarm->acknowledgeButton()->isEnabled());
    const QRect row1 = alarm->list()->visualRect(list->index(1, AlarmListModel::What));
    QTest::mouseClick(alarm->list()->viewport(), Qt::LeftButton, Qt::NoModifier, row1.center());
    EXPECT_TRUE(alarm->acknowledgeButton()->isEnabled());
    clickThroughWindowSystem(alarm->acknowledgeButton());
    EXPECT_EQ(console->alarms().openEmergencies(), QStringList{QStringLiteral("77")});
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(label1(alarm), QStringLiteral("77 has an EMERGENCY"));
    EXPECT_TRUE(console->alarms().isEmergencySounding());
    EXPECT_TRUE(shownRed(QStringLiteral("77")));
    EXPECT_FALSE(shownRed(QStringLiteral("1234")));
    EXPECT_TRUE(alarm->isVisible());

    // An acknowledgement made elsewhere (another face) takes its row too,
    // and with the last row the window goes.
    EXPECT_TRUE(console->alarms().acknowledgeEmergency(QStringLiteral("77")));
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(visibleWindows(QStringLiteral("frmEmergency")).isEmpty());
}

// One action acknowledges exactly the alarm the dispatcher is looking at: a
// double-click is one click, nothing stays selected after an
// acknowledgement, and OK takes the emergency the top line names.
TEST_F(AlarmWindowsTest, ADoubleClickAcknowledgesOneAlarmAndNothingStaysSelected) {
    serial.feed(kEmergency1234);
    clock.advance(1000);
    serial.feed(kEmergency77); // the newest: on top
    EmergencyWindow* alarm = frontEnd->emergencyWindow();
    ASSERT_NE(alarm, nullptr);
    const QAbstractItemModel* list = alarm->list()->model();
    ASSERT_EQ(list->rowCount(), 2);
    const auto doubleClick = [](QWidget* button) {
        QWidget* top = button->window();
        ASSERT_NE(top->windowHandle(), nullptr);
        QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           button->mapTo(top, button->rect().center()));
    };

    // The top row picked and Acknowledge double-clicked: 77 only.
    alarm->list()->selectRow(0);
    ASSERT_EQ(list->index(0, AlarmListModel::Vehicle).data().toString(), QStringLiteral("77"));
    doubleClick(alarm->acknowledgeButton());
    EXPECT_EQ(console->alarms().openEmergencies(), QStringList{QStringLiteral("1234")});
    EXPECT_FALSE(alarm->list()->selectionModel()->hasSelection());
    EXPECT_FALSE(alarm->acknowledgeButton()->isEnabled());

    // OK double-clicked with two open: the one the top line names only.
    serial.feed(kEmergency77);
    ASSERT_EQ(label1(alarm), QStringLiteral("77 has an EMERGENCY"));
    doubleClick(alarm->okButton());
    EXPECT_EQ(console->alarms().openEmergencies(), QStringList{QStringLiteral("1234")});
    EXPECT_EQ(label1(alarm), QStringLiteral("1234 has an EMERGENCY"));
}

// The alarm window covers none of the tools that handle the alarm: the
// menus, the toolbar, the selected row; it opens on the screen, and where
// the dispatcher last put it.
TEST_F(AlarmWindowsTest, AlarmWindowOpensClearOfMenusToolbarAndSelectedRowAndRemembersItsPlace) {
    serial.feed(kStatus45);
    window->board()->selectRow(0);
    serial.feed(kEmergency1234);
    EmergencyWindow* alarm = frontEnd->emergencyWindow();
    ASSERT_TRUE(alarm->isVisible());
    const QRect placed = alarm->frameGeometry();
    EXPECT_TRUE(alarm->screen()->availableGeometry().intersects(placed));
    const auto global = [](QWidget* widget) {
        return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    };
    EXPECT_FALSE(placed.intersects(global(window->menuBar())));
    EXPECT_FALSE(placed.intersects(global(window->toolbar())));
    QTableView* board = window->board();
    const QModelIndex selected = board->selectionModel()->selectedRows().value(0);
    ASSERT_TRUE(selected.isValid());
    const QRect row = board->visualRect(selected);
    EXPECT_FALSE(placed.intersects(QRect(board->viewport()->mapToGlobal(QPoint(0, row.top())),
                                         QSize(board->viewport()->width(), row.height()))));

    // Put elsewhere by the dispatcher, it opens there next time, in this
    // run and the next.
    const QPoint chosen = placed.topLeft() - QPoint(10, 20);
    alarm->move(chosen);
    EXPECT_TRUE(console->alarms().acknowledgeEmergency(QStringLiteral("1234")));
    EXPECT_FALSE(alarm->isVisible());
    EXPECT_EQ(store->GetSetting(QStringLiteral("Windows"), QStringLiteral("AlarmX"), {}),
              QString::number(chosen.x()));
    serial.feed(kEmergency77);
    EXPECT_EQ(alarm->pos(), chosen);
}

TEST_F(AlarmWindowsTest, AlarmWindowTakesNoFocusAndItsBandFlashesWhileAnEmergencyIsOpen) {
    serial.feed(kEmergency1234);
    EmergencyWindow* alarm = frontEnd->emergencyWindow();
    ASSERT_TRUE(alarm->isVisible());
    EXPECT_TRUE(alarm->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(alarm->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(alarm->parentWidget(), nullptr);
    for (QWidget* control : alarm->findChildren<QWidget*>())
        EXPECT_EQ(control->focusPolicy(), Qt::NoFocus) << control->objectName().toStdString();

    // A stray Enter or Escape, even sent to the window itself, acknowledges
    // nothing.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space})
        QTest::keyClick(alarm, key);
    EXPECT_TRUE(console->alarms().isEmergencyOpen(QStringLiteral("1234")));
    EXPECT_TRUE(alarm->isVisible());

    // The band flashes: each step turns it red or back.
    EXPECT_TRUE(alarm->isFlashing());
    const auto bandColor = [alarm] { return alarm->band()->palette().color(QPalette::Window); };
    const QColor red = themeColour(Theme::emergencyBand(Theme::instance().isDark()).background);
    EXPECT_EQ(bandColor(), red);
    alarm->flash();
    EXPECT_NE(bandColor(), red);
    alarm->flash();
    EXPECT_EQ(bandColor(), red);

    // An antenna fault alone lists, but does not flash.
    serial.feed(kAntenna300);
    clickOk(alarm);
    EXPECT_TRUE(alarm->isVisible());
    EXPECT_FALSE(alarm->isFlashing());
    EXPECT_NE(bandColor(), red);
    EXPECT_EQ(label1(alarm), AlarmCenter::antennaText(QStringLiteral("300")));
}

// Open alarms never keep the program from ending: when it quits (its last
// window closed), Qt first closes every window, and the alarm window lets it.
TEST_F(AlarmWindowsTest, OpenAlarmsDoNotKeepTheProgramFromQuitting) {
    serial.feed(kEmergency1234);
    serial.feed(kAntenna300);
    EmergencyWindow* alarm = frontEnd->emergencyWindow();
    ASSERT_TRUE(alarm->isVisible());
    alarm->close(); // the close button alone does nothing
    EXPECT_TRUE(alarm->isVisible());

    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_TRUE(quit.isAccepted());
    EXPECT_FALSE(alarm->isVisible());
}

// Thousands of open emergencies are rows of one window, not windows: all of
// them raised from distinct vehicles, then all acknowledged.
TEST_F(AlarmWindowsTest, TenThousandEmergenciesAreOneWindowAndAllAreAcknowledged) {
    constexpr int kCount = 10000;
    for (int unit = 1; unit <= kCount; ++unit)
        console->alarms().EmergencyAlarm(QString::number(unit));
    ASSERT_EQ(console->alarms().openEmergencies().size(), kCount);
    EXPECT_EQ(visibleWindows(QStringLiteral("frmEmergency")).size(), 1);
    EmergencyWindow* alarm = frontEnd->emergencyWindow();
    EXPECT_EQ(alarm->list()->model()->rowCount(), kCount);
    EXPECT_EQ(label1(alarm), AlarmCenter::emergencyText(QString::number(kCount)));

    // Half from their rows (the bottom one each time), the rest with OK.
    for (int i = 0; i < kCount / 2; ++i) {
        alarm->list()->selectRow(alarm->list()->model()->rowCount() - 1);
        QTest::mouseClick(alarm->acknowledgeButton(), Qt::LeftButton);
    }
    EXPECT_EQ(console->alarms().openEmergencies().size(), kCount / 2);
    EXPECT_FALSE(console->alarms().isEmergencyOpen(QStringLiteral("1")));
    EXPECT_TRUE(console->alarms().isEmergencyOpen(QString::number(kCount)));
    for (int i = 0; i < kCount / 2; ++i)
        QTest::mouseClick(alarm->okButton(), Qt::LeftButton);
    EXPECT_TRUE(console->alarms().openEmergencies().isEmpty());
    EXPECT_FALSE(console->alarms().isEmergencySounding());
    EXPECT_EQ(alarm->list()->model()->rowCount(), 0);
    EXPECT_FALSE(alarm->isVisible());
}

TEST_F(AlarmWindowsTest, NoticeIsReplacedByTheNextAndClosesItselfAfterAMinute) {
    serial.feed(kNegativeAck77);
    clock.advance(30000);
    serial.feed(kNegativeAck78);
    const QList<QWidget*> notices = visibleWindows(QStringLiteral("frmDialog"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(label1(notices.first()).endsWith(QStringLiteral("for 78")));
    EXPECT_EQ(sound.played,
              (std::vector<AlarmSound>{AlarmSound::Exclamation, AlarmSound::Exclamation}));

    // The replaced notice's minute ran from the first report; the new one
    // counts its own.
    clock.advance(59999);
    EXPECT_EQ(visibleWindows(QStringLiteral("frmDialog")).size(), 1);
    clock.advance(1);
    EXPECT_TRUE(visibleWindows(QStringLiteral("frmDialog")).isEmpty());
    EXPECT_EQ(frontEnd->noticeWindow(), nullptr);
}

// A notice or an antenna fault that comes up while the dispatcher is typing
// takes neither the keyboard nor the keys: they go on into the text.
TEST_F(AlarmWindowsTest, NoticesAndAntennaFaultsLeaveTheKeyboardWhereItWas) {
    QWidget typing;
    auto* line = new QLineEdit(&typing);
    typing.show();
    typing.activateWindow();
    line->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&typing));
    QTest::keyClicks(line, QStringLiteral("on my"));
    serial.feed(kNegativeAck77);
    serial.feed(kAntenna300);
    for (const char* name : {"frmDialog", "frmAntennaDialog"}) {
        const QList<QWidget*> windows = visibleWindows(QString::fromLatin1(name));
        ASSERT_EQ(windows.size(), 1) << name;
        EXPECT_TRUE(windows.first()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) << name;
        EXPECT_TRUE(windows.first()->testAttribute(Qt::WA_ShowWithoutActivating)) << name;
        auto* ok = windows.first()->findChild<QPushButton*>(QStringLiteral("OKButton"));
        ASSERT_NE(ok, nullptr) << name;
        EXPECT_EQ(ok->focusPolicy(), Qt::NoFocus) << name;
        EXPECT_FALSE(ok->isDefault()) << name;
    }
    EXPECT_EQ(QApplication::activeWindow(), &typing);
    EXPECT_EQ(QApplication::focusWidget(), line);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" way"));
    EXPECT_EQ(line->text(), QStringLiteral("on my way"));
    EXPECT_EQ(visibleWindows(QStringLiteral("frmDialog")).size(), 1);
}

TEST_F(AlarmWindowsTest, AntennaWindowShowsItsPictureIsReplacedAndClosesItselfAfterAMinute) {
    serial.feed(kAntenna300);
    ASSERT_EQ(visibleWindows(QStringLiteral("frmAntennaDialog")).size(), 1);
    serial.feed(kAntenna301);
    const QList<QWidget*> antennas = visibleWindows(QStringLiteral("frmAntennaDialog"));
    ASSERT_EQ(antennas.size(), 1);
    QWidget* antenna = antennas.first();
    EXPECT_EQ(antenna->windowTitle(), QStringLiteral("GPS Antenna Disconnection or Fault!"));
    EXPECT_EQ(label1(antenna),
              QStringLiteral("301 has a disconnected or faulty GPS antenna.  "
                             "Please verify the antenna is connected to the unit."));
    EXPECT_TRUE(antenna->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const auto* picture = antenna->findChild<QLabel*>(QStringLiteral("Picture1"));
    ASSERT_NE(picture, nullptr);
    const QImage image = picture->pixmap().toImage();
    ASSERT_FALSE(image.isNull());
    // Something is drawn, and the fault mark is red.
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.alpha() == 255 && c.red() > 180 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_TRUE(red);

    clock.advance(60000);
    EXPECT_TRUE(visibleWindows(QStringLiteral("frmAntennaDialog")).isEmpty());
}

// Whatever dialog, help, setup or message box is open, the emergency window's
// OK still acknowledges: nothing the program opens is modal to more than the
// window that opened it, and the alarm windows belong to none.
TEST_F(AlarmWindowsTest, AnEmergencyIsAcknowledgedWhateverElseIsOpen) {
    const auto trigger = [this](const char* name) {
        return [this, name] {
            QAction* item = window->findChild<QAction*>(QLatin1String(name));
            ASSERT_NE(item, nullptr) << name;
            item->trigger();
        };
    };
    const struct {
        const char* what;
        std::function<void()> open;
    } cases[] = {
        {"help", [this] { window->toolbarButton(QStringLiteral("Help"))->trigger(); }},
        {"about", trigger("mnuAbout")},
        {"communications setup", trigger("mnuCommSetup")},
        {"technical support", trigger("mnuSupport")},
        {"select call", trigger("mnuPage")},
        {"interrogate", trigger("mnuInterrogate")},
        {"poll gps", trigger("mnuPollGPS")},
        {"horn honk", trigger("mnuMHornHonk")},
        {"text 4410", trigger("mnuSendMsg")},
        {"text 5510", trigger("mnu3SendText")},
        {"stun", trigger("mnuStunTolvan")},
        {"clear board question", trigger("mnuClearStatus")},
        {"message box", [this] { console->showMessage(QStringLiteral("a message")); }},
        {"message box over a dialog",
         [this] {
             window->findChild<QAction*>(QStringLiteral("mnuMHornHonk"))->trigger();
             QWidget* dialog = QApplication::activeModalWidget();
             ASSERT_NE(dialog, nullptr);
             // Send with an empty vehicle box: the refusal opens over the dialog.
             auto* send = dialog->findChild<QPushButton*>(QStringLiteral("Command1"));
             ASSERT_NE(send, nullptr);
             send->click();
         }},
    };
    int unit = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QString::number(++unit);
        const QList<QWidget*> before = visibleTopLevels();
        c.open();
        QList<QWidget*> opened;
        for (QWidget* widget : visibleTopLevels())
            if (!before.contains(widget))
                opened.append(widget);
        EXPECT_FALSE(opened.isEmpty());

        console->alarms().EmergencyAlarm(id);
        QWidget* emergency = nullptr;
        for (QWidget* shown : visibleWindows(QStringLiteral("frmEmergency")))
            if (label1(shown) == AlarmCenter::emergencyText(id))
                emergency = shown;
        ASSERT_NE(emergency, nullptr);
        auto* ok = emergency->findChild<QPushButton*>(QStringLiteral("OKButton"));
        ASSERT_NE(ok, nullptr);
        clickThroughWindowSystem(ok);
        EXPECT_FALSE(console->alarms().isEmergencyOpen(id));
        for (QWidget* widget : opened)
            if (widget->objectName() != u"frmEmergency")
                widget->close();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && qobject_cast<QMessageBox*>(widget))
                widget->close();
    }
    EXPECT_TRUE(console->alarms().openEmergencies().isEmpty());
}

// The antenna window shows the newest fault; every fault stays listed until
// acknowledged or its minute is up, so a second vehicle's never hides the
// first's.
TEST_F(AlarmWindowsTest, TwoAntennaFaultsAreBothListedUntilAcknowledgedOrTheirMinuteIsUp) {
    serial.feed(kAntenna300);
    clock.advance(3000);
    serial.feed(kAntenna301);
    EXPECT_EQ(frontEnd->antennaUnit(), QStringLiteral("301"));
    EmergencyWindow* alarm = frontEnd->emergencyWindow();
    ASSERT_TRUE(alarm->isVisible());
    const QAbstractItemModel* list = alarm->list()->model();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->index(0, AlarmListModel::Vehicle).data().toString(), QStringLiteral("301"));
    EXPECT_EQ(list->index(1, AlarmListModel::Vehicle).data().toString(), QStringLiteral("300"));
    EXPECT_EQ(list->index(1, AlarmListModel::What).data().toString(),
              QStringLiteral("GPS antenna fault"));

    // 300's fault leaves at its own minute, 301's three seconds later.
    clock.advance(56999);
    EXPECT_EQ(list->rowCount(), 2);
    clock.advance(1);
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->index(0, AlarmListModel::Vehicle).data().toString(), QStringLiteral("301"));
    EXPECT_NE(frontEnd->antennaWindow(), nullptr);
    clock.advance(3000);
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(frontEnd->antennaWindow(), nullptr);
    EXPECT_FALSE(alarm->isVisible());

    // Acknowledged: from the list (which closes the antenna window showing
    // it) or with the antenna window's OK.
    serial.feed(kAntenna300);
    serial.feed(kAntenna301);
    alarm->list()->selectRow(0); // 301, the one the antenna window shows
    clickThroughWindowSystem(alarm->acknowledgeButton());
    EXPECT_FALSE(console->alarms().isAntennaFaultListed(QStringLiteral("301")));
    EXPECT_TRUE(console->alarms().isAntennaFaultListed(QStringLiteral("300")));
    EXPECT_EQ(frontEnd->antennaWindow(), nullptr);
    serial.feed(kAntenna300);
    ASSERT_NE(frontEnd->antennaWindow(), nullptr);
    // A stray Enter does not press its OK.
    QTest::keyClick(frontEnd->antennaWindow(), Qt::Key_Return);
    EXPECT_TRUE(console->alarms().isAntennaFaultListed(QStringLiteral("300")));
    ASSERT_NE(frontEnd->antennaWindow(), nullptr);
    clickOk(frontEnd->antennaWindow());
    EXPECT_FALSE(console->alarms().isAntennaFaultListed(QStringLiteral("300")));
    EXPECT_FALSE(alarm->isVisible());
}

class SilentSound final : public SoundInterface {
public:
    void play(AlarmSound) override {}
    bool canPlay() const override { return false; }
};

// Without a sound device the status bar says the alarms are silent, for the
// whole run; the alarm window is the same.
TEST_F(AlarmWindowsTest, NoSoundDeviceIsSaidInTheStatusBarAndTheAlarmsShowAlike) {
    auto* word = window->findChild<QLabel*>(QStringLiteral("lblNoSound"));
    ASSERT_NE(word, nullptr);
    EXPECT_FALSE(word->isVisible()); // this fixture's sound can play

    SilentSound silent;
    console->setSound(&silent);
    const auto restore = qScopeGuard([this] { console->setSound(&sound); });
    EXPECT_TRUE(word->isVisible());
    EXPECT_EQ(word->text(), QStringLiteral("No sound device: alarms are silent"));
    // A permanent widget: messages in the status bar do not hide it.
    window->statusBar()->showMessage(QStringLiteral("something else"));
    EXPECT_TRUE(word->isVisible());
    clock.advance(3600 * 1000);
    EXPECT_TRUE(word->isVisible());

    serial.feed(kEmergency1234);
    EmergencyWindow* alarm = frontEnd->emergencyWindow();
    EXPECT_TRUE(alarm->isVisible());
    EXPECT_TRUE(alarm->isFlashing());
    EXPECT_EQ(label1(alarm), QStringLiteral("1234 has an EMERGENCY"));
}

TEST(QtSound, WritesItsTonesAndNeverBlocksWithoutAnAudioDevice) {
    // Qt Multimedia hands its loaded samples to deleteLater(): let those
    // deletions run when the test is done, as the event loop would.
    const auto flushDeferredDeletes =
        qScopeGuard([] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
    QtSound qtSound;
    for (const AlarmSound kind :
         {AlarmSound::CriticalStop, AlarmSound::Exclamation, AlarmSound::DefaultBeep}) {
        SCOPED_TRACE(static_cast<int>(kind));
        QFile file(qtSound.toneFile(kind));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        ASSERT_GT(wav.size(), 44);
        EXPECT_EQ(wav.left(4), QByteArrayLiteral("RIFF"));
        EXPECT_EQ(wav.mid(8, 8), QByteArrayLiteral("WAVEfmt "));
        EXPECT_EQ(wav.mid(36, 4), QByteArrayLiteral("data"));
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40),
                  static_cast<quint32>(wav.size() - 44));
    }
    // Sounds back to back, faster than any of them can end: every call only
    // starts its sound, so this returns (a waiting implementation would hang
    // here for good on a machine without audio).
    for (int i = 0; i < 20; ++i)
        for (const AlarmSound kind :
             {AlarmSound::CriticalStop, AlarmSound::Exclamation, AlarmSound::DefaultBeep})
            qtSound.play(kind);

    // Qt Multimedia loads the samples on a thread of its own; one still
    // loading when the program ends is left behind. Let them finish (a slow
    // machine takes a while) so that the leak checker sees only this code.
    const QList<QSoundEffect*> effects = qtSound.findChildren<QSoundEffect*>();
    EXPECT_EQ(effects.size(), 3);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::none_of(effects.begin(), effects.end(), [](const QSoundEffect* effect) {
                return effect->status() == QSoundEffect::Loading;
            });
        },
        10000));
}

} // namespace
