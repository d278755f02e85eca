/*
 * Orders and filters the board's rows for the view. lessThan chooses a comparison by column: Time,
 * Date and Speed compare the row's SortKeyRole values through compareKeys, Vehicle ID goes
 * straight to the tie-break, and the other columns compare display text. Every tie falls to
 * BoardModel::vehicleIdLess on the ID column's keys. Dynamic sorting, switched on at construction,
 * re-places rows as the source changes.
 */
#include "board/ui/BoardSortProxy.h"

#include "board/BoardModel.h"

#include <algorithm>

namespace mapvale {

namespace {

QString cell(const QModelIndex& index, int column) {
    return index.siblingAtColumn(column).data().toString();
}

QVariant sortKey(const QModelIndex& index, int column) {
    return index.siblingAtColumn(column).data(BoardModel::SortKeyRole);
}

template <typename T> int compareValues(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0 or 1 as a is before, level with or after b; a missing key goes first.
int compareKeys(const QVariant& a, const QVariant& b) {
    // An invalid key sorts before a valid one; two invalid keys tie.
    if (!a.isValid() || !b.isValid())
        return a.isValid() ? 1 : (b.isValid() ? -1 : 0);
    // Only a's type picks the branch, and b is converted the same way. Lists compare element by
    // element, then the shorter one first: {5, 2} sorts before {5, 2, 1}.
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        for (qsizetype i = 0; i < std::min(la.size(), lb.size()); ++i) {
            if (const int order = compareKeys(la.at(i), lb.at(i)); order != 0)
                return order;
        }
        return compareValues(la.size(), lb.size());
    }
    if (a.typeId() == QMetaType::Double || a.typeId() == QMetaType::Int)
        return compareValues(a.toDouble(), b.toDouble());
    return compareValues(a.toLongLong(), b.toLongLong());
}

} // namespace

BoardSortProxy::BoardSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

void BoardSortProxy::setFilterText(const QString& text) {
    // Unchanged text returns early, because invalidateFilter re-tests every source row.
    if (text == m_filterText)
        return;
    m_filterText = text;
    invalidateFilter();
}

int BoardSortProxy::nameRole() const {
    const QAbstractItemModel* source = sourceModel();
    // Gives -1 when there is no source model or no role named "name"; the filter then skips the
    // name.
    return source ? source->roleNames().key(QByteArrayLiteral("name"), -1) : -1;
}

bool BoardSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    // An empty filter shows every row.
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
    case BoardModel::Speed:
        order = compareKeys(sortKey(left, left.column()), sortKey(right, right.column()));
        break;
    case BoardModel::VehicleId:
        break;
    default: {
        // The comparison is case-sensitive by UTF-16 code unit, so "Z" sorts before "a".
        const int text = QString::compare(left.data().toString(), right.data().toString());
        order = text < 0 ? -1 : (text > 0 ? 1 : 0);
        break;
    }
    }
    // A nonzero order decides. A tie, or the Vehicle ID column, falls through to vehicleIdLess.
    if (order != 0)
        return order < 0;
    return BoardModel::vehicleIdLess(sortKey(left, BoardModel::VehicleId).toString(),
                                     sortKey(right, BoardModel::VehicleId).toString());
}

} // namespace mapvale
