#pragma once

#include "board/BoardModel.h"
#include "config/Theme.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QGroupBox;
class QIcon;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;
class QToolBar;

namespace mapvale {

class BoardSortProxy;
class BoardStyleProxy;
class Console;
class Frm5510SendText;
class FrmCommands;
struct CommandState;
class FrmSend;
class FrmVehicleNum;
class MapPanel;
class Timer;

// `frmMain`: the status board `List1` with "Last Unit:" `lblLast` above it,
// and below it the debug area `Frame1` (`Check1`, the receive monitor
// `List2`, the raw frame boxes `Text1(0)`..`Text1(5)` and `Command1`).
// Beside the monitor's caption, `lblDrops` counts what the receive side
// dropped (bytes out of step, cut tails, rejected lines, cut headers).
// The first start fills the screen (maximised); from then on the window
// opens where the operator left it: its place and size, the column widths
// (section "Window" of the console's settings) and the splitter beside the
// map (the map's own settings) are kept. A place that lies off every screen
// now attached is brought back onto one. The check box shows or hides the
// debug area and the board takes all the height the debug area does not.
// Columns share the width beyond their widths (the design's, or the
// operator's once a column is dragged), Location most; a board narrower
// than that narrows the columns right of the status a little, then scrolls
// sideways, ID, time, date and status staying in view at its left. A filter
// box (`boardFilter`, Ctrl+F) above the board narrows it to the vehicles
// whose ID, name or status contains the text, with the count shown beside
// it (`boardCount`).
//
// The board shows the console's BoardModel through BoardStyleProxy (open
// emergencies in red) and BoardSortProxy (the operator's column sort; the
// model's order, ascending vehicle ID, until a header is clicked). The
// selection lives in the view on persistent indexes, so it stays on the
// selected vehicle while rows are added and replaced, and no selection stays
// none.
//
// Every command and text dialog opens with the selected row's vehicle in its
// vehicle box. A right-click on a row opens that vehicle's menu
// (showUnitMenu).
//
// Menus and toolbar: the Dispatch menu and the toolbar open the unit command
// dialog (window modal) in the CommandMode of the item, the two text
// dialogs (window modal) and the question that clears the board; the Dealer
// Tools items open the unit command dialog without blocking; Configure and
// Help open the communications setup, About and the technical support
// launcher. Each dialog is one instance, made on first use. Every menu and
// item has an access key, and items that others add (the map's, the
// roster's) get the first free letter of their caption when their menu
// opens. Configure > Theme picks the look (Follow the Desktop, Light, Dark),
// stored and applied at once. The raw frame
// sender's boxes take one or two hexadecimal digits (upper-cased as typed);
// `Command1` writes the frame straight to the port.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // The status bar's permanent word when the alarms cannot sound.
    static const QString& noSoundText();
    // How long the status bar says that a command was queued.
    static constexpr int kCommandQueuedMessageMs = 15000;
    // Changes to the board are painted together, at most this often.
    static constexpr int kBoardPaintIntervalMs = 200;

    explicit MainWindow(Console& console, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The rest of start-up once the port is open: the stored options shown
    // and the toolbar's place.
    void finishStartUp();
    // The debug area and "Beep on Status Reports" as stored; run whenever
    // the console has read its settings, whether the port opened or not.
    void showStoredOptions();
    // The broker link of a console that shares its radio, in the status
    // bar's `lblBroker` for as long as it runs; a problem shows in red.
    void showBrokerLink(bool problem, const QString& text);
    // The first start on a computer with no port chosen: the status bar
    // says which port was tried and Communications Setup opens, so the
    // dispatcher picks the interface unit's port.
    void askForPort();
    // Writes the window's place and size and the column widths to the
    // settings now (they are also written a moment after each change, and
    // on closing).
    void saveLayout();
    // The look chosen in Configure > Theme, stored and applied at once.
    void chooseTheme(Theme::Choice choice);
    // Gives each item of the menu without an access key the first letter of
    // its caption no other item there has; a caption with none free stays
    // as it is.
    static void giveAccessKeys(QMenu* menu);
    // A window frame where the operator can reach it: left as it is when
    // its title bar lies on one of the screens, else moved (and shrunk if
    // need be) onto the first.
    static QRect fitOnScreens(const QRect& frame, const QList<QRect>& screens);

    int twipsToPixels(int twips) const;
    // The width a board column shares the board's width from: its design
    // width (the time column's wide enough for a silent vehicle's age), or
    // the operator's once a column has been dragged.
    int columnBaseWidth(int column) const;

    Console& console() const { return m_console; }

    QTableView* board() const { return m_list1; }
    QToolBar* toolbar() const { return m_toolbar; }
    QLineEdit* boardFilter() const { return m_filter; }
    QLabel* boardCount() const { return m_boardCount; }
    QListView* monitor() const { return m_list2; }
    QLabel* dropCounts() const { return m_lblDrops; }
    QCheckBox* debugCheck() const { return m_check1; }
    // The toolbar button with the given key ("Horn Honk", "Pan Up", ...).
    QAction* toolbarButton(const QString& key) const;
    // The vehicle of the board's selected row; empty when none is selected.
    QString selectedUnit() const;
    // Shows a widget in the map's place beside the board, the live map
    // hidden meanwhile; null (or the widget's end) puts the map back. The
    // widget stays the caller's.
    void setBesideBoard(QWidget* widget);
    QWidget* besideBoard() const { return m_beside; }
    // An item added at the end of every vehicle's menu, handed the vehicle.
    void addUnitMenuItem(const QString& objectName, const QString& caption,
                         std::function<void(const QString& unit)> act);

public slots:
    // The menu of one vehicle (`mnuUnit`): its unit commands and text
    // messages, each opening its dialog with the vehicle filled in. Opened
    // at globalPos without waiting; the board's right-click opens it.
    void showUnitMenu(const QString& unit, const QPoint& globalPos);
    // The map beside the board (in a splitter with it).
    MapPanel* map() const { return m_map; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct UnitMenuItem {
        QString objectName;
        QString caption;
        std::function<void(const QString&)> act;
    };
    QList<UnitMenuItem> m_unitMenuItems;
    QPointer<QWidget> m_beside;
    void buildWidgets();
    void layoutWidgets();
    void applyDebugCheck();
    void updateBoardCount();
    void updateDropCounts();
    void holdBoardPaint();
    void shareBoardWidth();
    void keepKeyColumnsInView();
    void placeOnFirstStart();
    void restoreLayout();
    void rememberColumnWidths();
    // A status bar word in the theme's colours for the alert (none: the
    // window's own); kept when the theme changes.
    void showAlert(QLabel* label, std::optional<Theme::Alert> alert);
    void followTheme();

    // Menus, toolbar and raw frame sender (MainWindowCommands.cpp).
    void buildMenus();
    void buildToolbar();
    // Offers commands, texts and settings within the window (or a menu of
    // it) only to an operator who may give them.
    void applyAccess(QWidget* within);
    void buildThemeMenu(QMenu* configure);
    // The toolbar's drawn icons ("Help", "Poll GPS", "Zoom In", "Zoom Out")
    // in the palette's colours.
    QIcon drawnIcon(const QString& key) const;
    void setUpRawFrameSender();
    void setUpUnitMenu();
    // Each dialog opens with the vehicle box holding unit, or the selected
    // row's vehicle when unit is empty.
    void openVehicleNum(int commandMode, bool modal, const QString& unit = {});
    void openSendText4410(const QString& unit = {});
    void openSendText5510(const QString& unit = {});
    void mnuClearStatus_Click();
    void openCommands();
    void commandChanged(const CommandState& change);
    void Toolbar1_ButtonClick(QAction* button);
    void Command1_Click();

    Console& m_console;
    QWidget* m_central = nullptr;
    QToolBar* m_toolbar = nullptr;
    QLabel* m_label1 = nullptr;
    QLabel* m_lblLast = nullptr;
    QTableView* m_list1 = nullptr;
    QSplitter* m_boardAndMap = nullptr;
    MapPanel* m_map = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QCheckBox* m_check1 = nullptr;
    QLabel* m_list2Caption = nullptr;
    QListView* m_list2 = nullptr;
    QLabel* m_lblDrops = nullptr;
    QLabel* m_label2 = nullptr;
    std::array<QLineEdit*, 6> m_text1{};
    QPushButton* m_command1 = nullptr;
    QLabel* m_portStatus = nullptr;
    QLabel* m_lblNoSound = nullptr;
    QLabel* m_lblBroker = nullptr;
    QAction* m_mnuStatusBeep = nullptr;
    BoardSortProxy* m_boardSort = nullptr;
    BoardStyleProxy* m_boardStyle = nullptr;
    // The widths the columns share the board's width from.
    std::array<int, BoardModel::kColumnCount> m_columnBase{};
    bool m_sharingWidths = false;
    QTimer* m_layoutSaveTimer = nullptr;
    // Repaints the silent rows' ages on the console's clock.
    std::unique_ptr<Timer> m_ageTimer;
    bool m_restoringLayout = false;
    // The map's width as the operator (or the first start) chose it; -1
    // until the splitter has been laid out.
    int m_mapWanted = -1;
    QLabel* m_filterLabel = nullptr;
    QLineEdit* m_filter = nullptr;
    QLabel* m_boardCount = nullptr;
    QTimer* m_boardPaintTimer = nullptr;
    QPointer<FrmVehicleNum> m_frmVehicleNum;
    QPointer<FrmSend> m_frmSend;
    QPointer<Frm5510SendText> m_frm5510SendText;
    QPointer<FrmCommands> m_frmCommands;
};

} // namespace mapvale
