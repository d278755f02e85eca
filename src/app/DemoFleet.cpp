/*
 * Builds the demo's simulated fleet and joins it to a paced pseudo-terminal. config() gives 25
 * default units with four set to misbehave, and open() makes the terminal and paces it at the line
 * rate on the shared clock. start() creates the fleet, connects its transmissions to the line and
 * the line's received bytes back to the fleet, then starts it.
 */
#include "app/DemoFleet.h"

#include "core/Clock.h"

namespace mapvale {

namespace {

struct DemoBehaviour {
    quint16 unit;
    const char* word;
};

// Each entry names a unit id and the behaviour word applied to that unit. An id that no default
// unit carries matches nothing and is ignored.
constexpr DemoBehaviour kBehaviours[] = {
    {122, "silent"},
    {123, "nak"},
    {124, "answer-on-try=2"},
    {125, "no-fix"},
};

} // namespace

sim::FleetConfig DemoFleet::config() {
    sim::FleetConfig config;
    config.units = sim::FleetConfig::defaultUnits(25);
    for (sim::UnitConfig& unit : config.units) {
        for (const DemoBehaviour& b : kBehaviours) {
            if (unit.id == b.unit)
                unit.behaviour.apply(QLatin1String(b.word));
        }
    }
    config.reportIntervalSeconds = 10.0;
    return config;
}

DemoFleet::DemoFleet(Clock& clock) : m_clock(clock) {}

DemoFleet::~DemoFleet() = default;

bool DemoFleet::open() {
    if (!m_line.openPseudoTerminal())
        return false;
    m_line.setPacing(sim::PtyEndpoint::kLineRateBytesPerSecond, &m_clock);
    return true;
}

void DemoFleet::start() {
    // A second start() does nothing, so the fleet and its two connections are made only once and
    // no byte is delivered twice.
    if (m_fleet)
        return;
    m_fleet = std::make_unique<sim::Fleet>(config(), m_clock);
    QObject::connect(m_fleet.get(), &sim::Fleet::transmit, &m_line, &sim::PtyEndpoint::write);
    QObject::connect(&m_line, &sim::PtyEndpoint::bytesReceived, m_fleet.get(),
                     &sim::Fleet::receiveFromConsole);
    m_fleet->start();
}

QString DemoFleet::description() const {
    return QStringLiteral("demo: 25 simulated units (101 to 125) around downtown Denver on %1; "
                          "122 never answers, 123 answers with a negative acknowledgement, "
                          "124 answers only the second try, 125 has no GPS fix")
        .arg(consoleSidePath());
}

} // namespace mapvale
