/*
 * Draws the antenna fault picture in code and returns it as a pixmap. The pixmap is transparent
 * and scaled so that a 100 by 100 grid fills it. The signal arcs, the puck, the loose cable with
 * its plug and socket, and the red fault mark are painted in that order, so each later part lies
 * over the earlier ones. The helpers share only the painter and its scaling, and each sets its own
 * pen and brush.
 */
#include "rx/ui/AntennaPicture.h"

#include <QPainter>
#include <QPainterPath>

namespace mapvale {

namespace {

// Everything is drawn on a 100 x 100 grid and scaled to the picture's size.
void drawSignalArcs(QPainter& painter) {
    painter.setPen(QPen(QColor(70, 120, 200), 3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        const int r = 10 + 8 * i;
        // Qt counts angles in sixteenths of a degree, so each arc spans 80 degrees from 50
        // degrees, centred on (50, 30), with radii 10, 18 and 26.
        painter.drawArc(QRectF(50 - r, 30 - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
    }
}

void drawPuck(QPainter& painter) {
    // The housing and its dome.
    painter.setPen(QPen(QColor(40, 40, 40), 1.5));
    painter.setBrush(QColor(70, 70, 75));
    painter.drawRoundedRect(QRectF(24, 44, 52, 14), 4, 4);
    QLinearGradient dome(QPointF(50, 30), QPointF(50, 48));
    dome.setColorAt(0, QColor(225, 225, 230));
    dome.setColorAt(1, QColor(150, 150, 160));
    painter.setBrush(dome);
    // The chord is the upper half of its rectangle, and its flat side lies on y = 45, just inside
    // the housing's top edge at 44.
    painter.drawChord(QRectF(28, 32, 44, 26), 0, 180 * 16);
}

void drawLooseCable(QPainter& painter) {
    // The cable leaves the puck and ends in a plug that is not in its socket.
    QPainterPath cable(QPointF(50, 58));
    cable.cubicTo(QPointF(50, 72), QPointF(30, 70), QPointF(28, 84));
    painter.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cable);
    painter.setPen(QPen(QColor(40, 40, 40), 1));
    painter.setBrush(QColor(200, 170, 60));
    // The plug spans x 24 to 32, so the cable's end at (28, 84) meets the middle of its top edge.
    painter.drawRect(QRectF(24, 84, 8, 7));
    // The socket, empty, a little apart.
    painter.setBrush(QColor(120, 120, 120));
    painter.drawRect(QRectF(40, 90, 12, 6));
    painter.setBrush(Qt::black);
    painter.drawEllipse(QRectF(44, 91.5, 4, 3));
}

void drawFaultMark(QPainter& painter) {
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(QColor(210, 20, 20));
    painter.drawEllipse(QRectF(62, 62, 32, 32));
    painter.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(71, 71), QPointF(85, 85));
    painter.drawLine(QPointF(85, 71), QPointF(71, 85));
}

} // namespace

QPixmap drawAntennaFaultPicture(int size) {
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels, so it is cleared to transparent and the window shows
    // through around the shapes.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the usual size of 96, one grid unit becomes 0.96 pixels.
    painter.scale(size / 100.0, size / 100.0);
    drawSignalArcs(painter);
    drawPuck(painter);
    drawLooseCable(painter);
    drawFaultMark(painter);
    return pixmap;
}

} // namespace mapvale
