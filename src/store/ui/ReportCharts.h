#pragma once

#include "store/ui/ReportTables.h"

#include <QImage>
#include <QSize>

class QChart;

namespace mapvale {

// The report's charts, as Qt Charts charts (the caller owns them).
// Distance per vehicle, a bar per day.
QChart* distanceChart(const FleetReport& report);
// Hours in each status per vehicle, stacked, with silent time on top.
QChart* statusChart(const FleetReport& report);
// Minutes to acknowledge each alarm, by the time it was raised, over the
// span from..to (invalid: the alarms' own).
QChart* ackChart(const FleetReport& report, const QDateTime& from = {}, const QDateTime& to = {});

// Draws chart (taken over and deleted) at size, for the printed report.
// GUI thread only, as all of Qt Charts.
QImage chartImage(QChart* chart, const QSize& size, qreal scale = 2.0);

} // namespace mapvale
