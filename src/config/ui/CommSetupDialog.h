#pragma once

#include "console/CommSetup.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace mapvale {

class Console;

// `frmComm`, "Modem Parameters": the serial port and the interface unit's
// options. Every choice acts at once through CommSetup (sends its command,
// stores its setting); Save stores the retry count and sends the whole set
// again when the connection type is serial; Cancel stops the test tone.
// Not modal: the board, the timers and the transmit queue go on while it is
// open. The combo boxes take typed text, but only a choice from a list acts,
// except that a device path typed into the Com Port box and confirmed with
// Enter is chosen like a listed port.
class CommSetupDialog final : public QDialog {
    Q_OBJECT
public:
    explicit CommSetupDialog(Console& console, QWidget* parent = nullptr);
    ~CommSetupDialog() override;

    // The opening: re-reads the settings, sends what selecting the stored
    // options sends, and shows the stored values.
    void load();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    void connectActions();
    void apply(const CommSetupView& view);
    CommSetupControls currentControls() const;
    void save();
    void cancel();

    Console& m_console;
    CommSetup m_setup;

    QComboBox* m_cmbComPort = nullptr;
    QComboBox* m_cmbBaud = nullptr;
    QComboBox* m_cmbType = nullptr;
    QComboBox* m_cmbSpeed = nullptr;
    QComboBox* m_cmbConsole = nullptr;
    QComboBox* m_cmbPTTDelay = nullptr;
    QRadioButton* m_optAIRHI = nullptr;
    QRadioButton* m_optAIRLO = nullptr;
    QRadioButton* m_optCORHI = nullptr;
    QRadioButton* m_optCORLO = nullptr;
    QCheckBox* m_chkValidate1 = nullptr;
    QLineEdit* m_txtRetry = nullptr;
    QPushButton* m_command5 = nullptr; // "Encode MSK"
    QPushButton* m_command4 = nullptr; // "Stop"
    QPushButton* m_command3 = nullptr; // "Save"
    QPushButton* m_command2 = nullptr; // "Cancel"
};

// Opens frmComm over parent, or brings the one already open to the front.
// Not modal; the window deletes itself when closed.
CommSetupDialog* showCommSetup(Console& console, QWidget* parent);

} // namespace mapvale
