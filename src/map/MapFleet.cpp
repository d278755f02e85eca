#include "map/MapFleet.h"

#include <cmath>

namespace mapvale {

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
    if (vehicle.emergency)
        return State::Emergency;
    if (vehicle.antennaFault)
        return State::AntennaFault;
    if (!vehicle.heardThisRun)
        return State::NotHeardThisRun;
    if (vehicle.silent)
        return State::Silent;
    return State::Normal;
}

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

std::vector<MarkerGroup> groupMarkers(const MapFleet& fleet, double zoom, const QRectF& worldView,
                                      double cellPixels, bool cluster) {
    const double scale = mercator::worldPixels(zoom);
    const auto& vehicles = fleet.vehicles();
    std::vector<MarkerGroup> groups;
    QHash<quint64, int> cells;
    for (int i = 0; i < static_cast<int>(vehicles.size()); ++i) {
        const auto& v = vehicles[static_cast<size_t>(i)];
        if (!worldView.contains(v.world))
            continue;
        if (!cluster || v.emergency) {
            groups.push_back({v.world, 1, i});
            continue;
        }
        const auto cx = static_cast<quint64>(std::floor(v.world.x() * scale / cellPixels));
        const auto cy = static_cast<quint64>(std::floor(v.world.y() * scale / cellPixels));
        const quint64 key = (cx << 32) ^ cy;
        const auto it = cells.constFind(key);
        if (it == cells.cend()) {
            cells.insert(key, static_cast<int>(groups.size()));
            groups.push_back({v.world, 1, i});
        } else {
            MarkerGroup& group = groups[static_cast<size_t>(*it)];
            // The cluster sits at the mean place of its vehicles.
            group.world = (group.world * group.count + v.world) / (group.count + 1);
            ++group.count;
        }
    }
    return groups;
}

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
    return count >= kept ? it->points : it->points.mid(kept - static_cast<qsizetype>(count));
}

} // namespace mapvale
