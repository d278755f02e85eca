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
    return QIdentityProxyModel::data(index, role);
}

} // namespace mapvale
