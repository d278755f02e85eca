#include "board/ui/BoardSortProxy.h"

#include "board/BoardModel.h"

namespace mapvale {

bool BoardSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (left.column() == BoardModel::VehicleId)
        return BoardModel::vehicleIdLess(left.data().toString(), right.data().toString());
    return QSortFilterProxyModel::lessThan(left, right);
}

} // namespace mapvale
