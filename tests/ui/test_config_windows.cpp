/*
 * Tests for the splash, help, communications-setup, technical-support and about windows, driven
 * through Qt Test and checked with gtest. A ManualClock runs timers only when a test advances it,
 * so delays such as the splash's two seconds are exact. A FakeSerialPort records every byte string
 * the console writes, and MessageRecorder keeps the operator's message boxes as text.
 * ConsoleWindowTest gives each test a temporary directory, a settings file and a console built by
 * start(); help tests write CONSOLE.HLP before calling start(). Windows that delete themselves on
 * close are checked through QPointer after flushing deferred deletes, and TearDown closes whatever
 * a test left open.
 */
#include "config/SettingsStore.h"
#include "config/ui/AboutDialog.h"
#include "config/ui/CommSetupDialog.h"
#include "config/ui/HelpWindow.h"
#include "config/ui/SplashWindow.h"
#include "config/ui/TechnicalSupport.h"
#include "console/Console.h"
#include "console/InterfaceUnit.h"
#include "core/ManualClock.h"
#include "core/OperatorInterface.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Frames a command as the console sends it: a kDle byte, the text, then LF and CR. For example,
// lfcr("PTT=HI") gives 1 + 6 + 2 = 9 bytes.
QByteArray lfcr(const char* text) {
    return QByteArray(1, kDle) + text + QByteArrayLiteral("\n\r");
}
// Same framing as lfcr but ending in CR alone; the expected writes below use both forms, so the
// framing is part of what each command checks.
QByteArray cr(const char* text) {
    return QByteArray(1, kDle) + text + QByteArrayLiteral("\r");
}

// Closes every top-level window a test left open.
void closeTopLevels() {
    // Only visible windows are closed; hidden ones are left as they are.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            widget->close();
    // close() on a window with WA_DeleteOnClose only schedules deleteLater, so this flush destroys
    // those windows before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------------------
// frmSplash

TEST(SplashWindow, HandsOverOnceAfterTwoSeconds) {
    ManualClock clock;
    int handOvers = 0;
    QPointer<SplashWindow> splash = new SplashWindow(clock, [&] { ++handOvers; });
    // Set here so that the splash's own close after the hand-over also deletes it, which the
    // QPointer check further down relies on.
    splash->setAttribute(Qt::WA_DeleteOnClose);
    EXPECT_EQ(splash->findChild<QLabel*>(QStringLiteral("lblVersion"))->text(),
              QStringLiteral("Version ") + QStringLiteral(MAPVALE_VERSION));
    EXPECT_EQ(splash->findChild<QLabel*>(QStringLiteral("lblProductName"))->text(),
              QStringLiteral("Mapvale Dispatch Console"));
    splash->show();
    // One millisecond short of two seconds must not hand over; the next millisecond must, so the
    // limit is exactly 2000 ms.
    clock.advance(1999);
    EXPECT_EQ(handOvers, 0);
    clock.advance(1);
    EXPECT_EQ(handOvers, 1);
    // The splash may already be gone or only hidden at this point; either one passes.
    EXPECT_TRUE(!splash || !splash->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
    // A long further advance shows that the timer fires once and is not armed again.
    clock.advance(10000);
    EXPECT_EQ(handOvers, 1);
}

TEST(SplashWindow, DoubleClickHandsOverAtOnceAndTheTimerDoesNotAgain) {
    ManualClock clock;
    int handOvers = 0;
    SplashWindow splash(clock, [&] { ++handOvers; });
    splash.show();
    clock.advance(500);
    // A double-click after 500 ms hands over at once, well before the two seconds are up.
    QTest::mouseDClick(&splash, Qt::LeftButton);
    EXPECT_EQ(handOvers, 1);
    EXPECT_FALSE(splash.isVisible());
    // A second double-click on the hidden splash, plus time past the deadline, must not add a
    // hand-over from either source.
    QTest::mouseDClick(&splash, Qt::LeftButton);
    clock.advance(5000);
    EXPECT_EQ(handOvers, 1);
}

// ---------------------------------------------------------------------------
// A console over a fake line, with a help file of the test's choosing.

// The operator's message boxes, as text.
class MessageRecorder final : public OperatorInterface {
public:
    // Only plain messages are recorded; notices, emergencies and antenna alarms are ignored, since
    // these tests compare the message list only.
    void showMessage(const QString& text) override { messages << text; }
    void showNotice(const QString&, const QString&) override {}
    void raiseEmergency(const QString&, const QString&, const QString&) override {}
    void raiseAntennaAlarm(const QString&, const QString&, const QString&) override {}
    QStringList messages;
};

class ConsoleWindowTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp skips the test body if the temporary directory could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { closeTopLevels(); }

    // The file goes into the directory that start() passes to the console as its first option, so
    // the console finds it under that path.
    void writeHelpFile(const QByteArray& text) {
        QFile file(dir.filePath(QStringLiteral("CONSOLE.HLP")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Each call builds a new console on the same store, port and clock. The operator is set before
    // startUp() so that messages raised during start-up reach the recorder.
    void start() {
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        console->setOperator(&frontEnd);
        ASSERT_TRUE(console->startUp());
    }
    // Reads from the "Settings" section; "<absent>" as the default tells a missing key apart from
    // an empty stored value.
    QString stored(const QString& key) const {
        return store->GetSetting(QStringLiteral("Settings"), key, QStringLiteral("<absent>"));
    }

    // Must stay declared before store, whose initializer calls dir.filePath.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    MessageRecorder frontEnd;
};

// ---------------------------------------------------------------------------
// frmHelp

class HelpWindowTest : public ConsoleWindowTest {};

TEST_F(HelpWindowTest, ShowsTheTopicOfTheHelpKey) {
    // Topics start at lines beginning with '~' and run up to the next one. For ~STATUSLIST this
    // gives the rows "second", "", "third", so blank lines are kept as empty rows.
    writeHelpFile("~GENERAL\nfirst\n~STATUSLIST\nsecond\n\nthird\n~ABOUT\nfourth\n");
    start();
    // After start-up the help key is ~ABOUT, not the first topic in the file.
    EXPECT_EQ(console->helpKey(), QStringLiteral("~ABOUT"));

    const struct {
        const char* key;
        const char* caption;
        QStringList rows;
    } cases[] = {
        {"~STATUSLIST",
         "Mapvale Help:   STATUSLIST",
         {QStringLiteral("second"), QString(), QStringLiteral("third")}},
        {"~ABOUT", "Mapvale Help:   ABOUT", {QStringLiteral("fourth")}},
        {"~COMM_BAUD", "Mapvale Help:   COMM_BAUD", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        console->setHelpKey(QString::fromLatin1(c.key));
        // Held in a QPointer so the check after Close can see that the window deleted itself.
        QPointer<HelpWindow> window = ShowHelp(*console, nullptr);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->objectName(), QStringLiteral("frmHelp"));
        EXPECT_EQ(window->windowTitle(), QString::fromLatin1(c.caption));
        EXPECT_TRUE(window->isVisible());
        QStringList rows;
        for (int i = 0; i < window->list()->count(); ++i)
            rows << window->list()->item(i)->text();
        EXPECT_EQ(rows, c.rows);
        auto* close = window->findChild<QPushButton*>(QStringLiteral("btnClose"));
        ASSERT_TRUE(close);
        EXPECT_EQ(close->text(), QStringLiteral("Close"));
        close->click();
        // Close only schedules deletion; this flush makes it happen before the null check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
    }
}

TEST_F(HelpWindowTest, EscInTheListClosesTheWindow) {
    writeHelpFile("~ABOUT\nfourth\n");
    start();
    QPointer<HelpWindow> window = ShowHelp(*console, nullptr);
    // Escape pressed in the list, not the window, must close it.
    QTest::keyClick(window->list(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// With no CONSOLE.HLP written, the window still opens with its caption and no rows.
TEST_F(HelpWindowTest, MissingHelpFileOpensAnEmptyWindow) {
    start();
    console->setHelpKey(QStringLiteral("~GENERAL"));
    HelpWindow* window = ShowHelp(*console, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mapvale Help:   GENERAL"));
    EXPECT_EQ(window->list()->count(), 0);
}

// ---------------------------------------------------------------------------
// frmComm

class CommDialogTest : public ConsoleWindowTest {
protected:
    // Opens the dialog on a freshly started console; the stored options are sent when it opens, so
    // tests that count writes clear serial.writes after this.
    void openDialog() {
        start();
        dialog = showCommSetup(*console, nullptr);
        ASSERT_TRUE(dialog);
    }
    // A missing widget fails the test with its name but still returns null, so callers that
    // dereference it will crash on top of the failure.
    template <typename T> T* child(const char* name) const {
        T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    // Chooses an entry of a list as the operator does: the first one that
    // the Down key reaches from the entry before it.
    void choose(const char* box, const QString& entry) {
        QComboBox* combo = child<QComboBox>(box);
        const int index = combo->findText(entry);
        ASSERT_GE(index, 1) << qPrintable(entry);
        combo->setCurrentIndex(index - 1);
        QTest::keyClick(combo, Qt::Key_Down);
        ASSERT_EQ(combo->currentText(), entry);
    }

    QPointer<CommSetupDialog> dialog;
};

TEST_F(CommDialogTest, OpeningShowsTheControlsAndSendsTheStoredOptions) {
    openDialog();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("frmComm"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Modem Parameters"));
    EXPECT_FALSE(dialog->isModal());
    // Opening sends the stored COR, PTT and validation options, in that order and with mixed
    // framing, before any control is touched.
    EXPECT_EQ(serial.writes, (QByteArrayList{lfcr("COR=HI"), lfcr("PTT=HI"), cr("valid=y")}));

    const struct {
        const char* name;
        const char* text;
        int entries;
    } boxes[] = {
        {"cmbComPort", "1", -1}, {"cmbBaud", "9600,N,8,1", 1}, {"cmbType", "Conv.", 2},
        {"cmbSpeed", "1200", 2}, {"cmbConsole", "1", 15},      {"cmbPTTDelay", "0.5", 25},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        QComboBox* combo = child<QComboBox>(b.name);
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(b.text));
        EXPECT_TRUE(combo->isEditable());
        if (b.entries >= 0) {
            EXPECT_EQ(combo->count(), b.entries);
        }
    }
    // Port entries are numbered from 1, so index 7 holds "Com 8".
    EXPECT_EQ(child<QComboBox>("cmbComPort")->itemText(7), QStringLiteral("Com 8"));
    EXPECT_TRUE(child<QRadioButton>("optAIRHI")->isChecked());
    EXPECT_FALSE(child<QRadioButton>("optAIRLO")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("optCORHI")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("chkValidate1")->isChecked());
    EXPECT_EQ(child<QCheckBox>("chkValidate1")->text(), QStringLiteral("Validate Data /w COR"));
    EXPECT_EQ(child<QLineEdit>("txtRetry")->text(), QStringLiteral("1"));
    EXPECT_EQ(child<QPushButton>("Command5")->text(), QStringLiteral("Encode MSK"));
    EXPECT_EQ(child<QPushButton>("Command3")->text(), QStringLiteral("Save"));
    EXPECT_EQ(child<QPushButton>("Command2")->text(), QStringLiteral("Cancel"));
    // The stop button is hidden until encoding starts.
    EXPECT_FALSE(child<QPushButton>("Command4")->isVisible());

    // A second opening brings the same window forward.
    EXPECT_EQ(showCommSetup(*console, nullptr), dialog.data());
}

TEST_F(CommDialogTest, EachChoiceSendsAndStoresAtOnce) {
    openDialog();
    serial.writes.clear();

    choose("cmbPTTDelay", QStringLiteral("1.0"));
    choose("cmbConsole", QStringLiteral("12"));
    choose("cmbSpeed", QStringLiteral("2400"));
    choose("cmbType", QStringLiteral("Conv."));
    child<QRadioButton>("optAIRLO")->click();
    child<QRadioButton>("optCORLO")->click();
    child<QCheckBox>("chkValidate1")->click();
    EXPECT_FALSE(child<QRadioButton>("optAIRHI")->isChecked());

    // One write per choice, in the order the choices were made, each with its own framing. For
    // example, a PTT delay of 1.0 goes out as "delay10" and a speed of 2400 as "SPD=24".
    EXPECT_EQ(serial.writes,
              (QByteArrayList{cr("delay10"), cr("CON=C"), lfcr("SPD=24"), cr("trunk=n"),
                              lfcr("PTT=LO"), lfcr("COR=LO"), cr("valid=n")}));
    EXPECT_EQ(stored(QStringLiteral("PTTDealy")), QStringLiteral("1.0"));
    EXPECT_EQ(stored(QStringLiteral("ConsoleNum")), QStringLiteral("12"));
    EXPECT_EQ(stored(QStringLiteral("Speed")), QStringLiteral("2400"));
    EXPECT_EQ(stored(QStringLiteral("Trunking")), QStringLiteral("Conv."));
    EXPECT_EQ(stored(QStringLiteral("AIR")), QStringLiteral("LO"));
    EXPECT_EQ(stored(QStringLiteral("COR")), QStringLiteral("LO"));
    EXPECT_EQ(stored(QStringLiteral("ValidateCOR")), QStringLiteral("0"));

    // Typed text alone chooses nothing.
    serial.writes.clear();
    // Editing the combo's text without choosing an entry must send nothing.
    child<QComboBox>("cmbConsole")->setEditText(QStringLiteral("9"));
    EXPECT_TRUE(serial.writes.isEmpty());
}

TEST_F(CommDialogTest, ComPortListAndTypedDevicePathReopenThePort) {
    openDialog();
    // A listed port maps to a device one lower: "Com 3" opens /dev/ttyS2, and the setting stores
    // only the number "3".
    choose("cmbComPort", QStringLiteral("Com 3"));
    EXPECT_EQ(serial.deviceName(), QStringLiteral("/dev/ttyS2"));
    EXPECT_EQ(stored(QStringLiteral("ComPort")), QStringLiteral("3"));

    QComboBox* port = child<QComboBox>("cmbComPort");
    port->setFocus();
    port->lineEdit()->selectAll();
    QTest::keyClicks(port->lineEdit(), QStringLiteral("/dev/pts/9"));
    const int opensBefore = serial.openCount();
    // A typed path is taken on Enter; openCount shows it reopens the port exactly once and stores
    // the path as typed.
    QTest::keyClick(port->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(serial.openCount(), opensBefore + 1) << "one Enter, one reopening";
    EXPECT_EQ(serial.deviceName(), QStringLiteral("/dev/pts/9"));
    EXPECT_EQ(stored(QStringLiteral("ComPort")), QStringLiteral("/dev/pts/9"));
    // Enter in the port box must not trigger a default button that would close the dialog.
    EXPECT_TRUE(dialog->isVisible()); // Enter pressed no button

    // A bad device: one Enter, one error box.
    serial.setOpenFailure(QStringLiteral("No such file or directory"));
    frontEnd.messages.clear();
    port->lineEdit()->selectAll();
    QTest::keyClicks(port->lineEdit(), QStringLiteral("/dev/nothing"));
    QTest::keyClick(port->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(frontEnd.messages, QStringList{Console::portErrorMessage()});
    // Clearing the failure lets later opens in this test succeed again.
    serial.setOpenFailure({});
}

TEST_F(CommDialogTest, EncodeAndStopTakeTurns) {
    openDialog();
    serial.writes.clear();
    // Encode and stop swap visibility, so only one of the two buttons shows at a time.
    child<QPushButton>("Command5")->click();
    EXPECT_FALSE(child<QPushButton>("Command5")->isVisible());
    EXPECT_TRUE(child<QPushButton>("Command4")->isVisible());
    child<QPushButton>("Command4")->click();
    EXPECT_TRUE(child<QPushButton>("Command5")->isVisible());
    // Stop sends a single Esc byte with no DLE framing, unlike the encode command.
    EXPECT_EQ(serial.writes, (QByteArrayList{lfcr("encode"), QByteArray(1, kEsc)}));
}

TEST_F(CommDialogTest, SaveResendsThenCloses) {
    // A ConnectTypeS value is stored in the Communication section before the dialog opens.
    store->SaveSetting(QStringLiteral("Communication"), QStringLiteral("ConnectTypeS"),
                       QStringLiteral("1"));
    openDialog();
    serial.writes.clear();
    frontEnd.messages.clear();

    // Retries are limited to 0..15; 16 is refused with a message, and nothing is sent or closed.
    child<QLineEdit>("txtRetry")->setText(QStringLiteral("16"));
    child<QPushButton>("Command3")->click();
    EXPECT_EQ(frontEnd.messages,
              QStringList{QStringLiteral("Number of Retries Must Be Between 0 and 15")});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(serial.writes.isEmpty());

    child<QLineEdit>("txtRetry")->setText(QStringLiteral("4"));
    child<QPushButton>("Command3")->click();
    EXPECT_TRUE(dialog->isVisible()); // still sending
    // After Save the dialog stays open until the clock passes 2000 ms. By then seven writes have
    // gone out, Retry is stored and the dialog has closed itself.
    clock.advance(2000);
    EXPECT_EQ(serial.writes.size(), 7);
    EXPECT_EQ(stored(QStringLiteral("Retry")), QStringLiteral("4"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(CommDialogTest, FocusSetsTheHelpKey) {
    openDialog();
    // Qt delivers focus-in events only inside the active window, so without this setFocus would
    // not change the help key.
    QApplication::setActiveWindow(dialog);
    const struct {
        const char* control;
        const char* key;
    } cases[] = {
        {"cmbPTTDelay", "~COMM_PTTDELAY"}, {"optCORLO", "~COMM_COR"},
        {"txtRetry", "~COMM_RETRY"},       {"Command5", "~COMM"},
        {"cmbComPort", "~COMM_PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // Each control sets its own help key when it gains focus; the encode button uses the
        // general ~COMM key.
        child<QWidget>(c.control)->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(console->helpKey(), QString::fromLatin1(c.key));
    }
}

// ---------------------------------------------------------------------------
// Technical Support and frmAbout

class SupportTest : public ConsoleWindowTest {};

TEST_F(SupportTest, PasswordBoxStartsRemoteHelpOrSaysItIsWrong) {
    start();
    QStringList started;
    // Records each program it is asked to run and reports success, so no process is actually
    // started.
    const auto starter = [&](const QString& program, const QStringList&, const QString&) {
        started << program;
        return true;
    };
    QInputDialog* box = showTechnicalSupport(*console, nullptr, starter);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Password Required"));
    EXPECT_EQ(box->labelText(), QStringLiteral("Enter Password"));
    EXPECT_TRUE(box->isVisible());
    box->setTextValue(QStringLiteral("vrot"));
    box->accept();
    // The remote-help program lives under remhelp/ in the console's directory.
    EXPECT_EQ(started, QStringList{QDir(dir.path()).filePath(QStringLiteral("remhelp/remhelp"))});

    box = showTechnicalSupport(*console, nullptr, starter);
    // The password check is case-sensitive: the upper-case form starts nothing and only adds the
    // wrong-password message.
    box->setTextValue(QStringLiteral("VROT"));
    box->accept();
    EXPECT_EQ(started.size(), 1);
    EXPECT_TRUE(frontEnd.messages.contains(
        QStringLiteral("Wrong password. Please call technical support for assistance.")));
}

TEST_F(SupportTest, AboutShowsTitleAndVersion) {
    start();
    AboutDialog* about = showAbout(*console, nullptr);
    EXPECT_EQ(about->objectName(), QStringLiteral("frmAbout"));
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Mapvale Dispatch Console"));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("lblTitle"))->text(),
              QStringLiteral("Mapvale Dispatch Console"));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("lblVersion"))->text(),
              QStringLiteral("Version ") + QStringLiteral(MAPVALE_VERSION));
    EXPECT_EQ(about->findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->text(),
              QStringLiteral("&System Info..."));
    // Escape closes the dialog, and it deletes itself once deferred deletes are flushed.
    QPointer<AboutDialog> guard(about);
    QTest::keyClick(about, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

} // namespace
