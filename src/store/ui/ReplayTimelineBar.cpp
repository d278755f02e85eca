/*
 * Draws the replay span as a track with hour ticks, one coloured line per mark and a highlighted
 * pointer at the current position, and turns mouse input into seekRequested signals. msAt and xOf
 * convert between widget x and epoch milliseconds through the same track rectangle, so clicks land
 * where the drawing shows. markAt finds the mark nearest a pixel, for both clicks and tooltips.
 * setSpan, setMarks and setPosition only store their values and schedule a repaint; the bar never
 * moves the position itself, which waits for its owner to call setPosition.
 */
#include "store/ui/ReplayTimelineBar.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace mapvale {

ReplayTimelineBar::ReplayTimelineBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timeline"));
    setMinimumHeight(40);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ReplayTimelineBar::setSpan(qint64 startMs, qint64 endMs) {
    m_startMs = startMs;
    // The end is clamped to at least the start so the span is never negative; a zero-length span
    // puts every moment at the track's left edge.
    m_endMs = std::max(startMs, endMs);
    update();
}

void ReplayTimelineBar::setMarks(std::vector<ReplayMark> marks) {
    m_marks = std::move(marks);
    update();
}

void ReplayTimelineBar::setPosition(qint64 ms) {
    // An unchanged position returns early, so a player tick that moved nothing costs no repaint.
    if (ms == m_positionMs)
        return;
    m_positionMs = ms;
    update();
}

QRectF ReplayTimelineBar::track() const {
    // The track leaves 8 pixels at each side, 4 at the top and 16 below for the tick labels. Its
    // width is at least 1, so msAt never divides by zero.
    return QRectF(8, 4, std::max(1, width() - 16), height() - 20);
}

qint64 ReplayTimelineBar::msAt(double x) const {
    const QRectF bar = track();
    // Example: a track from x=8 that is 584 wide, with a span from 0 to 3 600 000 ms. Then x=300
    // gives fraction 0.5, so 1 800 000. Any x left or right of the track clamps to the span's
    // start or end.
    const double fraction = std::clamp((x - bar.left()) / bar.width(), 0.0, 1.0);
    return m_startMs + std::llround(fraction * double(m_endMs - m_startMs));
}

double ReplayTimelineBar::xOf(qint64 ms) const {
    const QRectF bar = track();
    // A zero-length span has no scale, so every moment maps to the left edge.
    if (m_endMs <= m_startMs)
        return bar.left();
    return bar.left() + bar.width() * double(ms - m_startMs) / double(m_endMs - m_startMs);
}

const ReplayMark* ReplayTimelineBar::markAt(double x) const {
    const ReplayMark* best = nullptr;
    // The threshold starts just over kMarkHitPixels, so a mark exactly 4 pixels away still counts
    // as hit.
    double bestDistance = kMarkHitPixels + 0.5;
    for (const ReplayMark& mark : m_marks) {
        const double distance = std::abs(xOf(mark.ms) - x);
        // The more severe of marks on one pixel: the earlier kinds first.
        if (distance < bestDistance ||
            (best && distance == bestDistance && int(mark.kind) < int(best->kind))) {
            best = &mark;
            bestDistance = distance;
        }
    }
    return best;
}

QColor ReplayTimelineBar::colourOf(ReplayMark::Kind kind) {
    switch (kind) {
    case ReplayMark::Kind::Emergency:
        return QColor(210, 20, 20);
    case ReplayMark::Kind::Acknowledged:
        return QColor(20, 150, 60);
    case ReplayMark::Kind::AntennaFault:
        return QColor(230, 130, 0);
    case ReplayMark::Kind::Command:
        return QColor(30, 90, 210);
    case ReplayMark::Kind::Status:
        return QColor(120, 120, 120);
    case ReplayMark::Kind::Port:
        return QColor(140, 40, 160);
    }
    // Reached only for a kind value outside the named cases.
    return Qt::black;
}

void ReplayTimelineBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bar = track();
    painter.fillRect(bar, palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(bar);
    // Hour ticks, or every few hours on a long span.
    const qint64 span = m_endMs - m_startMs;
    if (span > 0) {
        // Starting at one hour, the step doubles until ticks are at least 40 pixels apart.
        // Example: a 24-hour span on a 584-pixel track gives 24.3 pixels per hour, so the step
        // becomes 2 hours (48.7 pixels).
        qint64 stepMs = 3600 * 1000;
        while (bar.width() * double(stepMs) / double(span) < 40)
            stepMs *= 2;
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(m_startMs);
        // Ticks start at the whole hour at or before the span's start, in local time. Ticks that
        // fall before the start are skipped, so with a step above an hour the labels count from
        // that hour.
        QDateTime tick(first.date(), QTime(first.time().hour(), 0));
        painter.setPen(palette().text().color());
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        painter.setFont(small);
        for (qint64 ms = tick.toMSecsSinceEpoch(); ms <= m_endMs; ms += stepMs) {
            if (ms < m_startMs)
                continue;
            const double x = xOf(ms);
            painter.drawLine(QPointF(x, bar.bottom()), QPointF(x, bar.bottom() + 3));
            painter.drawText(QPointF(x + 2, height() - 3),
                             QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm")));
        }
    }
    // Routine marks first, so that alarms are drawn over them.
    for (int pass = int(ReplayMark::Kind::Port); pass >= 0; --pass) {
        for (const ReplayMark& mark : m_marks) {
            if (int(mark.kind) != pass)
                continue;
            // The position is rounded to a whole pixel plus 0.5, so a 1-pixel pen fills one pixel
            // column instead of smearing over two.
            const double x = std::round(xOf(mark.ms)) + 0.5;
            const bool alarm = mark.kind == ReplayMark::Kind::Emergency ||
                               mark.kind == ReplayMark::Kind::AntennaFault;
            painter.setPen(QPen(colourOf(mark.kind), alarm ? 2 : 1));
            // Alarm marks run the full track height with a 2-pixel pen. Other marks start a third
            // of the way down, so they read as shorter and thinner.
            painter.drawLine(QPointF(x, bar.top() + (alarm ? 1 : bar.height() / 3)),
                             QPointF(x, bar.bottom() - 1));
        }
    }
    // Where the replay stands.
    const double x = xOf(m_positionMs);
    painter.setPen(QPen(palette().highlight().color(), 2));
    // The position line runs from the widget's top through the track, and a small triangle at its
    // head makes it easy to find.
    painter.drawLine(QPointF(x, 0), QPointF(x, bar.bottom() + 2));
    painter.setBrush(palette().highlight());
    painter.drawPolygon(QPolygonF{QPointF(x - 5, 0), QPointF(x + 5, 0), QPointF(x, 6)});
}

void ReplayTimelineBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const double x = event->position().x();
    // A click near a mark snaps to the mark's exact moment; elsewhere it seeks to the moment under
    // the pointer.
    if (const ReplayMark* mark = markAt(x))
        emit seekRequested(mark->ms);
    else
        emit seekRequested(msAt(x));
}

void ReplayTimelineBar::mouseMoveEvent(QMouseEvent* event) {
    // A drag seeks continuously and does not snap to marks. Mouse tracking delivers moves with no
    // button held as well, and those are ignored.
    if (event->buttons() & Qt::LeftButton)
        emit seekRequested(msAt(event->position().x()));
}

bool ReplayTimelineBar::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const double x = help->pos().x();
        // The tooltip shows the time under the pointer; near a mark it shows the mark's own time
        // and text instead.
        QString text = QDateTime::fromMSecsSinceEpoch(msAt(x)).toString(QStringLiteral("HH:mm:ss"));
        if (const ReplayMark* mark = markAt(x))
            text = QDateTime::fromMSecsSinceEpoch(mark->ms).toString(QStringLiteral("HH:mm:ss ")) +
                   mark->text;
        QToolTip::showText(help->globalPos(), text, this);
        // Returning true marks the tooltip event as handled, so the base class shows nothing of
        // its own.
        return true;
    }
    return QWidget::event(event);
}

} // namespace mapvale
