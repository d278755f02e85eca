#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace mapvale {

class Clock;
class Timer;

// The windows that carry alarms and notices. Each stays above every other
// window, is never modal and never blocks: the console keeps receiving and
// the operator keeps working while any number of them is open. Each shows
// its caption, its message in `Label1` (plain text; a CR LF in the message
// is one line break) and an `OKButton` "OK", and deletes itself when closed.
class AlarmWindow : public QDialog {
    Q_OBJECT
public:
    QLabel* message() const { return m_label1; }
    QPushButton* okButton() const { return m_okButton; }
    // The self-closing timer `Timer1`, or null for a window that stays.
    bool closesItself() const { return m_timer1 != nullptr; }

protected:
    AlarmWindow(const QString& objectName, const QString& caption, const QString& text,
                QWidget* parent);
    ~AlarmWindow() override;

    // The window closes by itself after ms unless the operator closes it.
    void closeAfter(Clock& clock, int ms);
    // The row holding the message: a picture goes in front of it.
    QHBoxLayout* body() const { return m_body; }

private:
    QLabel* m_label1 = nullptr;
    QPushButton* m_okButton = nullptr;
    QHBoxLayout* m_body = nullptr;
    std::unique_ptr<Timer> m_timer1;
};

// `frmDialog` as a notice: the caller's caption and text; closes itself
// after a minute.
class NoticeWindow final : public AlarmWindow {
    Q_OBJECT
public:
    static constexpr int kSelfCloseMs = 60000;
    NoticeWindow(const QString& caption, const QString& text, Clock& clock, QWidget* parent);
};

// `frmAntennaDialog`: the antenna fault with its picture `Picture1`; closes
// itself after a minute.
class AntennaWindow final : public AlarmWindow {
    Q_OBJECT
public:
    static constexpr int kSelfCloseMs = 60000;
    AntennaWindow(const QString& caption, const QString& text, Clock& clock, QWidget* parent);
};

// One vehicle's emergency (`frmEmergency`). It stays until the operator
// presses OK: the window's close button and Escape do nothing, and the window
// is shown without taking the keyboard focus, so a key meant for another
// window cannot acknowledge it. OK asks for the acknowledgement; the window
// closes when the acknowledgement is made (from this window or any face).
class EmergencyWindow final : public AlarmWindow {
    Q_OBJECT
public:
    EmergencyWindow(const QString& unit, const QString& caption, const QString& text,
                    QWidget* parent);

    const QString& unit() const { return m_unit; }
    // Closes the window once the emergency is acknowledged.
    void acknowledged();

    void reject() override;

signals:
    void acknowledgeRequested(const QString& unit);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString m_unit;
    bool m_acknowledged = false;
};

} // namespace mapvale
