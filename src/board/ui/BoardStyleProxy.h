#pragma once

#include "config/Theme.h"

#include <QDateTime>
#include <QIcon>
#include <QIdentityProxyModel>

#include <functional>

namespace mapvale {

// Paints the board: the row of a vehicle with an open emergency stands out
// in red, its vehicle ID cell marked with emergencyMarker() (a black "!" on
// yellow), until the emergency is acknowledged, whatever reports follow. The
// mark is more than a colour, so it is seen on any display. A silent row is
// shaded and in italics, its Time cell saying how long it has been quiet
// ("12:00:00  silent 12 min"); a row not heard since start-up is faint. The
// colours are the theme's (Theme::row), read at each paint. The ID column
// shows the roster name beside the ID, and every cell's tooltip when the
// vehicle was last heard and how long ago. Only what is shown changes: the
// board's own texts (what the console sends, logs and shares) stay as they
// are.
class BoardStyleProxy final : public QIdentityProxyModel {
    Q_OBJECT
public:
    static QIcon emergencyMarker();
    // Beside the ID of a vehicle with an open rule alarm (and no emergency).
    static QIcon ruleAlarmMarker();

    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
    // The clock the age in the tooltip is measured on; the system's by default.
    void setTimeSource(std::function<QDateTime()> now) { m_now = std::move(now); }
    // The row's state as painted.
    Theme::Row rowState(const QModelIndex& index) const;
    // "silent 12 min", "silent 2 h 5 min".
    static QString silentAge(qint64 seconds);

private:
    QDateTime now() const;

    std::function<QDateTime()> m_now;
};

} // namespace mapvale
