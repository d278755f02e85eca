#pragma once

#include "map/ui/MapOverlay.h"
#include "rules/Area.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <optional>

namespace mapvale {

class RuleBook;

// The book's areas on the map, and their drawing and editing there.
//
// Every visible area is filled lightly in its colour and outlined; its name
// is written inside it from kLabelFromZoom on. A click inside an area
// selects it (a marker over it is still the marker's); the selected area
// shows its corners (a circle its centre and a handle on its rim). Dragging
// a corner moves it, dragging the rim handle changes the radius, dragging
// inside the selected area moves all of it, and a right click on a corner
// takes it away (a polygon keeps three). What a drag changes goes to the
// book once, when the drag ends; Esc during a drag puts the area back.
//
// Drawing, started from the Areas window: a polygon takes a corner a click
// (a drag still moves the map) and ends with a double click, Enter or a
// click on its first corner; Backspace takes the last corner back. A
// circle takes its centre with a click and its radius with a drag from
// there, or with a second click. Esc stops either without keeping
// anything.
class AreaOverlay final : public QObject, public MapOverlay {
    Q_OBJECT
public:
    enum class Mode { Idle, DrawPolygon, DrawCircle };
    // How near (pixels) the pointer must be to a corner or handle to take it.
    static constexpr double kHandlePixels = 8.0;
    // A press that moves less than this many pixels is a click.
    static constexpr int kClickPixels = 4;
    static constexpr int kLabelFromZoom = 11;
    static constexpr int kFillAlpha = 50;

    explicit AreaOverlay(RuleBook& book, QObject* parent = nullptr);
    ~AreaOverlay() override;

    Mode mode() const { return m_mode; }
    // Starts drawing on the overlay's view (it must be on one): the view
    // takes the keyboard and tracks the pointer until the drawing ends.
    void startPolygon();
    void startCircle();
    // Ends the drawing without keeping it.
    void cancelDrawing();
    // Keeps the polygon drawn so far: false (still drawing) below three
    // corners.
    bool finishPolygon();
    // The corners of the polygon being drawn.
    const QList<GeoPoint>& cornersDrawn() const { return m_corners; }

    QString selectedArea() const { return m_selected; }
    // Selects an area (empty: none) without telling areaSelected.
    void selectArea(const QString& id);

    void paint(QPainter& painter, const MapView& view) override;
    bool mousePress(QMouseEvent* event) override;
    bool mouseMove(QMouseEvent* event) override;
    bool mouseRelease(QMouseEvent* event) override;
    bool mouseDoubleClick(QMouseEvent* event) override;
    bool contextMenu(QContextMenuEvent* event) override;
    bool keyPress(QKeyEvent* event) override;

signals:
    // A click on the map selected an area.
    void areaSelected(const QString& id);
    // A drawing ended: the new area's id, or empty when it was stopped.
    void drawingEnded(const QString& id);

private:
    enum class Drag { None, Corner, Radius, Whole, Map };
    struct Shape {
        QString id;
        QPolygonF world;        // a polygon's corners in world units
        QPointF centreWorld;    // a circle's centre
        double radiusWorld = 0; // and its radius, in world units
        QRectF worldBounds;
    };
    static Shape shapeOf(const Area& area);
    void rebuildShapes();
    void onAreasChanged();
    // The area as shown: the one being dragged in place of the book's.
    const Area* shownArea(const QString& id) const;
    QString areaAt(QPointF pixel) const;
    // The handle of the selected area at a pixel: a corner's index, or -1
    // for a circle's rim handle; none when no handle is there.
    std::optional<int> handleAt(QPointF pixel) const;
    QPointF rimHandle(const Area& circle) const;
    GeoPoint placeAt(QPointF pixel) const;
    QPointF pixelOf(const GeoPoint& place) const;
    void applyDrag(QPointF pixel);
    void endDrawing(const QString& id);
    void beginDrawing(Mode mode);
    void repaint();
    QString nextName() const;
    QString nextColour() const;

    RuleBook& m_book;
    QList<Shape> m_shapes;
    Mode m_mode = Mode::Idle;
    bool m_tracked = false; // the view tracked the pointer before drawing
    Qt::FocusPolicy m_focusPolicy = Qt::NoFocus;
    QList<GeoPoint> m_corners;
    std::optional<GeoPoint> m_circleCentre;
    double m_circleRadius = 0;
    std::optional<QPointF> m_hover;
    bool m_ignoreRelease = false;

    QString m_selected;
    Drag m_drag = Drag::None;
    int m_dragCorner = -1;
    QPointF m_pressPixel;
    bool m_moved = false;
    std::optional<Area> m_dragged;
};

} // namespace mapvale
