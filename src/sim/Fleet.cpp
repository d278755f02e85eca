/*
 * Runs a fleet of simulated units against a byte-level console link. The constructor builds each
 * unit with generators seeded from the fleet seed, the unit id and a purpose number. start() puts
 * the periodic traffic and the scenario actions on the SimScheduler; each traffic callback
 * reschedules itself and checks a generation counter so that stopped traffic stays stopped.
 * Console bytes pass through ConsoleFrameParser into onConsoleFrame(), which records them, marks
 * expectations, and lets answer() schedule an acknowledgement, a negative acknowledgement or a
 * position report after a random delay. Every counted frame goes out through send(), which updates
 * the per-kind counts and emits sent and transmit.
 */
#include "sim/Fleet.h"

#include "core/Clock.h"

#include <algorithm>
#include <cmath>

namespace mapvale::sim {

namespace {

constexpr double kFeetPerMetre = 3.2808399;
constexpr quint32 kFeetPerMile = 5280;

// Random events of the traffic, each at its own rate.
enum Event { StatusChange, ClockInOut, CardSwipe, MileageReport, Emergency, AntennaFault };
// Must equal the number of Event enumerators: scheduleTraffic() loops over 0 to kEventCount - 1,
// and eventRate() returns 0 for anything else.
constexpr int kEventCount = 6;

// One generator seed per unit and purpose, from the fleet's seed: a unit's
// traffic does not change when other units are added or removed.
quint32 derivedSeed(quint32 seed, quint16 unit, quint32 purpose) {
    // The purpose keeps a unit's streams apart: the constructor uses 1 for the vehicle, 2 for
    // traffic events and 3 for answers. Because the unit id is mixed in, each unit's seed does not
    // depend on which other units exist.
    std::seed_seq sequence{seed, static_cast<quint32>(unit), purpose};
    std::array<quint32, 1> out{};
    sequence.generate(out.begin(), out.end());
    return out[0];
}

// Class 9 gets every event, class 8 adds mileage reports to status changes and emergencies, and
// other classes get only those two. A rate of 0 makes scheduleEvent() schedule nothing.
double eventRate(const FleetConfig& config, int messageClass, int event) {
    const bool tolvan = messageClass == 9;
    switch (event) {
    case StatusChange:
        return config.statusChangesPerHour;
    case ClockInOut:
        return tolvan ? config.clockEventsPerHour : 0;
    case CardSwipe:
        return tolvan ? config.cardSwipesPerHour : 0;
    case MileageReport:
        return (tolvan || messageClass == 8) ? config.mileageReportsPerHour : 0;
    case Emergency:
        return config.emergenciesPerHour;
    case AntennaFault:
        return tolvan ? config.antennaFaultsPerHour : 0;
    default:
        return 0;
    }
}

} // namespace

// Bit 0 is set while moving, bit 1 while parked and bit 2 while stunned. For example, parked and
// stunned gives 2 | 4 = 6, and moving and not stunned gives 1. A unit with no vehicle counts as
// moving.
quint8 SimUnit::inputs() const {
    // Input 1: ignition; input 2: a door, open while parked; input 3: the
    // starter cut by a stun.
    const bool parked = vehicle && vehicle->isParked();
    return static_cast<quint8>((parked ? 0 : 1) | (parked ? 2 : 0) | (stunned ? 4 : 0));
}

// The distance is truncated to whole feet: 1000 m driven adds 3280 feet to the base.
quint32 SimUnit::odometerFeet() const {
    const double driven = vehicle ? vehicle->odometerMetres() * kFeetPerMetre : 0.0;
    return odometerBaseFeet + static_cast<quint32>(driven);
}

// m_scheduler reads m_config.timeScale. This works because m_config is declared, and therefore
// initialized, before m_scheduler.
Fleet::Fleet(FleetConfig config, Clock& clock, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_clock(clock),
      m_scheduler(clock, m_config.timeScale), m_parserTimer(clock.createTimer()),
      m_startUtc(clock.currentDateTime().toUTC()) {
    // When the parser's deadline passes, the partial frame or Unknown run it holds is flushed as
    // frames. The timer is then re-armed, or stopped if the parser is idle.
    m_parserTimer->setSingleShot(true);
    m_parserTimer->setCallback([this] {
        for (const ConsoleFrame& frame : m_parser.expire(m_clock.monotonicMs()))
            onConsoleFrame(frame);
        armParser();
    });

    StreetGrid grid;
    grid.centreLatitude = m_config.centreLatitude;
    grid.centreLongitude = m_config.centreLongitude;
    for (const UnitConfig& unitConfig : m_config.effectiveUnits()) {
        SimUnit unit;
        unit.config = unitConfig;
        unit.vehicle =
            std::make_unique<Vehicle>(grid, derivedSeed(m_config.seed, unitConfig.id, 1));
        unit.events.seed(derivedSeed(m_config.seed, unitConfig.id, 2));
        unit.answers.seed(derivedSeed(m_config.seed, unitConfig.id, 3));
        // These draws come from the events generator in a fixed order, ahead of all traffic.
        // Reordering or adding a draw changes every later event of that unit. The odometer base is
        // 5000 to 150000 miles, stored in feet.
        unit.status = std::uniform_int_distribution<int>(1, 4)(unit.events);
        unit.clockedIn = std::uniform_int_distribution<int>(0, 1)(unit.events) == 1;
        unit.driver = std::uniform_int_distribution<quint32>(1000, 99999)(unit.events);
        unit.odometerBaseFeet =
            std::uniform_int_distribution<quint32>(5000, 150000)(unit.events) * kFeetPerMile;
        unit.lastFixLatitude = unit.vehicle->latitude();
        unit.lastFixLongitude = unit.vehicle->longitude();
        // If the config lists an id twice, the later entry replaces the earlier one.
        m_units.insert_or_assign(unitConfig.id, std::move(unit));
    }
}

Fleet::~Fleet() = default;

double Fleet::uniform(std::mt19937& rng, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
}

SimUnit* Fleet::findUnit(quint16 id) {
    const auto it = m_units.find(id);
    return it == m_units.end() ? nullptr : &it->second;
}

const SimUnit* Fleet::unit(quint16 id) const {
    const auto it = m_units.find(id);
    return it == m_units.end() ? nullptr : &it->second;
}

std::vector<quint16> Fleet::unitIds() const {
    std::vector<quint16> ids;
    for (const auto& entry : m_units)
        ids.push_back(entry.first);
    return ids;
}

// Counts from the scheduler's time zero, not from start(), so it also advances before start.
QDateTime Fleet::simulatedUtc() const {
    return m_startUtc.addMSecs(m_scheduler.nowMs());
}

int Fleet::sentTotal() const {
    int total = 0;
    for (const int count : m_counts)
        total += count;
    return total;
}

// With no expectations this is true.
bool Fleet::allExpectationsMet() const {
    return std::all_of(m_expectations.begin(), m_expectations.end(),
                       [](const Expectation& e) { return e.met; });
}

// ---- Start, stop, scenario --------------------------------------------------

void Fleet::play(const Scenario& scenario) {
    // Actions are only stored here; start() schedules them. After start() has run, stored actions
    // are never scheduled.
    m_actions = scenario.actions;
    m_expectations = scenario.expectations;
    m_endMs = scenario.endMs;
}

void Fleet::start() {
    // m_started is never reset, so a second start(), even after stop(), does nothing.
    if (m_started)
        return;
    m_started = true;
    // Scenario times and the end time are measured from this point, matching sinceStartMs().
    m_startSimMs = m_scheduler.nowMs();
    setTraffic(m_config.traffic);
    for (const ScenarioAction& action : m_actions) {
        // The action is captured by value, so the callback still works if m_actions is later
        // replaced.
        m_scheduler.at(m_startSimMs + action.atMs, [this, action] {
            switch (action.kind) {
            case ScenarioAction::Kind::Send:
                if (!send(action.send))
                    emit note(QStringLiteral("line %1: nothing sent").arg(action.line));
                break;
            case ScenarioAction::Kind::Raw:
                sendRaw(action.raw);
                break;
            case ScenarioAction::Kind::Behaviour:
                setBehaviour(action.unit, action.behaviour);
                break;
            case ScenarioAction::Kind::Traffic:
                setTraffic(action.traffic);
                break;
            }
        });
    }
    if (m_endMs) {
        m_scheduler.at(m_startSimMs + *m_endMs, [this] {
            for (const Expectation& e : m_expectations) {
                emit note(e.met ? QStringLiteral("expectation met at %1 s: %2")
                                      .arg(static_cast<double>(e.metAtMs) / 1000.0)
                                      .arg(e.describe())
                                : QStringLiteral("expectation NOT met: %1").arg(e.describe()));
            }
            emit scenarioEnded(allExpectationsMet());
        });
    }
}

void Fleet::stop() {
    // Clearing the scheduler also drops pending answers and scenario steps. The generation bump
    // voids any traffic callback that survives the clear.
    m_scheduler.clear();
    m_traffic = false;
    ++m_trafficGeneration;
}

void Fleet::setTraffic(bool on) {
    if (on == m_traffic)
        return;
    m_traffic = on;
    // A new generation means callbacks from an earlier on period find trafficStillOn() false and
    // end their chains. Switching off and back on quickly therefore never runs two report chains
    // per unit.
    ++m_trafficGeneration;
    if (on)
        scheduleTraffic();
}

bool Fleet::trafficStillOn(quint64 generation) const {
    return m_traffic && generation == m_trafficGeneration;
}

void Fleet::setBehaviour(quint16 id, const UnitBehaviour& behaviour) {
    if (SimUnit* unit = findUnit(id)) {
        unit->config.behaviour = behaviour;
        unit->pendingCommand.clear();
        unit->tries = 0;
        emit note(QStringLiteral("unit %1 is now %2").arg(id).arg(behaviour.describe()));
    }
}

// ---- Traffic -------------------------------------------------------------------

void Fleet::scheduleTraffic() {
    const double interval = std::max(0.1, m_config.reportIntervalSeconds);
    // The first report falls between 0.5 s and one interval. With an interval of 30 s and
    // firstReportWithinSeconds of 5, each unit's first report comes 0.25 to 5 s after start.
    const double firstWithin = std::max(0.5, std::min(interval, m_config.firstReportWithinSeconds));
    for (auto& [id, unit] : m_units) {
        scheduleReport(unit, std::llround(uniform(unit.events, 0.25, firstWithin) * 1000.0));
        for (int event = 0; event < kEventCount; ++event)
            scheduleEvent(unit, event, eventRate(m_config, unit.config.messageClass, event));
    }
}

void Fleet::scheduleReport(SimUnit& unit, qint64 afterMs) {
    const quint16 id = unit.config.id;
    const quint64 generation = m_trafficGeneration;
    // The callback captures the unit id and looks the unit up again when it fires, instead of
    // holding a reference.
    m_scheduler.after(afterMs, [this, id, generation] {
        SimUnit* u = findUnit(id);
        if (!u || !trafficStillOn(generation))
            return;
        send(positionFrame(*u, MessageType::Position));
        const double interval = std::max(0.1, m_config.reportIntervalSeconds);
        // Clamping jitter to 0.9 keeps each gap at 10% of the interval or more. With an interval
        // of 30 s and jitter of 0.2, the next report comes 24 to 36 s later.
        const double jitter = std::clamp(m_config.reportJitter, 0.0, 0.9);
        const double next = interval * (1.0 + uniform(u->events, -jitter, jitter));
        scheduleReport(*u, std::llround(next * 1000.0));
    });
}

void Fleet::scheduleEvent(SimUnit& unit, int event, double perHour) {
    if (perHour <= 0)
        return;
    const quint16 id = unit.config.id;
    const quint64 generation = m_trafficGeneration;
    // Gaps are exponential, so events form a Poisson process. At 2 per hour the mean gap is
    // 1,800,000 ms. Gaps are capped at 1e12 ms so that llround stays in range.
    const double meanMs = 3600.0 * 1000.0 / perHour;
    const double delay = std::exponential_distribution<double>(1.0 / meanMs)(unit.events);
    m_scheduler.after(std::llround(std::min(delay, 1e12)), [this, id, event, perHour, generation] {
        SimUnit* u = findUnit(id);
        if (!u || !trafficStillOn(generation))
            return;
        runEvent(*u, event);
        scheduleEvent(*u, event, perHour);
    });
}

void Fleet::runEvent(SimUnit& unit, int event) {
    const quint16 id = unit.config.id;
    const int cls = unit.config.messageClass;
    switch (event) {
    case StatusChange: {
        // Drawing 0 to 8 and skipping the current status gives each of the other nine digits equal
        // odds. With status 3, a draw of 3 becomes 4, and a draw of 2 stays 2.
        int next = std::uniform_int_distribution<int>(0, 8)(unit.events);
        if (next >= unit.status)
            ++next; // any status but the current one
        unit.status = next;
        send(headerReport(id, cls, MessageType::Status, unit.status));
        break;
    }
    case ClockInOut:
        unit.clockedIn = !unit.clockedIn;
        // The badge number is zero-padded to six digits: 1234 is sent as "001234".
        send(clockReport(id, cls, unit.clockedIn ? ClockDigit::ClockIn : ClockDigit::ClockOut,
                         QByteArray::number(unit.driver).rightJustified(6, '0')));
        break;
    case CardSwipe:
        send(headerReport(id, cls, MessageType::Card, unit.status));
        break;
    case MileageReport:
        // Integer division reports whole miles, rounded down.
        send(valueReport(id, cls, unit.odometerFeet() / kFeetPerMile));
        break;
    case Emergency:
        if (uniform(unit.events, 0, 1) < 0.5)
            send(positionFrame(unit, MessageType::Emergency));
        else
            send(emergencyReport(id, cls));
        break;
    case AntennaFault:
        send(headerReport(id, cls, MessageType::Antenna, unit.status));
        break;
    default:
        break;
    }
}

// ---- Frames ----------------------------------------------------------------------

std::optional<Fix> Fleet::currentFix(quint16 id) {
    SimUnit* unit = findUnit(id);
    if (!unit)
        return std::nullopt;
    // The vehicle is brought up to simulated now before it is read. Speed and course below come
    // from it even when there is no fix.
    unit->vehicle->advanceTo(m_scheduler.nowMs());
    Fix fix;
    fix.utc = simulatedUtc();
    // Without a fix, the report repeats the last position held while the unit had a fix.
    fix.valid = !unit->config.behaviour.noFix;
    if (fix.valid) {
        unit->lastFixLatitude = unit->vehicle->latitude();
        unit->lastFixLongitude = unit->vehicle->longitude();
    }
    fix.latitude = unit->lastFixLatitude;
    fix.longitude = unit->lastFixLongitude;
    fix.speedKnots = knotsFromMph(unit->vehicle->speedMph());
    fix.courseDegrees = unit->vehicle->courseDegrees();
    return fix;
}

QByteArray Fleet::lineFor(SimUnit& unit, const Fix& fix) {
    return positionLine(unit.config.id, unit.config.messageClass, fix, unit.odometerFeet(),
                        unit.inputs());
}

UnitFrame Fleet::positionFrame(SimUnit& unit, int messageType) {
    // The unit came from m_units, so currentFix() finds it here and the dereference holds.
    const QByteArray line = lineFor(unit, *currentFix(unit.config.id));
    if (messageType == MessageType::Emergency)
        return emergencyReport(unit.config.id, unit.config.messageClass, line);
    return positionReport(unit.config.id, unit.config.messageClass, unit.status, line);
}

void Fleet::send(const UnitFrame& frame) {
    SentFrame record;
    record.clockMs = m_clock.monotonicMs();
    record.simMs = sinceStartMs();
    record.unit = frame.header.unit;
    record.kind = frame.kind();
    record.bytes = frame.bytes();
    ++m_counts[static_cast<size_t>(record.kind)];
    emit sent(record);
    emit transmit(record.bytes);
}

// Raw bytes bypass the counts and the sent signal.
void Fleet::sendRaw(const QByteArray& bytes) {
    emit transmit(bytes);
}

bool Fleet::sendPosition(quint16 id) {
    SimUnit* unit = findUnit(id);
    if (!unit)
        return false;
    send(positionFrame(*unit, MessageType::Position));
    return true;
}

bool Fleet::sendPosition(quint16 id, const Fix& fix, std::optional<int> status) {
    SimUnit* unit = findUnit(id);
    if (!unit)
        return false;
    // A given status stays on the unit and feeds later reports.
    if (status)
        unit->status = *status;
    send(positionReport(id, unit->config.messageClass, unit->status, lineFor(*unit, fix)));
    return true;
}

bool Fleet::sendEmergency(quint16 id, bool withPosition) {
    SimUnit* unit = findUnit(id);
    if (!unit)
        return false;
    send(withPosition ? positionFrame(*unit, MessageType::Emergency)
                      : emergencyReport(id, unit->config.messageClass));
    return true;
}

bool Fleet::sendReport(quint16 id, int messageType, std::optional<int> digit) {
    SimUnit* unit = findUnit(id);
    if (!unit)
        return false;
    send(headerReport(id, unit->config.messageClass, messageType, digit.value_or(unit->status)));
    return true;
}

bool Fleet::send(const SendOrder& order) {
    SimUnit* unit = findUnit(order.unit);
    if (!unit)
        return false;
    const int cls = order.messageClass.value_or(unit->config.messageClass);
    // A digit changes the unit's stored status only for status and position reports; for other
    // types it applies to this frame alone.
    if (order.digit &&
        (order.messageType == MessageType::Status || order.messageType == MessageType::Position))
        unit->status = *order.digit;
    const int digit = order.digit.value_or(unit->status);

    // The lambda runs only for types that carry a position, so the vehicle is advanced only then.
    // Each field given in the order overrides the live fix.
    const auto line = [&] {
        Fix fix = *currentFix(order.unit);
        fix.latitude = order.latitude.value_or(fix.latitude);
        fix.longitude = order.longitude.value_or(fix.longitude);
        if (order.speedMph)
            fix.speedKnots = knotsFromMph(*order.speedMph);
        fix.courseDegrees = order.course.value_or(fix.courseDegrees);
        fix.valid = order.fixValid.value_or(fix.valid);
        return positionLine(order.unit, cls, fix, unit->odometerFeet(),
                            order.inputs.value_or(unit->inputs()));
    };

    switch (order.messageType) {
    case MessageType::Position:
        send(positionReport(order.unit, cls, digit, line()));
        break;
    case MessageType::Emergency:
        send(order.withPosition ? emergencyReport(order.unit, cls, line())
                                : emergencyReport(order.unit, cls));
        break;
    case MessageType::Value:
        send(valueReport(order.unit, cls,
                         order.value.value_or(unit->odometerFeet() / kFeetPerMile)));
        break;
    case MessageType::ClockInOut:
        // When not given, the digit defaults to ClockIn and the body to the unit's zero-padded
        // badge number.
        send(clockReport(
            order.unit, cls, order.digit.value_or(ClockDigit::ClockIn),
            order.body.value_or(QByteArray::number(unit->driver).rightJustified(6, '0'))));
        break;
    default:
        send(headerReport(order.unit, cls, order.messageType, digit));
        break;
    }
    return true;
}

// ---- The console's side ---------------------------------------------------------------

void Fleet::receiveFromConsole(const QByteArray& bytes) {
    for (const ConsoleFrame& frame : m_parser.feed(bytes, m_clock.monotonicMs()))
        onConsoleFrame(frame);
    armParser();
}

void Fleet::armParser() {
    const std::optional<qint64> due = m_parser.deadline();
    if (!due) {
        m_parserTimer->stop();
        return;
    }
    // An overdue deadline fires at once, with a delay of 0.
    m_parserTimer->start(static_cast<int>(std::max<qint64>(0, *due - m_clock.monotonicMs())));
}

void Fleet::onConsoleFrame(const ConsoleFrame& frame) {
    // Every frame is recorded, including Unknown ones, before any filtering.
    m_heard.push_back(frame);
    emit heardFrame(frame);

    const qint64 now = sinceStartMs();
    for (Expectation& e : m_expectations) {
        // Each expectation is marked once, by the first matching frame. byMs is measured on the
        // sinceStartMs() scale.
        if (!e.met && e.matches(frame) && (!e.byMs || now <= *e.byMs)) {
            e.met = true;
            e.metAtMs = now;
        }
    }

    // Interface commands and ESC go to the interface unit and never reach the vehicle units.
    if (frame.kind == ConsoleFrame::Kind::InterfaceCommand ||
        frame.kind == ConsoleFrame::Kind::Escape) {
        emit note(QStringLiteral("interface unit: %1").arg(m_interface.apply(frame)));
        return;
    }
    if (!frame.addressesUnit())
        return;
    SimUnit* unit = findUnit(frame.unit);
    if (!unit) {
        emit note(QStringLiteral("no unit %1 in the fleet; nobody answers").arg(frame.unit));
        return;
    }
    answer(*unit, frame);
}

void Fleet::answer(SimUnit& unit, const ConsoleFrame& frame) {
    const UnitBehaviour& behaviour = unit.config.behaviour;
    const quint16 id = unit.config.id;
    const QString what = frame.kind == ConsoleFrame::Kind::Command
                             ? commandName(frame.code, frame.parameter)
                             : QStringLiteral("text message");
    if (behaviour.silent) {
        emit note(QStringLiteral("unit %1 (silent) does not answer %2").arg(id).arg(what));
        return;
    }
    // A frame counts as a retry only when its bytes are identical; any other frame restarts the
    // count at 1. With answerOnTry 3, tries 1 and 2 go unanswered and the third identical frame is
    // answered.
    if (frame.bytes == unit.pendingCommand) {
        ++unit.tries;
    } else {
        unit.pendingCommand = frame.bytes;
        unit.tries = 1;
    }
    if (unit.tries < behaviour.answerOnTry) {
        emit note(QStringLiteral("unit %1 lets try %2 of %3 go unanswered")
                      .arg(id)
                      .arg(unit.tries)
                      .arg(what));
        return;
    }
    // Clearing the state here means the next identical frame counts as a fresh first try.
    unit.pendingCommand.clear();
    unit.tries = 0;

    // The delay comes from the answers generator, so console traffic never shifts the unit's
    // report events. With a minimum of 0.5 s and a maximum of 2 s, the answer comes 500 to 2000 ms
    // later. A maximum below the minimum is raised to the minimum.
    const auto delayMs = std::llround(
        uniform(unit.answers, m_config.answerDelayMinSeconds,
                std::max(m_config.answerDelayMinSeconds, m_config.answerDelayMaxSeconds)) *
        1000.0);

    // A negative-acknowledging unit sends this for every command, including codes it does not
    // know, and skips the stun and text effects.
    if (behaviour.negativeAck) {
        emit note(
            QStringLiteral("unit %1 answers %2 with a negative acknowledgement").arg(id).arg(what));
        m_scheduler.after(delayMs, [this, id] { sendReport(id, MessageType::NegativeAck); });
        return;
    }

    // Both text-frame kinds count as text messages, whatever their code byte.
    const bool text = frame.kind != ConsoleFrame::Kind::Command;
    switch (text ? ConsoleCode::TextMessage : frame.code) {
    case ConsoleCode::PollGpsPosition:
    case ConsoleCode::InterrogateStatus:
        emit note(QStringLiteral("unit %1 answers %2 with a position report").arg(id).arg(what));
        m_scheduler.after(delayMs, [this, id] { sendPosition(id); });
        return;
    case ConsoleCode::StunOrEnable:
        // Parameter 1 stuns; any other value enables.
        unit.stunned = frame.parameter == 1;
        unit.vehicle->advanceTo(m_scheduler.nowMs());
        unit.vehicle->setStunned(unit.stunned);
        break;
    case ConsoleCode::TextMessage:
        unit.lastText = frame.text;
        break;
    case ConsoleCode::SelectCall:
    case ConsoleCode::HornHonk:
        break;
    // An unknown code gets no answer, and the retry state has already been cleared.
    default:
        emit note(QStringLiteral("unit %1 does not know %2; no answer").arg(id).arg(what));
        return;
    }
    emit note(QStringLiteral("unit %1 acknowledges %2").arg(id).arg(what));
    m_scheduler.after(delayMs, [this, id] { sendReport(id, MessageType::Ack); });
}

} // namespace mapvale::sim
