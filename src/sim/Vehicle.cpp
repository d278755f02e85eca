/*
 * Drives one simulated vehicle over a square street grid in fixed half-second steps. advanceTo
 * runs step once for each whole step that is due. step accelerates, brakes or counts down a stop.
 * arrive moves the vehicle onto the next intersection and calls chooseNextBlock, which picks the
 * next direction, the cruise speed and whether to stop at the block's end. Position is kept as a
 * start intersection, a direction and metres along the block, and is turned into degrees only when
 * read. Every random choice comes from one seeded generator in a fixed order, so the same seed
 * gives the same route.
 */
#include "sim/Vehicle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace mapvale::sim {

namespace {

// A flat approximation that takes one degree of latitude as 111,320 m everywhere.
constexpr double kMetresPerDegreeLatitude = 111'320.0;
constexpr double kMetresPerSecondPerMph = 0.44704;
constexpr double kAcceleration = 2.0; // m/s^2
constexpr double kBraking = 3.0;      // m/s^2

// Unit steps for direction indexes 0 north, 1 east, 2 south and 3 west; adding 1 to a direction is
// a right turn and adding 3 is a left turn.
constexpr std::array<int, 4> kDx{0, 1, 0, -1};
constexpr std::array<int, 4> kDy{1, 0, -1, 0};

} // namespace

double StreetGrid::latitudeAt(double northMetres) const {
    return centreLatitude + northMetres / kMetresPerDegreeLatitude;
}

// A degree of longitude shrinks with the cosine of the centre's latitude, to about 55,660 m at 60
// degrees. The floor of 1 m keeps the division finite near the poles.
double StreetGrid::longitudeAt(double eastMetres) const {
    const double metresPerDegree =
        kMetresPerDegreeLatitude * std::cos(centreLatitude * std::numbers::pi / 180.0);
    return centreLongitude + eastMetres / std::max(1.0, metresPerDegree);
}

Vehicle::Vehicle(const StreetGrid& grid, quint32 seed) : m_grid(grid), m_rng(seed) {
    // A halfBlocks below 1 is raised to 1 in the vehicle's own copy of the grid, which leaves at
    // least a 3 by 3 set of intersections.
    const int half = std::max(1, m_grid.halfBlocks);
    m_grid.halfBlocks = half;
    // The draws come in a fixed order: x, y, direction, then chooseNextBlock's draws, then
    // progress and the parking roll. Reordering them changes every seeded route.
    std::uniform_int_distribution<int> node(-half, half);
    m_nodeX = node(m_rng);
    m_nodeY = node(m_rng);
    m_direction = std::uniform_int_distribution<int>(0, 3)(m_rng);
    chooseNextBlock(); // turns the vehicle back into the grid when it faces out
    m_progress = uniform(0, m_grid.blockMetres);
    m_course = m_direction * 90.0;
    // Some start parked, the rest already moving.
    if (uniform(0, 1) < 0.2) {
        m_parked = true;
        m_stopRemaining = uniform(10, 120);
    } else {
        m_speed = m_cruise;
    }
}

double Vehicle::uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(m_rng);
}

void Vehicle::advanceTo(qint64 simMs) {
    // Only whole steps run, and the remainder waits for a later call. Starting from 0,
    // advanceTo(1200) runs two steps and leaves m_timeMs at 1000. A time earlier than m_timeMs
    // does nothing.
    while (m_timeMs + kStepMs <= simMs) {
        step(kStepMs / 1000.0);
        m_timeMs += kStepMs;
    }
}

double Vehicle::latitude() const {
    // The north offset is the start intersection plus the progress along the current direction.
    // When heading east or west, kDy is 0, so only the node counts.
    const double north = (m_nodeY * m_grid.blockMetres) + kDy[m_direction] * m_progress;
    return m_grid.latitudeAt(north);
}

double Vehicle::longitude() const {
    const double east = (m_nodeX * m_grid.blockMetres) + kDx[m_direction] * m_progress;
    return m_grid.longitudeAt(east);
}

double Vehicle::speedMph() const {
    return m_speed / kMetresPerSecondPerMph;
}

void Vehicle::chooseNextBlock() {
    // Straight on most of the time; a turn left or right otherwise; back the
    // way it came only where the grid ends.
    const double pick = uniform(0, 1);
    // Each turn is added to the current direction. 60% of the time the order is straight, right,
    // left; 20% right, left, straight; and 20% left, right, straight.
    const std::array<int, 3> preference = pick < 0.6   ? std::array<int, 3>{0, 1, 3}
                                          : pick < 0.8 ? std::array<int, 3>{1, 3, 0}
                                                       : std::array<int, 3>{3, 1, 0};
    const int half = m_grid.halfBlocks;
    for (const int turn : preference) {
        const int direction = (m_direction + turn) % 4;
        const int x = m_nodeX + kDx[direction];
        const int y = m_nodeY + kDy[direction];
        // A direction is taken only if the block's far intersection lies within plus or minus
        // halfBlocks. If none of the three does, the last pass reverses the vehicle.
        if (x >= -half && x <= half && y >= -half && y <= half) {
            m_direction = direction;
            break;
        }
        if (turn == preference.back())
            m_direction = (m_direction + 2) % 4;
    }
    // Drawn once per block: 15 to 45 mph becomes about 6.7 to 20.1 m/s.
    m_cruise = uniform(15, 45) * kMetresPerSecondPerMph;
    m_stopAtEnd = uniform(0, 1) < 0.35;
}

void Vehicle::arrive(bool stopHere) {
    // Moves to the intersection where the block ends; the caller handles any overrun past it.
    m_nodeX += kDx[m_direction];
    m_nodeY += kDy[m_direction];
    m_progress = 0;
    if (stopHere) {
        m_speed = 0;
        // 8% of stops become parking for 60 to 300 s; the rest wait 3 to 25 s.
        if (uniform(0, 1) < 0.08) {
            m_parked = true;
            m_stopRemaining = uniform(60, 300);
        } else {
            m_stopRemaining = uniform(3, 25);
        }
    }
    chooseNextBlock();
}

void Vehicle::step(double seconds) {
    // A stunned vehicle skips the countdown, so a stop in progress continues where it left off
    // once the stun ends.
    if (m_stopRemaining > 0 && !m_stunned) {
        m_stopRemaining -= seconds;
        m_speed = 0;
        if (m_stopRemaining <= 0) {
            m_stopRemaining = 0;
            m_parked = false;
            // The course turns to the direction chosen at arrival only now, so a stopped vehicle
            // keeps reporting its last heading.
            m_course = m_direction * 90.0;
        }
        return;
    }
    const double remaining = m_grid.blockMetres - m_progress;
    // Braking distance is v squared over 2a: at 20 m/s that is 400/6, about 66.7 m, and braking
    // starts within that distance plus 1 m of the end.
    const double brakingDistance = m_speed * m_speed / (2 * kBraking);
    const bool braking = m_stunned || (m_stopAtEnd && remaining <= brakingDistance + 1.0);
    const double target = braking ? 0.0 : m_cruise;
    if (m_speed < target)
        m_speed = std::min(target, m_speed + kAcceleration * seconds);
    else
        m_speed = std::max(target, m_speed - kBraking * seconds);

    // Below 0.5 m/s the vehicle snaps to the intersection and the rest of the block is added to
    // the odometer, instead of creeping over the last metres.
    if (!m_stunned && m_stopAtEnd && braking && m_speed < 0.5) {
        m_odometerMetres += remaining;
        arrive(true);
        return;
    }
    if (m_speed > 0)
        m_course = m_direction * 90.0;
    const double move = m_speed * seconds;
    m_odometerMetres += move;
    m_progress += move;
    // One step can cross more than one block. Each crossing arrives without stopping, and the
    // distance carried over is capped at one block.
    while (m_progress >= m_grid.blockMetres) {
        const double leftover = m_progress - m_grid.blockMetres;
        arrive(false);
        m_progress = std::min(leftover, m_grid.blockMetres);
    }
}

} // namespace mapvale::sim
