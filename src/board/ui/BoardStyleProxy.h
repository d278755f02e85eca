#pragma once

#include <QDateTime>
#include <QIdentityProxyModel>

#include <functional>

namespace mapvale {

// Paints the board: a row with an open emergency stands out in red until
// the emergency is acknowledged; a row not heard since start-up or silent
// is grey. The ID column shows the roster name beside the ID, and every
// cell's tooltip when the vehicle was last heard and how long ago.
class BoardStyleProxy final : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
    // The clock the age in the tooltip is measured on; the system's by default.
    void setTimeSource(std::function<QDateTime()> now) { m_now = std::move(now); }

private:
    std::function<QDateTime()> m_now;
};

} // namespace mapvale
