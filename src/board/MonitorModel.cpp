/*
 * Keeps the monitor's rows as strings in a deque, shown as a flat list model. addRow drops the
 * oldest row once kMaxRows are held, then appends the text and signals it.
 */
#include "board/MonitorModel.h"

namespace mapvale {

int MonitorModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant MonitorModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return m_rows[static_cast<size_t>(index.row())];
}

void MonitorModel::addRow(const QString& text) {
    // The removal of row 0 is announced and done before the insert, so a full model's new row
    // lands at index kMaxRows - 1.
    if (m_rows.size() >= kMaxRows) {
        beginRemoveRows({}, 0, 0);
        m_rows.pop_front();
        endRemoveRows();
    }
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_rows.push_back(text);
    endInsertRows();
    emit rowAdded(text);
}

void MonitorModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QString MonitorModel::rowText(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    return m_rows[static_cast<size_t>(row)];
}

} // namespace mapvale
