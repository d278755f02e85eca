#pragma once

#include "core/OperatorInterface.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace mapvale {

// The windows' side of the operator interface: message boxes and the
// notice and alarm windows. Every window is shown without blocking; the
// console keeps receiving while any of them is open.
class WidgetOperator final : public QObject, public OperatorInterface {
    Q_OBJECT
public:
    explicit WidgetOperator(QWidget* mainWindow, QObject* parent = nullptr);

    void showMessage(const QString& text) override;
    void showNotice(const QString& caption, const QString& text) override;
    void raiseEmergency(const QString& unit, const QString& caption, const QString& text) override;
    void raiseAntennaAlarm(const QString& unit, const QString& caption,
                           const QString& text) override;

    void setMainWindow(QWidget* mainWindow) { m_mainWindow = mainWindow; }

private:
    QPointer<QWidget> m_mainWindow;
};

} // namespace mapvale
