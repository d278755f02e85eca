/*
 * Shows the given messages in a list dialog that deletes itself on close. choose is reached from
 * an activated row or OK; it takes the current row's text, accepts, then emits chosen with that
 * text. Cancel rejects without emitting.
 */
#include "tx/ui/CannedMessageList.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace mapvale {

CannedMessageList::CannedMessageList(const QStringList& messages, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmCannedMsgs"));
    setWindowTitle(QStringLiteral("Canned Messages"));
    setAttribute(Qt::WA_DeleteOnClose);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lstCanned"));
    m_list->addItems(messages);
    // Row 0 is preselected, so OK or Enter works without a click; with no messages there is no
    // current item and choose does nothing.
    m_list->setCurrentRow(0);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);

    connect(m_list, &QListWidget::itemActivated, this, &CannedMessageList::choose);
    connect(m_ok, &QPushButton::clicked, this, &CannedMessageList::choose);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CannedMessageList::choose() {
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    // The text is copied before accept, and accept comes before the signal, so receivers run with
    // the list already closed.
    const QString message = item->text();
    accept();
    emit chosen(message);
}

} // namespace mapvale
