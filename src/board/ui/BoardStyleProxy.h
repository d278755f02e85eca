#pragma once

#include <QIcon>
#include <QIdentityProxyModel>

namespace mapvale {

// Paints the board: the row of a vehicle with an open emergency stands out
// in red, its vehicle ID cell marked with emergencyMarker() (a black "!" on
// yellow), until the emergency is acknowledged, whatever reports follow. The
// mark is more than a colour, so it is seen on any display; the cell's text
// stays the vehicle ID.
class BoardStyleProxy final : public QIdentityProxyModel {
    Q_OBJECT
public:
    static QIcon emergencyMarker();

    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

} // namespace mapvale
