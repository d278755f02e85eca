#include "tx/ui/TransmitDialog.h"

#include "board/ui/HelpWindow.h"
#include "core/Console.h"

#include <QMessageBox>

namespace mapvale {

const QString& TransmitDialog::programTitle() {
    static const QString title = QStringLiteral("Mapvale Dispatch Console");
    return title;
}

TransmitDialog::TransmitDialog(Console& console, QWidget* parent)
    : QDialog(parent), m_console(console) {
    enableContextHelp(console, this);
}

QMessageBox* TransmitDialog::showMessage(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, programTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("messageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

} // namespace mapvale
