#pragma once

#include "sim/Fleet.h"
#include "sim/PtyEndpoint.h"

#include <QString>

#include <memory>

namespace mapvale {

class Clock;

// The demo's far end of the serial line: a simulated fleet of 25 units
// around downtown Denver on a pseudo-terminal of the program's own, paced
// at the real line rate. The console opens consoleSidePath() as its port;
// start() once the port is open, so that no report is lost to the stale
// input the console drops when it opens the port.
//
// Four units show what can go wrong: 122 never answers, 123 answers with a
// negative acknowledgement, 124 answers only the second try, 125 has no GPS
// fix.
class DemoFleet {
public:
    explicit DemoFleet(Clock& clock);
    ~DemoFleet();

    // Makes the pseudo-terminal; false with errorString() when it cannot.
    bool open();
    QString consoleSidePath() const { return m_line.consoleSidePath(); }
    QString errorString() const { return m_line.errorString(); }
    void start();
    // One line for the operator: what the demo is and which units misbehave.
    QString description() const;

    static sim::FleetConfig config();

private:
    Clock& m_clock;
    sim::PtyEndpoint m_line;
    std::unique_ptr<sim::Fleet> m_fleet;
};

} // namespace mapvale
