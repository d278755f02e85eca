#pragma once

class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace mapvale {

class MapView;

// Something drawn over the map's tiles and under its markers that may also
// take the mouse and the keyboard (areas being drawn and edited, say). The
// view offers each press, move, release, double click, context menu and
// key to its overlays, the last added first; an overlay that returns true
// has taken it and the view does nothing more with it. Moves and the
// release after a press an overlay took go to that overlay first; when it
// declines a move the view drags the map as usual. With no overlay taking
// anything the view behaves as it does without overlays.
//
// The view does not own its overlays; an overlay destroyed first leaves the
// view, and a view destroyed first lets go of its overlays.
class MapOverlay {
public:
    MapOverlay() = default;
    MapOverlay(const MapOverlay&) = delete;
    MapOverlay& operator=(const MapOverlay&) = delete;
    virtual ~MapOverlay();

    // The view this overlay is on; null when none.
    MapView* view() const { return m_view; }

    // Draws over the view's tiles with the view's projection (toScreen,
    // worldToScreen, screenToWorld); the painter is saved and restored
    // around it.
    virtual void paint(QPainter& painter, const MapView& view) = 0;

    virtual bool mousePress(QMouseEvent*) { return false; }
    virtual bool mouseMove(QMouseEvent*) { return false; }
    virtual bool mouseRelease(QMouseEvent*) { return false; }
    virtual bool mouseDoubleClick(QMouseEvent*) { return false; }
    virtual bool contextMenu(QContextMenuEvent*) { return false; }
    virtual bool keyPress(QKeyEvent*) { return false; }

private:
    friend class MapView;
    MapView* m_view = nullptr;
};

} // namespace mapvale
