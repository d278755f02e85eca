/*
 * Draws the rule book's areas over the map view and lets the user draw new polygons and circles,
 * select an area, move it, drag its corners or rim, and delete polygon corners. Each area is kept
 * as a Shape in Mercator world coordinates and rebuilt whenever the book signals that areas
 * changed; painting and hit tests convert to screen pixels through the view. During a drag the
 * edited copy lives in m_dragged, which is drawn and hit-tested in place of the stored area and
 * written back with putArea only on release. The mouse and key handlers return true when they
 * consume an event and false to leave it to the map, which pans or handles vehicle markers. A
 * drawing mode saves the view's mouse tracking and focus policy on entry and restores them when it
 * ends.
 */
#include "rules/ui/AreaOverlay.h"

#include "map/Projection.h"
#include "map/ui/MapView.h"
#include "rules/RuleBook.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mapvale {

namespace {

// The mean earth radius the areas measure with (rules/Area.cpp).
constexpr double kOverlayEarthRadiusM = 6371008.8;
constexpr double kOverlayPi = 3.14159265358979323846;

// World units a metre east-west at a latitude.
double overlayWorldPerMetre(double latitude) {
    // The formula takes the world as one unit wide for the equator's length, so a metre is
    // 1/(2πR·cos φ) units. At 60° the cosine is 0.5, so a metre spans twice as many world units as
    // at the equator. The cosine is clamped at 1e-6 so the scale stays finite at the poles.
    const double c = std::max(1e-6, std::cos(latitude * kOverlayPi / 180.0));
    return 1.0 / (2.0 * kOverlayPi * kOverlayEarthRadiusM * c);
}

QPointF overlayWorldOf(const GeoPoint& place) {
    return mercator::toWorld({place.latitude, place.longitude});
}

GeoPoint overlayPlaceOf(QPointF world) {
    const mercator::LatLon place = mercator::fromWorld(world);
    return {place.lat, place.lon};
}

double overlayDistance(QPointF a, QPointF b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// nextColour cycles through these by area count.
const char* const kOverlayColours[] = {"#2a7ab0", "#c0392b", "#27ae60", "#8e44ad",
                                       "#d35400", "#16a085", "#b7950b", "#7f8c8d"};

} // namespace

AreaOverlay::AreaOverlay(RuleBook& book, QObject* parent) : QObject(parent), m_book(book) {
    connect(&book, &RuleBook::areasChanged, this, &AreaOverlay::onAreasChanged);
    rebuildShapes();
}

AreaOverlay::~AreaOverlay() = default;

// A circle keeps its centre and radius in world units, using the scale at the centre's latitude,
// and its bounds are the square around it. A polygon keeps each corner projected and takes its
// bounds from the projected polygon.
AreaOverlay::Shape AreaOverlay::shapeOf(const Area& area) {
    Shape shape;
    shape.id = area.id;
    if (area.shape == Area::Shape::Circle) {
        shape.centreWorld = overlayWorldOf(area.centre);
        shape.radiusWorld = area.radiusMetres * overlayWorldPerMetre(area.centre.latitude);
        const QPointF r(shape.radiusWorld, shape.radiusWorld);
        shape.worldBounds = QRectF(shape.centreWorld - r, shape.centreWorld + r);
    } else {
        shape.world.reserve(area.ring.size());
        for (const GeoPoint& corner : area.ring)
            shape.world << overlayWorldOf(corner);
        shape.worldBounds = shape.world.boundingRect();
    }
    return shape;
}

// Shapes follow the book's order, which is the drawing order and, reversed, the hit-test order.
void AreaOverlay::rebuildShapes() {
    m_shapes.clear();
    for (const Area& area : m_book.areas())
        m_shapes.append(shapeOf(area));
}

void AreaOverlay::onAreasChanged() {
    rebuildShapes();
    // When the selected area has gone from the book, the selection and any drag in progress are
    // dropped, so a later release cannot write the removed area back.
    if (!m_selected.isEmpty() && !m_book.area(m_selected)) {
        m_selected.clear();
        m_dragged.reset();
        m_drag = Drag::None;
    }
    repaint();
}

void AreaOverlay::repaint() {
    if (view())
        view()->update();
}

// The dragged copy stands in for the stored area with the same id, so an edit shows before it is
// saved.
const Area* AreaOverlay::shownArea(const QString& id) const {
    if (m_dragged && m_dragged->id == id)
        return &*m_dragged;
    return m_book.area(id);
}

GeoPoint AreaOverlay::placeAt(QPointF pixel) const {
    return overlayPlaceOf(view()->screenToWorld(pixel));
}

QPointF AreaOverlay::pixelOf(const GeoPoint& place) const {
    return view()->worldToScreen(overlayWorldOf(place));
}

// The rim handle sits due east of the centre: the radius in metres goes to world units at the
// centre's latitude, then to pixels by the zoom's scale.
QPointF AreaOverlay::rimHandle(const Area& circle) const {
    const QPointF centre = pixelOf(circle.centre);
    const double scale = mercator::worldPixels(view()->zoom());
    return centre +
           QPointF(circle.radiusMetres * overlayWorldPerMetre(circle.centre.latitude) * scale, 0);
}

// ---- painting ----

void AreaOverlay::paint(QPainter& painter, const MapView& view) {
    const double scale = mercator::worldPixels(view.zoom());
    // The screen's corners turned into world coordinates give the visible world rectangle used to
    // skip shapes that are off screen.
    const QRectF shownWorld(view.screenToWorld({0, 0}),
                            view.screenToWorld(QPointF(view.width(), view.height())));
    const bool labels = view.zoom() >= kLabelFromZoom;
    for (const Shape& stored : std::as_const(m_shapes)) {
        const Area* area = shownArea(stored.id);
        if (!area || !area->visible)
            continue;
        // A shape being dragged is projected afresh from m_dragged on every paint.
        const Shape dragged =
            m_dragged && m_dragged->id == stored.id ? shapeOf(*m_dragged) : Shape();
        const Shape& shape = dragged.id.isEmpty() ? stored : dragged;
        // A shape whose bounds are empty is still drawn, because intersects() is always false for
        // it.
        if (!shape.worldBounds.intersects(shownWorld) && !shape.worldBounds.isEmpty())
            continue;
        QColor colour(area->colour);
        // A colour string Qt cannot parse falls back to the first palette entry.
        if (!colour.isValid())
            colour = QColor(kOverlayColours[0]);
        QColor fill = colour;
        fill.setAlpha(kFillAlpha);
        const bool selected = area->id == m_selected;
        painter.setPen(QPen(colour, selected ? 3 : 2));
        painter.setBrush(fill);
        QRectF box;
        if (area->shape == Area::Shape::Circle) {
            const QPointF c = view.worldToScreen(shape.centreWorld);
            const double r = shape.radiusWorld * scale;
            painter.drawEllipse(c, r, r);
            box = QRectF(c - QPointF(r, r), c + QPointF(r, r));
        } else {
            QPolygonF screen;
            screen.reserve(shape.world.size());
            for (const QPointF& world : shape.world)
                screen << view.worldToScreen(world);
            painter.drawPolygon(screen);
            box = screen.boundingRect();
        }
        if (labels && !area->name.isEmpty()) {
            // The name is shortened to the shape's on-screen width, but never below 40 pixels, so
            // a small shape still shows the start of its name.
            const QString text = painter.fontMetrics().elidedText(
                area->name, Qt::ElideRight, std::max(40, static_cast<int>(box.width())));
            const QRectF at = painter.fontMetrics().boundingRect(text);
            // Centres the text horizontally on the shape's box and puts the baseline half an
            // ascent below the box's centre, so the text sits roughly in the middle.
            const QPointF origin =
                box.center() - QPointF(at.width() / 2, -painter.fontMetrics().ascent() / 2.0);
            // A pale edge keeps the name readable over any tile.
            painter.setPen(QColor(255, 255, 255, 200));
            // Four copies offset by one pixel form the pale halo behind the coloured text.
            for (const QPointF& d : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)})
                painter.drawText(origin + d, text);
            painter.setPen(colour.darker(150));
            painter.drawText(origin, text);
        }
        if (selected) {
            painter.setPen(QPen(Qt::white, 1.5));
            painter.setBrush(colour);
            const double h = kHandlePixels / 2 + 1;
            if (area->shape == Area::Shape::Circle) {
                // The centre dot of a circle is only drawn; handleAt tests the rim handle alone.
                painter.drawEllipse(pixelOf(area->centre), h - 1, h - 1);
                const QPointF rim = rimHandle(*area);
                painter.drawRect(QRectF(rim - QPointF(h, h), rim + QPointF(h, h)));
            } else {
                for (const GeoPoint& corner : area->ring) {
                    const QPointF p = pixelOf(corner);
                    painter.drawRect(QRectF(p - QPointF(h, h), p + QPointF(h, h)));
                }
            }
        }
    }

    // What is being drawn: the corners so far and the line on to the pointer,
    // or the circle as it grows.
    if (m_mode == Mode::Idle)
        return;
    const QColor ink(200, 40, 40);
    QColor fill = ink;
    fill.setAlpha(kFillAlpha);
    painter.setPen(QPen(ink, 2, Qt::DashLine));
    painter.setBrush(fill);
    if (m_mode == Mode::DrawPolygon) {
        QPolygonF line;
        for (const GeoPoint& corner : std::as_const(m_corners))
            line << pixelOf(corner);
        if (m_hover)
            line << *m_hover;
        // Three or more points are drawn as a filled polygon, with the pointer as the closing
        // corner; fewer are drawn as an open line.
        if (line.size() >= 3)
            painter.drawPolygon(line);
        else
            painter.drawPolyline(line);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(ink);
        for (const GeoPoint& corner : std::as_const(m_corners))
            painter.drawEllipse(pixelOf(corner), 4, 4);
    } else if (m_circleCentre) {
        const QPointF c = pixelOf(*m_circleCentre);
        // The preview radius converts m_circleRadius from metres the same way stored circles are
        // converted.
        const double r = m_circleRadius * overlayWorldPerMetre(m_circleCentre->latitude) * scale;
        painter.drawEllipse(c, r, r);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(ink);
        painter.drawEllipse(c, 4, 4);
    }
}

// ---- finding things under the pointer ----

QString AreaOverlay::areaAt(QPointF pixel) const {
    const QPointF world = view()->screenToWorld(pixel);
    // The last drawn is on top.
    for (auto it = m_shapes.crbegin(); it != m_shapes.crend(); ++it) {
        const Area* area = shownArea(it->id);
        if (!area || !area->visible)
            continue;
        const Shape dragged = m_dragged && m_dragged->id == it->id ? shapeOf(*m_dragged) : Shape();
        const Shape& shape = dragged.id.isEmpty() ? *it : dragged;
        // A circle is hit by world distance from its centre. A polygon is first tested against its
        // cheap bounding box, then with the odd-even rule, so holes formed by a self-crossing ring
        // do not count.
        if (area->shape == Area::Shape::Circle) {
            if (overlayDistance(world, shape.centreWorld) <= shape.radiusWorld)
                return area->id;
        } else if (shape.worldBounds.contains(world) &&
                   shape.world.containsPoint(world, Qt::OddEvenFill)) {
            return area->id;
        }
    }
    return {};
}

// Returns -1 for a circle's rim handle, a corner index for a polygon, and nothing when no handle
// of the selected area is within kHandlePixels.
std::optional<int> AreaOverlay::handleAt(QPointF pixel) const {
    const Area* area = m_selected.isEmpty() ? nullptr : shownArea(m_selected);
    if (!area || !area->visible)
        return std::nullopt;
    if (area->shape == Area::Shape::Circle) {
        if (overlayDistance(rimHandle(*area), pixel) <= kHandlePixels)
            return -1;
        return std::nullopt;
    }
    // The nearest corner within reach.
    std::optional<int> best;
    // Starting at kHandlePixels limits the reach. With <=, the later corner wins a tie: if corners
    // 2 and 5 are both 3 pixels away, 5 is returned.
    double bestDistance = kHandlePixels;
    for (int i = 0; i < area->ring.size(); ++i) {
        const double d = overlayDistance(pixelOf(area->ring.at(i)), pixel);
        if (d <= bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// ---- drawing ----

QString AreaOverlay::nextName() const {
    // Starts at the area count plus one and steps up until the name is free. With three areas
    // named "Area 1", "Area 2" and "Area 4", it tries "Area 4", finds it taken, and returns "Area
    // 5".
    for (int n = static_cast<int>(m_book.areas().size()) + 1;; ++n) {
        const QString name = tr("Area %1").arg(n);
        const bool taken = std::any_of(m_book.areas().begin(), m_book.areas().end(),
                                       [&name](const Area& a) { return a.name == name; });
        if (!taken)
            return name;
    }
}

QString AreaOverlay::nextColour() const {
    constexpr int count = sizeof(kOverlayColours) / sizeof(kOverlayColours[0]);
    // The colour is picked by area count modulo the eight entries, so a book holding 9 areas gives
    // the second colour.
    return QString::fromLatin1(kOverlayColours[m_book.areas().size() % count]);
}

void AreaOverlay::beginDrawing(Mode mode) {
    MapView* map = view();
    if (!map)
        return;
    // The view's own settings are saved only when coming from Idle, so switching from polygon to
    // circle while drawing does not overwrite them with the drawing-time settings.
    if (m_mode == Mode::Idle) {
        m_tracked = map->hasMouseTracking();
        m_focusPolicy = map->focusPolicy();
    }
    m_mode = mode;
    m_corners.clear();
    m_circleCentre.reset();
    m_circleRadius = 0;
    m_hover.reset();
    m_ignoreRelease = false;
    m_drag = Drag::None;
    m_dragged.reset();
    map->setMouseTracking(true);
    // Escape, Enter and Backspace reach keyPress only while the view has focus, so a view that
    // takes no focus is given click focus until drawing ends.
    if (map->focusPolicy() == Qt::NoFocus)
        map->setFocusPolicy(Qt::ClickFocus);
    map->setFocus(Qt::OtherFocusReason);
    map->setCursor(Qt::CrossCursor);
    repaint();
}

void AreaOverlay::startPolygon() {
    beginDrawing(Mode::DrawPolygon);
}

void AreaOverlay::startCircle() {
    beginDrawing(Mode::DrawCircle);
}

void AreaOverlay::endDrawing(const QString& id) {
    // Returns at once when not drawing, so drawingEnded is emitted once per drawing.
    if (m_mode == Mode::Idle)
        return;
    m_mode = Mode::Idle;
    m_corners.clear();
    m_circleCentre.reset();
    m_hover.reset();
    if (MapView* map = view()) {
        map->setMouseTracking(m_tracked);
        map->setFocusPolicy(m_focusPolicy);
        map->unsetCursor();
    }
    // A new area becomes the selection; an empty id, from a cancel or from putArea refusing the
    // area, leaves the selection as it was.
    if (!id.isEmpty())
        m_selected = id;
    repaint();
    emit drawingEnded(id);
}

void AreaOverlay::cancelDrawing() {
    endDrawing(QString());
}

bool AreaOverlay::finishPolygon() {
    if (m_mode != Mode::DrawPolygon || m_corners.size() < 3)
        return false;
    Area area;
    area.name = nextName();
    area.colour = nextColour();
    area.shape = Area::Shape::Polygon;
    area.ring = m_corners;
    const QString id = m_book.putArea(area);
    // When the book refuses the area, drawing stays open with its corners, so the user can go on
    // or cancel.
    if (id.isEmpty())
        return false;
    endDrawing(id);
    return true;
}

void AreaOverlay::selectArea(const QString& id) {
    if (id == m_selected)
        return;
    m_selected = id;
    m_dragged.reset();
    m_drag = Drag::None;
    repaint();
}

// ---- mouse and keys ----

bool AreaOverlay::mousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !view())
        return false;
    const QPointF pixel = event->position();
    m_pressPixel = pixel;
    m_moved = false;
    m_ignoreRelease = false;
    switch (m_mode) {
    case Mode::DrawPolygon:
        // The press is taken, but corners are added on release, so a click can be told apart from
        // a drag that pans the map.
        return true;
    case Mode::DrawCircle:
        // Only the first press places the centre; later presses leave it, and a release far enough
        // from it finishes the circle.
        if (!m_circleCentre) {
            m_circleCentre = placeAt(pixel);
            m_circleRadius = 0;
            repaint();
        }
        return true;
    case Mode::Idle:
        break;
    }
    // The selected area's handles come before markers and other areas; -1, the rim, starts a
    // radius drag.
    if (const std::optional<int> handle = handleAt(pixel)) {
        m_drag = *handle < 0 ? Drag::Radius : Drag::Corner;
        m_dragCorner = *handle;
        m_dragged = *m_book.area(m_selected);
        return true;
    }
    // A marker over an area is the marker's.
    if (!view()->vehicleAt(pixel).isEmpty())
        return false;
    const QString id = areaAt(pixel);
    if (id.isEmpty())
        return false;
    // A press inside the area that is already selected starts moving it; a press on any other area
    // only selects it.
    if (id == m_selected) {
        m_drag = Drag::Whole;
        m_dragged = *m_book.area(id);
        return true;
    }
    // Selecting an area does not hold the map: a drag from it still moves
    // the map, not the area.
    m_selected = id;
    // Drag::Map marks the press as taken, while mouseMove returns false for it so the map still
    // pans.
    m_drag = Drag::Map;
    m_dragged.reset();
    repaint();
    emit areaSelected(id);
    return true;
}

void AreaOverlay::applyDrag(QPointF pixel) {
    const Area* stored = m_book.area(m_selected);
    if (!stored || !m_dragged)
        return;
    // Each step starts again from the stored area rather than the last m_dragged, so a move
    // applies the total shift since the press instead of adding up the shifts of every step.
    Area moved = *stored;
    switch (m_drag) {
    case Drag::Corner:
        if (m_dragCorner >= 0 && m_dragCorner < moved.ring.size())
            moved.ring[m_dragCorner] = placeAt(pixel);
        break;
    case Drag::Radius:
        // The radius becomes the great-circle distance from the centre to the pointer, kept at one
        // metre or more.
        moved.radiusMetres = std::max(1.0, greatCircleMetres(moved.centre, placeAt(pixel)));
        break;
    case Drag::Whole: {
        // The shift is measured in world units between the press and the pointer and added to each
        // point in world space, so the shape keeps its form on the map as it moves.
        const QPointF shift = view()->screenToWorld(pixel) - view()->screenToWorld(m_pressPixel);
        auto shifted = [&shift](const GeoPoint& place) {
            return overlayPlaceOf(overlayWorldOf(place) + shift);
        };
        if (moved.shape == Area::Shape::Circle)
            moved.centre = shifted(moved.centre);
        for (GeoPoint& corner : moved.ring)
            corner = shifted(corner);
        break;
    }
    case Drag::None:
    case Drag::Map:
        return;
    }
    m_dragged = moved;
    repaint();
}

bool AreaOverlay::mouseMove(QMouseEvent* event) {
    if (!view())
        return false;
    const QPointF pixel = event->position();
    const bool held = event->buttons() & Qt::LeftButton;
    // Once the pointer has travelled kClickPixels (Manhattan) from the press with the button held,
    // the gesture counts as moved until the next press.
    if (held && (pixel - m_pressPixel).manhattanLength() >= kClickPixels)
        m_moved = true;
    switch (m_mode) {
    case Mode::DrawPolygon:
        // The hover point follows the pointer even with no button held, because beginDrawing
        // turned mouse tracking on.
        m_hover = pixel;
        repaint();
        // A drag moves the map.
        return false;
    case Mode::DrawCircle:
        m_hover = pixel;
        // While a circle is being sized, the move is taken so the map does not pan under it.
        if (m_circleCentre) {
            m_circleRadius = greatCircleMetres(*m_circleCentre, placeAt(pixel));
            repaint();
            return true;
        }
        return false;
    case Mode::Idle:
        break;
    }
    // Only drags of an area take moves; a Map drag or no drag falls through to the map.
    if (!held || m_drag == Drag::None || m_drag == Drag::Map)
        return false;
    // Nothing changes until the click threshold is passed, so a little jitter during a press does
    // not nudge the area.
    if (m_moved)
        applyDrag(pixel);
    return true;
}

bool AreaOverlay::mouseRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !view())
        return false;
    const QPointF pixel = event->position();
    // A click is a release within kClickPixels of the press, with no move past that distance in
    // between.
    const bool click = (pixel - m_pressPixel).manhattanLength() < kClickPixels && !m_moved;
    switch (m_mode) {
    case Mode::DrawPolygon: {
        // The release that follows a double click is skipped, because mouseDoubleClick set the
        // flag, and a drag that panned the map adds no corner.
        if (std::exchange(m_ignoreRelease, false) || !click)
            return true;
        if (!m_corners.isEmpty()) {
            // The first corner again closes the polygon; the last again
            // (the second click of a double click) adds nothing.
            if (m_corners.size() >= 3 &&
                overlayDistance(pixelOf(m_corners.first()), pixel) <= kHandlePixels) {
                finishPolygon();
                return true;
            }
            // A click on or right beside the last corner adds nothing, so the two clicks of a
            // double click make only one corner.
            if (overlayDistance(pixelOf(m_corners.last()), pixel) <= kClickPixels)
                return true;
        }
        m_corners.append(placeAt(pixel));
        repaint();
        return true;
    }
    case Mode::DrawCircle:
        if (m_circleCentre) {
            const GeoPoint edge = placeAt(pixel);
            // A release close to the centre keeps it placed, so a click sets the centre and a
            // second click sets the edge, while a press, drag and release sets both in one
            // gesture.
            if (overlayDistance(pixelOf(*m_circleCentre), pixel) >= kClickPixels) {
                Area area;
                area.name = nextName();
                area.colour = nextColour();
                area.shape = Area::Shape::Circle;
                area.centre = *m_circleCentre;
                area.radiusMetres = greatCircleMetres(*m_circleCentre, edge);
                // If putArea returns an empty id, endDrawing receives it and drawing ends as if
                // cancelled.
                endDrawing(m_book.putArea(area));
            }
        }
        return true;
    case Mode::Idle:
        break;
    }
    // The drag state is cleared on every release, whatever kind of drag it was.
    const Drag drag = std::exchange(m_drag, Drag::None);
    if (drag == Drag::None)
        return false;
    // Only an area drag that actually moved is saved; the book's areasChanged then rebuilds the
    // shapes.
    if (drag != Drag::Map && m_moved) {
        applyDrag(pixel);
        if (m_dragged)
            m_book.putArea(*m_dragged);
    }
    m_dragged.reset();
    repaint();
    return true;
}

bool AreaOverlay::mouseDoubleClick(QMouseEvent* event) {
    if (m_mode == Mode::Idle || event->button() != Qt::LeftButton)
        return false;
    // The flag makes the release that follows the double click do nothing; the first click's
    // release has already added the corner, so the polygon finishes with the corners it has.
    m_ignoreRelease = true;
    if (m_mode == Mode::DrawPolygon)
        finishPolygon();
    return true;
}

bool AreaOverlay::contextMenu(QContextMenuEvent* event) {
    if (m_mode != Mode::Idle)
        return true; // no vehicle menus while drawing
    const Area* area = m_selected.isEmpty() ? nullptr : m_book.area(m_selected);
    if (!area || area->shape != Area::Shape::Polygon)
        return false;
    const std::optional<int> corner = handleAt(event->pos());
    if (!corner || *corner < 0)
        return false;
    // A polygon keeps at least three corners: a right click on a triangle's corner is still taken,
    // but nothing is removed.
    if (area->ring.size() > 3) {
        Area fewer = *area;
        fewer.ring.removeAt(*corner);
        m_book.putArea(fewer);
    }
    return true;
}

bool AreaOverlay::keyPress(QKeyEvent* event) {
    if (m_mode == Mode::Idle) {
        // Escape while idle drops an area drag in progress together with its unsaved edit, so the
        // release that follows saves nothing.
        if (event->key() == Qt::Key_Escape && m_drag != Drag::None) {
            m_drag = Drag::None;
            m_dragged.reset();
            repaint();
            return true;
        }
        return false;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        cancelDrawing();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter finishes a polygon only when it has three or more corners; in circle mode
        // finishPolygon returns false and nothing happens.
        finishPolygon();
        return true;
    case Qt::Key_Backspace:
        if (!m_corners.isEmpty()) {
            m_corners.removeLast();
            repaint();
        }
        return true;
    default:
        return false;
    }
}

} // namespace mapvale
