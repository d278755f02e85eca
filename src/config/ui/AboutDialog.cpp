/*
 * Builds the About dialog as a grid of labels and provides showAbout to open it. The constructor
 * fills the labels from the product title, the version text and fixed wording, picks an icon, and
 * wires two buttons. OK accepts the dialog. System Info starts the system-information program and
 * routes any unavailable notice to the console's message display. showAbout creates a fresh dialog
 * on each call, and that dialog deletes itself when closed.
 */
#include "config/ui/AboutDialog.h"

#include "config/ProductInfo.h"
#include "config/SystemInfo.h"
#include "console/Console.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace mapvale {

namespace {

// Every text label gets an object name and word wrap, so long text folds within the dialog's width
// rather than stretching it.
QLabel* label(const QString& name, const QString& text, QWidget* parent) {
    auto* widget = new QLabel(text, parent);
    widget->setObjectName(name);
    widget->setWordWrap(true);
    return widget;
}

} // namespace

AboutDialog::AboutDialog(Console& console, QWidget* parent) : QDialog(parent), m_console(console) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + productTitle());

    auto* picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    // Falls back to a stock computer icon when the application has no window icon, so the picture
    // cell still shows an image.
    const QIcon icon = QApplication::windowIcon().isNull()
                           ? style()->standardIcon(QStyle::SP_ComputerIcon)
                           : QApplication::windowIcon();
    picIcon->setPixmap(icon.pixmap(48, 48));

    QLabel* lblTitle = label(QStringLiteral("lblTitle"), productTitle(), this);
    QFont titleFont = lblTitle->font();
    titleFont.setBold(true);
    // The size is raised relative to the inherited font, so the title scales with the desktop's
    // font size.
    titleFont.setPointSize(titleFont.pointSize() + 4);
    lblTitle->setFont(titleFont);
    QLabel* lblVersion = label(QStringLiteral("lblVersion"), versionText(), this);
    QLabel* lblDescription =
        label(QStringLiteral("lblDescription"),
              QStringLiteral("Dispatch console for Tolvan 4480 vehicle location units and 4410 and "
                             "5510 mobile data terminals, through the 4470 radio interface unit."),
              this);
    QLabel* lblSupport = label(QStringLiteral("lblSupport"),
                               QStringLiteral("For help with this console, call your dealer's "
                                              "technical support desk."),
                               this);
    QLabel* lblDisclaimer = label(QStringLiteral("lblDisclaimer"),
                                  QStringLiteral("This program is protected by copyright. "
                                                 "Copying or passing it on without permission "
                                                 "is not allowed."),
                                  this);

    auto* cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    auto* cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    // Not auto-default, so Enter presses OK even while System Info has the focus.
    cmdSysInfo->setAutoDefault(false);
    connect(cmdSysInfo, &QPushButton::clicked, this, [this] {
        // StartSysInfo runs with its default finder and starter. The dialog supplies only the
        // sink, which forwards the unavailable notice to the console.
        SystemInfo::StartSysInfo([this](const QString& text) { m_console.showMessage(text); });
    });

    auto* layout = new QGridLayout(this);
    // The icon spans rows 0 to 2 of column 0. The text rows span columns 1 and 2, and the buttons
    // sit in column 2, with column 1 stretching to take any spare width.
    layout->addWidget(picIcon, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(lblTitle, 0, 1, 1, 2);
    layout->addWidget(lblVersion, 1, 1, 1, 2);
    layout->addWidget(lblDescription, 2, 1, 1, 2);
    layout->addWidget(lblSupport, 3, 1, 1, 2);
    layout->addWidget(lblDisclaimer, 4, 1, 1, 2);
    // Row 5 holds no widget and is kept at least 12 pixels high to separate the text from the
    // buttons.
    layout->setRowMinimumHeight(5, 12);
    layout->addWidget(cmdOK, 6, 2);
    layout->addWidget(cmdSysInfo, 7, 2);
    layout->setColumnStretch(1, 1);
    setMinimumWidth(460);
}

AboutDialog* showAbout(Console& console, QWidget* parent) {
    auto* dialog = new AboutDialog(console, parent);
    // Each call makes a new dialog. Because it is deleted on close, callers must not keep the
    // returned pointer after the user closes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks input only to the parent's window. show() returns at once instead of
    // running a local event loop as exec() would.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

} // namespace mapvale
