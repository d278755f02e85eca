#include "board/ui/MainWindow.h"

#include "board/ui/BoardSortProxy.h"
#include "board/ui/BoardStyleProxy.h"
#include "config/SettingsStore.h"
#include "config/ui/ThemePalette.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"
#include "rx/AlarmCenter.h"
#include "rx/ReceivePath.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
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
constexpr int kTitleAllowance = 40;
// How much of a restored window's title bar must lie on a screen.
constexpr int kReachableTitleWidth = 100;
constexpr int kTitleHeight = 24;
// Writes of the window's place and size wait this long for the next change.
constexpr int kLayoutSaveDelayMs = 1000;
// A silent vehicle's age is brought up to date this often.
constexpr int kAgeRepaintMs = 30000;

const QString& layoutSection() {
    static const QString text = QStringLiteral("Window");
    return text;
}
} // namespace

MainWindow::MainWindow(Console& console, QWidget* parent)
    : QMainWindow(parent), m_console(console) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Mapvale Dispatch Console"));
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        m_columnBase[static_cast<size_t>(column)] = BoardModel::columnDesignWidth(column);
    buildWidgets();
    // The time column holds a silent vehicle's age beside its time.
    int& timeWidth = m_columnBase[BoardModel::Time];
    timeWidth = std::max(timeWidth, m_list1->fontMetrics().horizontalAdvance(
                                        QStringLiteral("00:00:00  silent 00 min")) +
                                        twipsToPixels(120));
    placeOnFirstStart();
    // A wider window widens the board; the map keeps what the operator gave it.
    m_boardAndMap->setStretchFactor(0, 1);
    m_boardAndMap->setStretchFactor(1, 0);
    m_map->rememberSplitter(m_boardAndMap);
    restoreLayout();
    connect(m_list1->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        if (!m_sharingWidths && !m_restoringLayout)
            rememberColumnWidths();
    });
    connect(&m_console, &Console::settingsLoaded, this, &MainWindow::showStoredOptions);

    connect(&Theme::instance(), &Theme::changed, this, &MainWindow::followTheme);
    mapvale::applyTheme(storedThemeChoice(m_console.store()));
    followTheme();
}

MainWindow::~MainWindow() {
    m_console.vehicles().setNamesListener({});
}

void MainWindow::placeOnFirstStart() {
    // The whole of the screen's free area, maximised; a window manager that
    // does not maximise still gets a window of nearly that size.
    QRect available(0, 0, 1024, 768);
    if (const QScreen* screen = this->screen())
        available = screen->availableGeometry();
    const int windowWidth = available.width() - kFrameAllowance;
    resize(windowWidth, available.height() - kTitleAllowance);
    move(available.topLeft());
    // The board at its design width when the screen has room for it; the
    // map takes the rest, up to half the window, and never less than
    // kMinMapWidth.
    int boardWidth = 0;
    for (int width : m_columnBase)
        boardWidth += width;
    const int boardRoom = boardWidth + 2 * m_list1->frameWidth() +
                          m_list1->verticalScrollBar()->sizeHint().width() + twipsToPixels(100);
    const int mapWidth =
        std::clamp(windowWidth - boardRoom, kMinMapWidth, std::max(kMinMapWidth, windowWidth / 2));
    m_boardAndMap->setSizes({windowWidth - twipsToPixels(100) - mapWidth, mapWidth});
    setWindowState(windowState() | Qt::WindowMaximized);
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
    connect(m_boardAndMap, &QSplitter::splitterMoved, this, [this] {
        m_mapWanted = m_boardAndMap->sizes().value(1, -1);
        if (!m_restoringLayout)
            m_layoutSaveTimer->start();
    });
    m_list1 = new QTableView(m_boardAndMap);
    m_list1->setObjectName(QStringLiteral("List1"));
    m_boardStyle = new BoardStyleProxy(m_list1);
    m_boardStyle->setTimeSource([this] { return m_console.clock().currentDateTime(); });
    m_boardStyle->setSourceModel(&m_console.board());
    m_boardSort = new BoardSortProxy(m_list1);
    m_boardSort->setSourceModel(m_boardStyle);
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
    m_list1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    m_list1->viewport()->installEventFilter(this);
    // A silent vehicle's age in its row moves on without a report.
    m_ageTimer = m_console.clock().createTimer();
    m_ageTimer->setCallback([this] { m_list1->viewport()->update(); });
    m_ageTimer->start(kAgeRepaintMs);
    m_layoutSaveTimer = new QTimer(this);
    m_layoutSaveTimer->setSingleShot(true);
    m_layoutSaveTimer->setInterval(kLayoutSaveDelayMs);
    connect(m_layoutSaveTimer, &QTimer::timeout, this, &MainWindow::saveLayout);

    m_map = new MapPanel(m_console, m_boardAndMap);
    m_map->linkBoard(m_list1);
    // A name given in the roster shows on the board and the map at once,
    // not with the vehicle's next report.
    m_console.vehicles().setNamesListener([this] {
        m_list1->viewport()->update();
        m_map->view()->update();
    });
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
        showAlert(m_portStatus, std::nullopt);
    });
    connect(&m_console, &Console::portFailed, m_portStatus, [this](const QString& device) {
        m_portStatus->setText(
            QStringLiteral("Serial port %1 LOST at %2 - reopening every %3 s")
                .arg(device, m_console.portLostAt().toString(QStringLiteral("HH:mm:ss")))
                .arg(Console::kReconnectIntervalMs / 1000));
        showAlert(m_portStatus, Theme::Alert::Fault);
    });
    connect(&m_console, &Console::silenceHintChanged, m_portStatus, [this](const QString& hint) {
        if (!hint.isEmpty()) {
            m_portStatus->setText(hint);
            showAlert(m_portStatus, Theme::Alert::Warning);
        } else if (m_console.portState() == Console::PortState::Open) {
            m_portStatus->setText(
                QStringLiteral("Serial port %1 open").arg(m_console.portDeviceName()));
            showAlert(m_portStatus, std::nullopt);
        }
    });

    // Without a sound device the alarms are only seen: the status bar says
    // so for as long as the program runs.
    m_lblNoSound = new QLabel(noSoundText(), this);
    m_lblNoSound->setObjectName(QStringLiteral("lblNoSound"));
    showAlert(m_lblNoSound, Theme::Alert::Fault);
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
    connect(&m_console.access(), &DeskAccess::changed, this, [this] { applyAccess(this); });
    applyAccess(this);
}

void MainWindow::showStoredOptions() {
    m_check1->setChecked(m_console.settings().DebugEnabled);
    applyDebugCheck();
    m_mnuStatusBeep->setChecked(m_console.statusBeep());
}

void MainWindow::finishStartUp() {
    showStoredOptions();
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
    showAlert(m_lblBroker, problem ? std::optional(Theme::Alert::Fault) : std::nullopt);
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
    if (isVisible() && !m_restoringLayout)
        m_layoutSaveTimer->start();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible() && !m_restoringLayout)
        m_layoutSaveTimer->start();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveLayout();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    for (QMenu* menu : findChildren<QMenu*>())
        giveAccessKeys(menu);
}

void MainWindow::restoreLayout() {
    SettingsStore& store = m_console.store();
    m_restoringLayout = true;
    const QByteArray geometry = QByteArray::fromBase64(
        store.GetSetting(layoutSection(), QStringLiteral("Geometry"), {}).toLatin1());
    if (!geometry.isEmpty() && restoreGeometry(geometry)) {
        QList<QRect> screens;
        if (const QScreen* here = screen())
            screens << here->availableGeometry();
        for (const QScreen* other : QGuiApplication::screens())
            if (other != screen())
                screens << other->availableGeometry();
        const QRect fitted = fitOnScreens(normalGeometry(), screens);
        if (fitted != normalGeometry()) {
            if (isMaximized())
                setWindowState(windowState() & ~Qt::WindowMaximized);
            setGeometry(fitted);
        }
    }
    const QStringList widths =
        store.GetSetting(layoutSection(), QStringLiteral("Columns"), {}).split(u',');
    if (widths.size() == BoardModel::kColumnCount) {
        std::array<int, BoardModel::kColumnCount> stored{};
        bool good = true;
        for (int column = 0; column < BoardModel::kColumnCount && good; ++column) {
            stored[static_cast<size_t>(column)] = widths[column].trimmed().toInt(&good);
            good = good && stored[static_cast<size_t>(column)] > 0 &&
                   stored[static_cast<size_t>(column)] < 10000;
        }
        if (good)
            m_columnBase = stored;
    }
    // The splitter beside the map as this window left it.
    const QByteArray splitter = QByteArray::fromBase64(
        store.GetSetting(layoutSection(), QStringLiteral("Splitter"), {}).toLatin1());
    if (!splitter.isEmpty() && m_boardAndMap->restoreState(splitter))
        m_mapWanted = -1; // as restored, once the splitter has its width
    shareBoardWidth();
    m_restoringLayout = false;
}

void MainWindow::rememberColumnWidths() {
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        m_columnBase[static_cast<size_t>(column)] = m_list1->columnWidth(column);
    m_layoutSaveTimer->start();
}

void MainWindow::saveLayout() {
    m_layoutSaveTimer->stop();
    SettingsStore& store = m_console.store();
    store.SaveSetting(layoutSection(), QStringLiteral("Geometry"),
                      QString::fromLatin1(saveGeometry().toBase64()));
    QStringList widths;
    for (int width : m_columnBase)
        widths << QString::number(width);
    store.SaveSetting(layoutSection(), QStringLiteral("Columns"), widths.join(u','));
    store.SaveSetting(layoutSection(), QStringLiteral("Splitter"),
                      QString::fromLatin1(m_boardAndMap->saveState().toBase64()));
}

QRect MainWindow::fitOnScreens(const QRect& frame, const QList<QRect>& screens) {
    if (screens.isEmpty())
        return frame;
    const QRect titleBar(frame.left(), frame.top(), frame.width(),
                         std::min(frame.height(), kTitleHeight));
    for (const QRect& screen : screens) {
        const QRect seen = screen.intersected(titleBar);
        if (seen.width() >= std::min(kReachableTitleWidth, frame.width()) &&
            seen.height() >= titleBar.height() / 2 && seen.height() > 0)
            return frame;
    }
    const QRect& target = screens.first();
    const QSize size = frame.size().boundedTo(target.size());
    return QRect(target.left() + (target.width() - size.width()) / 2,
                 target.top() + (target.height() - size.height()) / 2, size.width(), size.height());
}

void MainWindow::showAlert(QLabel* label, std::optional<Theme::Alert> alert) {
    label->setProperty("themeAlert", alert ? static_cast<int>(*alert) : -1);
    label->setStyleSheet(alert ? themeStyleSheet(Theme::instance().alert(*alert)) : QString());
}

void MainWindow::followTheme() {
    for (QLabel* label : {m_portStatus, m_lblNoSound, m_lblBroker}) {
        if (label == nullptr)
            continue;
        const int alert = label->property("themeAlert").toInt();
        showAlert(label,
                  alert < 0 ? std::nullopt : std::optional(static_cast<Theme::Alert>(alert)));
    }
    // The drawn toolbar icons in the palette's ink.
    for (const char* key : {"Help", "Poll GPS", "Zoom In", "Zoom Out"})
        if (QAction* button = toolbarButton(QLatin1String(key)))
            button->setIcon(drawnIcon(QLatin1String(key)));
    for (QAction* item : findChildren<QAction*>())
        if (const auto choice = Theme::choiceFromKey(item->data().toString());
            choice && item->objectName().startsWith(u"mnuTheme"))
            item->setChecked(*choice == Theme::instance().choice());
    m_list1->viewport()->update();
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
    keepKeyColumnsInView();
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
    const auto base = [this](int column) { return m_columnBase[static_cast<size_t>(column)]; };
    const auto weight = [&base](int column) {
        return base(column) * (column == BoardModel::Location ? 2 : 1);
    };
    // The columns right of the status give way first on a narrow board.
    const auto givesWay = [](int column) { return column > BoardModel::EventStatus; };
    int baseTotal = 0;
    int weightTotal = 0;
    int givingTotal = 0;
    for (int column = 0; column < BoardModel::kColumnCount; ++column) {
        baseTotal += base(column);
        weightTotal += weight(column);
        if (givesWay(column))
            givingTotal += base(column);
    }
    const int room = m_list1->viewport()->width() - baseTotal;
    // A board narrower than that narrows them a little (by a tenth of the
    // whole at most) before it scrolls sideways.
    const int narrower = std::max(room, -baseTotal / 10);
    m_sharingWidths = true;
    for (int column = 0; column < BoardModel::kColumnCount; ++column) {
        double change = 0;
        if (room >= 0)
            change = static_cast<double>(room) * weight(column) / weightTotal;
        else if (givesWay(column) && givingTotal > 0)
            change = static_cast<double>(narrower) * base(column) / givingTotal;
        m_list1->setColumnWidth(column, base(column) + static_cast<int>(std::floor(change)));
    }
    m_sharingWidths = false;
}

// The map has the width the operator gave it (or the first start did),
// unless the board would then lose ID, time, date or status from view: the
// map gives way first, down to nothing on a very narrow window, and takes
// its width back when the window widens.
void MainWindow::keepKeyColumnsInView() {
    // Until the splitter is shown its sizes are not yet those of its width.
    const QList<int> sizes = m_boardAndMap->sizes();
    if (!m_boardAndMap->isVisible() || sizes.size() != 2 || sizes[0] + sizes[1] <= 0)
        return;
    if (m_mapWanted < 0)
        m_mapWanted = sizes[1];
    int keyRoom = 2 * m_list1->frameWidth() + m_list1->verticalScrollBar()->sizeHint().width() +
                  m_boardAndMap->handleWidth();
    for (int column = 0; column <= BoardModel::EventStatus; ++column)
        keyRoom += m_columnBase[static_cast<size_t>(column)];
    const int total = sizes[0] + sizes[1];
    int map = std::clamp(std::min(m_mapWanted, total - keyRoom), 0, total);
    // A map squeezed below its least width folds away altogether.
    const QWidget* mapWidget = m_boardAndMap->widget(1);
    if (map < std::max(mapWidget->minimumWidth(), mapWidget->minimumSizeHint().width()))
        map = 0;
    if (map != sizes[1])
        m_boardAndMap->setSizes({total - map, map});
}

int MainWindow::columnBaseWidth(int column) const {
    return column >= 0 && column < BoardModel::kColumnCount
               ? m_columnBase[static_cast<size_t>(column)]
               : 0;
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
