#pragma once

#include "core/OperatorInterface.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace mapvale {

class AntennaWindow;
class Console;
class EmergencyWindow;
class MainWindow;
class NoticeWindow;

// The windows' side of the operator interface: message boxes and the
// notice and alarm windows. Every window is shown without blocking; the
// console keeps receiving while any of them is open.
//
// One notice window and one antenna window at a time: a new one replaces
// the open one. The antenna window's OK acknowledges its vehicle's fault.
// One emergency window (`frmEmergency`) for all open alarms: it lists the
// console's alarm list, acknowledges from it, and hides when the list is
// empty; acknowledgements from any face take their rows away. None of
// these windows belongs to the main window, so no dialog that is modal to
// the main window blocks them.
class WidgetOperator final : public QObject, public OperatorInterface {
    Q_OBJECT
public:
    // The windows open over mainWindow (not null); its console's alarms and
    // clock drive them.
    explicit WidgetOperator(MainWindow* mainWindow, QObject* parent = nullptr);
    ~WidgetOperator() override;

    void showMessage(const QString& text) override;
    void showNotice(const QString& caption, const QString& text) override;
    void raiseEmergency(const QString& unit, const QString& caption, const QString& text) override;
    void raiseRuleAlarm(const QString& unit, const QString& text, bool escalation) override;
    void raiseAntennaAlarm(const QString& unit, const QString& caption,
                           const QString& text) override;

    // The open windows (null when none is open).
    NoticeWindow* noticeWindow() const;
    AntennaWindow* antennaWindow() const;
    // The vehicle the antenna window shows; empty when it is closed.
    QString antennaUnit() const;
    // The emergency window; it exists from the start, shown only while
    // something is listed.
    EmergencyWindow* emergencyWindow() const { return m_emergency.get(); }

private:
    void onAntennaFaultCleared(const QString& unit);

    QPointer<MainWindow> m_mainWindow;
    Console& m_console;
    QPointer<NoticeWindow> m_notice;
    QPointer<AntennaWindow> m_antenna;
    QString m_antennaUnit;
    std::unique_ptr<EmergencyWindow> m_emergency;
};

} // namespace mapvale
