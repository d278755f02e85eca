#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace mapvale {

class Clock;
class SettingsStore;
class TileSource;

// The map's settings, section "Map" of the settings store:
//   "TileSource"      an MBTiles file, or a tile server URL template with
//                     {z}, {x} and {y}; empty for no tiles (graticule only)
//   "Attribution"     shown for a URL source (an MBTiles file names its own)
//   "CacheMB"         size of the tile disk cache, in megabytes; 0 for none
//   "TrailHours"      how far back the selected vehicle's trail goes
//   "FollowEmergency" "True": a new emergency brings its vehicle into view
//   "Splitter"        the board and map sizes in the main window
//   "HomeLat", "HomeLon", "HomeZoom"
//                     the home view the dispatcher set: where a new console
//                     opens and where Map > Home goes; none when empty
struct MapSettings {
    struct View {
        double lat = 0;
        double lon = 0;
        int zoom = 0;
    };

    static const QString& section();

    QString tileSource;
    QString attribution;
    int cacheMB = 200;
    double trailHours = 2.0;
    bool followEmergency = true;
    QString splitter;
    std::optional<View> home;

    static MapSettings load(const SettingsStore& store);
    void save(SettingsStore& store) const;

    bool isUrl() const;
    // The tile source the settings name, or null for none. A URL source
    // keeps its disk cache in cacheDirectory and times its requests on clock
    // (real time when null).
    std::unique_ptr<TileSource> makeSource(const QString& cacheDirectory,
                                           Clock* clock = nullptr) const;
};

} // namespace mapvale
