#include "board/ui/BoardStyleProxy.h"

#include "board/BoardModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace mapvale {

QIcon BoardStyleProxy::emergencyMarker() {
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(QColor(Qt::yellow));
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

QVariant BoardStyleProxy::data(const QModelIndex& index, int role) const {
    const auto open = [this, &index] {
        return QIdentityProxyModel::data(index, BoardModel::EmergencyOpenRole).toBool();
    };
    if ((role == Qt::BackgroundRole || role == Qt::ForegroundRole) && open())
        return QBrush(role == Qt::BackgroundRole ? QColor(Qt::red) : QColor(Qt::white));
    if (role == Qt::DecorationRole && index.column() == BoardModel::VehicleId && open())
        return emergencyMarker();
    // Not heard since this start, or silent: greyed.
    if (role == Qt::ForegroundRole &&
        (QIdentityProxyModel::data(index, BoardModel::NotHeardSinceStartRole).toBool() ||
         QIdentityProxyModel::data(index, BoardModel::SilentRole).toBool()))
        return QBrush(QColor(Qt::gray));
    if (role == Qt::DisplayRole && index.column() == BoardModel::VehicleId) {
        // The roster name beside the ID: "4660 Truck 12".
        const QString name =
            QIdentityProxyModel::data(index, BoardModel::VehicleNameRole).toString();
        const QString id = QIdentityProxyModel::data(index, role).toString();
        return name.isEmpty() ? id : id + u' ' + name;
    }
    if (role == Qt::ToolTipRole) {
        const QDateTime heard =
            QIdentityProxyModel::data(index, BoardModel::LastHeardRole).toDateTime();
        if (heard.isValid()) {
            const qint64 minutes =
                heard.secsTo(m_now ? m_now() : QDateTime::currentDateTime()) / 60;
            QString text = QStringLiteral("Last heard %1 (%2 min ago)")
                               .arg(heard.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                               .arg(minutes);
            if (QIdentityProxyModel::data(index, BoardModel::NotHeardSinceStartRole).toBool())
                text += QStringLiteral(", not heard since start-up");
            else if (QIdentityProxyModel::data(index, BoardModel::SilentRole).toBool())
                text += QStringLiteral(", silent");
            return text;
        }
    }
    return QIdentityProxyModel::data(index, role);
}

} // namespace mapvale
