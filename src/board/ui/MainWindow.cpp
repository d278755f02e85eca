#include "board/ui/MainWindow.h"

#include "board/ui/BoardSortProxy.h"
#include "board/ui/BoardStyleProxy.h"
#include "console/Console.h"
#include "map/ui/MapPanel.h"
#include "rx/AlarmCenter.h"
#include "rx/ReceivePath.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cmath>

namespace mapvale {

const QString& MainWindow::noSoundText() {
    static const QString text = QStringLiteral("No sound device: alarms are silent");
    return text;
}

namespace {
constexpr int kTwipsPerInch = 1440;
// Fixed geometry of the window's content, in twips.
constexpr int kMargin = 50;
// The board takes the central area's height less the debug area, but never
// less than this.
constexpr int kMinBoardHeight = 1500;
constexpr int kMonitorHeight = 2000;
constexpr int kFrameHeight = 700;
constexpr int kMapWidth = 480;
// On a screen too narrow for the board and the whole map, the map gives way
// down to this, then the board's columns (see shareBoardWidth()).
constexpr int kMinMapWidth = 240;
// Room left for the window's frame when it is fitted to the screen.
constexpr int kFrameAllowance = 16;
} // namespace

MainWindow::MainWindow(Console& console, QWidget* parent)
    : QMainWindow(parent), m_console(console) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Mapvale Dispatch Console"));
    buildWidgets();
    // Wide enough for every board column at its design width.
    int boardWidth = 0;
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        boardWidth += BoardModel::columnDesignWidth(column);
    const int boardRoom = boardWidth + 2 * m_list1->frameWidth() +
                          m_list1->verticalScrollBar()->sizeHint().width() + twipsToPixels(100);
    // The window opens on the screen: on one narrower than the board and the
    // whole map, the map is narrower.
    int windowWidth = boardRoom + kMapWidth;
    if (const QScreen* screen = this->screen())
        windowWidth =
            std::min(windowWidth, std::max(screen->availableGeometry().width() - kFrameAllowance,
                                           boardRoom / 2 + kMinMapWidth));
    resize(windowWidth, twipsToPixels(kHeightWithoutDebugTwips));
    const int mapWidth = std::clamp(windowWidth - boardRoom, kMinMapWidth, kMapWidth);
    m_boardAndMap->setSizes({windowWidth - twipsToPixels(100) - mapWidth, mapWidth});
    // A wider window widens the board; the map keeps what the operator gave it.
    m_boardAndMap->setStretchFactor(0, 1);
    m_boardAndMap->setStretchFactor(1, 0);
    m_map->rememberSplitter(m_boardAndMap);
    connect(&m_console, &Console::settingsLoaded, this, &MainWindow::showStoredOptions);
}

int MainWindow::twipsToPixels(int twips) const {
    return static_cast<int>((static_cast<qint64>(twips) * logicalDpiY() + kTwipsPerInch / 2) /
                            kTwipsPerInch);
}

void MainWindow::buildWidgets() {
    m_toolbar = addToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar->setMovable(false);

    m_central = new QWidget(this);
    setCentralWidget(m_central);

    m_label1 = new QLabel(QStringLiteral("Last Unit:"), m_central);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_lblLast = new QLabel(QStringLiteral("00000"), m_central);
    m_lblLast->setObjectName(QStringLiteral("lblLast"));
    connect(&m_console.board(), &BoardModel::lastUnitChanged, m_lblLast, &QLabel::setText);

    m_boardAndMap = new QSplitter(Qt::Horizontal, m_central);
    m_boardAndMap->setObjectName(QStringLiteral("boardAndMap"));
    m_list1 = new QTableView(m_boardAndMap);
    m_list1->setObjectName(QStringLiteral("List1"));
    auto* boardStyle = new BoardStyleProxy(m_list1);
    boardStyle->setSourceModel(&m_console.board());
    m_boardSort = new BoardSortProxy(m_list1);
    m_boardSort->setSourceModel(boardStyle);
    m_list1->setModel(m_boardSort);
    // No sort column until the operator clicks a header; a third click on
    // the same header goes back to the board's own order.
    m_list1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_list1->horizontalHeader()->setSortIndicatorClearable(true);
    m_list1->setSortingEnabled(true);
    m_list1->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list1->verticalHeader()->hide();
    m_list1->setWordWrap(false);
    m_list1->verticalHeader()->setDefaultSectionSize(m_list1->fontMetrics().height() + 6);
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        m_list1->setColumnWidth(column, BoardModel::columnDesignWidth(column));

    m_list1->viewport()->installEventFilter(this);

    m_map = new MapPanel(m_console, m_boardAndMap);
    m_map->linkBoard(m_list1);
    // A marker's menu is the board row's menu.
    connect(m_map, &MapPanel::unitMenuRequested, this, &MainWindow::showUnitMenu);
    // The filter above the board: typing shows only the vehicles whose ID,
    // name or status contains the text; Esc empties it.
    m_filterLabel = new QLabel(QStringLiteral("Find:"), m_central);
    m_filter = new QLineEdit(m_central);
    m_filter->setObjectName(QStringLiteral("boardFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Vehicle ID, name or status"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setToolTip(QStringLiteral("Shows only the vehicles whose ID, name or status "
                                        "contains this text (Esc clears it)"));
    m_filterLabel->setBuddy(m_filter);
    m_filter->installEventFilter(this);
    m_boardCount = new QLabel(m_central);
    m_boardCount->setObjectName(QStringLiteral("boardCount"));
    connect(m_filter, &QLineEdit::textChanged, m_boardSort, &BoardSortProxy::setFilterText);
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(m_boardSort),
                                      static_cast<QAbstractItemModel*>(&m_console.board())}) {
        const auto update = [this] { updateBoardCount(); };
        connect(model, &QAbstractItemModel::rowsInserted, m_boardCount, update);
        connect(model, &QAbstractItemModel::rowsRemoved, m_boardCount, update);
        connect(model, &QAbstractItemModel::modelReset, m_boardCount, update);
        connect(model, &QAbstractItemModel::layoutChanged, m_boardCount, update);
    }
    // A flood of reports repaints the window's content at most every
    // kBoardPaintIntervalMs: painting the rows' text is what a report costs
    // the windows most. What the operator does (typing a filter, scrolling)
    // paints at once.
    const auto hold = [this] { holdBoardPaint(); };
    QAbstractItemModel* board = &m_console.board();
    connect(board, &QAbstractItemModel::rowsInserted, m_boardCount, hold);
    connect(board, &QAbstractItemModel::dataChanged, m_boardCount, hold);
    connect(board, &QAbstractItemModel::modelReset, m_boardCount, hold);
    connect(&m_console.monitor(), &QAbstractItemModel::rowsInserted, m_boardCount, hold);
    m_boardPaintTimer = new QTimer(this);
    m_boardPaintTimer->setSingleShot(true);
    m_boardPaintTimer->setInterval(kBoardPaintIntervalMs);
    // Held on the central area, so released there: a child cannot take its
    // updates back while its parent holds them.
    connect(m_boardPaintTimer, &QTimer::timeout, m_central,
            [this] { m_central->setUpdatesEnabled(true); });
    updateBoardCount();

    m_frame1 = new QGroupBox(m_central);
    m_frame1->setObjectName(QStringLiteral("Frame1"));

    m_check1 = new QCheckBox(QStringLiteral("Enable Debug Dialog"), m_central);
    m_check1->setObjectName(QStringLiteral("Check1"));
    connect(m_check1, &QCheckBox::clicked, this, &MainWindow::applyDebugCheck);

    m_list2Caption = new QLabel(
        QStringLiteral("Debug - Serial Receive Data (Double-Click to Clear)"), m_central);
    m_list2Caption->setObjectName(QStringLiteral("List2Caption"));
    m_lblDrops = new QLabel(m_central);
    m_lblDrops->setObjectName(QStringLiteral("lblDrops"));
    m_lblDrops->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(&m_console.receivePath(), &ReceivePath::dropsChanged, m_lblDrops,
            [this] { updateDropCounts(); });
    updateDropCounts();
    m_list2 = new QListView(m_central);
    m_list2->setObjectName(QStringLiteral("List2"));
    m_list2->setModel(&m_console.monitor());
    m_list2->setUniformItemSizes(true);
    m_list2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list2->viewport()->installEventFilter(this);
    QFont fixed = m_list2->font();
    fixed.setFamily(QStringLiteral("Monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    m_list2->setFont(fixed);

    m_label2 = new QLabel(QStringLiteral("Debug - Raw Transmit Data Entry (HEX Values)"), m_frame1);
    m_label2->setObjectName(QStringLiteral("Label2"));
    for (int i = 0; i < static_cast<int>(m_text1.size()); ++i) {
        auto* box = new QLineEdit(QStringLiteral("00"), m_frame1);
        box->setObjectName(QStringLiteral("Text1(%1)").arg(i));
        box->setMaxLength(2);
        m_text1[static_cast<size_t>(i)] = box;
    }
    m_portStatus = new QLabel(this);
    m_portStatus->setObjectName(QStringLiteral("portStatus"));
    statusBar()->addWidget(m_portStatus, 1);
    connect(&m_console, &Console::commandChanged, this, &MainWindow::commandChanged);
    connect(&m_console, &Console::portOpened, m_portStatus, [this](const QString& device) {
        m_portStatus->setText(QStringLiteral("Serial port %1 open").arg(device));
        m_portStatus->setStyleSheet(QString());
    });
    connect(&m_console, &Console::portFailed, m_portStatus, [this](const QString& device) {
        m_portStatus->setText(
            QStringLiteral("Serial port %1 LOST at %2 - reopening every %3 s")
                .arg(device, m_console.portLostAt().toString(QStringLiteral("HH:mm:ss")))
                .arg(Console::kReconnectIntervalMs / 1000));
        m_portStatus->setStyleSheet(QStringLiteral("color: white; background: #b00000;"));
    });
    connect(&m_console, &Console::silenceHintChanged, m_portStatus, [this](const QString& hint) {
        if (!hint.isEmpty()) {
            m_portStatus->setText(hint);
            m_portStatus->setStyleSheet(QStringLiteral("color: black; background: #ffd24d;"));
        } else if (m_console.portState() == Console::PortState::Open) {
            m_portStatus->setText(
                QStringLiteral("Serial port %1 open").arg(m_console.portDeviceName()));
            m_portStatus->setStyleSheet(QString());
        }
    });

    // Without a sound device the alarms are only seen: the status bar says
    // so for as long as the program runs.
    m_lblNoSound = new QLabel(noSoundText(), this);
    m_lblNoSound->setObjectName(QStringLiteral("lblNoSound"));
    m_lblNoSound->setStyleSheet(QStringLiteral("color: white; background: #b00000;"));
    statusBar()->addPermanentWidget(m_lblNoSound);
    const auto showSound = [this] {
        m_lblNoSound->setVisible(!m_console.alarms().soundAvailable());
    };
    connect(&m_console.alarms(), &AlarmCenter::soundChanged, m_lblNoSound, showSound);
    showSound();

    m_command1 = new QPushButton(QStringLiteral("Send Message"), m_frame1);
    m_command1->setObjectName(QStringLiteral("Command1"));

    buildMenus();
    buildToolbar();
    setUpRawFrameSender();
    setUpUnitMenu();
}

void MainWindow::showStoredOptions() {
    m_check1->setChecked(m_console.settings().DebugEnabled);
    applyDebugCheck();
    m_mnuStatusBeep->setChecked(m_console.statusBeep());
}

void MainWindow::finishStartUp() {
    showStoredOptions();
    // The window opens tall enough for the debug area when it is on; from
    // then on the operator's height stands and the board takes what the
    // debug area leaves.
    resize(width(),
           twipsToPixels(m_check1->isChecked() ? kHeightWithDebugTwips : kHeightWithoutDebugTwips));
    m_toolbar->setVisible(true);
    layoutWidgets();
}

void MainWindow::showBrokerLink(bool problem, const QString& text) {
    if (!m_lblBroker) {
        m_lblBroker = new QLabel(this);
        m_lblBroker->setObjectName(QStringLiteral("lblBroker"));
        statusBar()->insertPermanentWidget(0, m_lblBroker);
    }
    m_lblBroker->setText(text);
    m_lblBroker->setStyleSheet(problem ? QStringLiteral("color: white; background: #b00000;")
                                       : QString());
}

void MainWindow::applyDebugCheck() {
    const bool enabled = m_check1->isChecked();
    for (QWidget* widget :
         {static_cast<QWidget*>(m_list2Caption), static_cast<QWidget*>(m_lblDrops),
          static_cast<QWidget*>(m_list2), static_cast<QWidget*>(m_frame1)})
        widget->setVisible(enabled);
    layoutWidgets();
    m_console.setDebugEnabled(enabled);
}

void MainWindow::holdBoardPaint() {
    if (m_boardPaintTimer == nullptr || m_boardPaintTimer->isActive())
        return;
    m_central->setUpdatesEnabled(false);
    m_boardPaintTimer->start();
}

void MainWindow::updateDropCounts() {
    const FrameAssembler::DropCounts& drops = m_console.receivePath().drops();
    m_lblDrops->setText(QStringLiteral("Dropped - out of step: %1 bytes, cut tails: %2, "
                                       "rejected lines: %3, cut headers: %4")
                            .arg(drops.outOfStepBytes)
                            .arg(drops.tailsCut)
                            .arg(drops.linesRejected)
                            .arg(drops.headersCut));
}

void MainWindow::updateBoardCount() {
    m_boardCount->setText(QStringLiteral("%1 of %2 vehicles shown")
                              .arg(m_boardSort->rowCount())
                              .arg(m_console.board().rowCount()));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!isMinimized())
        layoutWidgets();
}

void MainWindow::layoutWidgets() {
    // The board and the monitor are the window's width less 100 twips, the
    // debug frame less 350. The debug area keeps its designed height at the
    // bottom; the board takes all the height above it.
    const int width = this->width();
    const int margin = twipsToPixels(kMargin);
    const int listWidth = width - twipsToPixels(100);
    const int frameWidth = width - twipsToPixels(350);
    const int rowHeight = m_label1->sizeHint().height();

    m_label1->setGeometry(margin, margin, m_label1->sizeHint().width(), rowHeight);
    m_lblLast->setGeometry(margin * 2 + m_label1->sizeHint().width(), margin, twipsToPixels(1000),
                           rowHeight);
    // The filter on the same line, from the right: count, box, label.
    const int filterHeight = std::max(rowHeight, m_filter->sizeHint().height());
    const int filterTop = std::max(0, margin + (rowHeight - filterHeight) / 2);
    const int countWidth = m_boardCount->fontMetrics().horizontalAdvance(
        QStringLiteral("00000 of 00000 vehicles shown"));
    const int filterWidth = std::clamp(listWidth / 4, twipsToPixels(1500), twipsToPixels(3500));
    int right = listWidth;
    m_boardCount->setGeometry(right - countWidth, margin, countWidth, rowHeight);
    m_boardCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right -= countWidth + margin;
    m_filter->setGeometry(right - filterWidth, filterTop, filterWidth, filterHeight);
    right -= filterWidth + margin / 2;
    const int findWidth = m_filterLabel->sizeHint().width();
    m_filterLabel->setGeometry(right - findWidth, margin, findWidth, rowHeight);

    // The board's top: below the toolbar (which the main window places above
    // the central area) and the last-unit and filter line.
    const int boardTop = filterTop + filterHeight + margin;
    int debugHeight = margin + rowHeight + margin; // the check box's line
    if (m_check1->isChecked())
        debugHeight += rowHeight + twipsToPixels(kMonitorHeight) + margin +
                       twipsToPixels(kFrameHeight) + margin;
    const int boardHeight =
        std::max(m_central->height() - boardTop - debugHeight, twipsToPixels(kMinBoardHeight));
    m_boardAndMap->setGeometry(0, boardTop, listWidth, boardHeight);
    shareBoardWidth();

    const int debugTop = boardTop + boardHeight + margin;
    m_check1->setGeometry(margin, debugTop, m_check1->sizeHint().width(), rowHeight);
    int y = debugTop + rowHeight + margin;
    m_list2Caption->setGeometry(0, y, listWidth, rowHeight);
    // The drop counts take the rest of the caption's line, right-aligned.
    const int captionWidth = m_list2Caption->sizeHint().width() + margin;
    m_lblDrops->setGeometry(captionWidth, y, std::max(listWidth - captionWidth, 0), rowHeight);
    y += rowHeight;
    m_list2->setGeometry(0, y, listWidth, twipsToPixels(kMonitorHeight));
    y += twipsToPixels(kMonitorHeight) + margin;
    m_frame1->setGeometry(margin, y, frameWidth, twipsToPixels(kFrameHeight));

    y = margin;
    m_label2->setGeometry(margin, y, frameWidth - 2 * margin, rowHeight);
    y += rowHeight + margin;
    const int boxWidth = twipsToPixels(500);
    int x = margin;
    for (QLineEdit* box : m_text1) {
        box->setGeometry(x, y, boxWidth, box->sizeHint().height());
        x += boxWidth + margin;
    }
    m_command1->setGeometry(x + margin, y, m_command1->sizeHint().width(),
                            m_command1->sizeHint().height());
}

// Each column has its design width, and what the board has beyond that is
// shared in proportion to those widths, Location counting twice; so is what
// it lacks. Called whenever the board's width changes: with the window, the
// splitter beside the map or a scroll bar coming and going.
void MainWindow::shareBoardWidth() {
    int designTotal = 0;
    int weightTotal = 0;
    const auto weight = [](int column) {
        return BoardModel::columnDesignWidth(column) * (column == BoardModel::Location ? 2 : 1);
    };
    for (int column = 0; column < BoardModel::kColumnCount; ++column) {
        designTotal += BoardModel::columnDesignWidth(column);
        weightTotal += weight(column);
    }
    // A board narrower than the design narrows every column a little (a
    // tenth at most) before it scrolls sideways.
    const int extra = std::max(-designTotal / 10, m_list1->viewport()->width() - designTotal);
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        m_list1->setColumnWidth(column,
                                BoardModel::columnDesignWidth(column) +
                                    static_cast<int>(std::floor(static_cast<double>(extra) *
                                                                weight(column) / weightTotal)));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filter && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_filter->text().isEmpty()) {
        m_filter->clear();
        return true;
    }
    if (watched == m_list1->viewport() && event->type() == QEvent::Resize)
        shareBoardWidth();
    if (m_list2 && watched == m_list2->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        m_console.monitor().clear();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace mapvale
