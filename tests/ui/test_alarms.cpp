#include "board/BoardModel.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "rx/AlarmCenter.h"
#include "rx/SoundInterface.h"
#include "rx/ui/AlarmWindows.h"
#include "rx/ui/QtSound.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <QScopeGuard>

#include <gtest/gtest.h>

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
        return cell.isValid() && cell.data(Qt::BackgroundRole).value<QBrush>().color() == Qt::red;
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

TEST_F(AlarmWindowsTest, EachVehiclesEmergencyHasItsOwnWindowAndAcknowledge) {
    serial.feed(kEmergency1234);
    serial.feed(kEmergency77);
    serial.feed(kEmergency1234); // a repeat: no second window
    ASSERT_EQ(visibleWindows(QStringLiteral("frmEmergency")).size(), 2);
    EmergencyWindow* w1234 = frontEnd->emergencyWindow(QStringLiteral("1234"));
    EmergencyWindow* w77 = frontEnd->emergencyWindow(QStringLiteral("77"));
    ASSERT_TRUE(w1234 && w77);
    EXPECT_NE(w1234->pos(), w77->pos());

    clickOk(w77);
    EXPECT_EQ(visibleWindows(QStringLiteral("frmEmergency")), QList<QWidget*>{w1234});
    EXPECT_EQ(console->alarms().openEmergencies(), QStringList{QStringLiteral("1234")});
    EXPECT_TRUE(console->alarms().isEmergencySounding());
    EXPECT_TRUE(shownRed(QStringLiteral("1234")));
    EXPECT_FALSE(shownRed(QStringLiteral("77")));

    // An acknowledgement made elsewhere (another face) takes the window too.
    EXPECT_TRUE(console->alarms().acknowledgeEmergency(QStringLiteral("1234")));
    EXPECT_TRUE(visibleWindows(QStringLiteral("frmEmergency")).isEmpty());
    EXPECT_EQ(frontEnd->emergencyWindow(QStringLiteral("1234")), nullptr);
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

TEST(QtSound, WritesItsTonesAndNeverBlocksWithoutAnAudioDevice) {
    // Qt Multimedia hands its loaded samples to deleteLater(): let those
    // deletions run when the test is done, as the event loop would.
    const auto flushDeferredDeletes = qScopeGuard(
        [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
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
}

} // namespace
