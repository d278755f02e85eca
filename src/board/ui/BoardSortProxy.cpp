#include "board/ui/BoardSortProxy.h"

#include "board/BoardModel.h"
#include "board/BoardSortKeys.h"

namespace mapvale {

namespace {

QString cell(const QModelIndex& index, int column) {
    return index.siblingAtColumn(column).data().toString();
}

// -1, 0 or 1 as a is before, level with or after b; a missing key goes first.
template <typename T> int compareKeys(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

int compareSpeed(const QString& a, const QString& b) {
    const std::optional<BoardSpeedKey> ka = boardSpeedKey(a);
    const std::optional<BoardSpeedKey> kb = boardSpeedKey(b);
    if (!ka || !kb)
        return ka ? 1 : (kb ? -1 : 0);
    if (ka->speed != kb->speed)
        return ka->speed < kb->speed ? -1 : 1;
    return ka->heading < kb->heading ? -1 : (ka->heading > kb->heading ? 1 : 0);
}

} // namespace

BoardSortProxy::BoardSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

void BoardSortProxy::setFilterText(const QString& text) {
    if (text == m_filterText)
        return;
    m_filterText = text;
    invalidateFilter();
}

int BoardSortProxy::nameRole() const {
    const QAbstractItemModel* source = sourceModel();
    return source ? source->roleNames().key(QByteArrayLiteral("name"), -1) : -1;
}

bool BoardSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_filterText.isEmpty())
        return true;
    const QAbstractItemModel* source = sourceModel();
    const QModelIndex id = source->index(sourceRow, BoardModel::VehicleId, sourceParent);
    const auto has = [this](const QString& text) {
        return text.contains(m_filterText, Qt::CaseInsensitive);
    };
    if (has(id.data().toString()) || has(cell(id, BoardModel::EventStatus)))
        return true;
    const int role = nameRole();
    return role >= 0 && has(id.data(role).toString());
}

bool BoardSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    int order = 0;
    switch (left.column()) {
    case BoardModel::Time:
    case BoardModel::Date:
        order = compareKeys(
            boardMomentKey(cell(left, BoardModel::Date), cell(left, BoardModel::Time)),
            boardMomentKey(cell(right, BoardModel::Date), cell(right, BoardModel::Time)));
        break;
    case BoardModel::Speed:
        order = compareSpeed(left.data().toString(), right.data().toString());
        break;
    case BoardModel::VehicleId:
        break;
    default: {
        const int text = QString::compare(left.data().toString(), right.data().toString());
        order = text < 0 ? -1 : (text > 0 ? 1 : 0);
        break;
    }
    }
    if (order != 0)
        return order < 0;
    return BoardModel::vehicleIdLess(cell(left, BoardModel::VehicleId),
                                     cell(right, BoardModel::VehicleId));
}

} // namespace mapvale
