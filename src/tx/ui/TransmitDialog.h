#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <span>

class QLineEdit;
class QMessageBox;

namespace mapvale {

class Console;

// What the unit command dialog and the two text dialogs share.
//
// Context help (config/ui/HelpWindow.h): each dialog names the help topic of
// its window and of its controls with setHelpTopic; taking the focus sets the
// console's HelpKey to the topic of the focused control, and F1 anywhere in
// the dialog opens the help window on it. An empty topic leaves the previous
// key in place.
//
// Messages are message boxes with an OK button and the program's title,
// opened over the dialog without blocking anything.
class TransmitDialog : public QDialog {
    Q_OBJECT
public:
    static const QString& programTitle();

    // The vehicle the next opening puts in the vehicle box (the board's
    // selected row, or the row a menu was opened on); empty for none. Used
    // by that one opening.
    void setVehicleOnOpen(const QString& vehicleId) { m_vehicleOnOpen = vehicleId; }

protected:
    TransmitDialog(Console& console, QWidget* parent);

    QMessageBox* showMessage(const QString& text);
    // Shows why a send was refused. When the unit ID itself was refused, its
    // box is emptied and takes the focus; the message lines stay as typed.
    void showRefusal(QLineEdit* unitBox, const QString& refusal);
    static QStringList texts(std::span<QLineEdit* const> boxes);
    // Fills the vehicle box as an opening does: the vehicle set for this
    // opening, or empty.
    void fillVehicleBox(QLineEdit* unitBox);

    Console& m_console;

private:
    QString m_vehicleOnOpen;
};

} // namespace mapvale
