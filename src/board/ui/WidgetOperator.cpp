#include "board/ui/WidgetOperator.h"

#include <QMessageBox>

namespace mapvale {

namespace {
const QString& programTitle() {
    static const QString title = QStringLiteral("Mapvale Dispatch Console");
    return title;
}

QMessageBox* openBox(QWidget* parent, const QString& objectName, const QString& caption,
                     const QString& text, QMessageBox::Icon icon) {
    auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}
} // namespace

WidgetOperator::WidgetOperator(QWidget* mainWindow, QObject* parent)
    : QObject(parent), m_mainWindow(mainWindow) {}

void WidgetOperator::showMessage(const QString& text) {
    openBox(m_mainWindow, QStringLiteral("messageBox"), programTitle(), text,
            QMessageBox::NoIcon);
}

void WidgetOperator::showNotice(const QString& caption, const QString& text) {
    openBox(m_mainWindow, QStringLiteral("frmDialog"), caption, text, QMessageBox::Warning);
}

void WidgetOperator::raiseEmergency(const QString& unit, const QString& caption,
                                    const QString& text) {
    Q_UNUSED(unit);
    openBox(m_mainWindow, QStringLiteral("frmDialog"), caption, text, QMessageBox::Critical);
}

void WidgetOperator::raiseAntennaAlarm(const QString& unit, const QString& caption,
                                       const QString& text) {
    Q_UNUSED(unit);
    openBox(m_mainWindow, QStringLiteral("frmAntennaDialog"), caption, text,
            QMessageBox::Warning);
}

} // namespace mapvale
