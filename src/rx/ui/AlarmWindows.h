#pragma once

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace mapvale {

class AlarmCenter;
class Clock;
class Timer;

// The windows that carry alarms and notices. Each stays above every other
// window, belongs to no other window (no dialog's modality blocks it), is
// never modal and never blocks: the console keeps receiving and
// the operator keeps working while any number of them is open. Each shows
// its caption, its message in `Label1` (plain text; a CR LF in the message
// is one line break) and an `OKButton` "OK", and deletes itself when closed.
// None takes the keyboard focus when it comes up, nor can a key press OK.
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

// `frmEmergency`: one window for every open alarm. Its top line `Label1`
// is the newest open emergency ("<id> has an EMERGENCY"; the newest antenna
// fault's text while no emergency is open). Below it the list `lstAlarms`
// shows the alarm center's list of open emergencies and antenna faults,
// newest on top. `cmdAcknowledge` acknowledges the selected row, `OKButton`
// the emergency of the top line.
//
// The window shows itself while anything is listed and hides when the list
// empties; the close button does nothing meanwhile (the program's end still
// closes it). It stays above every
// other window, belongs to no window (so no dialog's modality ever blocks
// it), never takes the keyboard focus (a stray Enter or Escape does
// nothing), and while any emergency is open the red band `bandEmergency`
// across its top flashes. It holds no widget per alarm: thousands of open
// alarms are thousands of model rows.
class EmergencyWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFlashMs = 500;

    explicit EmergencyWindow(AlarmCenter& alarms, QWidget* parent = nullptr);
    ~EmergencyWindow() override;

    QLabel* message() const { return m_label1; }
    QTableView* list() const { return m_list; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* acknowledgeButton() const { return m_cmdAcknowledge; }
    QFrame* band() const { return m_band; }
    bool isFlashing() const;
    // One step of the flashing: the band turns red or back.
    void flash();
    bool bandLit() const { return m_bandLit; }

    // Acknowledges the alarm of the list's row (an emergency or an antenna
    // fault).
    void acknowledgeRow(int row);

    // Where the window opens. Where the dispatcher last put it (saved), as
    // long as that is on a screen; else beside, below or above the main
    // window (anchor), on its screen; else in a corner of that screen that
    // covers none of keepClear (the main window's menus, toolbar and the
    // board's selected row, in global coordinates). Each move the
    // dispatcher makes is handed to save.
    struct Placement {
        QWidget* anchor = nullptr;
        std::function<QList<QRect>()> keepClear;
        std::function<std::optional<QPoint>()> saved;
        std::function<void(const QPoint&)> save;
    };
    void setPlacement(Placement placement) { m_placement = std::move(placement); }

    // A remote console's link to the radio console is down: the line
    // `lblLink` under the header says so (what is listed may be out of
    // date and acknowledgements cannot reach the radio console); empty
    // when the link is up.
    void setLinkProblem(const QString& text);
    QLabel* linkLine() const { return m_lblLink; }

    // An item of the alarm list's right-click menu, handed the row's
    // vehicle and when its alarm was raised.
    void addRowAction(const QString& objectName, const QString& caption,
                      std::function<void(const QString& unit, const QDateTime& raised)> act);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void refresh();
    void showButtons();
    void paintBand();
    void place();
    void savePlace();

    AlarmCenter& m_alarms;
    QFrame* m_band = nullptr;
    QLabel* m_label1 = nullptr;
    QLabel* m_lblLink = nullptr;
    QTableView* m_list = nullptr;
    QPushButton* m_cmdAcknowledge = nullptr;
    QPushButton* m_okButton = nullptr;
    QTimer* m_flashTimer = nullptr;
    bool m_bandLit = false;
    bool m_quitting = false;
    // The emergency the top line names: what OK acknowledges.
    QString m_topEmergency;
    Placement m_placement;
    bool m_placing = false;
    std::optional<QPoint> m_movedTo;
    struct RowAction {
        QString objectName;
        QString caption;
        std::function<void(const QString&, const QDateTime&)> act;
    };
    QList<RowAction> m_rowActions;
};

} // namespace mapvale
