/*
 * Restyles the board for display without changing its data. data() answers colour, icon, font,
 * display-text and tooltip roles from the source's state roles and passes every other role
 * through. rowState ranks the states, emergency over silent over not-heard-since-start, and the
 * colours, marker and italic font all follow that rank. Both markers are painted once into
 * function-local static icons and then shared. Ages are measured on the clock given to
 * setTimeSource, or on the system clock when none is set.
 */
#include "board/ui/BoardStyleProxy.h"

#include "board/BoardModel.h"
#include "config/ui/ThemePalette.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>

#include <algorithm>

namespace mapvale {

QIcon BoardStyleProxy::emergencyMarker() {
    // Built on the first call only; every later call returns the same icon.
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(QColor(Qt::yellow));
        // Inset by half a pixel so the one-pixel outline lies on pixel centres inside the 16 by 16
        // pixmap.
        painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(12);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("!"));
        return QIcon(pixmap);
    }();
    return icon;
}

QIcon BoardStyleProxy::ruleAlarmMarker() {
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(QColor(165, 45, 200));
        // A diamond, told apart from the emergency's round mark by shape too.
        painter.drawPolygon(QPolygonF{{8, 0.5}, {15.5, 8}, {8, 15.5}, {0.5, 8}});
        QFont font = painter.font();
        font.setBold(true);
        // A smaller "!" than the emergency mark's, to fit inside the diamond. The pen turns white
        // after the outline is drawn, so the mark shows on the purple fill.
        font.setPixelSize(10);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("!"));
        return QIcon(pixmap);
    }();
    return icon;
}

Theme::Row BoardStyleProxy::rowState(const QModelIndex& index) const {
    // The checks run in rank order, so a row that has an emergency and is also silent paints as an
    // emergency.
    if (QIdentityProxyModel::data(index, BoardModel::EmergencyOpenRole).toBool())
        return Theme::Row::Emergency;
    if (QIdentityProxyModel::data(index, BoardModel::SilentRole).toBool())
        return Theme::Row::Silent;
    if (QIdentityProxyModel::data(index, BoardModel::NotHeardSinceStartRole).toBool())
        return Theme::Row::NotHeard;
    return Theme::Row::Normal;
}

QDateTime BoardStyleProxy::now() const {
    return m_now ? m_now() : QDateTime::currentDateTime();
}

QString BoardStyleProxy::silentAge(qint64 seconds) {
    // A negative age, from a last report stamped after now, counts as 0. For example, 750 s is 12
    // min and gives "silent 12 min"; 7500 s is 125 min, at least 120, and gives "silent 2 h 5
    // min".
    const qint64 minutes = std::max<qint64>(seconds, 0) / 60;
    if (minutes < 120)
        return QStringLiteral("silent %1 min").arg(minutes);
    return QStringLiteral("silent %1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QVariant BoardStyleProxy::data(const QModelIndex& index, int role) const {
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
        // A plain row keeps the window's own colours (and their alternation).
        const Theme::Row state = rowState(index);
        if (state == Theme::Row::Normal)
            return QIdentityProxyModel::data(index, role);
        const Theme::Colours colours = Theme::instance().row(state);
        return QBrush(themeColour(role == Qt::BackgroundRole ? colours.background : colours.text));
    }
    // The emergency marker is checked first, so a row with both an emergency and an open rule
    // alarm shows only the emergency mark.
    if (role == Qt::DecorationRole && index.column() == BoardModel::VehicleId &&
        rowState(index) == Theme::Row::Emergency)
        return emergencyMarker();
    if (role == Qt::DecorationRole && index.column() == BoardModel::VehicleId &&
        QIdentityProxyModel::data(index, BoardModel::RuleAlarmsRole).toInt() > 0)
        return ruleAlarmMarker();
    // rowState returns Silent only when there is no emergency, so a silent emergency row is not
    // italic.
    if (role == Qt::FontRole && rowState(index) == Theme::Row::Silent) {
        QFont italic;
        italic.setItalic(true);
        return italic;
    }
    if (role == Qt::DisplayRole && index.column() == BoardModel::Time &&
        QIdentityProxyModel::data(index, BoardModel::SilentRole).toBool()) {
        // How long it has been quiet, beside the time of its last report.
        const QDateTime heard =
            QIdentityProxyModel::data(index, BoardModel::LastHeardRole).toDateTime();
        const QString time = QIdentityProxyModel::data(index, role).toString();
        // Without a valid last-heard time the Time cell keeps its plain text. An empty time shows
        // the age alone.
        if (heard.isValid())
            return (time.isEmpty() ? QString() : time + QStringLiteral("  ")) +
                   silentAge(heard.secsTo(now()));
    }
    if (role == Qt::DisplayRole && index.column() == BoardModel::VehicleId) {
        // The roster name beside the ID: "4660 Truck 12".
        const QString name =
            QIdentityProxyModel::data(index, BoardModel::VehicleNameRole).toString();
        const QString id = QIdentityProxyModel::data(index, role).toString();
        // ID "4660" with the name "Truck 12" shows "4660 Truck 12"; an empty name leaves the bare
        // ID.
        return name.isEmpty() ? id : id + u' ' + name;
    }
    if (role == Qt::ToolTipRole) {
        const QDateTime heard =
            QIdentityProxyModel::data(index, BoardModel::LastHeardRole).toDateTime();
        // Without a valid last-heard time, the source's own tooltip is returned.
        if (heard.isValid()) {
            const qint64 minutes = heard.secsTo(now()) / 60;
            QString text = QStringLiteral("Last heard %1 (%2 min ago)")
                               .arg(heard.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                               .arg(minutes);
            // When both are set, not heard since start-up is named in place of silent.
            if (QIdentityProxyModel::data(index, BoardModel::NotHeardSinceStartRole).toBool())
                text += QStringLiteral(", not heard since start-up");
            else if (QIdentityProxyModel::data(index, BoardModel::SilentRole).toBool())
                text += QStringLiteral(", silent");
            // One open alarm reads in the singular; more read as a count, so 3 gives ", 3 rule
            // alarms open".
            if (const int open =
                    QIdentityProxyModel::data(index, BoardModel::RuleAlarmsRole).toInt())
                text += open == 1 ? QStringLiteral(", a rule's alarm open")
                                  : QStringLiteral(", %1 rule alarms open").arg(open);
            return text;
        }
    }
    return QIdentityProxyModel::data(index, role);
}

} // namespace mapvale
