/*
 * The dialog that queues one unit command. Its parts work together like this: the constructor
 * builds an entry box, a name combo that starts hidden, and Send and Cancel buttons.
 * setCommandMode keeps the caption and help topic in step with the mode. Each opening made by the
 * program refills the entry box and the name list. Send hands the mode and the typed text to the
 * console and closes only when the console queues the command. In the stun mode, a Yes/No question
 * comes before the send. Its Yes sets m_stunConfirmed and calls Command1_Click again.
 */
#include "tx/ui/FrmVehicleNum.h"

#include "config/ui/HelpWindow.h"
#include "console/Console.h"
#include "tx/CommandRequests.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

namespace mapvale {

// Every widget is made a child of the dialog, so Qt deletes them with it. The layout puts the
// label, the entry box and the combo in full-width rows, with the two buttons side by side in the
// last row.
FrmVehicleNum::FrmVehicleNum(Console& console, QWidget* parent) : TransmitDialog(console, parent) {
    setObjectName(QStringLiteral("FrmVehicleNum"));

    m_label1 = new QLabel(QStringLiteral("Enter Vehicle ID"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_text1 = new QLineEdit(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setMaxLength(5);
    m_label1->setBuddy(m_text1);
    m_names = new QComboBox(this);
    m_names->setObjectName(QStringLiteral("cboVehicleName"));
    m_names->hide();
    m_command1 = new QPushButton(QStringLiteral("Send"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    // As the default button, Send is clicked by Enter pressed in Text1, so Enter sends from the
    // entry box.
    m_command1->setDefault(true);
    m_command2 = new QPushButton(QStringLiteral("Cancel"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(m_label1, 0, 0, 1, 2);
    layout->addWidget(m_text1, 1, 0, 1, 2);
    layout->addWidget(m_names, 2, 0, 1, 2);
    layout->addWidget(m_command1, 3, 0);
    layout->addWidget(m_command2, 3, 1);
    setTabOrder(m_text1, m_command1);
    setTabOrder(m_command1, m_command2);

    connect(m_command1, &QPushButton::clicked, this, &FrmVehicleNum::Command1_Click);
    // textActivated comes only from the operator's choice. The clear, addItems and
    // setCurrentIndex(-1) calls in showEvent therefore never overwrite Text1.
    connect(m_names, &QComboBox::textActivated, this, [this](const QString& name) {
        m_text1->setText(m_console.vehicles().GetVehicleIdByName(name));
    });
    connect(m_command2, &QPushButton::clicked, this, &QDialog::reject);
    // This call comes last because setCommandMode sets the help topic on m_text1, which must
    // already exist.
    setCommandMode(CommandMode::SelectCall);
}

void FrmVehicleNum::setCommandMode(int commandMode) {
    m_commandMode = commandMode;
    const CommandModeInfo* info = FindCommandMode(commandMode);
    // A mode that FindCommandMode does not know leaves the caption empty.
    setWindowTitle(info ? info->caption : QString());
    // Stun and enable carry no help key: the previous one stays.
    const QString helpKey = info ? info->helpKey : QString();
    setHelpTopic(this, helpKey);
    setHelpTopic(m_text1, helpKey);
}

void FrmVehicleNum::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, for example when a minimized window is
    // restored. Refilling only on shows the program asks for keeps the window system from wiping
    // what the operator typed.
    if (!event->spontaneous()) {
        fillVehicleBox(m_text1);
        m_text1->setFocus();
        VehicleTable& vehicles = m_console.vehicles();
        vehicles.FillVehicleNameList();
        m_names->clear();
        m_names->addItems(vehicles.VehicleNameList());
        // With index -1 the combo shows no name, so no vehicle is suggested beside the one in
        // Text1.
        m_names->setCurrentIndex(-1);
        m_names->setVisible(!vehicles.VehicleNameList().isEmpty());
        // Opening gives the dialog the focus, whether or not the window
        // system reports a new activation (it may not when a dialog still
        // open is started over in another mode).
        if (const CommandModeInfo* info = FindCommandMode(m_commandMode);
            info && !info->helpKey.isEmpty())
            m_console.setHelpKey(info->helpKey);
    }
    // The base class runs after the refill, whatever kind of show this is.
    TransmitDialog::showEvent(event);
}

QString FrmVehicleNum::stunQuestion(const QString& vehicleId) {
    return QStringLiteral("Stun (disable) vehicle %1?\n\nThe vehicle stays disabled until it "
                          "is enabled again.")
        .arg(vehicleId);
}

void FrmVehicleNum::Command1_Click() {
    // Stunning a vehicle is asked first, naming it; No is the default. A
    // unit ID the console refuses goes straight to its refusal.
    if (m_commandMode == CommandMode::StunTolvan && !m_stunConfirmed) {
        // The question names the number CheckUnitId read, formatted by QString::number, not the
        // text as typed. An ID it cannot read skips the question and goes to the console, which
        // refuses it.
        if (const std::optional<int> unit = CheckUnitId(m_text1->text()).unitId) {
            askStun(QString::number(*unit));
            return;
        }
    }
    // The flag is cleared before sending. Whether the console accepts or refuses, the next Send in
    // the stun mode asks again.
    m_stunConfirmed = false;
    // An empty optional means the command was queued. Otherwise the optional holds the text to
    // show the operator.
    if (const std::optional<QString> refusal =
            m_console.sendUnitCommand(m_commandMode, m_text1->text())) {
        showRefusal(m_text1, *refusal);
        return;
    }
    accept();
}

void FrmVehicleNum::askStun(const QString& vehicleId) {
    // The QPointer turns null once the question has closed and deleted itself. A second Send while
    // it is still open does nothing; a Send after it closes asks again.
    if (m_stunQuestion)
        return; // already asking
    auto* question = new QMessageBox(QMessageBox::Warning, windowTitle(), stunQuestion(vehicleId),
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("stunQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setDefaultButton(QMessageBox::No);
    m_stunQuestion = question;
    // finished fires for every way the box closes, Escape included. Any answer other than Yes
    // drops the send.
    connect(question, &QDialog::finished, this, [this](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        m_stunConfirmed = true;
        // Re-entering with the flag set skips the question and runs the send path. Text1 is read
        // again at this point, so the unit sent is whatever the box holds when Yes is pressed.
        Command1_Click();
    });
    // Modal to this dialog only; never a nested event loop.
    question->open();
}

} // namespace mapvale
