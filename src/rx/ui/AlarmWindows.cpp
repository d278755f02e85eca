#include "rx/ui/AlarmWindows.h"

#include "core/Clock.h"
#include "rx/ui/AntennaPicture.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mapvale {

namespace {
constexpr int kMessageWidth = 320;

QString shownText(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
} // namespace

AlarmWindow::AlarmWindow(const QString& objectName, const QString& caption, const QString& text,
                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(objectName);
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);

    m_label1 = new QLabel(shownText(text), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setTextFormat(Qt::PlainText);
    m_label1->setWordWrap(true);
    m_label1->setMinimumWidth(kMessageWidth);
    m_label1->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("OKButton"));
    connect(m_okButton, &QPushButton::clicked, this, &AlarmWindow::close);

    m_body = new QHBoxLayout;
    m_body->addWidget(m_label1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_body, 1);
    layout->addLayout(buttons);
}

AlarmWindow::~AlarmWindow() = default;

void AlarmWindow::closeAfter(Clock& clock, int ms) {
    m_timer1 = clock.createTimer();
    m_timer1->setSingleShot(true);
    m_timer1->setCallback([this] { close(); });
    m_timer1->start(ms);
}

NoticeWindow::NoticeWindow(const QString& caption, const QString& text, Clock& clock,
                           QWidget* parent)
    : AlarmWindow(QStringLiteral("frmDialog"), caption, text, parent) {
    closeAfter(clock, kSelfCloseMs);
}

AntennaWindow::AntennaWindow(const QString& caption, const QString& text, Clock& clock,
                             QWidget* parent)
    : AlarmWindow(QStringLiteral("frmAntennaDialog"), caption, text, parent) {
    auto* picture1 = new QLabel(this);
    picture1->setObjectName(QStringLiteral("Picture1"));
    picture1->setPixmap(drawAntennaFaultPicture(kAntennaPictureSize));
    picture1->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    body()->insertWidget(0, picture1);
    closeAfter(clock, kSelfCloseMs);
}

EmergencyWindow::EmergencyWindow(const QString& unit, const QString& caption, const QString& text,
                                 QWidget* parent)
    : AlarmWindow(QStringLiteral("frmEmergency"), caption, text, parent), m_unit(unit) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    okButton()->setAutoDefault(false);
    okButton()->setDefault(false);
    // OK asks; the window goes only when the acknowledgement is made.
    disconnect(okButton(), &QPushButton::clicked, this, &AlarmWindow::close);
    connect(okButton(), &QPushButton::clicked, this, [this] { emit acknowledgeRequested(m_unit); });
}

void EmergencyWindow::acknowledged() {
    if (m_acknowledged)
        return;
    m_acknowledged = true;
    hide();
    deleteLater();
}

void EmergencyWindow::reject() {
    // Escape does not dismiss an emergency.
}

void EmergencyWindow::closeEvent(QCloseEvent* event) {
    // Only the acknowledgement takes the window away.
    if (m_acknowledged)
        event->accept();
    else
        event->ignore();
}

} // namespace mapvale
