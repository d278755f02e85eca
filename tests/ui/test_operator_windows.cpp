// Sign-in at a console with windows, the change of operator, what a viewer
// is refused, and the Operators window, over a real SQLite file.

#include "auth/PasswordHash.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "rx/AlarmCenter.h"
#include "rx/ui/AlarmWindows.h"
#include "store/Store.h"
#include "store/ui/OperatorDesk.h"
#include "store/ui/OperatorsWindow.h"
#include "store/ui/SignInDialog.h"
#include "support/FakeSerialPort.h"
#include "support/StoreReads.h"
#include "tx/CommandMode.h"
#include "tx/TxQueue.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Builds an Operator from only login, name and role, leaving every other field at its default, for
// seeding the store and for signing in through access() without the dialog.
Operator makeOperator(const QString& login, const QString& name, Role role) {
    Operator op;
    op.login = login;
    op.name = name;
    op.role = role;
    return op;
}

// Each test gets a fresh temporary folder holding a settings file and a SQLite store, plus a
// Console over a fake serial port and a manual clock. Three operators are seeded: ann as
// administrator, vic as viewer and dee as dispatcher.
class OperatorWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder must exist before the settings file and the store are created inside it.
        ASSERT_TRUE(dir.isValid());
        settings = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        // The store has to be open before add() runs, because add() waits for the store's answer.
        ASSERT_TRUE(store.open(dir.filePath(QStringLiteral("data"))));
        console = std::make_unique<Console>(
            *settings, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        add(makeOperator(QStringLiteral("ann"), QStringLiteral("Ann Admin"), Role::Administrator),
            QStringLiteral("ann-pw"));
        add(makeOperator(QStringLiteral("vic"), QStringLiteral("Vic Viewer"), Role::Viewer),
            QStringLiteral("vic-pw"));
        add(makeOperator(QStringLiteral("dee"), QStringLiteral("Dee Dispatch"), Role::Dispatcher),
            QStringLiteral("dee-pw"));
    }
    // Closes any message box or sign-in dialog still open at top level so that none outlives this
    // test.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) || qobject_cast<SignInDialog*>(widget))
                widget->close();
    }
    // Hashes the password, asks the store to add the operator, then spins the event loop until
    // operatorsChanged reports this request's id. Connecting after addOperator works only if the
    // answer arrives later, while qWaitFor runs the loop.
    void add(const Operator& op, const QString& password) {
        bool answered = false;
        const quint64 asked = store.addOperator(op, PasswordHash::hash(password));
        const auto connection =
            QObject::connect(&store, &Store::operatorsChanged,
                             [&](quint64 request, const QString& error, const QList<Operator>&) {
                                 EXPECT_EQ(error, QString());
                                 // Answers to other requests are ignored, and once this one is
                                 // seen the flag stays true.
                                 answered = answered || request == asked;
                             });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
        // The lambda captures locals by reference, so it must be disconnected before add()
        // returns.
        QObject::disconnect(connection);
    }
    // Sets whether sign-in is required, builds the main window and the widget front end, and
    // installs the front end as the console's operator. Then it creates the desk over window,
    // console and store, shows the window and starts the desk.
    void startWindows(bool required) {
        console->access().setRequired(required);
        window = std::make_unique<MainWindow>(*console);
        frontEnd = std::make_unique<WidgetOperator>(window.get());
        console->setOperator(frontEnd.get());
        desk = new OperatorDesk(*window, *console, store);
        window->show();
        desk->start();
    }
    // Types into the open sign-in dialog and waits for its answer.
    bool signIn(const QString& login, const QString& password) {
        SignInDialog* dialog = desk->signInDialog();
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return false;
        EXPECT_EQ(dialog->objectName(), QStringLiteral("frmSignIn"));
        EXPECT_TRUE(dialog->isVisible());
        dialog->loginBox()->setText(login);
        dialog->passwordBox()->setText(password);
        // The spy exists before the click, so an answer emitted during the click is not missed.
        QSignalSpy answered(&store, &Store::signInAnswered);
        dialog->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
        EXPECT_TRUE(answered.wait(10000));
        // Success is read from the console's access state rather than from the dialog, so a wrong
        // password yields false.
        return console->access().current().has_value();
    }
    QString statusOperator() const {
        return window->findChild<QLabel*>(QStringLiteral("lblOperator"))->text();
    }
    // The name is an object name such as "mnuPage" or "Horn Honk", not the menu text.
    bool enabled(const char* name) const {
        return window->findChild<QAction*>(QLatin1String(name))->isEnabled();
    }

    // Declared first so that it is destroyed last, after the store and settings have let go of
    // their files inside it.
    QTemporaryDir dir;
    ManualClock clock;
    // Built from the clock, so the clock must be declared before it.
    Store store{clock};
    std::unique_ptr<SettingsStore> settings;
    test::FakeSerialPort serial;
    std::unique_ptr<Console> console;
    // The window and front end are declared after the console, so they are destroyed before it.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> frontEnd;
    // Raw pointer set by startWindows; it stays null in tests that never call it.
    OperatorDesk* desk = nullptr;
};

// With sign-in not required, there is no dialog, paging stays enabled, the change-operator action
// is hidden and commands go through.
TEST_F(OperatorWindowsTest, WithoutTheSettingNothingAsksForASignIn) {
    startWindows(false);
    EXPECT_EQ(desk->signInDialog(), nullptr);
    EXPECT_TRUE(enabled("mnuPage"));
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("mnuChangeOperator"))->isVisible());
    // nullopt means no refusal text, so the horn command was accepted.
    EXPECT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("101")), std::nullopt);
}

TEST_F(OperatorWindowsTest, AViewerSeesButIsRefusedWithTheReason) {
    startWindows(true);
    EXPECT_EQ(statusOperator(), QStringLiteral("Nobody signed in"));
    EXPECT_FALSE(enabled("mnuPage"));

    // A wrong password is said in the dialog, which stays.
    EXPECT_FALSE(signIn(QStringLiteral("vic"), QStringLiteral("nope")));
    SignInDialog* dialog = desk->signInDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("lblMessage"))
                    ->text()
                    .contains(QStringLiteral("wrong")));
    EXPECT_TRUE(dialog->passwordBox()->text().isEmpty());

    // "VIC" signs in as vic, so login matching ignores case.
    ASSERT_TRUE(signIn(QStringLiteral("VIC"), QStringLiteral("vic-pw")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !desk->signInDialog(); }, 5000));
    EXPECT_EQ(statusOperator(), QStringLiteral("Operator: Vic Viewer (viewer)"));
    // Each sending or setup action is disabled for a viewer, and the name is streamed so a failure
    // shows which one.
    for (const char* name : {"mnuPage", "mnuSendMsg", "mnu3SendText", "Horn Honk", "mnuCommSetup"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("Command1"))->isEnabled());
    EXPECT_FALSE(enabled("mnuOperators"));

    // The core refuses too, whatever the windows offer.
    const std::optional<QString> refused =
        console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("101"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains(QStringLiteral("viewer"))) << refused->toStdString();
    EXPECT_TRUE(console->sendText4410(QStringLiteral("101"), {QStringLiteral("hi")}).has_value());
    // Both refusals left the transmit queue empty, so nothing was queued for the port.
    EXPECT_EQ(console->queue().pendingCount(), 0);

    // The viewer cannot acknowledge here, so the emergency for 101 stays open.
    console->alarms().EmergencyAlarm(QStringLiteral("101"));
    EXPECT_FALSE(console->alarms().acknowledgeEmergencyHere(QStringLiteral("101")));
    EXPECT_TRUE(console->alarms().isEmergencyOpen(QStringLiteral("101")));
    // The alarm window offers no acknowledgement to a viewer, and says why.
    EmergencyWindow* alarms = frontEnd->emergencyWindow();
    ASSERT_NE(alarms, nullptr);
    auto* ok = alarms->findChild<QPushButton*>(QStringLiteral("OKButton"));
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_TRUE(ok->toolTip().contains(QStringLiteral("viewer"))) << ok->toolTip().toStdString();
    // Signing in a dispatcher straight through access() enables the OK button and clears its
    // tooltip while the alarm window is still open.
    console->access().signIn(
        makeOperator(QStringLiteral("dee"), QStringLiteral("Dee Dispatch"), Role::Dispatcher));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(ok->toolTip().isEmpty());
}

TEST_F(OperatorWindowsTest, ChangeOfOperatorHandsOverWhatIsOpen) {
    startWindows(true);
    ASSERT_TRUE(signIn(QStringLiteral("dee"), QStringLiteral("dee-pw")));
    EXPECT_TRUE(enabled("mnuPage"));
    console->alarms().EmergencyAlarm(QStringLiteral("205"));
    // This accepted horn command for 101 later shows in the handover as "horn to vehicle 101".
    ASSERT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("101")), std::nullopt);

    // Changing operator signs dee out at once and reopens the dialog. Its handover text names the
    // previous operator, the open emergency from 205 and the pending horn command.
    window->findChild<QAction*>(QStringLiteral("mnuChangeOperator"))->trigger();
    EXPECT_FALSE(console->access().current().has_value());
    EXPECT_EQ(statusOperator(), QStringLiteral("Nobody signed in"));
    SignInDialog* dialog = desk->signInDialog();
    ASSERT_NE(dialog, nullptr);
    const QString handover = dialog->findChild<QLabel*>(QStringLiteral("lblHandover"))->text();
    EXPECT_TRUE(handover.contains(QStringLiteral("Dee Dispatch"))) << handover.toStdString();
    EXPECT_TRUE(handover.contains(QStringLiteral("Emergency from vehicle 205")))
        << handover.toStdString();
    EXPECT_TRUE(handover.contains(QStringLiteral("horn to vehicle 101"))) << handover.toStdString();

    ASSERT_TRUE(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // The emergency raised under dee is still open after the handover, and ann can acknowledge it.
    EXPECT_TRUE(console->alarms().acknowledgeEmergencyHere(QStringLiteral("205")));
    EXPECT_TRUE(enabled("mnuOperators"));

    // The limit of 100 covers every event these few steps write.
    HistoryFilter all;
    all.limit = 100;
    QStringList kinds;
    // Only events whose kind starts with "sign" are kept, each formatted as kind:login. Prepending
    // turns readHistory's order around, so the expected list reads oldest first.
    for (const HistoryEvent& event : test::readHistory(store, all))
        if (event.kind.startsWith(QStringLiteral("sign")))
            kinds.prepend(event.kind + u':' +
                          event.details.value(QStringLiteral("operator")).toString());
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("sign-in:dee"), QStringLiteral("sign-out:dee"),
                                  QStringLiteral("sign-in:ann")}));
}

// Runs without a main window. ann is signed in directly, and the window loads the three seeded
// operators.
TEST_F(OperatorWindowsTest, OperatorsWindowAddsChangesAndKeepsAnAdministrator) {
    console->access().setRequired(true);
    console->access().signIn(
        makeOperator(QStringLiteral("ann"), QStringLiteral("Ann Admin"), Role::Administrator));
    OperatorsWindow operators(store, console->access());
    operators.show();
    auto* table = operators.findChild<QTableWidget*>(QStringLiteral("tblOperators"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 3; }, 10000));
    EXPECT_EQ(operators.objectName(), QStringLiteral("frmOperators"));

    // Polls the status text until it contains the phrase or ten seconds pass.
    const auto waitFor = [&](const QString& said) {
        return QTest::qWaitFor([&] { return operators.status().contains(said); }, 10000);
    };
    // Two passwords that differ are refused before anything is hashed.
    operators.findChild<QLineEdit*>(QStringLiteral("txtName"))->setText(QStringLiteral("Bo Night"));
    operators.findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(QStringLiteral("a"));
    operators.findChild<QLineEdit*>(QStringLiteral("txtPasswordAgain"))
        ->setText(QStringLiteral("b"));
    operators.findChild<QPushButton*>(QStringLiteral("cmdAdd"))->click();
    // The status is checked without waiting, so the mismatch is refused at once, before any hash
    // or store request.
    EXPECT_TRUE(operators.status().contains(QStringLiteral("differ")));

    operators.findChild<QLineEdit*>(QStringLiteral("txtPassword"))
        ->setText(QStringLiteral("bo-pw"));
    operators.findChild<QLineEdit*>(QStringLiteral("txtPasswordAgain"))
        ->setText(QStringLiteral("bo-pw"));
    operators.findChild<QPushButton*>(QStringLiteral("cmdAdd"))->click();
    // The name "Bo Night" becomes the login "bo.night", with dispatcher as the role, as the
    // awaited status shows.
    ASSERT_TRUE(waitFor(QStringLiteral("bo.night was added as dispatcher")))
        << operators.status().toStdString();
    EXPECT_EQ(table->rowCount(), 4);

    // The last administrator cannot be removed.
    table->selectRow(0); // ann
    operators.findChild<QPushButton*>(QStringLiteral("cmdRemove"))->click();
    auto* question = operators.findChild<QMessageBox*>(QStringLiteral("removeOperatorQuestion"));
    ASSERT_NE(question, nullptr);
    // The confirmation is answered Yes, yet the store refuses and the row count stays at 4.
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(waitFor(QStringLiteral("last administrator"))) << operators.status().toStdString();
    EXPECT_EQ(table->rowCount(), 4);

    // A role changed; a viewer at the desk changes nothing.
    table->selectRow(3); // vic
    // Index 1 of the role box gives dispatcher, as the awaited status shows.
    operators.findChild<QComboBox*>(QStringLiteral("cboRole"))->setCurrentIndex(1);
    operators.findChild<QPushButton*>(QStringLiteral("cmdSetRole"))->click();
    ASSERT_TRUE(waitFor(QStringLiteral("vic is now dispatcher")));
    // The role for the buttons comes from the Operator given to access(), here viewer, not from
    // the dispatcher role just stored. So add and remove become disabled, and the status says why.
    console->access().signIn(
        makeOperator(QStringLiteral("vic"), QStringLiteral("Vic Viewer"), Role::Viewer));
    EXPECT_FALSE(operators.findChild<QPushButton*>(QStringLiteral("cmdAdd"))->isEnabled());
    EXPECT_FALSE(operators.findChild<QPushButton*>(QStringLiteral("cmdRemove"))->isEnabled());
    EXPECT_TRUE(operators.status().contains(QStringLiteral("manage operators")));
}

} // namespace
