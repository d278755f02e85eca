/*
 * Holds what the transmit dialogs share. It gives message boxes one program title. It turns on
 * context help when a dialog is built. It opens message boxes that do not block and delete
 * themselves on close. It clears a unit box on a refusal only when its text is not a unit ID. It
 * keeps a one-shot vehicle that the next opening puts in the unit box.
 */
#include "tx/ui/TransmitDialog.h"

#include "config/ui/HelpWindow.h"
#include "console/Console.h"
#include "tx/CommandRequests.h"

#include <QLineEdit>
#include <QMessageBox>

namespace mapvale {

const QString& TransmitDialog::programTitle() {
    // The function-local static is built once, on the first call, and the same object is returned
    // after that.
    static const QString title = QStringLiteral("Mapvale Dispatch Console");
    return title;
}

TransmitDialog::TransmitDialog(Console& console, QWidget* parent)
    : QDialog(parent), m_console(console) {
    enableContextHelp(console, this);
}

QMessageBox* TransmitDialog::showMessage(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, programTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("messageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void TransmitDialog::showRefusal(QLineEdit* unitBox, const QString& refusal) {
    // A refusal about something else, such as the message lines, leaves the unit box exactly as
    // typed. Only text that CheckUnitId cannot read is removed.
    if (!CheckUnitId(unitBox->text()).unitId) {
        unitBox->clear();
        unitBox->setFocus();
    }
    showMessage(refusal);
}

void TransmitDialog::fillVehicleBox(QLineEdit* unitBox) {
    unitBox->setText(m_vehicleOnOpen);
    // Typing replaces a vehicle put there for the operator.
    unitBox->selectAll();
    // The vehicle is cleared once used. A later opening with no new setVehicleOnOpen call starts
    // empty.
    m_vehicleOnOpen.clear();
}

QStringList TransmitDialog::texts(std::span<QLineEdit* const> boxes) {
    QStringList result;
    for (const QLineEdit* box : boxes)
        result.append(box->text());
    return result;
}

} // namespace mapvale
