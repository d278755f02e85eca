#include "board/ui/BoardStyleProxy.h"

#include "board/BoardModel.h"

#include <QBrush>
#include <QColor>

namespace mapvale {

QVariant BoardStyleProxy::data(const QModelIndex& index, int role) const {
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
        if (QIdentityProxyModel::data(index, BoardModel::EmergencyOpenRole).toBool())
            return QBrush(role == Qt::BackgroundRole ? QColor(Qt::red) : QColor(Qt::white));
    }
    return QIdentityProxyModel::data(index, role);
}

} // namespace mapvale
