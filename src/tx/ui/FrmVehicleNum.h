#pragma once

#include "tx/CommandMode.h"
#include "tx/ui/TransmitDialog.h"

#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace mapvale {

// `FrmVehicleNum`: the operator types one unit ID and the dialog queues the
// command its CommandMode names (select call, interrogate, horn honk, poll
// GPS position, stun or enable a Tolvan unit), then closes. It does not wait
// for an answer: the transmit queue repeats the frame and reports a unit
// that does not answer.
//
// `Text1` (at most 5 characters) under "Enter Vehicle ID", `Command1` "Send"
// (also Enter), `Command2` "Cancel" (also Escape). A unit ID the console
// refuses is said in a message box and the entry box is emptied; the dialog
// stays open and nothing is queued.
//
// `cboVehicleName` offers the vehicle table's name list (FillVehicleNameList
// on every opening); it is hidden while the list is empty. Choosing a name
// puts its unit ID (GetVehicleIdByName) in `Text1`.
//
// The main window keeps one instance, sets the mode and opens it: window
// modal for the Dispatch commands, not modal for the Dealer Tools ones.
// Every opening starts with the entry box empty, or holding the vehicle the
// main window set for it (the board's selected row, or the row a menu was
// opened on), selected so that typing replaces it.
//
// In the Stun mode Send first asks `stunQuestion` (Yes/No, No the default,
// modal to this dialog only) naming the vehicle; only Yes sends.
class FrmVehicleNum final : public TransmitDialog {
    Q_OBJECT
public:
    FrmVehicleNum(Console& console, QWidget* parent);

    // Caption and help key follow the mode at once, also while open.
    void setCommandMode(int commandMode);
    int commandMode() const { return m_commandMode; }

    void Command1_Click();
    static QString stunQuestion(const QString& vehicleId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void askStun(const QString& vehicleId);

    int m_commandMode = CommandMode::SelectCall;
    QLabel* m_label1 = nullptr;
    QLineEdit* m_text1 = nullptr;
    QComboBox* m_names = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command2 = nullptr;
    QPointer<QMessageBox> m_stunQuestion;
    bool m_stunConfirmed = false;
};

} // namespace mapvale
