/*
 * Shows the product title and version in a frameless splash window, then calls the hand-over
 * callback and closes, either after kShowMs or on a double click. The clock's timer is single-shot
 * and starts when the window is first shown. handOver sets m_handedOver before doing anything
 * else, so a timer tick and a double click cannot both run the callback.
 */
#include "config/ui/SplashWindow.h"

#include "config/ProductInfo.h"
#include "core/Clock.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace mapvale {

SplashWindow::SplashWindow(Clock& clock, HandOver onHandOver, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_timer1(clock.createTimer()),
      m_handOver(std::move(onHandOver)) {
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(productTitle());
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x1f, 0x3a, 0x5f));
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);

    m_lblProductName = new QLabel(productTitle(), this);
    m_lblProductName->setObjectName(QStringLiteral("lblProductName"));
    m_lblProductName->setWordWrap(true);
    m_lblProductName->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_lblProductName->font();
    titleFont.setPointSize(titleFont.pointSize() * 2);
    titleFont.setBold(true);
    m_lblProductName->setFont(titleFont);

    m_lblVersion = new QLabel(versionText(), this);
    m_lblVersion->setObjectName(QStringLiteral("lblVersion"));
    m_lblVersion->setAlignment(Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 24);
    layout->addStretch();
    layout->addWidget(m_lblProductName);
    layout->addStretch();
    layout->addWidget(m_lblVersion);
    setFixedSize(420, 240);

    // Single-shot, so each start gives at most one call to handOver.
    m_timer1->setSingleShot(true);
    m_timer1->setCallback([this] { handOver(); });
}

SplashWindow::~SplashWindow() = default;

void SplashWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A later show event, such as the window being hidden and shown again, does not restart a
    // timer that is already running, and no timer starts after the hand-over.
    if (!m_handedOver && !m_timer1->isActive())
        m_timer1->start(kShowMs);
}

void SplashWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    handOver();
}

void SplashWindow::handOver() {
    if (m_handedOver)
        return;
    m_handedOver = true;
    // Stopping the timer cancels a pending tick when the hand-over came from a double click.
    m_timer1->stop();
    // The main window comes up before the splash goes, so the program never
    // finds itself without a window.
    if (m_handOver)
        m_handOver();
    close();
}

} // namespace mapvale
