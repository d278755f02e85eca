#pragma once

#include "tx/ui/TransmitDialog.h"

#include <QPointer>
#include <QStringList>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

namespace mapvale {

class CannedMessageList;

// `frmSend` "Send Text Message": a message of four lines of 16 characters for
// the 4410 terminal of one vehicle, queued as one text frame.
//
// `txtVehicle` (at most 5 characters) under `Label4` "Enter Vehicle ID";
// `Text1`..`Text4` (at most 16 characters each) under `Label1`;
// `Command1` "Send Message", `Command2` "Cancel".
//
// Keys: Enter in a message line moves to the next one, in `Text4` to
// `Command1` (it does not send); Enter in `txtVehicle` moves to `Text1`;
// Escape anywhere closes without sending; F2 in a message line opens the list
// of canned messages read from the store when the dialog opened, and the
// chosen one is laid out over the four lines (nothing opens when none is
// stored). A unit ID the console refuses empties `txtVehicle` and keeps the
// lines; nothing is queued.
//
// Every opening starts empty (the dialog keeps nothing between openings),
// but for the vehicle the main window set for it (the board's selected row).
class FrmSend final : public TransmitDialog {
    Q_OBJECT
public:
    FrmSend(Console& console, QWidget* parent);

    void Command1_Click();
    // The canned messages offered by F2, as read when the dialog opened.
    const QStringList& cannedMessages() const { return m_cannedMessages; }
    // Lays a canned message out over the four lines.
    void useCannedMessage(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openCannedMessages();
    QStringList lines() const;

    QLabel* m_label4 = nullptr;
    QLineEdit* m_txtVehicle = nullptr;
    QLabel* m_label1 = nullptr;
    std::array<QLineEdit*, 4> m_text{};
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command2 = nullptr;
    QStringList m_cannedMessages;
    QPointer<CannedMessageList> m_cannedList;
};

} // namespace mapvale
