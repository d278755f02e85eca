#pragma once

#include <QSortFilterProxyModel>

namespace mapvale {

// The board's order and filter as the operator chooses them. Until a header
// is clicked (sort column -1) the rows keep the board's own order, ascending
// vehicle ID. "Vehicle ID" sorts by unit number (12 before 100, whatever
// name is shown beside it); Time and Date by the report's instant; Speed by
// the reported speed, then the compass point (N, NE, ... NW): the keys come
// from the row's report (BoardModel::SortKeyRole), never from its texts.
// The other columns sort by their text. Ties keep vehicle ID order. The proxy keeps sorting as rows are added and replaced
// (each changed row moves to its place alone), and a selection in the view
// follows its row.
//
// The filter text shows only the rows whose vehicle ID, name or Event /
// Status cell contains it (any case). The name is the source model's role
// called "name" in roleNames(), when it has one.
class BoardSortProxy final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit BoardSortProxy(QObject* parent = nullptr);

    void setFilterText(const QString& text);
    const QString& filterText() const { return m_filterText; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int nameRole() const;

    QString m_filterText;
};

} // namespace mapvale
