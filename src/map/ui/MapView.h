#pragma once

#include "map/MapFleet.h"
#include "map/Projection.h"
#include "map/TileRetry.h"
#include "map/TileSource.h"
#include "map/ui/MapOverlay.h"
#include "map/ui/TileDecoder.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QStaticText>
#include <QWidget>

#include <memory>

namespace mapvale {

class Clock;
class Timer;
class TileSource;

// The map: raster tiles (or, without them, a plain background with a
// graticule), the fleet's markers over them, the selected vehicle's trail,
// a scale bar and the tile source's attribution. Painted with QPainter on a
// plain widget; the fleet's changes are gathered into at most one repaint
// every kRepaintMs, and nothing runs while nothing moves (the flash timer
// runs only while an emergency is open).
//
// The mouse drags the map and the wheel zooms it around the pointer by one
// level. A click selects the nearest marker (a marker that stands out of
// the clusters first) or zooms into a cluster; a double click or a right
// click on a marker asks for its command menu (unitMenuRequested).
// Overlays (map/ui/MapOverlay.h) draw between the tiles and the markers and
// are offered the mouse and the keyboard first.
class MapView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRepaintMs = 100;
    static constexpr int kFlashMs = 500;
    // Below this zoom markers of one place gather into clusters (never the
    // selected vehicle's or one with an open alarm).
    static constexpr int kClusterBelowZoom = 14;
    static constexpr double kClusterCellPixels = 44.0;
    static constexpr int kMinZoom = 2;
    static constexpr int kMaxZoom = 19;
    // How close (pixels) a click must be to a marker to hit it.
    static constexpr double kHitPixels = 12.0;

    MapView(MapFleet& fleet, Clock& clock, QWidget* parent = nullptr);
    ~MapView() override;

    // The view does not own the source; null shows the graticule only.
    void setTileSource(TileSource* source);
    TileSource* tileSource() const { return m_source; }
    void setTrailSource(const TrailSource* trails) {
        m_trails = trails;
        update();
    }
    void setTrailHours(double hours) {
        m_trailHours = hours;
        update();
    }
    void setFollowEmergency(bool on) { m_followEmergency = on; }
    bool followEmergency() const { return m_followEmergency; }

    mercator::LatLon center() const { return mercator::fromWorld(m_center); }
    int zoom() const { return m_zoom; }
    void setView(mercator::LatLon center, int zoom);
    // Moves the map by a fraction of its width and height (positive: the
    // view moves east / south).
    void panBy(double fractionX, double fractionY);
    void zoomBy(int levels);
    // Where a place is drawn, in widget pixels.
    QPointF toScreen(mercator::LatLon place) const;
    QPointF worldToScreen(QPointF world) const;
    QPointF screenToWorld(QPointF pixel) const;

    // The selected vehicle; empty for none. Selecting from outside does not
    // emit vehicleSelected.
    QString selectedVehicle() const { return m_selected; }
    void selectVehicle(const QString& id);
    // Keeps the selected vehicle in view as it moves.
    void setFollow(bool on);
    bool follow() const { return m_follow; }
    // The vehicle whose marker is at a widget position, empty for none.
    QString vehicleAt(QPointF pixel) const;
    // A click on a cluster: zooms in to where its vehicles come apart,
    // centred on it. False when no cluster is there.
    bool zoomToClusterAt(QPointF pixel);
    // What the view draws for its markers now, in drawing order (see
    // groupMarkers), and a vehicle's label.
    std::vector<MarkerGroup> markerLayout(double marginPixels = 0) const;
    QString labelOf(const MapFleet::Vehicle& vehicle) const;
    // Trail point tooltips: the text shown for a widget position.
    QString trailTooltipAt(QPointF pixel) const;

    // Adds an overlay on top of those there are (the view does not own it);
    // removing one the view does not have does nothing.
    void addOverlay(MapOverlay* overlay);
    void removeOverlay(MapOverlay* overlay);
    const std::vector<MapOverlay*>& overlays() const { return m_overlays; }

    // Paints one frame of the map (what paintEvent draws) with a painter
    // over a device of the view's size.
    void paint(QPainter& painter);

    // Tiles held decoded in memory, counted by the bytes of their pixels
    // (kTileCacheBytes at most): a tile of 256 pixels takes 256 KB.
    static constexpr qsizetype kTileCacheBytes = 96LL * 1024 * 1024;
    int cachedTiles() const { return static_cast<int>(m_tiles.size()); }
    qsizetype cachedTileBytes() const { return m_tiles.totalCost(); }
    void setTileCacheBytes(qsizetype bytes) { m_tiles.setMaxCost(bytes); }
    bool holdsTile(mercator::TileId tile) const { return m_tiles.contains(tile); }
    // Tiles asked of the source (or being decoded) and not answered yet.
    int tilesAwaited() const { return static_cast<int>(m_requested.size()); }
    // The line at the top of the map: where tiles are chosen when there is
    // no source, what is wrong with the source when something is, else empty.
    QString hintLine() const;
    // A remote console's link to the radio console is down: said first on
    // the hint line (the places shown may be out of date); empty when up.
    void setLinkProblem(const QString& text);

signals:
    void vehicleSelected(const QString& id);
    void unitMenuRequested(const QString& unit, const QPoint& globalPos);
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void onFleetChanged(const QString& id);
    void onEmergencyOpened(const QString& id);
    void bringIntoView(const QString& id, double margin);
    void onTileReady(mercator::TileId tile, const QByteArray& bytes);
    void onTileDecoded(mercator::TileId tile, const QImage& image);
    void onTileFailed(mercator::TileId tile);
    void scheduleRepaint();
    void updateFlashing();
    void setCenterWorld(QPointF world);

    void paintTiles(QPainter& painter);
    void paintGraticule(QPainter& painter);
    void paintTrail(QPainter& painter);
    void paintMarkers(QPainter& painter);
    void paintOverlay(QPainter& painter);
    QRectF worldView(double marginPixels) const;

    MapFleet& m_fleet;
    Clock& m_clock;
    QPointer<TileSource> m_source;
    const TrailSource* m_trails = nullptr;
    double m_trailHours = 2.0;
    bool m_followEmergency = true;
    bool m_follow = false;
    bool m_viewSet = false;

    QPointF m_center{0.5, 0.5};
    int m_zoom = 3;
    QString m_selected;

    QCache<mercator::TileId, QImage> m_tiles{kTileCacheBytes};
    TileDecoder* m_decoder = nullptr;
    QSet<mercator::TileId> m_requested;
    TileRetry m_retry;
    std::unique_ptr<Timer> m_retryTimer;
    std::unique_ptr<Timer> m_repaintTimer;
    std::unique_ptr<Timer> m_flashTimer;
    bool m_flashOn = true;

    // Laid-out texts of cluster counts and vehicle labels: laying text out
    // is most of what a frame of thousands of markers costs.
    QStaticText& countText(int count);
    QStaticText& labelText(const QString& text);
    // Markers and clusters drawn once and copied: rasterising thousands of
    // antialiased shapes a frame costs far more than copying small images.
    static constexpr int kSpriteHalf = 20;
    // How much larger a marker that stands out is drawn.
    static constexpr double kLargeMarker = 1.5;
    const QImage& markerSprite(const QColor& colour, bool selected, int heading, bool large);
    const QImage& clusterSprite(int radius, const QColor& colour);
    static int clusterRadius(int count);
    const MarkerGroup* groupAt(const std::vector<MarkerGroup>& groups, QPointF pixel) const;
    QHash<quint64, QImage> m_sprites;
    QHash<int, QStaticText> m_countTexts;
    QHash<QString, QStaticText> m_labelTexts;

    QPoint m_pressPos;
    QPointF m_pressCenter;
    bool m_dragging = false;
    QString m_linkProblem;
    std::vector<MapOverlay*> m_overlays;
    // The overlay that took the last press: it gets the moves and the
    // release that follow.
    MapOverlay* m_mouseOverlay = nullptr;
    // The overlay that took an event, asked from the top; null for none.
    template <typename Offer> MapOverlay* offerToOverlays(Offer offer);
};

} // namespace mapvale
