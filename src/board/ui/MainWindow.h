#pragma once

#include <QMainWindow>

#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTableView;
class QToolBar;

namespace mapvale {

class Console;

// `frmMain`: the status board `List1` with "Last Unit:" `lblLast` above it,
// and below it the debug area `Frame1` (`Check1`, the receive monitor
// `List2`, the raw frame boxes `Text1(0)`..`Text1(5)` and `Command1`).
// The debug area is shown or hidden by the window's height, as the check
// box chooses: 9435 twips with it, 6780 without.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kHeightWithDebugTwips = 9435;
    static constexpr int kHeightWithoutDebugTwips = 6780;

    explicit MainWindow(Console& console, QWidget* parent = nullptr);

    // The rest of start-up once the port is open: the debug area from the
    // stored option and the toolbar's place.
    void finishStartUp();

    int twipsToPixels(int twips) const;

    QTableView* board() const { return m_list1; }
    QListView* monitor() const { return m_list2; }
    QCheckBox* debugCheck() const { return m_check1; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    void layoutWidgets();
    void applyDebugCheck();

    Console& m_console;
    QWidget* m_central = nullptr;
    QToolBar* m_toolbar = nullptr;
    QLabel* m_label1 = nullptr;
    QLabel* m_lblLast = nullptr;
    QTableView* m_list1 = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QCheckBox* m_check1 = nullptr;
    QLabel* m_list2Caption = nullptr;
    QListView* m_list2 = nullptr;
    QLabel* m_label2 = nullptr;
    std::array<QLineEdit*, 6> m_text1{};
    QPushButton* m_command1 = nullptr;
};

} // namespace mapvale
