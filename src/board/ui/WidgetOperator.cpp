#include "board/ui/WidgetOperator.h"

#include "board/ui/MainWindow.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "rx/AlarmCenter.h"
#include "rx/ui/AlarmWindows.h"

#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>

namespace mapvale {

namespace {
const QString& programTitle() {
    static const QString title = QStringLiteral("Mapvale Dispatch Console");
    return title;
}
} // namespace

WidgetOperator::WidgetOperator(MainWindow* mainWindow, QObject* parent)
    : QObject(parent), m_mainWindow(mainWindow), m_console(mainWindow->console()),
      m_emergency(std::make_unique<EmergencyWindow>(m_console.alarms())) {
    connect(&m_console.alarms(), &AlarmCenter::antennaFaultCleared, this,
            &WidgetOperator::onAntennaFaultCleared);
    // The alarm window opens where it hides none of the tools that handle
    // the alarm, or where the dispatcher last put it ("Windows"/"AlarmX",
    // "AlarmY" in the settings).
    EmergencyWindow::Placement placement;
    placement.anchor = mainWindow;
    placement.keepClear = [mainWindow] {
        QList<QRect> clear;
        for (QWidget* widget : {static_cast<QWidget*>(mainWindow->menuBar()),
                                static_cast<QWidget*>(mainWindow->toolbar())})
            if (widget && widget->isVisible())
                clear.append(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
        QTableView* board = mainWindow->board();
        for (const QModelIndex& row : board->selectionModel()->selectedRows()) {
            const QRect cell = board->visualRect(row);
            clear.append(QRect(board->viewport()->mapToGlobal(QPoint(0, cell.top())),
                               QSize(board->viewport()->width(), cell.height())));
        }
        return clear;
    };
    SettingsStore& settings = m_console.store();
    placement.saved = [&settings]() -> std::optional<QPoint> {
        bool xOk = false;
        bool yOk = false;
        const int x = settings.GetSetting(QStringLiteral("Windows"), QStringLiteral("AlarmX"), {})
                          .toInt(&xOk);
        const int y = settings.GetSetting(QStringLiteral("Windows"), QStringLiteral("AlarmY"), {})
                          .toInt(&yOk);
        if (!xOk || !yOk)
            return std::nullopt;
        return QPoint(x, y);
    };
    placement.save = [&settings](const QPoint& at) {
        settings.SaveSetting(QStringLiteral("Windows"), QStringLiteral("AlarmX"),
                             QString::number(at.x()));
        settings.SaveSetting(QStringLiteral("Windows"), QStringLiteral("AlarmY"),
                             QString::number(at.y()));
    };
    m_emergency->setPlacement(std::move(placement));
}

WidgetOperator::~WidgetOperator() {
    // The windows act on this face; they do not outlive it.
    delete m_notice.data();
    delete m_antenna.data();
}

void WidgetOperator::showMessage(const QString& text) {
    auto* box =
        new QMessageBox(QMessageBox::NoIcon, programTitle(), text, QMessageBox::Ok, m_mainWindow);
    box->setObjectName(QStringLiteral("messageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void WidgetOperator::showNotice(const QString& caption, const QString& text) {
    if (m_notice)
        m_notice->close();
    m_notice = new NoticeWindow(caption, text, m_console.clock(), nullptr);
    m_notice->show();
}

void WidgetOperator::raiseAntennaAlarm(const QString& unit, const QString& caption,
                                       const QString& text) {
    if (m_antenna)
        m_antenna->close();
    m_antenna = new AntennaWindow(caption, text, m_console.clock(), nullptr);
    m_antennaUnit = unit;
    // OK is the operator's acknowledgement of this vehicle's fault; a fault
    // the window shows only until its minute is up leaves the list anyway.
    connect(m_antenna->okButton(), &QPushButton::clicked, this,
            [this, unit] { m_console.alarms().acknowledgeAntennaFaultHere(unit); });
    m_antenna->show();
}

void WidgetOperator::onAntennaFaultCleared(const QString& unit) {
    if (m_antenna && m_antennaUnit == unit)
        m_antenna->close();
}

void WidgetOperator::raiseEmergency(const QString& unit, const QString& caption,
                                    const QString& text) {
    Q_UNUSED(unit);
    Q_UNUSED(caption);
    Q_UNUSED(text);
    // The window follows the alarm list; a new emergency brings it to the top.
    m_emergency->show();
    m_emergency->raise();
}

void WidgetOperator::raiseRuleAlarm(const QString& unit, const QString& text, bool escalation) {
    Q_UNUSED(unit);
    Q_UNUSED(text);
    // The alarm list shows itself with the alarm; an escalation brings it
    // in front of everything, as a new emergency does.
    if (escalation) {
        m_emergency->show();
        m_emergency->raise();
    }
}

NoticeWindow* WidgetOperator::noticeWindow() const {
    return m_notice && m_notice->isVisible() ? m_notice.data() : nullptr;
}

AntennaWindow* WidgetOperator::antennaWindow() const {
    return m_antenna && m_antenna->isVisible() ? m_antenna.data() : nullptr;
}

QString WidgetOperator::antennaUnit() const {
    return antennaWindow() ? m_antennaUnit : QString();
}

} // namespace mapvale
