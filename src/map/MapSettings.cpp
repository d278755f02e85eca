/*
 * Reads and writes the map's settings in the "Map" section of the settings store, and turns the
 * tile source setting into a TileSource. load() starts from the struct's defaults and takes each
 * stored value only when it parses and lies in range, so a missing or bad entry keeps its default.
 * save() writes the fields it stores back as text that load() reads again. makeSource() chooses
 * between a URL source and an MBTiles file by the text's scheme.
 */
#include "map/MapSettings.h"

#include "config/SettingsStore.h"
#include "map/MbTiles.h"
#include "map/UrlTileSource.h"

#include <cmath>

namespace mapvale {

namespace {
// Key names in the section; load() and save() must use the same ones.
const QString kTileSource = QStringLiteral("TileSource");
const QString kAttribution = QStringLiteral("Attribution");
const QString kCacheMB = QStringLiteral("CacheMB");
const QString kTrailHours = QStringLiteral("TrailHours");
const QString kFollowEmergency = QStringLiteral("FollowEmergency");
const QString kSplitter = QStringLiteral("Splitter");
const QString kHomeLat = QStringLiteral("HomeLat");
const QString kHomeLon = QStringLiteral("HomeLon");
const QString kHomeZoom = QStringLiteral("HomeZoom");
} // namespace

const QString& MapSettings::section() {
    static const QString name = QStringLiteral("Map");
    return name;
}

MapSettings MapSettings::load(const SettingsStore& store) {
    MapSettings s;
    s.tileSource = store.GetSetting(section(), kTileSource, {}).trimmed();
    s.attribution = store.GetSetting(section(), kAttribution, {});
    bool ok = false;
    // Kept only from 0 to 100000 MB; text such as "abc" or "-5" leaves the default of 200.
    const int cache = store.GetSetting(section(), kCacheMB, {}).toInt(&ok);
    if (ok && cache >= 0 && cache <= 100000)
        s.cacheMB = cache;
    // At most 24 * 31 = 744 hours; anything else leaves the default of 2.0.
    const double hours = store.GetSetting(section(), kTrailHours, {}).toDouble(&ok);
    if (ok && hours >= 0 && hours <= 24 * 31)
        s.trailHours = hours;
    const QString follow = store.GetSetting(section(), kFollowEmergency, {});
    // Empty keeps the default. Any other text except "False", in any case, turns following on, so
    // "no" or "0" still counts as true.
    if (!follow.isEmpty())
        s.followEmergency = follow.compare(u"False", Qt::CaseInsensitive) != 0;
    s.splitter = store.GetSetting(section(), kSplitter, {});
    // A home view only whole and in range; anything else is none.
    bool latOk = false, lonOk = false, zoomOk = false;
    View home;
    home.lat = store.GetSetting(section(), kHomeLat, {}).toDouble(&latOk);
    home.lon = store.GetSetting(section(), kHomeLon, {}).toDouble(&lonOk);
    home.zoom = store.GetSetting(section(), kHomeZoom, {}).toInt(&zoomOk);
    if (latOk && lonOk && zoomOk && std::abs(home.lat) <= 85.06 && std::abs(home.lon) <= 180 &&
        home.zoom >= 0 && home.zoom <= 22)
        s.home = home;
    return s;
}

void MapSettings::save(SettingsStore& store) const {
    store.SaveSetting(section(), kTileSource, tileSource);
    store.SaveSetting(section(), kAttribution, attribution);
    store.SaveSetting(section(), kCacheMB, QString::number(cacheMB));
    store.SaveSetting(section(), kTrailHours, QString::number(trailHours));
    store.SaveSetting(section(), kFollowEmergency,
                      followEmergency ? QStringLiteral("True") : QStringLiteral("False"));
    // A home is kept to six decimals; with none, empty strings are written so that load() finds no
    // home.
    store.SaveSetting(section(), kHomeLat, home ? QString::number(home->lat, 'f', 6) : QString());
    store.SaveSetting(section(), kHomeLon, home ? QString::number(home->lon, 'f', 6) : QString());
    store.SaveSetting(section(), kHomeZoom, home ? QString::number(home->zoom) : QString());
}

bool MapSettings::isUrl() const {
    return tileSource.startsWith(u"http://", Qt::CaseInsensitive) ||
           tileSource.startsWith(u"https://", Qt::CaseInsensitive);
}

std::unique_ptr<TileSource> MapSettings::makeSource(const QString& cacheDirectory,
                                                    Clock* clock) const {
    // Empty text means no tiles, and the caller gets null.
    if (tileSource.isEmpty())
        return nullptr;
    if (isUrl()) {
        UrlTileSource::Options options;
        options.urlTemplate = tileSource;
        options.attribution = attribution;
        // The directory is passed only for a nonzero cache.
        if (cacheMB > 0)
            options.cacheDirectory = cacheDirectory;
        // Worked in 64 bits: 100000 MB is 104857600000 bytes, which is past the range of int.
        options.cacheBytes = qint64(cacheMB) * 1024 * 1024;
        options.clock = clock;
        return std::make_unique<UrlTileSource>(options);
    }
    // Opened on its own thread; a file that cannot be used says so on the
    // map's hint line.
    return std::make_unique<MbTilesSource>(tileSource);
}

} // namespace mapvale
