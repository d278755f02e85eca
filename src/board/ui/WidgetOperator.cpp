#include "board/ui/WidgetOperator.h"

#include "board/ui/MainWindow.h"
#include "console/Console.h"
#include "rx/AlarmCenter.h"
#include "rx/ui/AlarmWindows.h"

#include <QMessageBox>

namespace mapvale {

namespace {
const QString& programTitle() {
    static const QString title = QStringLiteral("Mapvale Dispatch Console");
    return title;
}

// Emergency windows open one below and right of the other, so none hides
// another.
constexpr int kCascadePx = 32;
} // namespace

WidgetOperator::WidgetOperator(MainWindow* mainWindow, QObject* parent)
    : QObject(parent), m_mainWindow(mainWindow), m_console(mainWindow->console()) {
    connect(&m_console.alarms(), &AlarmCenter::emergencyAcknowledged, this,
            &WidgetOperator::onEmergencyAcknowledged);
}

WidgetOperator::~WidgetOperator() {
    // The windows act on this face; they do not outlive it.
    delete m_notice.data();
    delete m_antenna.data();
    for (const QPointer<EmergencyWindow>& window : std::as_const(m_emergencies))
        delete window.data();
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
    m_notice = new NoticeWindow(caption, text, m_console.clock(), m_mainWindow);
    m_notice->show();
}

void WidgetOperator::raiseAntennaAlarm(const QString& unit, const QString& caption,
                                       const QString& text) {
    Q_UNUSED(unit);
    if (m_antenna)
        m_antenna->close();
    m_antenna = new AntennaWindow(caption, text, m_console.clock(), m_mainWindow);
    m_antenna->show();
}

void WidgetOperator::raiseEmergency(const QString& unit, const QString& caption,
                                    const QString& text) {
    if (EmergencyWindow* open = emergencyWindow(unit)) {
        open->raise();
        return;
    }
    auto* window = new EmergencyWindow(unit, caption, text, m_mainWindow);
    connect(window, &EmergencyWindow::acknowledgeRequested, this, [this](const QString& id) {
        // A window whose emergency is no longer open (acknowledged meanwhile)
        // just goes.
        if (!m_console.alarms().acknowledgeEmergency(id))
            onEmergencyAcknowledged(id);
    });
    placeEmergencyWindow(window);
    m_emergencies.append(window);
}

void WidgetOperator::placeEmergencyWindow(EmergencyWindow* window) {
    const QList<EmergencyWindow*> open = emergencyWindows();
    window->show();
    if (!open.isEmpty())
        window->move(open.last()->pos() + QPoint(kCascadePx, kCascadePx));
}

void WidgetOperator::onEmergencyAcknowledged(const QString& unit) {
    if (EmergencyWindow* window = emergencyWindow(unit))
        window->acknowledged();
    m_emergencies.removeIf([&unit](const QPointer<EmergencyWindow>& window) {
        return !window || window->unit() == unit;
    });
}

NoticeWindow* WidgetOperator::noticeWindow() const {
    return m_notice && m_notice->isVisible() ? m_notice.data() : nullptr;
}

AntennaWindow* WidgetOperator::antennaWindow() const {
    return m_antenna && m_antenna->isVisible() ? m_antenna.data() : nullptr;
}

EmergencyWindow* WidgetOperator::emergencyWindow(const QString& unit) const {
    for (const QPointer<EmergencyWindow>& window : m_emergencies)
        if (window && window->unit() == unit)
            return window.data();
    return nullptr;
}

QList<EmergencyWindow*> WidgetOperator::emergencyWindows() const {
    QList<EmergencyWindow*> open;
    for (const QPointer<EmergencyWindow>& window : m_emergencies)
        if (window)
            open.append(window.data());
    return open;
}

} // namespace mapvale
