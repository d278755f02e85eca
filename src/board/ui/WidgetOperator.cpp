#include "board/ui/WidgetOperator.h"

#include "board/ui/MainWindow.h"
#include "console/Console.h"
#include "rx/AlarmCenter.h"
#include "rx/ui/AlarmWindows.h"

#include <QMessageBox>
#include <QPushButton>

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
            [this, unit] { m_console.alarms().acknowledgeAntennaFault(unit); });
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
