#pragma once

#include "core/OperatorInterface.h"

#include <QList>
#include <QObject>
#include <QPointer>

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
// the open one. One emergency window per vehicle with an open emergency;
// its OK acknowledges that vehicle's emergency in the console's alarms, and
// the window goes when the emergency is acknowledged from any face.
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
    void raiseAntennaAlarm(const QString& unit, const QString& caption,
                           const QString& text) override;

    // The open windows (null or empty when none is open).
    NoticeWindow* noticeWindow() const;
    AntennaWindow* antennaWindow() const;
    EmergencyWindow* emergencyWindow(const QString& unit) const;
    // Oldest first.
    QList<EmergencyWindow*> emergencyWindows() const;

private:
    void onEmergencyAcknowledged(const QString& unit);
    void placeEmergencyWindow(EmergencyWindow* window);

    QPointer<MainWindow> m_mainWindow;
    Console& m_console;
    QPointer<NoticeWindow> m_notice;
    QPointer<AntennaWindow> m_antenna;
    QList<QPointer<EmergencyWindow>> m_emergencies; // oldest first
};

} // namespace mapvale
