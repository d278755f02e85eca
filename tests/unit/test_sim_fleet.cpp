// The simulated fleet on a ManualClock: how units answer the console (a
// table of behaviour x command x tries, as the console's retries would send
// them), that the traffic is plausible and reaches the console's receiver
// whole, that a seed replays exactly, scenarios, and flood runs.

#include "core/ManualClock.h"
#include "rx/FrameAssembler.h"
#include "sim/Fleet.h"
#include "sim/Flood.h"
#include "sim/PositionLine.h"
#include "sim/Scenario.h"

#include <gtest/gtest.h>

#include <map>

using namespace mapvale;
using namespace mapvale::sim;

namespace {

// Builds a console command frame: a fixed two-byte lead, the unit id high byte first, then the
// code, the parameter and a trailing zero byte, for seven bytes in all. For example, unit 77 with
// code 0x40 gives 01 18 00 4D 40 00 00.
QByteArray command(quint16 unit, quint8 code, quint8 parameter = 0) {
    QByteArray frame = QByteArray::fromHex("0118");
    frame.append(static_cast<char>(unit >> 8));
    frame.append(static_cast<char>(unit & 0xFF));
    frame.append(static_cast<char>(code));
    frame.append(static_cast<char>(parameter));
    frame.append('\0');
    return frame;
}

QByteArray text4410(quint16 unit) {
    QByteArray frame = command(unit, 0x80);
    // Index 6 is the trailing byte from command(). Here it is set to 0x40, which equals the 64
    // padded characters appended after it.
    frame[6] = 0x40;
    return frame + QByteArray("MEET AT DEPOT").leftJustified(64, ' ');
}

QByteArray text5510(quint16 unit) {
    QByteArray frame = command(unit, 0x80);
    // The same trailing byte, set to 0xFF for the longer text form. The text that follows is
    // padded to 240 characters and then carries a fixed 16-character stamp.
    frame[6] = static_cast<char>(0xFF);
    return frame + QByteArray("CALL DISPATCH").leftJustified(240, ' ') + "03/14/26 03:07PM";
}

// The fields of a position line, split on commas.
QList<QByteArray> fields(const QByteArray& line) {
    return line.split(',');
}

// Turns a frame that came out of the console's receiver back into the simulator's FrameKind, so it
// can be compared with the kind recorded when the frame was sent. An emergency counts as one with
// a position only when the receiver accepted its text. Any message type not listed here counts as
// Status.
FrameKind kindOf(const RxFrame& frame) {
    switch (frame.messageType()) {
    case MessageType::Position:
        return FrameKind::Position;
    case MessageType::Emergency:
        return frame.textAccepted ? FrameKind::EmergencyWithPosition : FrameKind::Emergency;
    case MessageType::Ack:
        return FrameKind::Ack;
    case MessageType::NegativeAck:
        return FrameKind::NegativeAck;
    case MessageType::Antenna:
        return FrameKind::Antenna;
    case MessageType::Card:
        return FrameKind::Card;
    case MessageType::Value:
        return FrameKind::Value;
    case MessageType::ClockInOut:
        return FrameKind::ClockInOut;
    default:
        return FrameKind::Status;
    }
}

class SimFleetTest : public ::testing::Test {
protected:
    // The sent signal is connected before start(), so frames emitted as soon as the fleet starts
    // are still recorded. A scenario, when given, is handed to the fleet before it starts.
    void make(FleetConfig config, const Scenario* scenario = nullptr) {
        fleet = std::make_unique<Fleet>(std::move(config), clock);
        QObject::connect(fleet.get(), &Fleet::sent,
                         [this](const SentFrame& frame) { sent.push_back(frame); });
        if (scenario)
            fleet->play(*scenario);
        fleet->start();
    }

    // Turns off background traffic, so the only frames a test sees are answers to what it sends.
    static FleetConfig quiet(std::vector<UnitConfig> units) {
        FleetConfig config;
        config.units = std::move(units);
        config.traffic = false;
        return config;
    }

    // Keeps the frames of one unit, in the order they were sent.
    std::vector<SentFrame> from(quint16 unit) const {
        std::vector<SentFrame> out;
        for (const SentFrame& f : sent)
            if (f.unit == unit)
                out.push_back(f);
        return out;
    }

    // One clock is shared by every fleet a test makes. It is never reset, which is why times are
    // measured from the fleet's own start.
    ManualClock clock;
    std::unique_ptr<Fleet> fleet;
    std::vector<SentFrame> sent;
};

// ---- Answers ------------------------------------------------------------------

TEST_F(SimFleetTest, AnswersByBehaviourCommandAndTries) {
    // One row of the table: a behaviour string for unit 77, a command, how many times the console
    // sends it, and the exact sequence of frame kinds expected back.
    struct Case {
        const char* name;
        const char* behaviour;
        QByteArray command;
        int tries;
        std::vector<FrameKind> answers;
    };
    const std::vector<Case> cases = {
        {"select call", "normal", command(77, 0x30), 1, {FrameKind::Ack}},
        {"horn honk", "normal", command(77, 0x40), 1, {FrameKind::Ack}},
        {"stun", "normal", command(77, 0xC0, 1), 1, {FrameKind::Ack}},
        {"enable", "normal", command(77, 0xC0, 0), 1, {FrameKind::Ack}},
        {"4410 text", "normal", text4410(77), 1, {FrameKind::Ack}},
        {"5510 text", "normal", text5510(77), 1, {FrameKind::Ack}},
        {"poll GPS position", "normal", command(77, 0x90), 1, {FrameKind::Position}},
        {"interrogate status", "normal", command(77, 0x20), 1, {FrameKind::Position}},
        {"a code units do not know", "normal", command(77, 0x55), 1, {}},
        {"a command for another unit", "normal", command(78, 0x40), 1, {}},
        {"silent, five tries", "silent", command(77, 0x40), 5, {}},
        {"second try wanted, one given", "answer-on-try=2", command(77, 0x40), 1, {}},
        {"second try wanted, two given", "answer-on-try=2", command(77, 0x40), 2, {FrameKind::Ack}},
        {"third try wanted, five given", "answer-on-try=3", command(77, 0x40), 5, {FrameKind::Ack}},
        {"nak to a horn honk", "nak", command(77, 0x40), 1, {FrameKind::NegativeAck}},
        {"nak to a poll", "nak", command(77, 0x90), 1, {FrameKind::NegativeAck}},
        {"nak to every try",
         "nak",
         command(77, 0x40),
         3,
         {FrameKind::NegativeAck, FrameKind::NegativeAck, FrameKind::NegativeAck}},
        {"no fix still answers a poll", "no-fix", command(77, 0x90), 1, {FrameKind::Position}},
    };
    // Each case gets a fresh fleet and an empty record. The clock keeps running from the previous
    // case, so try times come from sinceStartMs() and not from the clock.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitConfig unit{77, 9, {}};
        // apply() must accept every behaviour string in the table. A refused string stops the test
        // here, before it can show up later as a wrong answer.
        ASSERT_TRUE(unit.behaviour.apply(QLatin1String(c.behaviour)));
        sent.clear();
        make(quiet({unit}));
        std::vector<qint64> tryTimes;
        for (int i = 0; i < c.tries; ++i) {
            tryTimes.push_back(fleet->sinceStartMs());
            fleet->receiveFromConsole(c.command);
            // Tries are 2000 ms apart, which is wider than the 300–900 ms answer window checked
            // below. Each answer can therefore fall after only one try.
            clock.advance(2000); // the console's retry tick
        }
        // The extra five seconds give an answer to the last try time to arrive before the frames
        // are counted.
        clock.advance(5000);
        std::vector<FrameKind> kinds;
        for (const SentFrame& f : from(77)) {
            kinds.push_back(f.kind);
            // After the radio turnaround of the try it answers, never at once.
            const qint64 sinceTry =
                f.simMs - *std::prev(std::upper_bound(tryTimes.begin(), tryTimes.end(), f.simMs));
            EXPECT_GE(sinceTry, 300);
            EXPECT_LE(sinceTry, 900);
            if (f.kind == FrameKind::Position) {
                // The eight header bytes come first, so the position line starts at index 8.
                const QByteArray line = f.bytes.mid(8);
                EXPECT_TRUE(positionLineProblem(line).isEmpty());
                // Field 2 of the line is the fix flag: V for the no-fix behaviour and A for the
                // rest.
                EXPECT_EQ(fields(line).value(2), c.behaviour == QByteArray("no-fix") ? "V" : "A");
            }
        }
        EXPECT_EQ(kinds, c.answers);
        // The fleet logs every command it hears, even ones it does not answer, ones for another
        // unit and ones with unknown codes. So the log grows by exactly one per try.
        EXPECT_EQ(fleet->heard().size(), static_cast<size_t>(c.tries));
    }
}

// A stunned unit is checked twice, 30 s apart, after a minute in which it could have stopped. Both
// positions must be the same and the speed zero.
TEST_F(SimFleetTest, StunHaltsTheVehicleAndEnableReleasesIt) {
    make(quiet({{77, 9, {}}}));
    fleet->receiveFromConsole(command(77, 0xC0, 1));
    clock.advance(60'000);
    const auto first = fleet->currentFix(77);
    clock.advance(30'000);
    const auto second = fleet->currentFix(77);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->speedKnots, 0.0);
    EXPECT_EQ(first->latitude, second->latitude);
    EXPECT_EQ(first->longitude, second->longitude);
    // Bit value 4 is the third input.
    EXPECT_TRUE(fleet->unit(77)->inputs() & 4) << "input 3 shows the starter cut";

    fleet->receiveFromConsole(command(77, 0xC0, 0));
    double moved = 0;
    // The loop polls every 5 s, for up to 120 polls (ten simulated minutes), until the position
    // differs in latitude or longitude. It stops at the first movement.
    for (int i = 0; i < 120 && moved == 0; ++i) {
        clock.advance(5000);
        moved = std::abs(fleet->currentFix(77)->latitude - second->latitude) +
                std::abs(fleet->currentFix(77)->longitude - second->longitude);
    }
    EXPECT_GT(moved, 0.0) << "enabled again, the vehicle drives on";
}

TEST_F(SimFleetTest, InterfaceUnitTakesItsCommands) {
    make(quiet({{77, 9, {}}}));
    // Each setting starts with byte 0x10 and ends with a line break. The CON=A line ends with only
    // a carriage return. The interface unit must still reach CONSOLE "10" from it, as the check
    // below asserts.
    fleet->receiveFromConsole(QByteArray("\x10PTT=LO\n\r\x10SPEED=2400\n\r\x10"
                                         "CON=A\r\x10"
                                         "encode\n\r"));
    EXPECT_EQ(fleet->interfaceUnit().option(QStringLiteral("PTT")), QStringLiteral("LO"));
    EXPECT_EQ(fleet->interfaceUnit().option(QStringLiteral("SPEED")), QStringLiteral("2400"));
    EXPECT_EQ(fleet->interfaceUnit().option(QStringLiteral("CONSOLE")), QStringLiteral("10"));
    EXPECT_TRUE(fleet->interfaceUnit().testTone());
    // A single escape byte turns the test tone off again.
    fleet->receiveFromConsole(QByteArray("\x1b"));
    EXPECT_FALSE(fleet->interfaceUnit().testTone());
    EXPECT_TRUE(sent.empty()) << "the interface unit never answers";
}

// ---- Traffic ---------------------------------------------------------------------

TEST_F(SimFleetTest, HalfAnHourOfTrafficIsPlausibleAndReachesTheReceiverWhole) {
    // The rates are raised so that every frame kind except the answers turns up within half an
    // hour.
    FleetConfig config;
    config.statusChangesPerHour = 6;
    config.clockEventsPerHour = 6;
    config.cardSwipesPerHour = 6;
    config.mileageReportsPerHour = 6;
    config.emergenciesPerHour = 2;
    config.antennaFaultsPerHour = 2;
    make(config);

    FrameAssembler assembler;
    std::vector<RxFrame> received;
    // Every transmitted chunk goes through the console's receiver at the current clock time.
    // Received frames then line up one to one, and in order, with the sent record.
    QObject::connect(fleet.get(), &Fleet::transmit, [&](const QByteArray& bytes) {
        for (RxFrame& f : assembler.feed(bytes, clock.monotonicMs()))
            received.push_back(std::move(f));
    });
    clock.advance(30 * 60 * 1000);

    ASSERT_EQ(received.size(), sent.size());
    std::map<int, int> classes;
    std::map<quint16, int> reports;
    for (size_t i = 0; i < sent.size(); ++i) {
        const SentFrame& s = sent[i];
        SCOPED_TRACE(QString::fromLatin1(s.bytes.toHex(' ')).toStdString());
        // The receiver's header array starts at index 1, so received byte b is compared with sent
        // byte b−1.
        for (int b = 1; b <= 6; ++b)
            ASSERT_EQ(received[i].RxHeader[static_cast<size_t>(b)],
                      static_cast<quint8>(s.bytes.at(b - 1)));
        EXPECT_EQ(kindOf(received[i]), s.kind);
        ++classes[received[i].messageClass()];
        // Only frames whose text the receiver accepted carry a position line to check.
        if (!received[i].textAccepted)
            continue;
        EXPECT_EQ(received[i].text, s.bytes.mid(8));
        const QList<QByteArray> f = fields(received[i].text);
        // Field 7 is the speed in knots. Converted to mph, it must stay within the 45 mph limit
        // plus rounding.
        EXPECT_LE(mphFromKnots(f[7].toDouble()), 45.05);
        // Fields 3 and 5 are degrees followed by minutes. For example, "3944.3520" gives 39 +
        // 44.352/60 = 39.7392. The longitude has three degree digits.
        const double lat = f[3].left(2).toDouble() + f[3].mid(2).toDouble() / 60;
        const double lon = f[5].left(3).toDouble() + f[5].mid(3).toDouble() / 60;
        EXPECT_NEAR(lat, 39.7392, 0.015);
        // The longitude field holds no sign, which is carried by the W in field 6. So the unsigned
        // value is negated before it is compared with the western centre.
        EXPECT_NEAR(-lon, -104.9903, 0.015);
        if (s.kind == FrameKind::Position)
            ++reports[s.unit];
    }
    // The default fleet uses exactly three message classes.
    EXPECT_EQ(classes.size(), 3u) << "classes 8, 9 and 10";
    for (int k = 0; k < kFrameKindCount; ++k) {
        const auto kind = static_cast<FrameKind>(k);
        // Acks and negative acks are only sent in answer to console commands, and this test sends
        // none.
        if (kind == FrameKind::Ack || kind == FrameKind::NegativeAck)
            continue; // answers only
        EXPECT_GT(fleet->sentCount(kind), 0) << qPrintable(frameKindName(kind));
    }
    // Twenty-five units are expected to have sent position reports, one entry per unit.
    ASSERT_EQ(reports.size(), 25u);
    // 1800 s at a 15 s mean is 120 reports. Intervals between 12 s and 18 s give 100 to 150
    // reports, and the bounds allow two more either way.
    for (const auto& [unit, count] : reports) {
        SCOPED_TRACE(unit);
        // 1800 s at 15 s +- 20 %.
        EXPECT_GE(count, 98);
        EXPECT_LE(count, 152);
    }
}

TEST_F(SimFleetTest, TimeScaleSpeedsUpTheTraffic) {
    for (const double scale : {1.0, 10.0}) {
        SCOPED_TRACE(scale);
        ManualClock own;
        FleetConfig config;
        config.unitCount = 5;
        config.timeScale = scale;
        Fleet f(config, own);
        f.start();
        own.advance(60'000);
        const double perUnit = f.sentCount(FrameKind::Position) / 5.0;
        // One minute at 15 s per report is 4 reports per unit at scale 1 and 40 at scale 10. The
        // tolerance grows with the scale.
        EXPECT_NEAR(perUnit, 60.0 * scale / 15.0, 1.5 * scale);
    }
}

// Records ten units' traffic for 600 simulated seconds as "simMs:bytes" entries. Acks are left
// out, so answers to commands do not show up in the comparison.
QByteArray runTraffic(quint32 seed, bool withCommands) {
    ManualClock clock;
    FleetConfig config;
    config.seed = seed;
    config.unitCount = 10;
    Fleet fleet(config, clock);
    QByteArray traffic;
    QObject::connect(&fleet, &Fleet::sent, [&](const SentFrame& f) {
        if (f.kind != FrameKind::Ack)
            traffic += QByteArray::number(f.simMs) + ':' + f.bytes;
    });
    fleet.start();
    for (int second = 0; second < 600; ++second) {
        // Every seventh second, a horn honk goes to one of units 101 to 110. For example, second
        // 14 targets unit 105.
        if (withCommands && second % 7 == 0)
            fleet.receiveFromConsole(command(static_cast<quint16>(101 + second % 10), 0x40));
        clock.advance(1000);
    }
    return traffic;
}

// Same seed, same bytes. A different seed, different bytes. Adding console commands must leave the
// recorded traffic unchanged.
TEST(SimFleetReplay, SameSeedSameBytesAndTheConsoleDoesNotChangeTheTraffic) {
    const QByteArray first = runTraffic(42, false);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, runTraffic(42, false));
    EXPECT_NE(first, runTraffic(43, false));
    EXPECT_EQ(first, runTraffic(42, true)) << "answers draw on their own generators";
}

// ---- Scenarios ---------------------------------------------------------------------

const char* const kScenario = R"(# unit 1234 raises an emergency; the console is expected to honk
seed 7
traffic off
rates emergency=2 antenna=0.5
unit 1234 class=9
unit 77 class=10 nak
units 300-302 class=8
behaviour unit=55 answer-on-try=2
at 1.5 send unit=1234 type=emergency
at 2 send unit=1234 type=5 status=2 lat=39.7392 lon=-104.9903 speed=23 course=45
at 2.5 send unit=1234 type=clock digit=1 body="D 4512"
at 3 raw 90 04 D2 70 00 00 00 0D
at 4 behaviour unit=1234 silent
expect by=10 command unit=4660 code=40
expect command unit=77
expect interface text=PTT=HI
end 20
)";

// The sample scenario declares five units: 1234, 77, and 300 to 302. It has four timed sends plus
// one timed behaviour change, which makes five actions, and three expectations. The behaviour line
// for unit 55 is not a timed action.
TEST(SimScenario, ParsesEveryDirective) {
    const Scenario s = parseScenario(QString::fromLatin1(kScenario));
    EXPECT_TRUE(s.errors.isEmpty()) << qPrintable(s.errors.join(u'\n'));
    EXPECT_EQ(s.seed, 7u);
    EXPECT_EQ(s.traffic, false);
    ASSERT_EQ(s.units.size(), 5u);
    EXPECT_EQ(s.units[1].id, 77);
    EXPECT_EQ(s.units[1].messageClass, 10);
    EXPECT_TRUE(s.units[1].behaviour.negativeAck);
    EXPECT_EQ(s.units[4].id, 302);
    ASSERT_EQ(s.actions.size(), 5u);
    // Times are given in seconds and stored in milliseconds, so 1.5 becomes 1500.
    EXPECT_EQ(s.actions[0].atMs, 1500);
    EXPECT_EQ(s.actions[0].send.messageType, MessageType::Emergency);
    EXPECT_EQ(s.actions[1].send.speedMph, 23.0);
    EXPECT_EQ(s.actions[2].send.body, QByteArray("D 4512"));
    EXPECT_EQ(s.actions[3].raw, QByteArray::fromHex("9004D2700000000D"));
    EXPECT_EQ(s.actions[4].kind, ScenarioAction::Kind::Behaviour);
    ASSERT_EQ(s.expectations.size(), 3u);
    EXPECT_EQ(s.expectations[0].byMs, 10000);
    EXPECT_EQ(s.expectations[0].code, 0x40);
    EXPECT_EQ(s.expectations[2].text, QByteArray("PTT=HI"));
    EXPECT_EQ(s.endMs, 20000);

    FleetConfig config;
    s.applyTo(config);
    EXPECT_EQ(config.seed, 7u);
    EXPECT_FALSE(config.traffic);
    EXPECT_EQ(config.emergenciesPerHour, 2.0);
    EXPECT_EQ(config.antennaFaultsPerHour, 0.5);
    // A rate the scenario does not name keeps its FleetConfig default.
    EXPECT_EQ(config.statusChangesPerHour, FleetConfig{}.statusChangesPerHour);
    // The declared units, and unit 55 named by a behaviour.
    ASSERT_EQ(config.units.size(), 6u);
    EXPECT_EQ(config.units.back().id, 55);
    EXPECT_EQ(config.units.back().behaviour.answerOnTry, 2);
}

TEST(SimScenario, BadLinesAreRefusedWithTheirLineNumber) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"sned unit=1 type=5", "unknown directive"},
        {"at soon send unit=1 type=5", "not a time"},
        {"at 1 send unit=1 type=bogus", "unknown message type"},
        {"at 1 send unit=70000 type=5", "0 to 65535"},
        {"at 1 send unit=1 type=5 colour=red", "unknown key"},
        {"at 1 send unit=1 type=clock body=\"\"", "at least one character"},
        {"at 1 raw 0G", "hexadecimal"},
        {"behaviour unit=77 grumpy", "unknown behaviour"},
        {"units 9-1", "bad range"},
        {"expect banana", "expect what"},
        {"expect interface", "needs text="},
        {"traffic maybe", "on\" or \"off"},
        {"seed", "takes one"},
        {"rates meteor=1", "bad rate"},
        {"rates emergency=-1", "bad rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Scenario s =
            parseScenario(QStringLiteral("seed 1\n\n%1\n").arg(QLatin1String(c.line)));
        ASSERT_EQ(s.errors.size(), 1);
        EXPECT_TRUE(s.errors[0].startsWith(QLatin1String("line 3: "))) << qPrintable(s.errors[0]);
        EXPECT_TRUE(s.errors[0].contains(QLatin1String(c.error))) << qPrintable(s.errors[0]);
    }
}

TEST_F(SimFleetTest, ScenarioReplaysAtItsTimesAndJudgesItsExpectations) {
    const Scenario scenario = parseScenario(QString::fromLatin1(kScenario));
    FleetConfig config;
    scenario.applyTo(config);
    std::vector<bool> ended;
    fleet = std::make_unique<Fleet>(config, clock);
    QObject::connect(fleet.get(), &Fleet::sent, [this](const SentFrame& f) { sent.push_back(f); });
    QObject::connect(fleet.get(), &Fleet::scenarioEnded, [&](bool ok) { ended.push_back(ok); });
    QByteArray raw;
    QObject::connect(fleet.get(), &Fleet::transmit, [&](const QByteArray& b) { raw += b; });
    fleet->play(scenario);
    fleet->start();

    // Nothing is sent at 1499 ms. Exactly one frame appears when the clock reaches 1500 ms, the
    // emergency's scheduled time.
    clock.advance(1499);
    EXPECT_TRUE(sent.empty());
    clock.advance(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].simMs, 1500);
    // A header-only emergency from unit 1234, class 9.
    EXPECT_EQ(sent[0].bytes, QByteArray::fromHex("9004D2100000000D"));

    clock.advance(500);
    ASSERT_EQ(sent.size(), 2u);
    const QList<QByteArray> f = fields(sent[1].bytes.mid(8));
    // Status 2 with message type 5 shows up as H4 = 0x52. Its last decimal digit is 2, since 0x52
    // is 82.
    EXPECT_EQ(sent[1].bytes.left(8), QByteArray::fromHex("9004D2520000000D")) << "status 2";
    // 39.7392° becomes 39° 44.3520' and 104.9903° becomes 104° 59.4180', with the hemisphere
    // letters after each.
    EXPECT_EQ(f[3] + ',' + f[4] + ',' + f[5] + ',' + f[6], "3944.3520,N,10459.4180,W");
    // The scenario gives speed in mph, and the line carries knots. 23 / 1.15078 ≈ 19.99 knots,
    // which prints as 20.0.
    EXPECT_EQ(f[7], "20.0") << "23 mph in knots";
    EXPECT_EQ(f[8], "45.0");

    clock.advance(1000);
    ASSERT_EQ(sent.size(), 3u);
    // The clock event sent at 2.5 s. The raw line at 3 s bypasses the sent record and appears only
    // in the transmitted bytes.
    EXPECT_EQ(sent[2].bytes.mid(8), QByteArray("D 4512"));
    EXPECT_TRUE(raw.endsWith(QByteArray::fromHex("9004D2700000000D"))) << "raw bytes at 3 s";

    // Unit 4660 is 0x1234. The command arrives at 3 s, within the 10 s deadline, so metAtMs
    // records 3000.
    fleet->receiveFromConsole(command(4660, 0x40)); // at 3 s: within its time
    clock.advance(9000);                            // 12 s
    fleet->receiveFromConsole(QByteArray("\x10PTT=HI\n\r"));
    clock.advance(8000); // 20 s: the end
    // The scenario ends at 20 s and reports failure once, because the expectation about unit 77
    // never saw a command.
    ASSERT_EQ(ended, std::vector<bool>{false}) << "nothing was sent to unit 77";
    EXPECT_TRUE(fleet->expectations()[0].met);
    EXPECT_EQ(fleet->expectations()[0].metAtMs, 3000);
    EXPECT_FALSE(fleet->expectations()[1].met);
    EXPECT_TRUE(fleet->expectations()[2].met);
}

TEST_F(SimFleetTest, ExpectationPastItsTimeIsNotMet) {
    const Scenario scenario =
        parseScenario(QStringLiteral("traffic off\nexpect by=5 command code=90\nend 10\n"));
    FleetConfig config;
    scenario.applyTo(config);
    make(config, &scenario);
    // The expectation's deadline is 5 s. A matching poll that arrives at 6 s must not mark it met.
    clock.advance(6000);
    fleet->receiveFromConsole(command(101, 0x90));
    EXPECT_FALSE(fleet->expectations()[0].met);
}

// ---- Flood ---------------------------------------------------------------------------------

TEST(SimFlood, SendsAtTheRateAndReportsExactlyWhatItSent) {
    // Two rates and durations, giving budgets of 960 × 10 = 9600 bytes and 5000 × 3 = 15000 bytes.
    for (const auto& [rate, seconds] : {std::pair{960, 10.0}, std::pair{5000, 3.0}}) {
        SCOPED_TRACE(rate);
        ManualClock clock;
        FloodConfig config;
        config.bytesPerSecond = rate;
        config.durationSeconds = seconds;
        config.keepLog = true;
        FrameMix mix{};
        // Every frame kind is listed, so each one must appear in the report. Position is weighted
        // 4 and the rest 1.
        ASSERT_TRUE(FloodConfig::parseMix(
            QStringLiteral("position:4,emergency+position:1,emergency,status,ack,nak,antenna,card,"
                           "value,clock"),
            &mix, nullptr));
        config.mix = mix;
        Flood flood(config, clock);
        FrameAssembler assembler;
        FrameMix heard{};
        int heardFrames = 0;
        qint64 written = 0;
        int finished = 0;
        QObject::connect(&flood, &Flood::transmit, [&](const QByteArray& bytes) {
            written += bytes.size();
            // Never ahead of the rate.
            EXPECT_LE(written * 1000, rate * (clock.monotonicMs() + 1));
            for (const RxFrame& f : assembler.feed(bytes, clock.monotonicMs())) {
                ++heard[static_cast<size_t>(kindOf(f))];
                ++heardFrames;
            }
        });
        QObject::connect(&flood, &Flood::finished, [&] { ++finished; });
        flood.start();
        // The extra second lets the flood reach its end and emit finished after the last frame.
        clock.advance(static_cast<qint64>(seconds * 1000) + 1000);

        const FloodReport& report = flood.report();
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(flood.isRunning());
        EXPECT_EQ(report.bytes, written);
        const qint64 budget = static_cast<qint64>(rate * seconds);
        EXPECT_LE(report.bytes, budget);
        // The flood stops before a frame that would exceed the budget, so it may fall short by at
        // most 84 bytes.
        EXPECT_GT(report.bytes, budget - 85) << "short by less than one frame";
        EXPECT_EQ(report.frameCount, heardFrames);
        EXPECT_EQ(report.frames, heard);
        EXPECT_EQ(report.log.size(), static_cast<size_t>(report.frameCount));
        for (int k = 0; k < kFrameKindCount; ++k)
            EXPECT_GT(report.frames[static_cast<size_t>(k)], 0)
                << qPrintable(frameKindName(static_cast<FrameKind>(k)));
        EXPECT_TRUE(report.summary().startsWith(
            QStringLiteral("flood: %1 frames, %2 bytes").arg(report.frameCount).arg(report.bytes)));
    }
}

TEST(SimFlood, MixTexts) {
    FrameMix mix{};
    QString error;
    EXPECT_TRUE(FloodConfig::parseMix(QStringLiteral("position:6,status:2"), &mix, &error));
    EXPECT_EQ(mix[static_cast<size_t>(FrameKind::Position)], 6);
    EXPECT_EQ(mix[static_cast<size_t>(FrameKind::Status)], 2);
    EXPECT_EQ(mix[static_cast<size_t>(FrameKind::Ack)], 0);
    // An unknown kind, a non-number, a zero weight and an empty text are all refused, each with an
    // error message.
    for (const char* bad : {"rocket:1", "position:x", "position:0", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FloodConfig::parseMix(QLatin1String(bad), &mix, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
