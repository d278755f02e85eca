/*
 * Draws the fleet on a Mercator map and turns mouse, wheel and key input into panning, zooming,
 * selection and menu requests. The view state is a centre in world units, x wrapped into [0,1) and
 * y clamped to [0,1], plus an integer zoom. Every painter and hit test converts through
 * worldToScreen and screenToWorld, which scale by mercator::worldPixels. Tiles arrive from the
 * TileSource as bytes, pass through the TileDecoder into the m_tiles cache, and m_requested and
 * m_retry keep each tile asked for once at a time and failed ones backed off. Overlays paint in
 * the order added and get input in reverse, before the view's own handling.
 */
#include "map/ui/MapView.h"

#include "core/Clock.h"
#include "map/TileSource.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mapvale {

namespace {

// A function-local static, built once on first use and shared by every view.
const QString& noTilesHint() {
    static const QString text = QStringLiteral(
        "No map tiles: choose a tile server or an MBTiles file in Map > Map Settings");
    return text;
}

// Normal falls out of the switch to the default blue, as would any state not listed.
QColor stateColour(MapFleet::State state) {
    switch (state) {
    case MapFleet::State::Emergency:
        return QColor(220, 0, 0);
    case MapFleet::State::AntennaFault:
        return QColor(255, 140, 0);
    case MapFleet::State::RuleAlarm:
        return QColor(165, 45, 200);
    case MapFleet::State::Silent:
        return QColor(140, 140, 140);
    case MapFleet::State::NotHeardThisRun:
        return QColor(90, 120, 200, 90);
    case MapFleet::State::Normal:
        break;
    }
    return QColor(20, 90, 200);
}

// Graticule spacing in degrees for a view about `span` degrees wide.
double graticuleStep(double span) {
    static const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2,
                                   0.5,   1,     2,     5,    10,   15,   30,  45};
    for (double step : steps) {
        if (span / step <= 8)
            return step;
    }
    // Example: a view about 3 degrees wide walks the table until 3 / 0.5 = 6 is at most 8, so
    // lines are drawn every 0.5 degrees. A span too wide even for 45 gets 90.
    return 90;
}

} // namespace

// WA_OpaquePaintEvent holds because paint fills the whole rectangle first. The retry and repaint
// timers are single-shot and only call update; the flash timer repeats and toggles m_flashOn. All
// three come from the Clock rather than from Qt directly.
MapView::MapView(MapFleet& fleet, Clock& clock, QWidget* parent)
    : QWidget(parent), m_fleet(fleet), m_clock(clock) {
    setObjectName(QStringLiteral("mapView"));
    setMouseTracking(false);
    setMinimumSize(120, 120);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_retryTimer = clock.createTimer();
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setCallback([this] { update(); });
    m_repaintTimer = clock.createTimer();
    m_repaintTimer->setSingleShot(true);
    m_repaintTimer->setCallback([this] { update(); });
    m_flashTimer = clock.createTimer();
    m_flashTimer->setCallback([this] {
        m_flashOn = !m_flashOn;
        update();
    });
    m_decoder = new TileDecoder(this);
    connect(m_decoder, &TileDecoder::decoded, this, &MapView::onTileDecoded);
    connect(m_decoder, &TileDecoder::refused, this, &MapView::onTileFailed);
    connect(&m_fleet, &MapFleet::changed, this, &MapView::onFleetChanged);
    connect(&m_fleet, &MapFleet::emergencyOpened, this, &MapView::onEmergencyOpened);
}

// Overlays are not deleted here; each is detached so that its view pointer does not outlive the
// view.
MapView::~MapView() {
    for (MapOverlay* overlay : m_overlays)
        overlay->m_view = nullptr;
}

void MapView::addOverlay(MapOverlay* overlay) {
    // Adding an overlay already on this view does nothing, and one on another view is moved, so an
    // overlay belongs to at most one view.
    if (!overlay || overlay->m_view == this)
        return;
    if (overlay->m_view)
        overlay->m_view->removeOverlay(overlay);
    overlay->m_view = this;
    m_overlays.push_back(overlay);
    update();
}

void MapView::removeOverlay(MapOverlay* overlay) {
    const auto it = std::find(m_overlays.begin(), m_overlays.end(), overlay);
    if (it == m_overlays.end())
        return;
    m_overlays.erase(it);
    overlay->m_view = nullptr;
    // A removed overlay that held the mouse gets no more of the press.
    if (m_mouseOverlay == overlay)
        m_mouseOverlay = nullptr;
    update();
}

template <typename Offer> MapOverlay* MapView::offerToOverlays(Offer offer) {
    // The last added is drawn on top and asked first. An overlay may remove
    // itself or another while it answers, so a copy is walked.
    const std::vector<MapOverlay*> overlays = m_overlays;
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
        if (std::find(m_overlays.begin(), m_overlays.end(), *it) == m_overlays.end())
            continue;
        if (offer(*it))
            return *it;
    }
    return nullptr;
}

void MapView::setTileSource(TileSource* source) {
    // Everything keyed by tile id belongs to the old source. The decoded cache, the decoder's
    // queue, the requests and the retry state are all cleared. A null source leaves only the
    // graticule and the no-tiles hint.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_tiles.clear();
    m_decoder->clear();
    m_requested.clear();
    m_retry.clear();
    if (source) {
        connect(source, &TileSource::tileReady, this, &MapView::onTileReady);
        connect(source, &TileSource::tileFailed, this, &MapView::onTileFailed);
        // changed only repaints, which lets paintOverlay pick up the source's current problem or
        // attribution.
        connect(source, &TileSource::changed, this, qOverload<>(&MapView::update));
    }
    update();
}

void MapView::setCenterWorld(QPointF world) {
    // Example: a world x of 1.25, after panning east across the date line, becomes 0.25, and -0.25
    // becomes 0.75; y stops at the map's top and bottom. m_viewSet keeps onFleetChanged from
    // jumping to the first vehicle afterwards.
    m_center = QPointF(world.x() - std::floor(world.x()), std::clamp(world.y(), 0.0, 1.0));
    m_viewSet = true;
    update();
    emit viewChanged();
}

void MapView::setView(mercator::LatLon center, int zoom) {
    m_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    setCenterWorld(mercator::toWorld(center));
}

void MapView::panBy(double fractionX, double fractionY) {
    // The fraction is of the widget's size: a third of a 900-pixel width is 300 pixels, divided by
    // the world's size in pixels at this zoom to give world units.
    const double scale = mercator::worldPixels(m_zoom);
    setCenterWorld(m_center + QPointF(fractionX * width() / scale, fractionY * height() / scale));
}

void MapView::zoomBy(int levels) {
    // A clamped zoom equal to the current one changes nothing and emits no viewChanged.
    const int zoom = std::clamp(m_zoom + levels, kMinZoom, kMaxZoom);
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    update();
    emit viewChanged();
}

QPointF MapView::worldToScreen(QPointF world) const {
    // World units are fractions of the whole map. Scaling by worldPixels gives pixels, and the
    // centre lands at the widget's middle; screenToWorld is the exact inverse.
    const double scale = mercator::worldPixels(m_zoom);
    return (world - m_center) * scale + QPointF(width() / 2.0, height() / 2.0);
}

QPointF MapView::screenToWorld(QPointF pixel) const {
    const double scale = mercator::worldPixels(m_zoom);
    return m_center + (pixel - QPointF(width() / 2.0, height() / 2.0)) / scale;
}

QPointF MapView::toScreen(mercator::LatLon place) const {
    return worldToScreen(mercator::toWorld(place));
}

// The world rectangle on screen, widened by marginPixels on each side. markerLayout passes a
// margin so markers just off the edge still group with those on screen.
QRectF MapView::worldView(double marginPixels) const {
    return QRectF(screenToWorld({-marginPixels, -marginPixels}),
                  screenToWorld({width() + marginPixels, height() + marginPixels}));
}

void MapView::selectVehicle(const QString& id) {
    // The early return also ends the echo from a linked board, which calls back with the id the
    // view just emitted.
    if (id == m_selected)
        return;
    m_selected = id;
    if (m_follow)
        bringIntoView(id, 0.1);
    update();
}

void MapView::setFollow(bool on) {
    // Turning follow off leaves the view where it is; turning it on brings the current selection
    // in at once.
    m_follow = on;
    if (on)
        bringIntoView(m_selected, 0.1);
}

// margin is a fraction of each side. With 0.1 on an 800 by 600 view, the vehicle must lie at least
// 80 pixels from the left and right and 60 from the top and bottom, or the view centres on it.
// Unknown ids are ignored.
void MapView::bringIntoView(const QString& id, double margin) {
    const MapFleet::Vehicle* v = m_fleet.find(id);
    if (!v)
        return;
    const QPointF p = worldToScreen(v->world);
    const QRectF inner = QRectF(rect()).adjusted(width() * margin, height() * margin,
                                                 -width() * margin, -height() * margin);
    if (!inner.contains(p))
        setCenterWorld(v->world);
}

void MapView::onFleetChanged(const QString& id) {
    // Any setCenterWorld, whether from home, pan, drag or follow, raises m_viewSet, so this
    // happens at most once.
    if (!m_viewSet && !id.isEmpty()) {
        // The first place heard: the map opens on it, at street level.
        if (const MapFleet::Vehicle* v = m_fleet.find(id)) {
            m_zoom = 13;
            setCenterWorld(v->world);
        }
    }
    if (m_follow && id == m_selected)
        bringIntoView(id, 0.1);
    updateFlashing();
    // Fleet changes can come many at a time; they are folded into one repaint per kRepaintMs.
    scheduleRepaint();
}

void MapView::onEmergencyOpened(const QString& id) {
    // A new emergency uses a tighter 5% margin than following does.
    if (m_followEmergency)
        bringIntoView(id, 0.05);
    updateFlashing();
}

void MapView::updateFlashing() {
    // While any vehicle is in emergency the flash timer runs. When none is left, it stops with
    // m_flashOn set back on, so no marker stays in its off colour.
    const bool any = std::any_of(m_fleet.vehicles().begin(), m_fleet.vehicles().end(),
                                 [](const MapFleet::Vehicle& v) { return v.emergency; });
    if (any && !m_flashTimer->isActive()) {
        m_flashTimer->start(kFlashMs);
    } else if (!any && m_flashTimer->isActive()) {
        m_flashTimer->stop();
        m_flashOn = true;
    }
}

void MapView::scheduleRepaint() {
    if (!m_repaintTimer->isActive())
        m_repaintTimer->start(kRepaintMs);
}

void MapView::onTileReady(mercator::TileId tile, const QByteArray& bytes) {
    // Still counted as asked for until the decoder answers.
    m_decoder->request(tile, bytes);
}

void MapView::onTileDecoded(mercator::TileId tile, const QImage& image) {
    // The tile leaves the asked-for set and its retry history is forgotten. The cache takes the
    // copy and counts its size in bytes.
    m_requested.remove(tile);
    m_retry.succeeded(tile);
    m_tiles.insert(tile, new QImage(image), image.sizeInBytes());
    update();
}

void MapView::onTileFailed(mercator::TileId tile) {
    m_requested.remove(tile);
    // The retry timer only wakes the view; paintTiles asks again once m_retry.mayAsk allows. The
    // timer is restarted when idle or when the next due time is below its current interval. It
    // fires one millisecond after due and at most an hour away.
    const qint64 now = m_clock.monotonicMs();
    m_retry.failed(tile, now);
    if (const auto due = m_retry.nextDue()) {
        const qint64 wait = std::max<qint64>(*due - now, 0);
        if (!m_retryTimer->isActive() || wait < m_retryTimer->interval())
            m_retryTimer->start(static_cast<int>(std::min<qint64>(wait + 1, 3600000)));
    }
}

// ---- painting ----

void MapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter);
}

// Bottom to top: background, graticule, tiles, overlays in the order added, the selected vehicle's
// trail, markers, then scale bar, hint and attribution. The graticule lies under the tiles, so it
// shows only where no tile covers it.
void MapView::paint(QPainter& painter) {
    painter.fillRect(rect(), QColor(238, 236, 228));
    paintGraticule(painter);
    if (m_source)
        paintTiles(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    for (MapOverlay* overlay : m_overlays) {
        painter.save();
        overlay->paint(painter, *this);
        painter.restore();
    }
    paintTrail(painter);
    paintMarkers(painter);
    paintOverlay(painter);
}

void MapView::paintTiles(QPainter& painter) {
    // Below the source's zoom range there is nothing to draw (asking for its
    // smallest tiles would mean thousands of them); above it its largest
    // tiles are drawn enlarged.
    if (m_zoom < m_source->minZoom())
        return;
    // Example: with a source capped at zoom 16 and the view at 18, level-16 tiles are fetched and
    // stretched over the pixels that level-18 tiles would take.
    const int z = std::min(m_zoom, m_source->maxZoom());
    const double scale = mercator::worldPixels(m_zoom);
    const double tileWorld = 1.0 / double(mercator::tilesPerSide(z));
    const double tilePixels = tileWorld * scale;
    const QRectF view = worldView(0);
    const auto n = mercator::tilesPerSide(z);
    // Columns are not clamped, since x runs past 0 or 1 when the view spans the date line. Rows
    // are clamped to 0 to n-1.
    const auto x0 = static_cast<qint64>(std::floor(view.left() / tileWorld));
    const auto x1 = static_cast<qint64>(std::floor(view.right() / tileWorld));
    const auto y0 = std::max<qint64>(0, static_cast<qint64>(std::floor(view.top() / tileWorld)));
    const auto y1 =
        std::min<qint64>(n - 1, static_cast<qint64>(std::floor(view.bottom() / tileWorld)));
    const qint64 now = m_clock.monotonicMs();
    QList<mercator::TileId> shown;
    for (qint64 y = y0; y <= y1; ++y) {
        for (qint64 x = x0; x <= x1; ++x) {
            // Columns wrap around the date line.
            const auto column = static_cast<int>(((x % n) + n) % n);
            // With n = 4, x = -1 gives ((-1 % 4) + 4) % 4 = 3, the last column, drawn at its own
            // screen position to the west.
            const mercator::TileId tile{z, column, static_cast<int>(y)};
            shown.append(tile);
            const QPointF topLeft = worldToScreen({double(x) * tileWorld, double(y) * tileWorld});
            const QRectF target(topLeft, QSizeF(tilePixels, tilePixels));
            // A cached tile is drawn. Otherwise it is asked for only if not already pending and
            // m_retry allows, and onTileDecoded's repaint draws it later.
            if (const QImage* image = m_tiles.object(tile)) {
                painter.drawImage(target, *image);
            } else if (!m_requested.contains(tile) && m_retry.mayAsk(tile, now)) {
                m_requested.insert(tile);
                m_source->requestTile(tile);
            }
        }
    }
    // The full visible list goes to the source on every paint, including tiles already cached.
    m_source->keepOnly(shown);
    // A tile scrolled away may be dropped by the source unanswered: it is
    // asked for again when it is shown again.
    if (!m_requested.isEmpty()) {
        const QSet<mercator::TileId> keep(shown.begin(), shown.end());
        m_requested.removeIf(
            [&keep](const mercator::TileId& tile) { return !keep.contains(tile); });
    }
}

void MapView::paintGraticule(QPainter& painter) {
    const QRectF view = worldView(0);
    const mercator::LatLon nw = mercator::fromWorld(view.topLeft());
    const mercator::LatLon se = mercator::fromWorld(view.bottomRight());
    // The larger of the longitude and latitude spans picks the step. Lines sit on its multiples,
    // starting from the first multiple inside the view.
    const double step = graticuleStep(std::max(se.lon - nw.lon, nw.lat - se.lat));
    painter.setPen(QPen(QColor(200, 196, 184), 1));
    for (double lon = std::ceil(nw.lon / step) * step; lon <= se.lon; lon += step) {
        const double x = worldToScreen(mercator::toWorld({0, lon})).x();
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
    for (double lat = std::ceil(se.lat / step) * step; lat <= nw.lat; lat += step) {
        const double y = worldToScreen(mercator::toWorld({lat, 0})).y();
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
    }
}

void MapView::paintTrail(QPainter& painter) {
    // Only the selected vehicle's trail is drawn, and a trail length of zero or less turns trails
    // off.
    if (!m_trails || m_selected.isEmpty() || m_trailHours <= 0)
        return;
    // Example: 1.5 trail hours reach back 5400 seconds from the clock's current time.
    const QDateTime since =
        m_clock.currentDateTime().addSecs(-static_cast<qint64>(m_trailHours * 3600));
    const auto points = m_trails->trail(m_selected, since);
    if (points.isEmpty())
        return;
    QPolygonF line;
    line.reserve(points.size());
    for (const TrailPoint& point : points)
        line << toScreen(point.place);
    painter.setPen(QPen(QColor(20, 90, 200, 160), 2));
    painter.drawPolyline(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 90, 200));
    for (const QPointF& p : line)
        painter.drawEllipse(p, 3, 3);
}

std::vector<MarkerGroup> MapView::markerLayout(double marginPixels) const {
    // Clustering is requested only below kClusterBelowZoom.
    return groupMarkers(m_fleet, m_zoom, worldView(marginPixels), kClusterCellPixels,
                        m_zoom < kClusterBelowZoom, m_selected);
}

QString MapView::labelOf(const MapFleet::Vehicle& vehicle) const {
    const QString name = m_fleet.nameOf(vehicle);
    // Example: id "12" with name "Ambulance" gives "12 Ambulance"; with no name, just "12".
    return name.isEmpty() ? vehicle.id : vehicle.id + u' ' + name;
}

void MapView::paintMarkers(QPainter& painter) {
    // The cluster cell is also the margin here, as in vehicleAt and zoomToClusterAt, so clicks are
    // tested against the same groups that were drawn.
    const auto groups = markerLayout(kClusterCellPixels);
    const auto& vehicles = m_fleet.vehicles();

    // Labels by priority: the selected vehicle, then emergencies, then
    // antenna faults, then the rest.
    struct Label {
        QRectF rect;
        QString text;
        int priority;
    };
    std::vector<Label> labels;
    labels.reserve(groups.size());

    for (const MarkerGroup& group : groups) {
        const QPointF p = worldToScreen(group.world);
        if (group.count > 1) {
            // Cluster sprites are cached by colour and radius. The image is two pixels larger than
            // the disc on each side for its white edge, hence the r + 2 offset.
            const int r = clusterRadius(group.count);
            const QImage& circle = clusterSprite(r, stateColour(group.state));
            painter.drawImage(p - QPointF(r + 2, r + 2), circle);
            // White on the cluster's solid colours, dark on the faded one of
            // vehicles not heard this run: the disc is drawn whatever the
            // palette, so its count needs no palette colour.
            const QStaticText& count = countText(group.count);
            const QPointF at = p - QPointF(count.size().width(), count.size().height()) / 2;
            painter.setPen(group.state == MapFleet::State::NotHeardThisRun ? QColor(40, 40, 40)
                                                                           : QColor(Qt::white));
            painter.drawStaticText(at, count);
            continue;
        }
        const MapFleet::Vehicle& v = vehicles[static_cast<size_t>(group.first)];
        const MapFleet::State state = group.state;
        QColor colour = stateColour(state);
        // An emergency marker alternates between its red and white on each flash tick.
        if (state == MapFleet::State::Emergency && !m_flashOn)
            colour = QColor(255, 255, 255);
        const bool selected = v.id == m_selected;
        // An arrow pointing where the vehicle is going, in sixteenths of a turn.
        const int heading =
            v.headingDeg ? static_cast<int>(std::lround(*v.headingDeg / 22.5)) % 16 : -1;
        painter.drawImage(p - QPointF(kSpriteHalf, kSpriteHalf),
                          markerSprite(colour, selected, heading, group.standsOut));
        const QString text = labelOf(v);
        const QSizeF textSize = labelText(text).size();
        // A marker that stands out is drawn larger, so its label starts further from the point.
        const double gap = group.standsOut ? 13 : 9;
        const QRectF rect(p.x() + gap, p.y() - textSize.height() / 2.0, textSize.width() + 4,
                          textSize.height());
        const int priority = selected                                 ? 0
                             : state == MapFleet::State::Emergency    ? 1
                             : state == MapFleet::State::AntennaFault ? 2
                                                                      : 3;
        labels.push_back({rect, text, priority});
    }
    // stable_sort keeps layout order among labels of equal priority, so placeLabels sees them in
    // the same order from one paint to the next. shown[i] then says whether label i is drawn.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const Label& a, const Label& b) { return a.priority < b.priority; });
    std::vector<QRectF> rects;
    rects.reserve(labels.size());
    for (const Label& label : labels)
        rects.push_back(label.rect);
    const std::vector<bool> shown = placeLabels(rects);
    // Labels in the palette's tooltip colours: readable on any map, light
    // palette or dark.
    QColor box = palette().color(QPalette::ToolTipBase);
    box.setAlpha(210);
    painter.setPen(palette().color(QPalette::ToolTipText));
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!shown[i])
            continue;
        painter.fillRect(labels[i].rect, box);
        painter.drawStaticText(labels[i].rect.topLeft() + QPointF(2, 0), labelText(labels[i].text));
    }
}

// The radius grows with the logarithm of the count and stops at 21: a cluster of 2 gets 12, one of
// 8 gets 18, and 16 or more get 21.
int MapView::clusterRadius(int count) {
    return 9 + static_cast<int>(std::min(12.0, 3.0 * std::log2(double(count))));
}

const QImage& MapView::markerSprite(const QColor& colour, bool selected, int heading, bool large) {
    // The key packs the colour's RGBA above bit 8, then the large and selected flags, with heading
    // + 1 (0 for none, 1 to 16) in the low bits.
    const quint64 key = (quint64(colour.rgba()) << 8) | (quint64(large) << 6) |
                        (quint64(selected) << 5) | quint64(heading + 1);
    auto it = m_sprites.find(key);
    if (it != m_sprites.end())
        return *it;
    // The image is sized in device pixels and tagged with the ratio, so it draws at kSpriteHalf
    // logical pixels each way and stays sharp on high-density screens.
    const qreal ratio = devicePixelRatioF();
    QImage image(QSize(2 * kSpriteHalf, 2 * kSpriteHalf) * ratio,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(kSpriteHalf, kSpriteHalf);
    if (large)
        painter.scale(kLargeMarker, kLargeMarker);
    // A selected marker gets a thicker gold edge. Otherwise the edge is thin and white with the
    // fill's alpha, so faded markers have faded edges.
    painter.setPen(QPen(selected ? QColor(255, 215, 0) : QColor(255, 255, 255, colour.alpha()),
                        selected ? 3 : 1.5));
    painter.setBrush(colour);
    if (heading >= 0) {
        // The arrow is drawn pointing up, so heading 0 points north and each step turns it 22.5
        // degrees clockwise.
        painter.rotate(heading * 22.5);
        static const QPointF arrow[] = {{0, -10}, {7, 7}, {0, 3}, {-7, 7}};
        painter.drawPolygon(arrow, 4);
    } else {
        painter.drawEllipse(QPointF(), 6, 6);
    }
    painter.end();
    return *m_sprites.insert(key, image);
}

const QImage& MapView::clusterSprite(int radius, const QColor& colour) {
    // Bit 63 marks cluster keys, which marker keys never reach; the radius fills the low bits.
    const quint64 key =
        quint64(1) << 63 | (quint64(colour.rgb() & 0xffffff) << 8) | quint64(radius);
    auto it = m_sprites.find(key);
    if (it != m_sprites.end())
        return *it;
    const qreal ratio = devicePixelRatioF();
    QImage image(QSize(2 * radius + 4, 2 * radius + 4) * ratio,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2));
    QColor fill = colour;
    // The fill alpha is capped at 210, so the map shows faintly through a cluster.
    fill.setAlpha(std::min(colour.alpha(), 210));
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(radius + 2, radius + 2), radius, radius);
    painter.end();
    return *m_sprites.insert(key, image);
}

QStaticText& MapView::countText(int count) {
    auto it = m_countTexts.find(count);
    if (it == m_countTexts.end()) {
        // Prepared once with the widget's font, so later paints reuse the laid-out text.
        it = m_countTexts.insert(count, QStaticText(QString::number(count)));
        it->setTextFormat(Qt::PlainText);
        it->prepare(QTransform(), font());
    }
    return *it;
}

QStaticText& MapView::labelText(const QString& text) {
    auto it = m_labelTexts.find(text);
    if (it == m_labelTexts.end()) {
        // Names change rarely; a full cache is simply started over.
        if (m_labelTexts.size() > 20000)
            m_labelTexts.clear();
        it = m_labelTexts.insert(text, QStaticText(text));
        it->setTextFormat(Qt::PlainText);
        it->prepare(QTransform(), font());
    }
    return *it;
}

void MapView::paintOverlay(QPainter& painter) {
    const QFontMetrics metrics = fontMetrics();
    // Scale bar: a round length of at most 120 pixels at the view's centre.
    const double mpp = mercator::metresPerPixel(center().lat, m_zoom);
    double length = 1;
    // Example: at 10 metres per pixel the candidates run 1, 2, 5, 10, 20 and so on. 1000 m takes
    // 100 pixels and the next, 2000 m, would take 200, so the bar is 1000 m, shown as "1 km".
    for (double candidate = 1; candidate * 1.0 / mpp <= 120.0;) {
        length = candidate;
        const double first = std::pow(10.0, std::floor(std::log10(candidate)));
        const double digit = candidate / first;
        // Each step moves to the next of 1, 2 or 5 times a power of ten.
        candidate = digit < 2 ? 2 * first : (digit < 5 ? 5 * first : 10 * first);
    }
    const double barPixels = length / mpp;
    const QString barText = length >= 1000 ? QStringLiteral("%1 km").arg(length / 1000)
                                           : QStringLiteral("%1 m").arg(length);
    const double y = height() - 10.0;
    // Black with a white edge: readable over light tiles and dark ones.
    const QLineF bar[] = {{QPointF(10, y), QPointF(10 + barPixels, y)},
                          {QPointF(10, y - 5), QPointF(10, y)},
                          {QPointF(10 + barPixels, y - 5), QPointF(10 + barPixels, y)}};
    painter.setPen(QPen(QColor(255, 255, 255, 200), 4, Qt::SolidLine, Qt::SquareCap));
    painter.drawLines(bar, 3);
    // The text is drawn four times in the white pen, shifted one pixel each way, to give it the
    // same white edge as the bar.
    for (const QPointF& d : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)})
        painter.drawText(QPointF(14, y - 6) + d, barText);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLines(bar, 3);
    painter.drawText(QPointF(14, y - 6), barText);

    // Boxed texts in the palette's tooltip colours, light palette or dark.
    QColor box = palette().color(QPalette::ToolTipBase);
    box.setAlpha(220);
    const QColor ink = palette().color(QPalette::ToolTipText);

    // Without tiles, the hint where they are chosen, and with a source that
    // has trouble, what the trouble is: at the top and wrapped to the view's
    // width so that all of it shows however narrow the map.
    if (const QString hint = hintLine(); !hint.isEmpty()) {
        // The text area is the view less margins and never negative on a tiny widget. The box
        // behind it is fitted to the wrapped text's bounds.
        const QRectF room(8, 6, std::max(0, width() - 16), std::max(0, height() - 12));
        constexpr int flags = Qt::AlignTop | Qt::AlignHCenter | Qt::TextWordWrap;
        const QRectF textBox = painter.boundingRect(room, flags, hint);
        painter.fillRect(textBox.adjusted(-4, -2, 4, 2), box);
        painter.setPen(ink);
        painter.drawText(room, flags, hint);
    }
    if (!m_source)
        return;
    // The tile source's attribution at the bottom right, beside the scale
    // bar and never over it.
    const QString text = m_source->attribution();
    // barRight lies past the wider of the bar and its text, plus a gap. The attribution shows only
    // when more than 16 pixels remain, elided to fit and kept 8 pixels from the right edge.
    const int barRight =
        static_cast<int>(std::max(10 + barPixels, 14.0 + metrics.horizontalAdvance(barText))) + 8;
    if (!text.isEmpty() && width() - barRight > 16) {
        const QString shownText = metrics.elidedText(text, Qt::ElideRight, width() - barRight - 8);
        const QRectF where(width() - metrics.horizontalAdvance(shownText) - 8,
                           height() - metrics.height() - 4,
                           metrics.horizontalAdvance(shownText) + 8, metrics.height() + 4);
        painter.fillRect(where, box);
        painter.setPen(ink);
        painter.drawText(where, Qt::AlignCenter, shownText);
    }
}

QString MapView::hintLine() const {
    // With no source, the fixed hint is used; with one, the source's own problem text, empty when
    // it has none. A link problem comes first, on its own line.
    const QString tiles = m_source ? m_source->problem() : noTilesHint();
    if (m_linkProblem.isEmpty())
        return tiles;
    return tiles.isEmpty() ? m_linkProblem : m_linkProblem + u'\n' + tiles;
}

void MapView::setLinkProblem(const QString& text) {
    // Repaints only when the text really changes.
    if (m_linkProblem == text)
        return;
    m_linkProblem = text;
    update();
}

// ---- mouse ----

const MarkerGroup* MapView::groupAt(const std::vector<MarkerGroup>& groups, QPointF pixel) const {
    // A marker that stands out is drawn over the rest, so a click within
    // its reach finds it before any cluster or ordinary marker: the
    // nearest, and of equally near ones the one drawn last.
    const MarkerGroup* best = nullptr;
    double bestDistance = 0;
    // Groups that stand out are searched in a first pass and win whenever one is in reach; the
    // rest are searched only if none is.
    for (const bool onTop : {true, false}) {
        for (const MarkerGroup& group : groups) {
            if (group.standsOut != onTop)
                continue;
            // Reach is the larger marker's scaled hit radius, a cluster's disc plus its edge, or
            // the plain hit radius.
            const double reach = group.standsOut   ? kHitPixels * kLargeMarker
                                 : group.count > 1 ? clusterRadius(group.count) + 2.0
                                                   : kHitPixels;
            const QPointF d = worldToScreen(group.world) - pixel;
            const double distance = d.x() * d.x() + d.y() * d.y();
            // Squared distances are compared, and <= lets a later group at equal distance replace
            // an earlier one.
            if (distance <= reach * reach && (!best || distance <= bestDistance)) {
                bestDistance = distance;
                best = &group;
            }
        }
        if (best)
            return best;
    }
    return nullptr;
}

QString MapView::vehicleAt(QPointF pixel) const {
    const auto groups = markerLayout(kClusterCellPixels);
    const MarkerGroup* group = groupAt(groups, pixel);
    // A cluster yields no id, so a click on one goes on to zoomToClusterAt.
    return group && group->count == 1 ? m_fleet.vehicles()[static_cast<size_t>(group->first)].id
                                      : QString();
}

bool MapView::zoomToClusterAt(QPointF pixel) {
    const auto groups = markerLayout(kClusterCellPixels);
    const MarkerGroup* group = groupAt(groups, pixel);
    if (!group || group->count < 2)
        return false;
    // splitZoom gives the zoom at which the group comes apart, and the view centres on the group
    // there.
    m_zoom = std::clamp(
        splitZoom(m_fleet, *group, m_zoom, kClusterCellPixels, kClusterBelowZoom, m_selected),
        kMinZoom, kMaxZoom);
    setCenterWorld(group->world);
    return true;
}

QString MapView::trailTooltipAt(QPointF pixel) const {
    if (!m_trails || m_selected.isEmpty())
        return {};
    const QDateTime since =
        m_clock.currentDateTime().addSecs(-static_cast<qint64>(m_trailHours * 3600));
    for (const TrailPoint& point : m_trails->trail(m_selected, since)) {
        const QPointF d = toScreen(point.place) - pixel;
        // Within 5 pixels of a trail point (25 squared); the first such point in the trail's order
        // wins.
        if (d.x() * d.x() + d.y() * d.y() <= 25.0)
            return QStringLiteral("%1  %2").arg(m_selected,
                                                point.time.toString(QStringLiteral("HH:mm:ss")));
    }
    return {};
}

void MapView::mousePressEvent(QMouseEvent* event) {
    // Each press starts with no overlay holding the mouse. An overlay that takes this press then
    // gets the moves and the release.
    m_mouseOverlay = nullptr;
    if (event->button() == Qt::LeftButton) {
        // A drag is measured from the centre and position at press time, not from the last move,
        // so rounding does not build up over a long drag.
        m_pressPos = event->position().toPoint();
        m_pressCenter = m_center;
        m_dragging = false;
    }
    m_mouseOverlay =
        offerToOverlays([event](MapOverlay* overlay) { return overlay->mousePress(event); });
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
    // When an overlay holds the press, only it is asked, and the view drags only if it declines.
    // Otherwise any overlay may take the move first.
    if (m_mouseOverlay ? m_mouseOverlay->mouseMove(event)
                       : offerToOverlays([event](MapOverlay* overlay) {
                             return overlay->mouseMove(event);
                         }) != nullptr)
        return;
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint delta = event->position().toPoint() - m_pressPos;
    // Moves under 4 pixels (Manhattan) from the press are not yet a drag, so a slightly shaky
    // click still selects; once dragging, every move counts.
    if (!m_dragging && delta.manhattanLength() < 4)
        return;
    m_dragging = true;
    setCenterWorld(m_pressCenter - QPointF(delta) / mercator::worldPixels(m_zoom));
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
    // The hold is cleared whether or not the overlay takes the release.
    if (MapOverlay* overlay = std::exchange(m_mouseOverlay, nullptr)) {
        if (overlay->mouseRelease(event))
            return;
    }
    // A release that ends a drag selects nothing.
    if (event->button() != Qt::LeftButton || m_dragging)
        return;
    const QString id = vehicleAt(event->position());
    if (id.isEmpty()) {
        // A click on a cluster zooms in to where it comes apart.
        zoomToClusterAt(event->position());
        return;
    }
    // The view selects first and then emits, so a linked board calling selectVehicle back with
    // this id returns early.
    m_selected = id;
    update();
    emit vehicleSelected(id);
}

void MapView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The release that follows goes to the overlay that took it.
    m_mouseOverlay =
        offerToOverlays([event](MapOverlay* overlay) { return overlay->mouseDoubleClick(event); });
    if (m_mouseOverlay)
        return;
    const QString id = vehicleAt(event->position());
    if (id.isEmpty())
        return;
    // A double click, like a right click, selects the vehicle if it is not already selected, then
    // asks for its menu.
    if (id != m_selected) {
        m_selected = id;
        update();
        emit vehicleSelected(id);
    }
    emit unitMenuRequested(id, event->globalPosition().toPoint());
}

void MapView::contextMenuEvent(QContextMenuEvent* event) {
    if (offerToOverlays([event](MapOverlay* overlay) { return overlay->contextMenu(event); }))
        return;
    const QString id = vehicleAt(event->pos());
    if (id.isEmpty())
        return;
    if (id != m_selected) {
        m_selected = id;
        update();
        emit vehicleSelected(id);
    }
    emit unitMenuRequested(id, event->globalPos());
}

void MapView::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120. Smaller deltas, as from touchpads, give 0 and are ignored, and
    // several notches in one event still zoom a single level.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    // The place under the pointer stays under it.
    const QPointF pointer = event->position();
    const QPointF before = screenToWorld(pointer);
    const int zoom = std::clamp(m_zoom + (steps > 0 ? 1 : -1), kMinZoom, kMaxZoom);
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    const QPointF after = screenToWorld(pointer);
    // The world point under the pointer is taken before the zoom. After the zoom the same pixel
    // maps elsewhere, and shifting the centre by the difference puts the first point back under
    // the pointer.
    setCenterWorld(m_center + before - after);
}

void MapView::keyPressEvent(QKeyEvent* event) {
    if (!offerToOverlays([event](MapOverlay* overlay) { return overlay->keyPress(event); }))
        QWidget::keyPressEvent(event);
}

bool MapView::event(QEvent* event) {
    // Trail points take precedence over the marker under the pointer. The event is consumed either
    // way, so the base class shows no tooltip of its own.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QString text = trailTooltipAt(help->pos());
        if (text.isEmpty()) {
            const QString id = vehicleAt(help->pos());
            if (const MapFleet::Vehicle* v = id.isEmpty() ? nullptr : m_fleet.find(id))
                text = labelOf(*v);
        }
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    // Back from another window (the roster, say): what changed there shows.
    if (event->type() == QEvent::WindowActivate)
        update();
    return QWidget::event(event);
}

} // namespace mapvale
