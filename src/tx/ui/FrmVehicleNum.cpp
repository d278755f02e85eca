#include "tx/ui/FrmVehicleNum.h"

#include "board/ui/HelpWindow.h"
#include "console/Console.h"
#include "tx/CommandRequests.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace mapvale {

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
    connect(m_names, &QComboBox::textActivated, this, [this](const QString& name) {
        m_text1->setText(m_console.vehicles().GetVehicleIdByName(name));
    });
    connect(m_command2, &QPushButton::clicked, this, &QDialog::reject);
    setCommandMode(CommandMode::SelectCall);
}

void FrmVehicleNum::setCommandMode(int commandMode) {
    m_commandMode = commandMode;
    const CommandModeInfo* info = FindCommandMode(commandMode);
    setWindowTitle(info ? info->caption : QString());
    // Stun and enable carry no help key: the previous one stays.
    const QString helpKey = info ? info->helpKey : QString();
    setHelpTopic(this, helpKey);
    setHelpTopic(m_text1, helpKey);
}

void FrmVehicleNum::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        m_text1->clear();
        m_text1->setFocus();
        VehicleTable& vehicles = m_console.vehicles();
        vehicles.FillVehicleNameList();
        m_names->clear();
        m_names->addItems(vehicles.VehicleNameList());
        m_names->setCurrentIndex(-1);
        m_names->setVisible(!vehicles.VehicleNameList().isEmpty());
        // Opening gives the dialog the focus, whether or not the window
        // system reports a new activation (it may not when a dialog still
        // open is started over in another mode).
        if (const CommandModeInfo* info = FindCommandMode(m_commandMode);
            info && !info->helpKey.isEmpty())
            m_console.setHelpKey(info->helpKey);
    }
    TransmitDialog::showEvent(event);
}

void FrmVehicleNum::Command1_Click() {
    if (const std::optional<QString> refusal =
            m_console.sendUnitCommand(m_commandMode, m_text1->text())) {
        showRefusal(m_text1, *refusal);
        return;
    }
    accept();
}

} // namespace mapvale
