/*
 * Keeps the map's vehicles in a vector with a hash from ID to index, and derives what the map
 * draws from them: a state per vehicle, marker clusters per screen cell, the zoom at which a
 * cluster splits, and which labels fit without overlapping. Only vehicle(), through
 * updatePosition, adds vehicles; the other setters ignore unknown IDs. Each change emits changed()
 * with the ID, or with an empty ID after clear(). MemoryTrailSource keeps a bounded list of timed
 * points per ID.
 */
#include "map/MapFleet.h"

#include <algorithm>
#include <cmath>

namespace mapvale {

// Stored indices are vector positions; they stay valid because vehicles are only removed all at
// once by clear(). A later append may move the vehicles, so a reference from here or a pointer
// from find() must not be kept across one.
MapFleet::Vehicle& MapFleet::vehicle(const QString& id) {
    const auto it = m_index.constFind(id);
    if (it != m_index.cend())
        return m_vehicles[static_cast<size_t>(*it)];
    m_index.insert(id, static_cast<int>(m_vehicles.size()));
    m_vehicles.push_back(Vehicle{});
    m_vehicles.back().id = id;
    return m_vehicles.back();
}

void MapFleet::updatePosition(const QString& id, mercator::LatLon place,
                              std::optional<double> headingDeg, qint64 nowMs, bool heardThisRun) {
    Vehicle& v = vehicle(id);
    v.place = place;
    v.world = mercator::toWorld(place);
    v.headingDeg = headingDeg;
    // A restored position moves the vehicle but leaves its heard state, last-heard time, antenna
    // fault and silence as they were.
    if (heardThisRun) {
        v.heardThisRun = true;
        v.lastHeardMs = nowMs;
        // A good fix says the antenna works again.
        v.antennaFault = false;
        v.silent = false;
    }
    emit changed(id);
}

void MapFleet::setName(const QString& id, const QString& name) {
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return;
    m_vehicles[static_cast<size_t>(*it)].name = name;
    emit changed(id);
}

void MapFleet::setEmergency(const QString& id, bool open) {
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return;
    Vehicle& v = m_vehicles[static_cast<size_t>(*it)];
    // emergencyOpened fires only when an emergency goes from closed to open; raising it again
    // emits changed() alone.
    const bool opened = open && !v.emergency;
    v.emergency = open;
    emit changed(id);
    if (opened)
        emit emergencyOpened(id);
}

void MapFleet::setAntennaFault(const QString& id, bool fault) {
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return;
    m_vehicles[static_cast<size_t>(*it)].antennaFault = fault;
    emit changed(id);
}

void MapFleet::setRuleAlarm(const QString& id, bool open) {
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return;
    int& count = m_vehicles[static_cast<size_t>(*it)].ruleAlarms;
    // Counts open rule alarms and never goes below zero: two alarms and then three
    // acknowledgements leave 0, not -1.
    count = std::max(0, count + (open ? 1 : -1));
    emit changed(id);
}

void MapFleet::setSilent(const QString& id) {
    const auto it = m_index.constFind(id);
    if (it == m_index.cend())
        return;
    m_vehicles[static_cast<size_t>(*it)].silent = true;
    emit changed(id);
}

void MapFleet::clear() {
    m_vehicles.clear();
    m_index.clear();
    emit changed(QString());
}

const MapFleet::Vehicle* MapFleet::find(const QString& id) const {
    const auto it = m_index.constFind(id);
    return it == m_index.cend() ? nullptr : &m_vehicles[static_cast<size_t>(*it)];
}

MapFleet::State MapFleet::stateOf(const Vehicle& vehicle) const {
    // Alarms outrank everything else, so a vehicle not yet heard this run but with an open
    // emergency still shows as an emergency.
    if (vehicle.emergency)
        return State::Emergency;
    if (vehicle.antennaFault)
        return State::AntennaFault;
    if (vehicle.ruleAlarms > 0)
        return State::RuleAlarm;
    if (!vehicle.heardThisRun)
        return State::NotHeardThisRun;
    if (vehicle.silent)
        return State::Silent;
    return State::Normal;
}

// NotHeardThisRun ranks below Normal, so a cluster shows it only when every one of its members is
// unheard.
int MapFleet::severity(State state) {
    switch (state) {
    case State::Emergency:
        return 5;
    case State::AntennaFault:
        return 4;
    case State::RuleAlarm:
        return 3;
    case State::Silent:
        return 2;
    case State::Normal:
        return 1;
    case State::NotHeardThisRun:
        break;
    }
    return 0;
}

QString MapFleet::nameOf(const Vehicle& vehicle) const {
    return m_nameSource ? m_nameSource(vehicle.id) : vehicle.name;
}

// Only the eight exact upper-case points, after trimming, map to degrees clockwise from north:
// "SW" is index 5, 225 degrees; "NNE" or "ne" give no heading.
std::optional<double> MapFleet::compassDegrees(const QString& point) {
    static const QString points[] = {
        QStringLiteral("N"), QStringLiteral("NE"), QStringLiteral("E"), QStringLiteral("SE"),
        QStringLiteral("S"), QStringLiteral("SW"), QStringLiteral("W"), QStringLiteral("NW")};
    const QString trimmed = point.trimmed();
    for (int i = 0; i < 8; ++i) {
        if (trimmed == points[i])
            return 45.0 * i;
    }
    return std::nullopt;
}

namespace {

// The cell column goes in the high 32 bits and the row is XORed into the low bits: with 64-pixel
// cells, a scaled x of 130 is column 2.
quint64 cellOf(QPointF world, double scale, double cellPixels) {
    const auto cx = static_cast<quint64>(std::floor(world.x() * scale / cellPixels));
    const auto cy = static_cast<quint64>(std::floor(world.y() * scale / cellPixels));
    return (cx << 32) ^ cy;
}

} // namespace

// Vehicles that stand out are never merged into a cluster and are drawn on their own.
bool standsOut(const MapFleet::Vehicle& vehicle, const QString& selected) {
    return vehicle.emergency || vehicle.antennaFault || vehicle.ruleAlarms > 0 ||
           (!selected.isEmpty() && vehicle.id == selected);
}

std::vector<MarkerGroup> groupMarkers(const MapFleet& fleet, double zoom, const QRectF& worldView,
                                      double cellPixels, bool cluster, const QString& selected) {
    const double scale = mercator::worldPixels(zoom);
    const auto& vehicles = fleet.vehicles();
    std::vector<MarkerGroup> groups;
    std::vector<MarkerGroup> onTop;
    // Maps a cell key to the index of its group in groups; only used while clustering.
    QHash<quint64, int> cells;
    for (int i = 0; i < static_cast<int>(vehicles.size()); ++i) {
        const auto& v = vehicles[static_cast<size_t>(i)];
        if (!worldView.contains(v.world))
            continue;
        const MapFleet::State state = fleet.stateOf(v);
        if (standsOut(v, selected)) {
            onTop.push_back({v.world, 1, i, state, true, 0});
            continue;
        }
        if (!cluster) {
            groups.push_back({v.world, 1, i, state, false, 0});
            continue;
        }
        const quint64 key = cellOf(v.world, scale, cellPixels);
        const auto it = cells.constFind(key);
        if (it == cells.cend()) {
            cells.insert(key, static_cast<int>(groups.size()));
            groups.push_back({v.world, 1, i, state, false, key});
        } else {
            MarkerGroup& group = groups[static_cast<size_t>(*it)];
            // The cluster sits at the mean place of its vehicles and shows
            // the worst of their states.
            group.world = (group.world * group.count + v.world) / (group.count + 1);
            ++group.count;
            if (MapFleet::severity(state) > MapFleet::severity(group.state))
                group.state = state;
        }
    }
    // The most severe drawn last, and of equal ones the selected vehicle.
    std::stable_sort(onTop.begin(), onTop.end(), [&](const MarkerGroup& a, const MarkerGroup& b) {
        const int sa = MapFleet::severity(a.state);
        const int sb = MapFleet::severity(b.state);
        if (sa != sb)
            return sa < sb;
        // Among equal severities only the selected vehicle sorts after the others; the stable sort
        // keeps the rest in fleet order.
        return vehicles[static_cast<size_t>(a.first)].id != selected &&
               vehicles[static_cast<size_t>(b.first)].id == selected;
    });
    groups.insert(groups.end(), onTop.begin(), onTop.end());
    return groups;
}

// Collects the cluster's members again by recomputing their cells at this zoom, then tries deeper
// zooms until two members land in different cells and returns that zoom. If none below
// noClusterZoom separates them, or there are no members, it returns noClusterZoom, or zoom + 1
// when that is already higher.
int splitZoom(const MapFleet& fleet, const MarkerGroup& cluster, int zoom, double cellPixels,
              int noClusterZoom, const QString& selected) {
    const double scale = mercator::worldPixels(zoom);
    std::vector<QPointF> members;
    for (const MapFleet::Vehicle& v : fleet.vehicles()) {
        if (!standsOut(v, selected) && cellOf(v.world, scale, cellPixels) == cluster.cell)
            members.push_back(v.world);
    }
    for (int z = zoom + 1; z < noClusterZoom; ++z) {
        const double deeper = mercator::worldPixels(z);
        const quint64 first = members.empty() ? 0 : cellOf(members.front(), deeper, cellPixels);
        for (const QPointF& world : members) {
            if (cellOf(world, deeper, cellPixels) != first)
                return z;
        }
    }
    return std::max(noClusterZoom, zoom + 1);
}

// Greedy in input order: an earlier label always wins, and a later one is shown only if it
// overlaps none already shown.
std::vector<bool> placeLabels(const std::vector<QRectF>& labels) {
    // A coarse grid of the rectangles already placed keeps this linear in
    // practice for thousands of labels.
    constexpr double kCell = 64.0;
    std::vector<bool> shown(labels.size(), false);
    QHash<quint64, QList<int>> grid;
    auto cellsOf = [](const QRectF& r, auto&& visit) {
        const auto x0 = static_cast<qint64>(std::floor(r.left() / kCell));
        const auto x1 = static_cast<qint64>(std::floor(r.right() / kCell));
        const auto y0 = static_cast<qint64>(std::floor(r.top() / kCell));
        const auto y1 = static_cast<qint64>(std::floor(r.bottom() / kCell));
        for (qint64 x = x0; x <= x1; ++x)
            for (qint64 y = y0; y <= y1; ++y)
                visit((static_cast<quint64>(x) << 32) ^ static_cast<quint32>(y));
    };
    for (size_t i = 0; i < labels.size(); ++i) {
        const QRectF& r = labels[i];
        bool free = true;
        cellsOf(r, [&](quint64 key) {
            if (!free)
                return;
            for (int other : grid.value(key)) {
                if (labels[static_cast<size_t>(other)].intersects(r)) {
                    free = false;
                    return;
                }
            }
        });
        if (!free)
            continue;
        shown[i] = true;
        cellsOf(r, [&](quint64 key) { grid[key].append(static_cast<int>(i)); });
    }
    return shown;
}

// recorded counts every point ever added, including those trimmed away; only the newest
// kMaxPointsPerVehicle points are kept.
void MemoryTrailSource::record(const QString& id, const QDateTime& time, mercator::LatLon place) {
    Track& track = m_tracks[id];
    track.points.append({time, place});
    ++track.recorded;
    if (track.points.size() > kMaxPointsPerVehicle)
        track.points.remove(0, track.points.size() - kMaxPointsPerVehicle);
}

QList<TrailPoint> MemoryTrailSource::trail(const QString& id, const QDateTime& since) const {
    QList<TrailPoint> result;
    const auto it = m_tracks.constFind(id);
    if (it == m_tracks.constEnd())
        return result;
    for (const TrailPoint& point : it->points) {
        // Points are returned in the order they were recorded, those at or after since only.
        if (point.time >= since)
            result.append(point);
    }
    return result;
}

qint64 MemoryTrailSource::recorded(const QString& id) const {
    const auto it = m_tracks.constFind(id);
    return it == m_tracks.constEnd() ? 0 : it->recorded;
}

QList<TrailPoint> MemoryTrailSource::newest(const QString& id, qint64 count) const {
    const auto it = m_tracks.constFind(id);
    if (it == m_tracks.constEnd() || count <= 0)
        return {};
    const qsizetype kept = it->points.size();
    // With 10 points kept and count 3, mid(7) returns the last three; a count at or above the
    // number kept returns them all.
    return count >= kept ? it->points : it->points.mid(kept - static_cast<qsizetype>(count));
}

} // namespace mapvale
