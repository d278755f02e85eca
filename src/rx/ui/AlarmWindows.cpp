#include "rx/ui/AlarmWindows.h"

#include "config/Theme.h"
#include "core/Clock.h"
#include "rx/AlarmCenter.h"
#include "rx/AlarmListModel.h"
#include "rx/ui/AntennaPicture.h"

#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMoveEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mapvale {

namespace {
QColor alarmColour(Theme::Rgb rgb) {
    return QColor(static_cast<QRgb>(rgb));
}

constexpr int kMessageWidth = 320;
constexpr int kBandHeightPx = 48;
constexpr int kListWidthPx = 560;
constexpr int kListHeightPx = 180;

// The alarm list as the window shows it: emergencies in bold red (the
// theme's red for its ground).
class AlarmListStyle final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const bool emergency = (role == Qt::ForegroundRole || role == Qt::FontRole) &&
                               index.data(AlarmListModel::KindRole).toInt() ==
                                   static_cast<int>(AlarmListModel::Kind::Emergency);
        if (emergency && role == Qt::ForegroundRole)
            return QBrush(alarmColour(Theme::emergencyText(Theme::instance().isDark()).text));
        if (emergency && role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

QString shownText(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
} // namespace

AlarmWindow::AlarmWindow(const QString& objectName, const QString& caption, const QString& text,
                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(objectName);
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window's closing ends the program even while one is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_label1 = new QLabel(shownText(text), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setTextFormat(Qt::PlainText);
    m_label1->setWordWrap(true);
    m_label1->setMinimumWidth(kMessageWidth);
    m_label1->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("OKButton"));
    connect(m_okButton, &QPushButton::clicked, this, &AlarmWindow::close);
    // Shown without taking the focus: the dispatcher typing elsewhere goes
    // on typing there, and a key meant for another window cannot press OK
    // (which, on an antenna fault, acknowledges it).
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    m_okButton->setFocusPolicy(Qt::NoFocus);
    m_okButton->setAutoDefault(false);
    m_okButton->setDefault(false);

    m_body = new QHBoxLayout;
    m_body->addWidget(m_label1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_body, 1);
    layout->addLayout(buttons);
}

AlarmWindow::~AlarmWindow() = default;

void AlarmWindow::closeAfter(Clock& clock, int ms) {
    m_timer1 = clock.createTimer();
    m_timer1->setSingleShot(true);
    m_timer1->setCallback([this] { close(); });
    m_timer1->start(ms);
}

NoticeWindow::NoticeWindow(const QString& caption, const QString& text, Clock& clock,
                           QWidget* parent)
    : AlarmWindow(QStringLiteral("frmDialog"), caption, text, parent) {
    closeAfter(clock, kSelfCloseMs);
}

AntennaWindow::AntennaWindow(const QString& caption, const QString& text, Clock& clock,
                             QWidget* parent)
    : AlarmWindow(QStringLiteral("frmAntennaDialog"), caption, text, parent) {
    auto* picture1 = new QLabel(this);
    picture1->setObjectName(QStringLiteral("Picture1"));
    picture1->setPixmap(drawAntennaFaultPicture(kAntennaPictureSize));
    picture1->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    body()->insertWidget(0, picture1);
    closeAfter(clock, kSelfCloseMs);
}

EmergencyWindow::EmergencyWindow(AlarmCenter& alarms, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_alarms(alarms) {
    setObjectName(QStringLiteral("frmEmergency"));
    setWindowTitle(AlarmCenter::emergencyCaption());
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The main window's closing ends the program even while alarms are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);

    // The header: the top line on a band that, while an emergency is open,
    // flashes red across the whole width of the window.
    m_band = new QFrame(this);
    m_band->setObjectName(QStringLiteral("bandEmergency"));
    m_band->setMinimumHeight(kBandHeightPx);
    m_band->setAutoFillBackground(true);

    m_label1 = new QLabel(m_band);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setTextFormat(Qt::PlainText);
    QFont bold = m_label1->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    m_label1->setFont(bold);

    m_lblLink = new QLabel(this);
    m_lblLink->setObjectName(QStringLiteral("lblLink"));
    m_lblLink->setTextFormat(Qt::PlainText);
    m_lblLink->setWordWrap(true);
    m_lblLink->setStyleSheet(QStringLiteral("color: white; background: #b00000; padding: 4px;"));
    m_lblLink->hide();

    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("lstAlarms"));
    auto* style = new AlarmListStyle(this);
    style->setSourceModel(&alarms.alarmList());
    m_list->setModel(style);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = m_list->indexAt(pos).row();
        const AlarmListModel& model = m_alarms.alarmList();
        const QString unit = model.unitAt(row);
        if (unit.isEmpty() || m_rowActions.isEmpty())
            return;
        const QDateTime raised = model.raisedAt(row);
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("mnuAlarmRow"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const RowAction& action : std::as_const(m_rowActions)) {
            QAction* item = menu->addAction(action.caption);
            item->setObjectName(action.objectName);
            connect(item, &QAction::triggered, this,
                    [act = action.act, unit, raised] { act(unit, raised); });
        }
        menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    m_list->verticalHeader()->hide();
    // Fixed row heights: the view never measures thousands of rows.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(AlarmListModel::Vehicle, 80);
    // Wide enough for a rule alarm's sentence ("Truck 12 left District North
    // at 14:05"); the whole of a longer one is its tooltip.
    m_list->setColumnWidth(AlarmListModel::What, 230);
    m_list->setColumnWidth(AlarmListModel::Raised, 150);
    m_list->setMinimumSize(kListWidthPx, kListHeightPx);

    m_cmdAcknowledge = new QPushButton(QStringLiteral("Acknowledge"), this);
    m_cmdAcknowledge->setObjectName(QStringLiteral("cmdAcknowledge"));
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("OKButton"));
    for (QPushButton* button : {m_cmdAcknowledge, m_okButton}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setDefault(false);
        // A double-click is one action: its second press is swallowed
        // (eventFilter), so it never acknowledges the next alarm as well.
        button->installEventFilter(this);
    }
    connect(m_cmdAcknowledge, &QPushButton::clicked, this, [this] {
        const QModelIndexList rows = m_list->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            acknowledgeRow(rows.first().row());
    });
    // OK acknowledges the emergency the top line names, and no other.
    connect(m_okButton, &QPushButton::clicked, this, [this] {
        if (!m_topEmergency.isEmpty())
            m_alarms.acknowledgeEmergencyHere(m_topEmergency);
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EmergencyWindow::showButtons);
    connect(&m_alarms, &AlarmCenter::deskGateChanged, this, &EmergencyWindow::showButtons);

    m_flashTimer = new QTimer(this);
    m_flashTimer->setInterval(kFlashMs);
    connect(m_flashTimer, &QTimer::timeout, this, &EmergencyWindow::flash);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cmdAcknowledge);
    buttons->addWidget(m_okButton);
    auto* header = new QHBoxLayout(m_band);
    header->setContentsMargins(12, 10, 12, 10);
    header->addWidget(m_label1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_band);
    layout->addWidget(m_lblLink);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    const AlarmListModel& model = alarms.alarmList();
    connect(&model, &QAbstractItemModel::rowsInserted, this, &EmergencyWindow::refresh);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, [this] {
        // After an acknowledgement nothing is selected: the selection would
        // otherwise slide onto the next alarm, which the dispatcher has not
        // looked at.
        m_list->clearSelection();
        m_list->selectionModel()->clearCurrentIndex();
        refresh();
    });
    connect(&model, &QAbstractItemModel::modelReset, this, &EmergencyWindow::refresh);
    refresh();
    // Another look chosen while the window is open: its colours follow.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        paintBand();
        m_list->viewport()->update();
    });
    // The program is ending (its last window closed, or it was told to
    // quit): Qt closes every window first, and a refusal would keep it
    // running.
    QCoreApplication::instance()->installEventFilter(this);
}

EmergencyWindow::~EmergencyWindow() = default;

void EmergencyWindow::addRowAction(
    const QString& objectName, const QString& caption,
    std::function<void(const QString& unit, const QDateTime& raised)> act) {
    m_rowActions.append({objectName, caption, std::move(act)});
}

void EmergencyWindow::setLinkProblem(const QString& text) {
    m_lblLink->setText(text);
    m_lblLink->setVisible(!text.isEmpty());
}

bool EmergencyWindow::isFlashing() const {
    return m_flashTimer->isActive();
}

void EmergencyWindow::flash() {
    m_bandLit = !m_bandLit;
    paintBand();
}

void EmergencyWindow::paintBand() {
    // Lit: white on red. Dark, while an emergency is open: red on the
    // window's colour, so the top line is readable in both. The reds are
    // the theme's, for a light or a dark window.
    const bool dark = Theme::instance().isDark();
    const Theme::Colours lit = Theme::emergencyBand(dark);
    // The application's palette: the window's own follows it only from the
    // event loop, after the theme has changed.
    const QPalette window = QApplication::palette(this);
    QPalette palette = m_band->palette();
    palette.setColor(QPalette::Window,
                     m_bandLit ? alarmColour(lit.background) : window.color(QPalette::Window));
    m_band->setPalette(palette);
    QPalette text = m_label1->palette();
    text.setColor(QPalette::WindowText,
                  m_bandLit
                      ? alarmColour(lit.text)
                      : (m_flashTimer->isActive() ? alarmColour(Theme::emergencyText(dark).text)
                                                  : window.color(QPalette::WindowText)));
    m_label1->setPalette(text);
}

void EmergencyWindow::acknowledgeRow(int row) {
    const AlarmListModel& model = m_alarms.alarmList();
    const QString unit = model.unitAt(row);
    if (unit.isEmpty())
        return;
    switch (model.kindAt(row)) {
    case AlarmListModel::Kind::Emergency:
        m_alarms.acknowledgeEmergencyHere(unit);
        break;
    case AlarmListModel::Kind::AntennaFault:
        m_alarms.acknowledgeAntennaFaultHere(unit);
        break;
    case AlarmListModel::Kind::Rule:
        m_alarms.acknowledgeRuleAlarmHere(model.ruleIdAt(row));
        break;
    }
}

void EmergencyWindow::showButtons() {
    // Offered only to an operator who may acknowledge; the reason on hover.
    const std::optional<QString> refusal = m_alarms.deskRefusal();
    m_okButton->setEnabled(!refusal && !m_topEmergency.isEmpty());
    m_cmdAcknowledge->setEnabled(!refusal && m_list->selectionModel()->hasSelection());
    for (QPushButton* button : {m_okButton, m_cmdAcknowledge})
        button->setToolTip(refusal.value_or(QString()));
}

void EmergencyWindow::refresh() {
    const AlarmListModel& model = m_alarms.alarmList();
    const QString emergency = model.newest(AlarmListModel::Kind::Emergency);
    m_topEmergency = emergency;
    if (!emergency.isEmpty()) {
        m_label1->setText(AlarmCenter::emergencyText(emergency));
    } else {
        const QString antenna = model.newest(AlarmListModel::Kind::AntennaFault);
        m_label1->setText(antenna.isEmpty()
                              ? model.textAt(model.newestRow(AlarmListModel::Kind::Rule))
                              : AlarmCenter::antennaText(antenna));
    }
    showButtons();

    if (!emergency.isEmpty() && !m_flashTimer->isActive()) {
        m_flashTimer->start();
        m_bandLit = true;
        paintBand();
    } else if (emergency.isEmpty() && m_flashTimer->isActive()) {
        m_flashTimer->stop();
        m_bandLit = false;
        paintBand();
    }

    if (model.rowCount() > 0 && !isVisible()) {
        place();
        show();
    } else if (model.rowCount() == 0 && isVisible()) {
        savePlace();
        hide();
    }
}

bool EmergencyWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        m_quitting = true;
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == m_cmdAcknowledge || watched == m_okButton))
        return true;
    return QWidget::eventFilter(watched, event);
}

void EmergencyWindow::place() {
    QWidget* anchor = m_placement.anchor;
    if (!anchor)
        return;
    m_placing = true;
    const auto done = qScopeGuard([this] { m_placing = false; });
    if (!testAttribute(Qt::WA_WState_Polished) || size() != size().expandedTo(sizeHint()))
        resize(size().expandedTo(sizeHint()));
    const QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame the window system adds is not known before the first show:
    // allow for a title bar and borders.
    const QSize frame = size() + QSize(8, 36);
    const auto onAScreen = [&frame](const QPoint& at) {
        for (const QScreen* each : QGuiApplication::screens())
            if (each->availableGeometry().contains(QRect(at, frame)))
                return true;
        return false;
    };
    if (m_placement.saved) {
        if (const std::optional<QPoint> saved = m_placement.saved(); saved && onAScreen(*saved)) {
            move(*saved);
            return;
        }
    }
    const QRect available = screen->availableGeometry();
    const QRect main = anchor->frameGeometry();
    const QPoint beside[] = {
        {main.right() + 1, main.top()},
        {main.left() - frame.width(), main.top()},
        {main.left(), main.bottom() + 1},
        {main.left(), main.top() - frame.height()},
    };
    for (const QPoint& at : beside) {
        if (available.contains(QRect(at, frame))) {
            move(at);
            return;
        }
    }
    // The main window fills the screen: a corner that hides nothing the
    // dispatcher needs to handle the alarm.
    const QList<QRect> keepClear = m_placement.keepClear ? m_placement.keepClear() : QList<QRect>();
    const QPoint corners[] = {
        {available.right() - frame.width(), available.bottom() - frame.height()},
        {available.left(), available.bottom() - frame.height()},
        {available.right() - frame.width(), available.top()},
        {available.left(), available.top()},
    };
    for (const QPoint& at : corners) {
        const QRect area(at, frame);
        if (std::none_of(keepClear.cbegin(), keepClear.cend(),
                         [&area](const QRect& clear) { return clear.intersects(area); })) {
            move(at);
            return;
        }
    }
    move(corners[0]);
}

void EmergencyWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A move the window system makes while the window is up is the
    // dispatcher's: it is where the window opens next time (saved when it
    // goes, not at every step of a drag).
    if (!m_placing && isVisible())
        m_movedTo = pos();
}

void EmergencyWindow::savePlace() {
    if (m_movedTo && m_placement.save)
        m_placement.save(*m_movedTo);
    m_movedTo.reset();
}

void EmergencyWindow::closeEvent(QCloseEvent* event) {
    // Only acknowledging every alarm takes the window away; the program's
    // end closes it whatever is open.
    if (m_alarms.alarmList().rowCount() > 0 && !m_quitting) {
        event->ignore();
    } else {
        savePlace();
        event->accept();
    }
}

} // namespace mapvale
