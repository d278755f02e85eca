/*
 * Asks for the support password in a box that does not block, and passes what was typed to
 * SupportLauncher when the box finishes.
 */
#include "config/ui/TechnicalSupport.h"

#include <QInputDialog>
#include <QLineEdit>

namespace mapvale {

QInputDialog* showTechnicalSupport(Console& console, QWidget* parent,
                                   SupportLauncher::Starter starter) {
    auto* box = new QInputDialog(parent);
    box->setObjectName(QStringLiteral("passwordBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(SupportLauncher::promptTitle());
    box->setLabelText(SupportLauncher::promptText());
    box->setInputMode(QInputDialog::TextInput);
    box->setTextEchoMode(QLineEdit::Password);
    box->setTextValue(QString());
    // console is captured by reference, so it must outlive the box. A rejected box passes an empty
    // string, and the box's text is cleared before SupportLauncher runs.
    QObject::connect(box, &QInputDialog::finished, box,
                     [&console, box, starter = std::move(starter)](int result) {
                         const QString entered =
                             result == QDialog::Accepted ? box->textValue() : QString();
                         box->setTextValue(QString());
                         SupportLauncher(console, starter).TechnicalSupport(entered);
                     });
    box->open();
    return box;
}

} // namespace mapvale
