#pragma once

#include "map/MapFleet.h"
#include "map/MapSettings.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QMenu;
class QSplitter;
class QTableView;

namespace mapvale {

class Console;
class MapFeed;
class MapView;
class TileSource;

// The map as the main window holds it: the fleet fed from the console, the
// trails of this run, the view and its tile source, all from the "Map"
// section of the settings. The view sits in this panel, or in a window of
// its own for a second screen ("Show Map in Own Window"); closing that
// window brings it back.
class MapPanel final : public QWidget {
    Q_OBJECT
public:
    explicit MapPanel(Console& console, QWidget* parent = nullptr);
    ~MapPanel() override;

    MapView* view() const { return m_view; }
    MapFleet& fleet() { return m_fleet; }
    const MapSettings& settings() const { return m_settings; }
    // Where trails come from; null goes back to the trails of this run.
    void setTrailSource(const TrailSource* trails);
    // The trails of this run, from the board's rows.
    const MemoryTrailSource& trailsOfThisRun() const { return m_trails; }

    // Keeps the map's selection and the board's in step, both ways.
    void linkBoard(QTableView* board);
    // Remembers the splitter's sizes in the settings and restores them.
    void rememberSplitter(QSplitter* splitter);
    // The toolbar's "Pan Up/Down/Left/Right" (a third of the map) and "Zoom
    // In/Out" (one level). False for any other key.
    bool toolbarButton(const QString& key);
    // The Map menu: own window, follow, home view, settings.
    void fillMenu(QMenu* menu);

    void applySettings(const MapSettings& settings);
    // Shows the home view of the settings; false when none is set.
    bool goHome();
    // The view's centre and zoom, as a home view keeps them.
    MapSettings::View currentView() const;
    void showInOwnWindow();
    void openSettingsDialog();
    QWidget* ownWindow() const { return m_window; }

signals:
    // A double or right click on a vehicle's marker: its command menu.
    void unitMenuRequested(const QString& unit, const QPoint& globalPos);
    void settingsApplied();

private:
    void returnFromOwnWindow();

    Console& m_console;
    MapFleet m_fleet;
    MemoryTrailSource m_trails;
    std::unique_ptr<MapFeed> m_feed;
    MapSettings m_settings;
    std::unique_ptr<TileSource> m_source;
    MapView* m_view = nullptr;
    QPointer<QWidget> m_window;
    QPointer<QTableView> m_board;
};

} // namespace mapvale
