#pragma once

#include <QIdentityProxyModel>

namespace mapvale {

// Paints the board: a row with an open emergency stands out in red until
// the emergency is acknowledged.
class BoardStyleProxy final : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

} // namespace mapvale
