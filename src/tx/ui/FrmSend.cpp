/*
 * Builds the 4410 text dialog: a vehicle box, the message lines, and Send and Cancel. Every
 * non-spontaneous show refills the vehicle box, clears the lines and rereads the canned messages
 * from the console's store. F2 in a message line opens a CannedMessageList, and a chosen message
 * is laid out over the lines. Send passes the vehicle text and the lines to the console and closes
 * the dialog only when no refusal comes back.
 */
#include "tx/ui/FrmSend.h"

#include "config/ui/HelpWindow.h"
#include "console/Console.h"
#include "tx/CannedMessages.h"
#include "tx/CommandRequests.h"
#include "tx/ui/CannedMessageList.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace mapvale {

namespace {
bool isReturnOrEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

FrmSend::FrmSend(Console& console, QWidget* parent) : TransmitDialog(console, parent) {
    setObjectName(QStringLiteral("frmSend"));
    setWindowTitle(QStringLiteral("Send Text Message"));

    m_label4 = new QLabel(QStringLiteral("Enter Vehicle ID"), this);
    m_label4->setObjectName(QStringLiteral("Label4"));
    m_txtVehicle = new QLineEdit(this);
    m_txtVehicle->setObjectName(QStringLiteral("txtVehicle"));
    // The vehicle box here takes up to 5 characters, where the 5510 dialog takes 4.
    m_txtVehicle->setMaxLength(5);
    m_label4->setBuddy(m_txtVehicle);
    m_label1 = new QLabel(QStringLiteral("Enter Message or Press F2 For Canned Messages"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    for (size_t i = 0; i < m_text.size(); ++i) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QStringLiteral("Text%1").arg(i + 1));
        line->setMaxLength(k4410LineLength);
        m_text[i] = line;
    }
    m_command1 = new QPushButton(QStringLiteral("Send Message"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command2 = new QPushButton(QStringLiteral("Cancel"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label4);
    layout->addWidget(m_txtVehicle);
    layout->addWidget(m_label1);
    for (QLineEdit* line : m_text)
        layout->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_command1);
    buttons->addWidget(m_command2);
    layout->addLayout(buttons);

    QWidget* previous = m_txtVehicle;
    // The tab chain is vehicle box, Text1 to Text4, Send, Cancel.
    for (QWidget* next : {static_cast<QWidget*>(m_text[0]), static_cast<QWidget*>(m_text[1]),
                          static_cast<QWidget*>(m_text[2]), static_cast<QWidget*>(m_text[3]),
                          static_cast<QWidget*>(m_command1), static_cast<QWidget*>(m_command2)}) {
        setTabOrder(previous, next);
        previous = next;
    }

    setHelpTopic(this, QStringLiteral("~SENDTEXT"));
    setHelpTopic(m_txtVehicle, QStringLiteral("~SENDTEXT_ID"));
    // All message lines share one help topic and one event filter.
    for (QLineEdit* line : m_text) {
        setHelpTopic(line, QStringLiteral("~SENDTEXT_MSG"));
        line->installEventFilter(this);
    }
    m_txtVehicle->installEventFilter(this);

    connect(m_command1, &QPushButton::clicked, this, &FrmSend::Command1_Click);
    connect(m_command2, &QPushButton::clicked, this, &QDialog::reject);
}

void FrmSend::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        fillVehicleBox(m_txtVehicle);
        for (QLineEdit* line : m_text)
            line->clear();
        // The canned messages are reread on every opening, so changes in the store show up the
        // next time the dialog opens.
        m_cannedMessages = ReadCannedMessages(m_console.store());
        m_txtVehicle->setFocus();
    }
    TransmitDialog::showEvent(event);
}

bool FrmSend::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter in the vehicle box is consumed and moves to Text1, so it does not reach the dialog
        // as a send.
        if (watched == m_txtVehicle && isReturnOrEnter(key)) {
            m_text[0]->setFocus();
            return true;
        }
        for (size_t i = 0; i < m_text.size(); ++i) {
            if (watched != m_text[i])
                continue;
            // Enter in the last line moves to Send without sending; in any other line it moves to
            // the next one.
            if (isReturnOrEnter(key)) {
                if (i + 1 < m_text.size())
                    m_text[i + 1]->setFocus();
                else
                    m_command1->setFocus();
                return true;
            }
            // F2 is handled only in the message lines, not in the vehicle box.
            if (key == Qt::Key_F2) {
                openCannedMessages();
                return true;
            }
        }
    }
    return TransmitDialog::eventFilter(watched, event);
}

void FrmSend::openCannedMessages() {
    // Nothing opens when there are no canned messages, or while m_cannedList is still set.
    if (m_cannedMessages.isEmpty() || m_cannedList)
        return;
    m_cannedList = new CannedMessageList(m_cannedMessages, this);
    connect(m_cannedList, &CannedMessageList::chosen, this, &FrmSend::useCannedMessage);
    // open() shows the list modally and returns at once; the choice arrives later through chosen.
    m_cannedList->open();
}

void FrmSend::useCannedMessage(const QString& message) {
    // The message is laid out with the 4410 line count and line length, the same limits that bound
    // the line boxes.
    const QStringList laidOut = CannedMessageLines(message, k4410LineCount, k4410LineLength);
    // value() gives an empty string past the laid-out lines, so leftover boxes are cleared.
    for (size_t i = 0; i < m_text.size(); ++i)
        m_text[i]->setText(laidOut.value(static_cast<qsizetype>(i)));
    m_text[0]->setFocus();
}

QStringList FrmSend::lines() const {
    return texts(m_text);
}

void FrmSend::Command1_Click() {
    // sendText4410 returns a refusal text or nothing; on a refusal the dialog stays open with the
    // refusal shown at the vehicle box.
    if (const std::optional<QString> refusal =
            m_console.sendText4410(m_txtVehicle->text(), lines())) {
        showRefusal(m_txtVehicle, *refusal);
        return;
    }
    accept();
}

} // namespace mapvale
