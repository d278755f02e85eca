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

#include <map>
#include <memory>

namespace mapvale {

namespace ReportChartParts {

QChart* chart(const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return chart;
}

QStringList units(const FleetReport& report) {
    QStringList units;
    for (const VehicleDay& day : report.days)
        if (units.isEmpty() || units.last() != day.unit)
            units.append(day.unit); // days come by unit
    return units;
}

void attachBars(QChart* chart, QAbstractBarSeries* series, const QStringList& categories,
                const QString& valueTitle, qreal top) {
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    if (categories.size() > 12)
        x->setLabelsAngle(-90);
    auto* y = new QValueAxis;
    y->setTitleText(valueTitle);
    y->setRange(0, top > 0 ? top * 1.05 : 1);
    y->setLabelFormat(QStringLiteral("%.0f"));
    if (top > 0 && top < 4)
        y->setLabelFormat(QStringLiteral("%.1f"));
    y->applyNiceNumbers();
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
}

} // namespace ReportChartParts

QChart* distanceChart(const FleetReport& report) {
    using namespace ReportChartParts;
    QChart* c = chart(QStringLiteral("Distance per vehicle and day (km)"));
    const QStringList vehicles = units(report);
    std::map<QDate, QList<qreal>> perDay; // a value per vehicle
    for (const VehicleDay& day : report.days) {
        auto& values = perDay[day.day];
        if (values.isEmpty())
            values = QList<qreal>(vehicles.size(), 0.0);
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
    if (perDay.size() > 10)
        c->legend()->hide();
    attachBars(c, series, vehicles, QStringLiteral("km"), top);
    return c;
}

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
            auto& values = perStatus[it.key().isEmpty() ? QStringLiteral("(none)") : it.key()];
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
    attachBars(c, series, vehicles, QStringLiteral("hours"), top);
    return c;
}

QChart* ackChart(const FleetReport& report) {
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
    const bool oneDay = first.isValid() && first.secsTo(last) < 86400;
    x->setFormat(oneDay ? QStringLiteral("HH:mm") : QStringLiteral("dd MMM HH:mm"));
    if (first.isValid()) {
        // A little room either side, so that one alarm is not on the edge.
        const qint64 pad = std::max<qint64>(first.secsTo(last) / 20, 300);
        x->setRange(first.toLocalTime().addSecs(-pad), last.toLocalTime().addSecs(pad));
    } else {
        c->setTitle(c->title() + QStringLiteral(": none acknowledged in this span"));
    }
    x->setTickCount(6);
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("minutes"));
    y->setRange(0, top > 0 ? top * 1.1 : 1);
    y->applyNiceNumbers();
    c->addAxis(x, Qt::AlignBottom);
    c->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : c->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    return c;
}

QImage chartImage(QChart* chart, const QSize& size, qreal scale) {
    QGraphicsScene scene; // deletes the chart with it
    scene.addItem(chart);
    chart->setGeometry(QRectF(QPointF(0, 0), size));
    if (QGraphicsLayout* layout = chart->layout())
        layout->activate();
    scene.setSceneRect(QRectF(QPointF(0, 0), size));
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
