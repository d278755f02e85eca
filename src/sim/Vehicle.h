#pragma once

#include <QtGlobal>

#include <random>

namespace mapvale::sim {

// A square grid of streets around a centre: intersections every
// blockMetres, from -halfBlocks to +halfBlocks in each direction.
struct StreetGrid {
    double centreLatitude = 39.7392; // downtown Denver
    double centreLongitude = -104.9903;
    int halfBlocks = 6;
    double blockMetres = 200.0;

    // Degrees north and east of a point given in metres from the centre.
    double latitudeAt(double northMetres) const;
    double longitudeAt(double eastMetres) const;
};

// One vehicle driving the grid: from intersection to intersection, mostly
// straight on, sometimes turning, at a cruising speed of 15 to 45 mph chosen
// per block, braking for stops at some intersections (a few seconds at a
// light, now and then a few minutes parked). A stunned vehicle brakes to a
// halt where it is and stays until it is enabled again.
//
// Motion is integrated in fixed steps of kStepMs of simulated time, so the
// route depends only on the random generator and the time, never on when or
// how often the position is read.
class Vehicle {
public:
    static constexpr qint64 kStepMs = 500;

    Vehicle(const StreetGrid& grid, quint32 seed);

    // Moves on to simulated time simMs (never back).
    void advanceTo(qint64 simMs);

    double latitude() const;
    double longitude() const;
    double speedMph() const;
    // Direction of travel in degrees (0 north, 90 east); the last one while stopped.
    double courseDegrees() const { return m_course; }
    bool isParked() const { return m_parked; }
    double odometerMetres() const { return m_odometerMetres; }

    void setStunned(bool stunned) { m_stunned = stunned; }
    bool isStunned() const { return m_stunned; }

private:
    void step(double seconds);
    void arrive(bool stopHere);
    void chooseNextBlock();
    double uniform(double low, double high);

    StreetGrid m_grid;
    std::mt19937 m_rng;
    qint64 m_timeMs = 0;

    int m_nodeX = 0; // the intersection the current block starts at
    int m_nodeY = 0;
    int m_direction = 0;      // 0 north, 1 east, 2 south, 3 west
    double m_progress = 0;    // metres along the current block
    double m_speed = 0;       // metres per second
    double m_cruise = 0;      // metres per second for this block
    bool m_stopAtEnd = false; // stop at the intersection this block ends at
    double m_stopRemaining = 0;
    bool m_parked = false;
    bool m_stunned = false;
    double m_course = 0;
    double m_odometerMetres = 0;
};

} // namespace mapvale::sim
