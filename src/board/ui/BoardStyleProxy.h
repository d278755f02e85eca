#pragma once

#include <QIcon>
#include <QDateTime>
#include <QIdentityProxyModel>

#include <functional>

namespace mapvale {

// Paints the board: the row of a vehicle with an open emergency stands out
// in red, its vehicle ID cell marked with emergencyMarker() (a black "!" on
// yellow), until the emergency is acknowledged, whatever reports follow. The
// mark is more than a colour, so it is seen on any display. A row not heard
// since start-up or silent is grey. The ID column shows the roster name
// beside the ID, and every cell's tooltip when the vehicle was last heard and
// how long ago.
class BoardStyleProxy final : public QIdentityProxyModel {
    Q_OBJECT
public:
    static QIcon emergencyMarker();

    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
    // The clock the age in the tooltip is measured on; the system's by default.
    void setTimeSource(std::function<QDateTime()> now) { m_now = std::move(now); }

private:
    std::function<QDateTime()> m_now;
};

} // namespace mapvale
