/*
 * Builds the 5510 text dialog: a vehicle box, six fixed-pitch message lines in one framed panel,
 * three buttons, and a clock label refreshed by m_timer1. Each non-spontaneous show refills the
 * vehicle box, reloads the console's last message lines trimmed, clears the clock and starts the
 * timer; hiding the dialog stops it. An event filter on the vehicle box and the lines moves focus
 * with Enter, Down and Up. Send passes the vehicle text and the lines to the console and closes
 * only when no refusal comes back.
 */
#include "tx/ui/Frm5510SendText.h"

#include "config/ui/HelpWindow.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "tx/CommandRequests.h"
#include "tx/Frames.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace mapvale {

namespace {
constexpr int kClockTickMs = 1000;

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

Frm5510SendText::Frm5510SendText(Console& console, QWidget* parent)
    : TransmitDialog(console, parent), m_timer1(console.clock().createTimer()) {
    setObjectName(QStringLiteral("frm5510SendText"));
    setWindowTitle(QStringLiteral("Send 5510 Text Message"));

    m_label4 = new QLabel(QStringLiteral("Enter Vehicle ID"), this);
    m_label4->setObjectName(QStringLiteral("Label4"));
    m_txtVehicle = new QLineEdit(this);
    m_txtVehicle->setObjectName(QStringLiteral("txtVehicle"));
    m_txtVehicle->setMaxLength(4);
    m_label4->setBuddy(m_txtVehicle);
    m_label1 = new QLabel(QStringLiteral("Enter Message to send 5510 MDT:"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));

    m_picture1 = new QFrame(this);
    m_picture1->setObjectName(QStringLiteral("Picture1"));
    m_picture1->setFrameShape(QFrame::StyledPanel);
    auto* picture = new QVBoxLayout(m_picture1);
    picture->setContentsMargins(0, 0, 0, 0);
    picture->setSpacing(0);
    QFont courier(QStringLiteral("Courier"));
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    // The loop runs once for each slot of m_text, so the line count comes from the array, not from
    // a constant here.
    for (size_t i = 0; i < m_text.size(); ++i) {
        auto* line = new QLineEdit(m_picture1);
        line->setObjectName(QStringLiteral("Text%1").arg(i + 1));
        line->setMaxLength(k5510LineLength);
        line->setFont(courier);
        // Wide enough for a full line of the terminal.
        line->setMinimumWidth(
            line->fontMetrics().horizontalAdvance(QString(k5510LineLength + 2, u'W')));
        picture->addWidget(line);
        m_text[i] = line;
    }

    m_lblTimeDate = new QLabel(this);
    m_lblTimeDate->setObjectName(QStringLiteral("lblTimeDate"));
    m_command1 = new QPushButton(QStringLiteral("Send Message"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command2 = new QPushButton(QStringLiteral("Cancel"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));
    m_command3 = new QPushButton(QStringLiteral("Clear Message"), this);
    m_command3->setObjectName(QStringLiteral("Command3"));

    auto* top = new QHBoxLayout;
    top->addWidget(m_label4);
    top->addWidget(m_txtVehicle);
    top->addStretch();
    top->addWidget(m_lblTimeDate);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_command3);
    buttons->addStretch();
    buttons->addWidget(m_command1);
    buttons->addWidget(m_command2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_label1);
    layout->addWidget(m_picture1);
    layout->addLayout(buttons);

    // The tab chain is vehicle box, Text1 to Text6, Send, Cancel, Clear.
    QWidget* previous = m_txtVehicle;
    for (QLineEdit* line : m_text) {
        setTabOrder(previous, line);
        previous = line;
    }
    setTabOrder(previous, m_command1);
    setTabOrder(m_command1, m_command2);
    setTabOrder(m_command2, m_command3);

    // The message lines take the topic of the box that holds them, so F1 in
    // any line explains the message rather than the field focused before.
    setHelpTopic(this, QStringLiteral("~SENDTEXTFS"));
    setHelpTopic(m_txtVehicle, QStringLiteral("~SENDTEXTFS_ID"));
    setHelpTopic(m_picture1, QStringLiteral("~SENDTEXTFS_MSG"));
    // The filter catches navigation keys in every line and in the vehicle box before the line
    // edits or the dialog see them.
    for (QLineEdit* line : m_text)
        line->installEventFilter(this);
    m_txtVehicle->installEventFilter(this);

    connect(m_command1, &QPushButton::clicked, this, &Frm5510SendText::Command1_Click);
    connect(m_command2, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_command3, &QPushButton::clicked, this, &Frm5510SendText::Command3_Click);
    // The callback is only attached here; the timer first runs when showEvent starts it.
    m_timer1->setCallback([this] { Timer1_Timer(); });
}

Frm5510SendText::~Frm5510SendText() = default;

void Frm5510SendText::showEvent(QShowEvent* event) {
    // Spontaneous shows, such as a restore from the window system, skip the reset so a message
    // being typed is kept.
    if (!event->spontaneous()) {
        fillVehicleBox(m_txtVehicle);
        const QStringList& last = m_console.LastMsgLines();
        for (size_t i = 0; i < m_text.size(); ++i)
            m_text[i]->setText(last.value(static_cast<qsizetype>(i)).trimmed());
        // The label is cleared so it stays empty until the first tick, one second after the show.
        m_lblTimeDate->clear();
        m_timer1->start(kClockTickMs);
        m_txtVehicle->setFocus();
    }
    TransmitDialog::showEvent(event);
}

void Frm5510SendText::hideEvent(QHideEvent* event) {
    // The timer stops on hide, so the clock does not keep updating a hidden dialog.
    m_timer1->stop();
    TransmitDialog::hideEvent(event);
}

void Frm5510SendText::Timer1_Timer() {
    const QDateTime now = m_console.clock().currentDateTime();
    m_lblTimeDate->setText(FormatSendDate(now) + QStringLiteral("    ") + FormatSendTime(now));
}

bool Frm5510SendText::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter in the vehicle box moves to Text1 and is consumed, so the dialog never receives it
        // as a send.
        if (watched == m_txtVehicle && isEnter(key)) {
            m_text[0]->setFocus();
            return true;
        }
        for (size_t i = 0; i < m_text.size(); ++i) {
            if (watched != m_text[i])
                continue;
            const bool last = i + 1 == m_text.size();
            // Down in the last line is consumed and does nothing; Enter there moves to Send
            // without sending.
            if (isEnter(key) || key == Qt::Key_Down) {
                if (!last)
                    m_text[i + 1]->setFocus();
                else if (isEnter(key))
                    m_command1->setFocus();
                return true;
            }
            // Up in the first line is also consumed, leaving the focus where it is.
            if (key == Qt::Key_Up) {
                if (i > 0)
                    m_text[i - 1]->setFocus();
                return true;
            }
        }
    }
    // Other keys and other events pass on, so typing in the lines works as usual.
    return TransmitDialog::eventFilter(watched, event);
}

QStringList Frm5510SendText::lines() const {
    return texts(m_text);
}

void Frm5510SendText::Command1_Click() {
    // sendText5510 returns a refusal text, or nothing once the message is accepted; on a refusal
    // the dialog stays open with the refusal shown at the vehicle box.
    if (const std::optional<QString> refusal =
            m_console.sendText5510(m_txtVehicle->text(), lines())) {
        showRefusal(m_txtVehicle, *refusal);
        return;
    }
    accept();
}

void Frm5510SendText::Command3_Click() {
    // Only the boxes are cleared; the console's last message lines are not touched.
    for (QLineEdit* line : m_text)
        line->clear();
    m_text[0]->setFocus();
}

} // namespace mapvale
