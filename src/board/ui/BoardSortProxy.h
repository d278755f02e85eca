#pragma once

#include <QSortFilterProxyModel>

namespace mapvale {

// The board's order as the operator chooses it by clicking a column header.
// Until a header is clicked (sort column -1) the rows keep the board's own
// order, ascending vehicle ID. The "Vehicle ID" column sorts by number (12
// before 100); the other columns by their text. The proxy keeps sorting as
// rows are added and replaced, and a selection in the view follows its row.
class BoardSortProxy final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace mapvale
