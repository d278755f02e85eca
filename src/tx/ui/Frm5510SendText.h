#pragma once

#include "tx/ui/TransmitDialog.h"

#include <QStringList>

#include <array>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mapvale {

class Timer;

// `frm5510SendText` "Send 5510 Text Message": a message of six lines of 40
// characters for the 5510 terminal of one vehicle, queued as one text frame
// stamped with the send date and time.
//
// `txtVehicle` (at most 4 characters) under `Label4` "Enter Vehicle ID";
// `Text1`..`Text6` (at most 40 characters each, fixed-pitch, one under
// another in `Picture1`) under `Label1`; `Command1` "Send Message",
// `Command2` "Cancel", `Command3` "Clear Message"; `lblTimeDate` the running
// clock ("03/14/26    12:00PM"), refreshed every second by `Timer1` on the
// console's clock while the dialog is open and empty until its first tick.
//
// Keys in the message lines: Down and Enter move to the next line, Up to the
// previous one; Enter in `Text6` moves to `Command1` (it does not send).
// Escape closes without sending.
//
// Each opening offers the last message sent (the console's LastMsgLines)
// with the blanks around each line removed; Cancel and "Clear Message" leave
// that message as it is.
class Frm5510SendText final : public TransmitDialog {
    Q_OBJECT
public:
    Frm5510SendText(Console& console, QWidget* parent);
    ~Frm5510SendText() override;

    void Command1_Click();
    void Command3_Click();
    void Timer1_Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStringList lines() const;

    QLabel* m_label4 = nullptr;
    QLineEdit* m_txtVehicle = nullptr;
    QLabel* m_label1 = nullptr;
    QFrame* m_picture1 = nullptr;
    std::array<QLineEdit*, 6> m_text{};
    QLabel* m_lblTimeDate = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command2 = nullptr;
    QPushButton* m_command3 = nullptr;
    std::unique_ptr<Timer> m_timer1;
};

} // namespace mapvale
