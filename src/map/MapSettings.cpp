#include "map/MapSettings.h"

#include "config/SettingsStore.h"
#include "map/MbTiles.h"
#include "map/UrlTileSource.h"

namespace mapvale {

namespace {
const QString kTileSource = QStringLiteral("TileSource");
const QString kAttribution = QStringLiteral("Attribution");
const QString kCacheMB = QStringLiteral("CacheMB");
const QString kTrailHours = QStringLiteral("TrailHours");
const QString kFollowEmergency = QStringLiteral("FollowEmergency");
const QString kSplitter = QStringLiteral("Splitter");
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
    const int cache = store.GetSetting(section(), kCacheMB, {}).toInt(&ok);
    if (ok && cache >= 0 && cache <= 100000)
        s.cacheMB = cache;
    const double hours = store.GetSetting(section(), kTrailHours, {}).toDouble(&ok);
    if (ok && hours >= 0 && hours <= 24 * 31)
        s.trailHours = hours;
    const QString follow = store.GetSetting(section(), kFollowEmergency, {});
    if (!follow.isEmpty())
        s.followEmergency = follow.compare(u"False", Qt::CaseInsensitive) != 0;
    s.splitter = store.GetSetting(section(), kSplitter, {});
    return s;
}

void MapSettings::save(SettingsStore& store) const {
    store.SaveSetting(section(), kTileSource, tileSource);
    store.SaveSetting(section(), kAttribution, attribution);
    store.SaveSetting(section(), kCacheMB, QString::number(cacheMB));
    store.SaveSetting(section(), kTrailHours, QString::number(trailHours));
    store.SaveSetting(section(), kFollowEmergency,
                      followEmergency ? QStringLiteral("True") : QStringLiteral("False"));
}

bool MapSettings::isUrl() const {
    return tileSource.startsWith(u"http://", Qt::CaseInsensitive) ||
           tileSource.startsWith(u"https://", Qt::CaseInsensitive);
}

std::unique_ptr<TileSource> MapSettings::makeSource(const QString& cacheDirectory,
                                                    Clock* clock) const {
    if (tileSource.isEmpty())
        return nullptr;
    if (isUrl()) {
        UrlTileSource::Options options;
        options.urlTemplate = tileSource;
        options.attribution = attribution;
        if (cacheMB > 0)
            options.cacheDirectory = cacheDirectory;
        options.cacheBytes = qint64(cacheMB) * 1024 * 1024;
        options.clock = clock;
        return std::make_unique<UrlTileSource>(options);
    }
    // Opened on its own thread; a file that cannot be used says so on the
    // map's hint line.
    return std::make_unique<MbTilesSource>(tileSource);
}

} // namespace mapvale
