/*
 * Checks how AlarmCenter turns emergencies, antenna faults, notices and rule alarms into timed
 * sounds, operator calls and rows of its alarm list, then how Console carries an emergency report
 * from the serial line to a red board row. A ManualClock drives every timer, so nothing moves
 * until a test calls advance. RecordingSound stamps each sound with the clock's monotonic time,
 * and RecordingOperator logs each call as one pipe-joined string. Tests compare both logs with
 * whole expected lists, so order, timing and text are checked together.
 */
#include "rx/AlarmCenter.h"

#include "QStringPrinter.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/OperatorInterface.h"
#include "rx/AlarmListModel.h"
#include "rx/SoundInterface.h"
#include "support/FakeSerialPort.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace mapvale;

namespace {

// Short names for the three sounds, so that a whole expected pattern fits on one or two lines.
constexpr auto CS = AlarmSound::CriticalStop;
constexpr auto EX = AlarmSound::Exclamation;
constexpr auto DB = AlarmSound::DefaultBeep;

// One sound and the test-clock time it was played; defaulted equality and PrintTo let GoogleTest
// compare whole vectors and print a failure as "ms:sound-number".
struct Played {
    qint64 atMs;
    AlarmSound sound;
    friend bool operator==(const Played&, const Played&) = default;
    friend void PrintTo(const Played& p, std::ostream* os) {
        *os << p.atMs << "ms:" << static_cast<int>(p.sound);
    }
};

// Reads the clock when play is called, so each recorded time is the moment an AlarmCenter timer
// fired under the ManualClock. It holds a reference, so the clock must outlive it.
class RecordingSound final : public SoundInterface {
public:
    explicit RecordingSound(const Clock& clock) : m_clock(clock) {}
    void play(AlarmSound sound) override { played.push_back({m_clock.monotonicMs(), sound}); }
    std::vector<Played> played;

private:
    const Clock& m_clock;
};

// Puts the kind of call first, then its fields joined by '|', so one QStringList comparison checks
// kind, unit, caption and text in the order the calls were made.
class RecordingOperator final : public OperatorInterface {
public:
    void showMessage(const QString& text) override { calls << QStringLiteral("message|") + text; }
    void showNotice(const QString& caption, const QString& text) override {
        calls << QStringLiteral("notice|") + caption + u'|' + text;
    }
    void raiseEmergency(const QString& unit, const QString& caption, const QString& text) override {
        calls << QStringLiteral("emergency|") + unit + u'|' + caption + u'|' + text;
    }
    void raiseAntennaAlarm(const QString& unit, const QString& caption,
                           const QString& text) override {
        calls << QStringLiteral("antenna|") + unit + u'|' + caption + u'|' + text;
    }
    QStringList calls;
};

class AlarmCenterTest : public ::testing::Test {
protected:
    // The operator and sound are attached before any test body runs, so even the first alarm of a
    // test is shown and heard.
    AlarmCenterTest() {
        alarms.setOperator(&frontEnd);
        alarms.setSound(&sound);
    }

    // The sounds played from fromMs on.
    std::vector<Played> playedSince(qint64 fromMs) const {
        std::vector<Played> result;
        for (const Played& p : sound.played)
            if (p.atMs >= fromMs)
                result.push_back(p);
        return result;
    }

    // Declared first on purpose: members are built in declaration order, and sound and alarms both
    // take this clock by reference.
    ManualClock clock;
    RecordingSound sound{clock};
    RecordingOperator frontEnd;
    AlarmCenter alarms{clock};
};

// The pattern is CriticalStop at 0 and Exclamation at 1000, then DefaultBeep and CriticalStop
// together every 2000 ms, with an Exclamation halfway between.
TEST_F(AlarmCenterTest, EmergencyShowsItsTextAndSoundsEveryTwoSecondsUntilAcknowledged) {
    QSignalSpy acknowledged(&alarms, &AlarmCenter::emergencyAcknowledged);
    alarms.EmergencyAlarm(QStringLiteral("1234"));
    EXPECT_EQ(frontEnd.calls,
              QStringList{QStringLiteral("emergency|1234|Emergency|1234 has an EMERGENCY")});

    // 4500 ms covers two whole cycles and the start of a third (DefaultBeep and CriticalStop at
    // 4000); the next Exclamation would come at 5000.
    clock.advance(4500);
    EXPECT_EQ(
        sound.played,
        (std::vector<Played>{
            {0, CS}, {1000, EX}, {2000, DB}, {2000, CS}, {3000, EX}, {4000, DB}, {4000, CS}}));
    EXPECT_TRUE(alarms.isEmergencySounding());

    EXPECT_TRUE(alarms.acknowledgeEmergency(QStringLiteral("1234"), QStringLiteral("desk-2")));
    ASSERT_EQ(acknowledged.count(), 1);
    EXPECT_EQ(acknowledged.at(0).at(0).toString(), QStringLiteral("1234"));
    // Who acknowledged, and when it was raised.
    EXPECT_EQ(acknowledged.at(0).at(1).toString(), QStringLiteral("desk-2"));
    // The third signal argument is the raise time: raised at 0 and acknowledged at 4500, so 4500
    // ms lie between it and now.
    EXPECT_EQ(acknowledged.at(0).at(2).toDateTime().msecsTo(clock.currentDateTime()), 4500);
    EXPECT_FALSE(alarms.isEmergencySounding());
    clock.advance(10000);
    EXPECT_TRUE(playedSince(4001).empty());
    EXPECT_TRUE(alarms.openEmergencies().isEmpty());
}

TEST_F(AlarmCenterTest, EachVehicleIsAcknowledgedOnItsOwnAndTheSoundStopsWithTheLast) {
    QSignalSpy acknowledged(&alarms, &AlarmCenter::emergencyAcknowledged);
    alarms.EmergencyAlarm(QStringLiteral("1234"));
    clock.advance(500);
    // Raised at 500 while 1234 is still open; the expected sounds have nothing at 500.
    alarms.EmergencyAlarm(QStringLiteral("77"));
    // A repeat from a vehicle whose emergency is open adds nothing.
    alarms.EmergencyAlarm(QStringLiteral("1234"));
    EXPECT_EQ(alarms.openEmergencies(),
              (QStringList{QStringLiteral("1234"), QStringLiteral("77")}));
    // Two operator calls, one per vehicle: the repeat for 1234 is not shown again.
    EXPECT_EQ(frontEnd.calls.size(), 2);
    // The second emergency does not restart or double the pattern.
    clock.advance(600);
    // At 1100 only the first vehicle's two sounds have played.
    EXPECT_EQ(sound.played, (std::vector<Played>{{0, CS}, {1000, EX}}));

    // An unknown vehicle and a second acknowledgement of the same one both return false and emit
    // nothing, so the signal fires once.
    EXPECT_FALSE(alarms.acknowledgeEmergency(QStringLiteral("555")));
    EXPECT_TRUE(alarms.acknowledgeEmergency(QStringLiteral("1234")));
    EXPECT_FALSE(alarms.acknowledgeEmergency(QStringLiteral("1234")));
    EXPECT_EQ(acknowledged.count(), 1);
    EXPECT_TRUE(alarms.isEmergencySounding());
    clock.advance(1000); // to 2100
    // 77 is still open, so the cycle goes on at 2000.
    EXPECT_EQ(playedSince(1101), (std::vector<Played>{{2000, DB}, {2000, CS}}));

    // The vehicle id is matched with its surrounding spaces ignored.
    EXPECT_TRUE(alarms.acknowledgeEmergency(QStringLiteral(" 77 ")));
    EXPECT_FALSE(alarms.isEmergencySounding());
    clock.advance(10000);
    EXPECT_TRUE(playedSince(2001).empty());

    // Once acknowledged, a new emergency from the same vehicle is a new alarm.
    alarms.EmergencyAlarm(QStringLiteral("1234"));
    EXPECT_EQ(frontEnd.calls.size(), 3);
    // The new alarm's CriticalStop plays at once, at the current clock time.
    EXPECT_EQ(playedSince(clock.monotonicMs()), (std::vector<Played>{{clock.monotonicMs(), CS}}));
}

// Timeline: emergency at 0, notice at 500, antenna alarm at 2100, end at 4100.
TEST_F(AlarmCenterTest, NoticesAndAntennaAlarmsNeitherCloseNorSilenceAnEmergency) {
    alarms.EmergencyAlarm(QStringLiteral("1234"));
    clock.advance(500);
    alarms.ShowOperatorMessage(QStringLiteral("Unit 77 Is Not Responding."), QString());
    clock.advance(1600);
    alarms.AntennaAlarm(QStringLiteral("300"));
    clock.advance(2000);

    EXPECT_EQ(alarms.openEmergencies(), QStringList{QStringLiteral("1234")});
    EXPECT_TRUE(alarms.isEmergencySounding());
    // The emergency keeps its own beat through the notice (500) and the
    // antenna pattern (2100 to 3350).
    EXPECT_EQ(sound.played, (std::vector<Played>{{0, CS},
                                                 {500, EX},
                                                 {1000, EX},
                                                 {2000, DB},
                                                 {2000, CS},
                                                 {2100, CS},
                                                 {2350, EX},
                                                 {2600, EX},
                                                 {2850, CS},
                                                 {3000, EX},
                                                 {3100, EX},
                                                 {3350, EX},
                                                 {4000, DB},
                                                 {4000, CS}}));
}

// The antenna pattern runs from 0 to 1250 in 250 ms steps and counts as sounding until 1500, one
// step after its last sound.
TEST_F(AlarmCenterTest, AntennaAlarmPlaysSixSoundsAQuarterSecondApartAndStartsOverWhenRepeated) {
    alarms.AntennaAlarm(QStringLiteral("300"));
    EXPECT_EQ(frontEnd.calls,
              QStringList{QStringLiteral(
                  "antenna|300|GPS Antenna Disconnection or Fault!|300 has a disconnected or "
                  "faulty GPS antenna.  Please verify the antenna is connected to the unit.")});
    clock.advance(1499);
    EXPECT_TRUE(alarms.isAntennaSounding());
    clock.advance(1);
    EXPECT_FALSE(alarms.isAntennaSounding());
    clock.advance(5000);
    EXPECT_EQ(sound.played, (std::vector<Played>{
                                {0, CS}, {250, EX}, {500, EX}, {750, CS}, {1000, EX}, {1250, EX}}));

    // A second fault while the pattern plays starts it over.
    sound.played.clear();
    const qint64 t0 = clock.monotonicMs();
    alarms.AntennaAlarm(QStringLiteral("300"));
    clock.advance(600);
    // At t0+600 the pattern starts over from a CriticalStop; the sounds from t0 to t0+500 stay,
    // and the new run ends at t0+1850.
    alarms.AntennaAlarm(QStringLiteral("301"));
    clock.advance(5000);
    EXPECT_EQ(sound.played, (std::vector<Played>{{t0, CS},
                                                 {t0 + 250, EX},
                                                 {t0 + 500, EX},
                                                 {t0 + 600, CS},
                                                 {t0 + 850, EX},
                                                 {t0 + 1100, EX},
                                                 {t0 + 1350, CS},
                                                 {t0 + 1600, EX},
                                                 {t0 + 1850, EX}}));
    // Each of the three antenna alarms reached the operator, the repeat for 300 included.
    EXPECT_EQ(frontEnd.calls.size(), 3);
}

// The list of open alarms: one row per vehicle and kind, every emergency
// above every antenna fault, each newest first; an antenna fault's minute
// runs from its latest report.
TEST_F(AlarmCenterTest, AlarmListHoldsEachOpenAlarmOnceEmergenciesFirstNewestFirst) {
    const AlarmListModel& list = alarms.alarmList();
    // Each row as "vehicle what", top to bottom.
    const auto rows = [&list] {
        QStringList shown;
        for (int row = 0; row < list.rowCount(); ++row)
            shown << list.index(row, AlarmListModel::Vehicle).data().toString() + u' ' +
                         list.index(row, AlarmListModel::What).data().toString();
        return shown;
    };
    QSignalSpy cleared(&alarms, &AlarmCenter::antennaFaultCleared);
    alarms.EmergencyAlarm(QStringLiteral("7"));
    alarms.AntennaAlarm(QStringLiteral("300"));
    // 300 was reported at 0 and 301 arrives at 30000.
    clock.advance(30000);
    alarms.AntennaAlarm(QStringLiteral("301"));
    alarms.EmergencyAlarm(QStringLiteral("7")); // a repeat adds nothing
    // Newer antenna faults stay below the older emergency.
    EXPECT_EQ(rows(),
              (QStringList{QStringLiteral("7 EMERGENCY"), QStringLiteral("301 GPS antenna fault"),
                           QStringLiteral("300 GPS antenna fault")}));
    EXPECT_EQ(list.newest(AlarmListModel::Kind::Emergency), QStringLiteral("7"));
    EXPECT_EQ(list.count(AlarmListModel::Kind::AntennaFault), 2);

    // 300 again: back on top, with a new minute.
    clock.advance(20000);
    alarms.AntennaAlarm(QStringLiteral("300"));
    alarms.EmergencyAlarm(QStringLiteral("8"));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("8 EMERGENCY"), QStringLiteral("7 EMERGENCY"),
                                   QStringLiteral("300 GPS antenna fault"),
                                   QStringLiteral("301 GPS antenna fault")}));
    EXPECT_TRUE(alarms.acknowledgeEmergency(QStringLiteral("8")));
    // Now 90000: 301, reported at 30000, has reached its minute and leaves the list, and the
    // acknowledged 8 is gone too.
    clock.advance(40000); // 301's minute is up (300 has 20 s left)
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("7 EMERGENCY"),
                                   QStringLiteral("300 GPS antenna fault")}));
    ASSERT_EQ(cleared.count(), 1);
    EXPECT_EQ(cleared.at(0).at(0).toString(), QStringLiteral("301"));
    EXPECT_TRUE(alarms.acknowledgeAntennaFault(QStringLiteral("300")));
    EXPECT_FALSE(alarms.acknowledgeAntennaFault(QStringLiteral("300")));
    // To 150000, well past 300's old end at 110000.
    clock.advance(60000);
    EXPECT_EQ(cleared.count(), 2); // its minute no longer runs
    EXPECT_TRUE(alarms.acknowledgeEmergency(QStringLiteral("7")));
    EXPECT_EQ(list.rowCount(), 0);
}

// A rule's alarm is a row of its own, known by its id: below the
// emergencies with the antenna faults, newest first, several for one
// vehicle; a notice is listed without a sound.
TEST_F(AlarmCenterTest, RuleAlarmsAreRowsOfTheirOwnBelowTheEmergencies) {
    // Rows expected below: emergency 7, rule 5, rule 4, antenna fault 300; rules raised after the
    // fault sit above it.
    const AlarmListModel& list = alarms.alarmList();
    alarms.EmergencyAlarm(QStringLiteral("7"));
    alarms.AntennaAlarm(QStringLiteral("300"));
    // Counted after the emergency and antenna sounds, so only sounds from the rule alarms below
    // would change it.
    const size_t played = sound.played.size();
    // The first of the two flags is false here and no sound follows; the last field is the raise
    // time.
    alarms.raiseRuleAlarm({4, QStringLiteral("300"), QStringLiteral("Quiet"),
                           QStringLiteral("Vehicle 300 silent since 10:00"), false, false,
                           clock.currentDateTime()});
    EXPECT_EQ(sound.played.size(), played) << "a notice is silent";
    alarms.raiseRuleAlarm({5, QStringLiteral("300"), QStringLiteral("Left"),
                           QStringLiteral("Vehicle 300 left North at 10:01"), true, false,
                           clock.currentDateTime()});
    // The same id again adds no row and keeps the first text, as the row-1 check below shows.
    alarms.raiseRuleAlarm({5, QStringLiteral("300"), QStringLiteral("Left"),
                           QStringLiteral("again"), true, false, clock.currentDateTime()});
    ASSERT_EQ(list.rowCount(), 4);
    EXPECT_EQ(list.kindAt(0), AlarmListModel::Kind::Emergency);
    EXPECT_EQ(list.ruleIdAt(1), 5u);
    EXPECT_EQ(list.index(1, AlarmListModel::What).data().toString(),
              QStringLiteral("Vehicle 300 left North at 10:01"));
    EXPECT_EQ(list.ruleIdAt(2), 4u);
    EXPECT_EQ(list.kindAt(3), AlarmListModel::Kind::AntennaFault);
    EXPECT_EQ(list.count(AlarmListModel::Kind::AntennaFault), 1);
    EXPECT_EQ(list.count(AlarmListModel::Kind::Rule), 2);
    EXPECT_TRUE(alarms.acknowledgeRuleAlarm(4));
    EXPECT_FALSE(alarms.acknowledgeRuleAlarm(4));
    EXPECT_TRUE(alarms.acknowledgeAntennaFault(QStringLiteral("300")));
    // With rule 4 and the antenna fault gone, rule 5 moves to row 1.
    EXPECT_EQ(list.ruleIdAt(1), 5u) << "the vehicle's other alarm stays";
}

// An empty caption shows the default; one Exclamation plays when the notice is shown and nothing
// more over the next minute.
TEST_F(AlarmCenterTest, NoticeTakesTheCallersCaptionOrTheDefaultAndPlaysOneExclamation) {
    struct Case {
        QString caption;
        QString shownCaption;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("Mapvale")},
        {QStringLiteral("Queue"), QStringLiteral("Queue")},
    };
    const QString text =
        QStringLiteral("Negative Acknowledgment Received\r\n(or No GPS Fix) for 77");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownCaption.toStdString());
        frontEnd.calls.clear();
        sound.played.clear();
        alarms.ShowOperatorMessage(text, c.caption);
        clock.advance(60000);
        EXPECT_EQ(frontEnd.calls,
                  QStringList{QStringLiteral("notice|") + c.shownCaption + u'|' + text});
        // The clock has moved 60000 ms since the notice, so this is its time.
        EXPECT_EQ(sound.played, (std::vector<Played>{{clock.monotonicMs() - 60000, EX}}));
    }
}

TEST_F(AlarmCenterTest, BeepIsTheDefaultBeepAndNoSoundIsSilent) {
    alarms.Beep();
    EXPECT_EQ(sound.played, (std::vector<Played>{{0, DB}}));

    // With no sound attached, the emergency's CriticalStop at 0 and Exclamation at 1000 are lost,
    // and only the earlier beep stays recorded.
    alarms.setSound(nullptr);
    alarms.EmergencyAlarm(QStringLiteral("1234"));
    clock.advance(1500);
    EXPECT_EQ(sound.played.size(), 1u);
    // A sound plugged in later picks the running pattern up.
    alarms.setSound(&sound);
    clock.advance(500);
    EXPECT_EQ(sound.played, (std::vector<Played>{{0, DB}, {2000, DB}, {2000, CS}}));
}

// The whole receive path in the core: an emergency report reaches the board at
// once, in red until acknowledged, and later reports keep flowing meanwhile.
class ConsoleEmergencyTest : public ::testing::Test {
protected:
    // The store opens only after the temporary folder is known to be valid. Start-up calls are
    // cleared, so each test sees only the calls its own reports cause.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        console->setOperator(&frontEnd);
        console->setSound(&sound);
        console->startUp();
        frontEnd.calls.clear();
    }

    // findRow gives a negative row when the unit is not on the board, which counts as not red;
    // otherwise column 0's EmergencyOpenRole decides.
    bool rowIsRed(const QString& unit) const {
        const int row = console->board().findRow(unit);
        return row >= 0 && console->board()
                               .data(console->board().index(row, 0), BoardModel::EmergencyOpenRole)
                               .toBool();
    }

    // Members are destroyed in reverse order, so the console goes before the store, port and clock
    // it uses.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    RecordingSound sound{clock};
    RecordingOperator frontEnd;
    std::unique_ptr<Console> console;
};

TEST_F(ConsoleEmergencyTest, EmergencyRowIsOnTheBoardAtOnceAndRedUntilAcknowledged) {
    // The first feed raises 1234's emergency, shows it to the operator and puts the row on the
    // board before any clock time passes.
    serial.feed(QByteArray::fromHex("9004d2100000000d"));
    EXPECT_EQ(frontEnd.calls,
              QStringList{QStringLiteral("emergency|1234|Emergency|1234 has an EMERGENCY")});
    const int row = console->board().findRow(QStringLiteral("1234"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(console->board().rowColumns(row).value(BoardModel::EventStatus),
              QStringLiteral("** EMERGENCY **"));
    EXPECT_TRUE(rowIsRed(QStringLiteral("1234")));

    // Unit 45's status report arrives while the alarm is still open.
    serial.feed(QByteArray::fromHex("90002d070000000d"));
    EXPECT_GE(console->board().findRow(QStringLiteral("45")), 0);
    EXPECT_FALSE(rowIsRed(QStringLiteral("45")));

    // 1234's own routine reports follow, seconds apart: its row stays red
    // and they still reach the board.
    for (int status = 0; status < 4; ++status) {
        QByteArray report = QByteArray::fromHex("9004d2000000000d");
        // Byte 3 carries the status number, and the board is expected to show it as "Status n".
        report[3] = static_cast<char>(status);
        serial.feed(report);
        // Five seconds between reports, so the row stays red across 20 s of routine traffic.
        clock.advance(5000);
        EXPECT_EQ(console->board()
                      .rowColumns(console->board().findRow(QStringLiteral("1234")))
                      .value(BoardModel::EventStatus),
                  QStringLiteral("Status %1").arg(status));
        EXPECT_TRUE(rowIsRed(QStringLiteral("1234"))) << status;
    }

    // Acknowledging through the console's AlarmCenter clears the board's red flag and stops the
    // emergency sound.
    EXPECT_TRUE(console->alarms().acknowledgeEmergency(QStringLiteral("1234")));
    EXPECT_FALSE(rowIsRed(QStringLiteral("1234")));
    EXPECT_FALSE(console->alarms().isEmergencySounding());
}

// The operator may silence the beep of plain status reports; the setting is
// stored, read at start-up, and never silences an alarm.
TEST_F(ConsoleEmergencyTest, StatusBeepCanBeTurnedOffButAlarmsStillSound) {
    const QByteArray status45 = QByteArray::fromHex("90002d070000000d");
    serial.feed(status45);
    // A plain status report plays one DefaultBeep at once.
    EXPECT_EQ(sound.played, (std::vector<Played>{{0, DB}}));

    // Turning the beep off also writes "False" under Options/StatusBeep in the shared store.
    console->setStatusBeep(false);
    EXPECT_EQ(store->GetSetting(QStringLiteral("Options"), QStringLiteral("StatusBeep"), {}),
              QStringLiteral("False"));
    sound.played.clear();
    serial.feed(status45);
    EXPECT_TRUE(sound.played.empty());
    // With the status beep off, an emergency still opens with a CriticalStop.
    serial.feed(QByteArray::fromHex("9004d2100000000d"));
    ASSERT_FALSE(sound.played.empty());
    EXPECT_EQ(sound.played.front().sound, CS);
    ASSERT_TRUE(console->alarms().acknowledgeEmergency(QStringLiteral("1234")));

    // A console started on the stored setting keeps it off.
    ManualClock clock2;
    test::FakeSerialPort serial2;
    // A second console on the same store and folder, with its own clock and port, reads the stored
    // setting at startUp.
    Console again(*store, serial2, clock2,
                  ConsoleOptions{dir.path(), QStringLiteral("/dev/fake1")});
    RecordingSound sound2{clock2};
    again.setSound(&sound2);
    again.startUp();
    EXPECT_FALSE(again.statusBeep());
    serial2.feed(status45);
    EXPECT_TRUE(sound2.played.empty());
    // Turning the beep back on works at once: the next status report beeps at clock2's time 0.
    again.setStatusBeep(true);
    serial2.feed(status45);
    EXPECT_EQ(sound2.played, (std::vector<Played>{{0, DB}}));
}

} // namespace
