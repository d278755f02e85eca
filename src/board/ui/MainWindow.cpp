#include "board/ui/MainWindow.h"

#include "board/ui/BoardSortProxy.h"
#include "board/ui/BoardStyleProxy.h"
#include "console/Console.h"
#include "rx/AlarmCenter.h"
#include "map/ui/MapPanel.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

namespace mapvale {

const QString& MainWindow::noSoundText() {
    static const QString text = QStringLiteral("No sound device: alarms are silent");
    return text;
}

namespace {
constexpr int kTwipsPerInch = 1440;
// Fixed geometry of the window's content, in twips.
constexpr int kMargin = 50;
constexpr int kBoardHeight = 5000;
constexpr int kMonitorHeight = 2000;
constexpr int kFrameHeight = 700;
constexpr int kMapWidth = 480;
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
    resize(boardWidth + 2 * m_list1->frameWidth() +
               m_list1->verticalScrollBar()->sizeHint().width() + twipsToPixels(100) + kMapWidth,
           twipsToPixels(kHeightWithoutDebugTwips));
    m_boardAndMap->setSizes({width() - kMapWidth, kMapWidth});
    m_map->rememberSplitter(m_boardAndMap);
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
    auto* boardSort = new BoardSortProxy(m_list1);
    boardSort->setSourceModel(boardStyle);
    m_list1->setModel(boardSort);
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

    m_map = new MapPanel(m_console, m_boardAndMap);
    m_map->linkBoard(m_list1);
    // A marker's menu is the board row's menu.
    connect(m_map, &MapPanel::unitMenuRequested, this, &MainWindow::showUnitMenu);

    m_frame1 = new QGroupBox(m_central);
    m_frame1->setObjectName(QStringLiteral("Frame1"));

    m_check1 = new QCheckBox(QStringLiteral("Enable Debug Dialog"), m_central);
    m_check1->setObjectName(QStringLiteral("Check1"));
    connect(m_check1, &QCheckBox::clicked, this, &MainWindow::applyDebugCheck);

    m_list2Caption = new QLabel(
        QStringLiteral("Debug - Serial Receive Data (Double-Click to Clear)"), m_central);
    m_list2Caption->setObjectName(QStringLiteral("List2Caption"));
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

void MainWindow::finishStartUp() {
    m_check1->setChecked(m_console.settings().DebugEnabled);
    applyDebugCheck();
    m_toolbar->setVisible(true);
    layoutWidgets();
}

void MainWindow::applyDebugCheck() {
    const bool enabled = m_check1->isChecked();
    for (QWidget* widget : {static_cast<QWidget*>(m_list2Caption), static_cast<QWidget*>(m_list2),
                            static_cast<QWidget*>(m_frame1)})
        widget->setVisible(enabled);
    resize(width(), twipsToPixels(enabled ? kHeightWithDebugTwips : kHeightWithoutDebugTwips));
    m_console.setDebugEnabled(enabled);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!isMinimized())
        layoutWidgets();
}

void MainWindow::layoutWidgets() {
    // The board and the monitor are the window's width less 100 twips,
    // the debug frame less 350; heights stay as designed.
    const int width = this->width();
    const int margin = twipsToPixels(kMargin);
    const int listWidth = width - twipsToPixels(100);
    const int frameWidth = width - twipsToPixels(350);
    const int rowHeight = m_label1->sizeHint().height();

    m_label1->setGeometry(margin, margin, m_label1->sizeHint().width(), rowHeight);
    m_lblLast->setGeometry(margin * 2 + m_label1->sizeHint().width(), margin, twipsToPixels(1000),
                           rowHeight);
    // The board's top: below the toolbar (which the main window places above
    // the central area) and the last-unit line.
    const int boardTop = margin * 2 + rowHeight;
    m_boardAndMap->setGeometry(0, boardTop, listWidth, twipsToPixels(kBoardHeight));

    const int debugTop = boardTop + twipsToPixels(kBoardHeight) + margin;
    m_check1->setGeometry(margin, debugTop, m_check1->sizeHint().width(), rowHeight);
    int y = debugTop + rowHeight + margin;
    m_list2Caption->setGeometry(0, y, listWidth, rowHeight);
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

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list2->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        m_console.monitor().clear();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace mapvale
