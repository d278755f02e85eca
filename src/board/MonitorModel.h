#pragma once

#include <QAbstractListModel>

#include <deque>

namespace mapvale {

// The receive monitor (`List2`): one row per received frame header, in
// hexadecimal, and one per accepted text line. The console runs for weeks,
// so only the newest kMaxRows rows are kept; older rows drop off the top.
class MonitorModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 5000;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void addRow(const QString& text);
    void clear();
    QString rowText(int row) const;

signals:
    void rowAdded(const QString& text);

private:
    std::deque<QString> m_rows;
};

} // namespace mapvale
