/*
 * Builds the report's three charts from a FleetReport and renders any chart to an image for
 * printing. The ReportChartParts helpers make a bare chart, list the vehicles in report order,
 * build a value axis from zero, and attach a bar series with its category and value axes.
 * distanceChart and statusChart keep one value per vehicle in lists indexed by that vehicle's
 * position in the unit list, so every bar set lines up with the same categories. ackChart instead
 * plots points against time. chartImage puts a finished chart into a temporary scene, lays it out
 * and paints it onto a white image.
 */
#include "store/ui/ReportCharts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace mapvale {

namespace ReportChartParts {

QChart* chart(const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    // Without animation the chart is in its final state as soon as it is built, which matters when
    // chartImage paints it straight away.
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return chart;
}

// Adds a unit only when it differs from the one before it, so this relies on a unit's days being
// next to each other. A, A, B gives [A, B], but A, B, A would give [A, B, A].
QStringList units(const FleetReport& report) {
    QStringList units;
    for (const VehicleDay& day : report.days)
        if (units.isEmpty() || units.last() != day.unit)
            units.append(day.unit); // days come by unit
    return units;
}

// A value axis from 0 with round steps, labelled with as many decimals as
// its step needs (0.02 km, 0.5 h, 20 min).
QValueAxis* valueAxis(const QString& title, qreal top) {
    auto* y = new QValueAxis;
    y->setTitleText(title);
    // The 5% headroom keeps the tallest bar off the top edge. A top of 0 or less still gets a 0..1
    // range.
    y->setRange(0, top > 0 ? top * 1.05 : 1);
    y->applyNiceNumbers();
    const qreal step = (y->max() - y->min()) / std::max(1, y->tickCount() - 1);
    // Decimals are the negated floor of log10(step). A step of 0.02 gives floor(-1.70) = -2, so 2
    // decimals. A step of 0.5 gives -1, so 1 decimal. A step of 20 gives 1, which is clamped to 0.
    // The 1e-9 keeps a step of exactly 0.1, whose log10 may come out a hair under -1, at 1
    // decimal.
    const int decimals = step > 0 ? std::clamp(int(-std::floor(std::log10(step) + 1e-9)), 0, 4) : 0;
    y->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
    return y;
}

void attachBars(QChart* chart, QAbstractBarSeries* series, const QStringList& categories,
                const QString& valueTitle, qreal top) {
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    // A vehicle number is never cut to "...": it is all a bar says of whose it is.
    x->setTruncateLabels(false);
    if (categories.size() > 12) {
        // Many vehicles: smaller numbers under the bars rather than none.
        QFont small = x->labelsFont();
        // The label font shrinks in proportion to the vehicle count, with a floor of 6 points. A
        // 9-point font with 24 vehicles gives 9 × 12 / 24 × 1.6 = 7.2 points.
        small.setPointSizeF(
            std::max(6.0, small.pointSizeF() * 12 / double(categories.size()) * 1.6));
        x->setLabelsFont(small);
    }
    QValueAxis* y = valueAxis(valueTitle, top);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // The series and both axes are already in the chart, which attachAxis needs.
    series->attachAxis(x);
    series->attachAxis(y);
}

} // namespace ReportChartParts

// Makes one bar set per day, in date order because std::map sorts its keys, each holding a value
// per vehicle. Rows with the same day and unit add up. top is the tallest single bar.
QChart* distanceChart(const FleetReport& report) {
    using namespace ReportChartParts;
    QChart* c = chart(QStringLiteral("Distance per vehicle and day (km)"));
    const QStringList vehicles = units(report);
    std::map<QDate, QList<qreal>> perDay; // a value per vehicle
    for (const VehicleDay& day : report.days) {
        auto& values = perDay[day.day];
        if (values.isEmpty())
            values = QList<qreal>(vehicles.size(), 0.0);
        // indexOf always finds the unit, since the vehicle list was built from these same days.
        values[vehicles.indexOf(day.unit)] += day.km;
    }
    auto* series = new QBarSeries;
    qreal top = 0;
    for (const auto& [day, values] : perDay) {
        auto* set = new QBarSet(day.toString(QStringLiteral("ddd d MMM")));
        set->append(values);
        for (qreal v : values)
            top = std::max(top, v);
        series->append(set);
    }
    // With more than ten days the legend of day names would crowd the chart, so it is hidden.
    if (perDay.size() > 10)
        c->legend()->hide();
    attachBars(c, series, vehicles, QStringLiteral("km"), top);
    return c;
}

// Makes one stacked set per status, in name order. An empty status name is shown as "No status",
// and the grey Silent set is appended last so it sits on top of each stack. totals holds the
// height of each vehicle's whole stack, so top is the tallest stack, not the tallest piece.
QChart* statusChart(const FleetReport& report) {
    using namespace ReportChartParts;
    QChart* c = chart(QStringLiteral("Time in each status per vehicle (hours)"));
    const QStringList vehicles = units(report);
    std::map<QString, QList<qreal>> perStatus;
    QList<qreal> silent(vehicles.size(), 0.0);
    QList<qreal> totals(vehicles.size(), 0.0);
    for (const VehicleDay& day : report.days) {
        const qsizetype i = vehicles.indexOf(day.unit);
        for (auto it = day.statusSeconds.cbegin(); it != day.statusSeconds.cend(); ++it) {
            auto& values = perStatus[it.key().isEmpty() ? QStringLiteral("No status") : it.key()];
            if (values.isEmpty())
                values = QList<qreal>(vehicles.size(), 0.0);
            values[i] += static_cast<double>(it.value()) / 3600.0;
            totals[i] += static_cast<double>(it.value()) / 3600.0;
        }
        silent[i] += static_cast<double>(day.silentSeconds) / 3600.0;
        totals[i] += static_cast<double>(day.silentSeconds) / 3600.0;
    }
    auto* series = new QStackedBarSeries;
    for (const auto& [status, values] : perStatus) {
        auto* set = new QBarSet(status);
        set->append(values);
        series->append(set);
    }
    auto* quiet = new QBarSet(QStringLiteral("Silent"));
    quiet->append(silent);
    quiet->setColor(QColor(170, 170, 170));
    series->append(quiet);
    qreal top = 0;
    for (qreal t : totals)
        top = std::max(top, t);
    // For example, a tallest stack of 1.5 h is under two hours, so every value is multiplied by 60
    // and the axis runs to 90 minutes. At two hours or more everything stays in hours.
    if (top > 0 && top < 2) {
        // Under two hours: in minutes, which read better.
        for (QBarSet* set : series->barSets())
            for (int i = 0; i < set->count(); ++i)
                set->replace(i, set->at(i) * 60);
        c->setTitle(QStringLiteral("Time in each status per vehicle (minutes)"));
        attachBars(c, series, vehicles, QStringLiteral("minutes"), top * 60);
        return c;
    }
    attachBars(c, series, vehicles, QStringLiteral("hours"), top);
    return c;
}

// Alarms with a negative secondsToAcknowledge are left out. Alarms of kind "emergency" go on a
// line series with visible markers; every other kind goes on the scatter series. x is milliseconds
// since the epoch, the unit a QDateTimeAxis reads. first and last track the earliest and latest
// plotted alarms, so the axis can fall back to them.
QChart* ackChart(const FleetReport& report, const QDateTime& from, const QDateTime& to) {
    using namespace ReportChartParts;
    QChart* c = chart(QStringLiteral("Minutes to acknowledge, by time raised"));
    auto* emergencies = new QLineSeries;
    emergencies->setName(QStringLiteral("Emergency"));
    emergencies->setPointsVisible(true);
    emergencies->setMarkerSize(9);
    auto* antenna = new QScatterSeries;
    antenna->setName(QStringLiteral("Antenna fault"));
    antenna->setMarkerSize(9);
    qreal top = 0;
    QDateTime first;
    QDateTime last;
    for (const AlarmRecord& alarm : report.alarms) {
        if (alarm.secondsToAcknowledge < 0)
            continue;
        const qreal minutes = static_cast<double>(alarm.secondsToAcknowledge) / 60.0;
        (alarm.kind == QLatin1String("emergency") ? static_cast<QXYSeries*>(emergencies)
                                                  : static_cast<QXYSeries*>(antenna))
            ->append(static_cast<double>(alarm.raised.toMSecsSinceEpoch()), minutes);
        top = std::max(top, minutes);
        if (!first.isValid() || alarm.raised < first)
            first = alarm.raised;
        if (!last.isValid() || alarm.raised > last)
            last = alarm.raised;
    }
    c->addSeries(emergencies);
    c->addSeries(antenna);
    auto* x = new QDateTimeAxis;
    // Over the span; without one, over the alarms with a little room.
    QDateTime start = from;
    QDateTime end = to;
    if (!(start.isValid() && end.isValid() && start < end) && first.isValid()) {
        // The padding is a twentieth of the alarms' spread, but at least 300 s. Alarms spread over
        // 10 h get 30 min either side; a single alarm gets 5 min either side, which still leaves
        // start before end.
        const qint64 pad = std::max<qint64>(first.secsTo(last) / 20, 300);
        start = first.addSecs(-pad);
        end = last.addSecs(pad);
    }
    if (start.isValid() && end.isValid() && start < end) {
        x->setRange(start.toLocalTime(), end.toLocalTime());
        const qint64 seconds = start.secsTo(end);
        x->setFormat(seconds <= 86400 ? QStringLiteral("HH:mm") : QStringLiteral("dd MMM HH:mm"));
        x->setTickCount(7);
        // Three whole days (259200 s) get 4 ticks, one at each midnight, labelled by day. Other
        // spans keep 7 ticks, and a span of exactly 86400 s shows HH:mm.
        if (seconds > 86400 && seconds % 86400 == 0 && seconds / 86400 <= 10) {
            // Whole days: a tick each midnight.
            x->setFormat(QStringLiteral("ddd dd MMM"));
            x->setTickCount(int(seconds / 86400) + 1);
        }
    } else {
        // With no usable span and no plotted alarm there is no range to label.
        x->setLabelsVisible(false);
    }
    if (!first.isValid())
        c->setTitle(c->title() + QStringLiteral(": none acknowledged in this span"));
    QValueAxis* y = valueAxis(QStringLiteral("minutes"), top);
    c->addAxis(x, Qt::AlignBottom);
    c->addAxis(y, Qt::AlignLeft);
    // Both series added above are attached to both axes.
    for (QAbstractSeries* s : c->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    return c;
}

// Once the chart is added, the scene owns it, so it is deleted when the scene goes out of scope at
// the end of this function. The caller must not use the chart after this call.
QImage chartImage(QChart* chart, const QSize& size, qreal scale) {
    QGraphicsScene scene; // deletes the chart with it
    scene.addItem(chart);
    chart->setGeometry(QRectF(QPointF(0, 0), size));
    // Activating the layout applies the new geometry now, before render, rather than on a later
    // event.
    if (QGraphicsLayout* layout = chart->layout())
        layout->activate();
    scene.setSceneRect(QRectF(QPointF(0, 0), size));
    // The pixel size is size × scale with a matching device pixel ratio, so the painting uses
    // logical coordinates. For example, 800×500 at scale 2 is a 1600×1000 image. The fill is
    // needed because a new QImage's pixels are uninitialised.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(QPointF(0, 0), size), scene.sceneRect());
    painter.end();
    return image;
}

} // namespace mapvale
