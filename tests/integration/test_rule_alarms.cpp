// The rules' alarms in a running console over a real store: raised from the
// typed reports, listed with the built-in alarms, recorded, acknowledged
// from the headless face, raised again after a restart; areas and rules
// kept in the store; an emergency left open escalating at its minute.

#include "app/ConsoleRecorder.h"
#include "app/RuleWiring.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/AlarmCenter.h"
#include "rx/SoundInterface.h"
#include "sim/PositionLine.h"
#include "sim/UnitFrames.h"
#include "store/Store.h"
#include "support/FakeSerialPort.h"
#include "support/StoreReads.h"
#include "unit/QStringPrinter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

const QDateTime kRulesStart(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);

// Builds the bytes of a position report for `unit`, timed at kRulesStart, at longitude -104.99.
// Only the latitude varies, so the tests move a vehicle north or south across the district's edges
// at 39.75 and 39.76.
QByteArray placedAt(quint16 unit, double latitude, double speedKnots = 20) {
    sim::Fix fix;
    fix.utc = kRulesStart;
    fix.latitude = latitude;
    fix.longitude = -104.99;
    fix.speedKnots = speedKnots;
    return sim::positionReport(unit, 9, 2, sim::positionLine(unit, 9, fix, 0, 0x05)).bytes();
}

// Counts every play call and keeps the last loudness set. This lets a test see that an alarm
// sounded and that an escalation turned the sound loud and back.
class LoudnessSound final : public SoundInterface {
public:
    void play(AlarmSound) override { ++played; }
    void setLoud(bool on) override { loud = on; }
    int played = 0;
    bool loud = false;
};

const char* const kDistrict =
    R"({"cmd":"area","area":{"type":"Feature","properties":{"id":"north","name":"District North"},)"
    R"("geometry":{"type":"Polygon","coordinates":[[[-105.0,39.75],[-104.98,39.75],[-104.98,39.76],)"
    R"([-105.0,39.76],[-105.0,39.75]]]}}})";

// One run of the console over the data folder, wired as the program wires
// a radio console with its rules.
struct RulesRun {
    // The recorder and the rule wiring are both built on the console before the headless face, so
    // the rule commands can be registered on it. The recorder is restored before the rules, which
    // are handed it. The console starts last, after both restores.
    RulesRun(const QString& dir, ManualClock& clockToUse) : clock(clockToUse) {
        settings = SettingsStore::openFile(dir + u"/settings.ini"_s);
        console = std::make_unique<Console>(*settings, serial, clock,
                                            ConsoleOptions{dir, u"/dev/fake0"_s});
        store = std::make_unique<Store>(clock);
        store->open(dir + u"/data"_s);
        console->vehicles().setAutoAdd(true);
        recorder = std::make_unique<ConsoleRecorder>(*console, *store);
        rules = std::make_unique<RuleWiring>(*console, store.get());
        // Every line the headless face writes is parsed and kept in `events`, in order, for
        // named() to search.
        headless = std::make_unique<HeadlessFrontEnd>(*console, [this](const QByteArray& line) {
            events.append(QJsonDocument::fromJson(line).object());
        });
        rules->registerCommands(*headless);
        console->setSound(&sound);
        recorder->restore();
        rules->restore(recorder.get());
        console->startUp();
    }
    // Drops the headless face, rules and recorder first and detaches the sound. The console is
    // then destroyed while the store still lives; the default member order would have destroyed
    // the store first.
    ~RulesRun() {
        headless.reset();
        rules.reset();
        recorder.reset();
        console->setSound(nullptr);
        console.reset();
    }
    void command(const QByteArray& line) { headless->handleLine(line); }
    // Picks out the captured events whose "event" field equals `name`, in arrival order. The tests
    // count these to see what each step added.
    QList<QJsonObject> named(const QString& name) const {
        QList<QJsonObject> found;
        for (const QJsonObject& event : events)
            if (event.value(u"event"_s).toString() == name)
                found.append(event);
        return found;
    }

    ManualClock& clock;
    LoudnessSound sound;
    test::FakeSerialPort serial;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Console> console;
    std::unique_ptr<Store> store;
    std::unique_ptr<ConsoleRecorder> recorder;
    std::unique_ptr<RuleWiring> rules;
    std::unique_ptr<HeadlessFrontEnd> headless;
    QList<QJsonObject> events;
};

// Each test keeps one temporary folder and one clock across its runs. A later RulesRun therefore
// reads what an earlier one stored, and time keeps advancing across the restarts.
class RuleAlarms : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
    // Starts at the same instant as the fix times, given in local time.
    ManualClock clock{kRulesStart.toLocalTime()};
};

TEST_F(RuleAlarms, AreListedRecordedAcknowledgedAndRaisedAgainAfterARestart) {
    {
        RulesRun run(dir.path(), clock);
        run.command(kDistrict);
        run.command(R"({"cmd":"rule","rule":{"name":"Left North","kind":"leaves",)"
                    R"("areas":["north"]}})");
        // Names the area "south", which does not exist, so it yields one error event and the book
        // keeps only one rule.
        run.command(R"({"cmd":"rule","rule":{"name":"Bad","kind":"leaves","areas":["south"]}})");
        ASSERT_EQ(run.named(u"error"_s).size(), 1) << "a rule naming no known area is refused";
        EXPECT_EQ(run.rules->book().rules().size(), 1);

        run.serial.feed(placedAt(101, 39.755)); // first placed inside: nothing
        // Ten seconds pass before the report that raises the alarm. That alarm is therefore
        // stamped kRulesStart + 10000 ms, the time checked after the restart.
        clock.advance(10000);
        EXPECT_TRUE(run.named(u"alarm"_s).isEmpty());
        const int playedBefore = run.sound.played;
        run.serial.feed(placedAt(101, 39.740)); // 1.1 km south of the border
        const QList<QJsonObject> alarms = run.named(u"alarm"_s);
        ASSERT_EQ(alarms.size(), 1);
        EXPECT_EQ(alarms[0].value(u"kind"_s).toString(), u"rule"_s);
        // Rule alarm ids start at 1.
        EXPECT_EQ(alarms[0].value(u"id"_s).toInteger(), 1);
        EXPECT_EQ(alarms[0].value(u"rule"_s).toString(), u"Left North"_s);
        EXPECT_EQ(alarms[0].value(u"severity"_s).toString(), u"alarm"_s);
        EXPECT_TRUE(alarms[0].value(u"text"_s).toString().contains(u"left District North"_s))
            << alarms[0].value(u"text"_s).toString().toStdString();
        const AlarmListModel& list = run.console->alarms().alarmList();
        ASSERT_EQ(list.count(AlarmListModel::Kind::Rule), 1);
        EXPECT_EQ(list.ruleIdAt(0), 1u);
        EXPECT_EQ(list.data(list.index(0, AlarmListModel::What), Qt::DisplayRole).toString(),
                  alarms[0].value(u"text"_s).toString());
        EXPECT_GT(run.sound.played, playedBefore) << "an alarm's rule sounds";
        run.serial.feed(placedAt(101, 39.739)); // still out: the same break
        EXPECT_EQ(run.named(u"alarm"_s).size(), 1);
        // The flushed history is polled for up to 10 s until a rule-alarm event naming the rule is
        // read back.
        run.store->flush();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const HistoryEvent& event : test::readHistory(*run.store, u"101"_s))
                    if (event.kind == u"rule-alarm")
                        return event.details.value(u"rule"_s).toString() == u"Left North"_s;
                return false;
            },
            10000));
    }
    // A minute passes between the runs. An alarm raised afresh would carry kRulesStart + 70000 ms
    // instead of its first time, + 10000 ms.
    clock.advance(60000);
    {
        // Kept: the area, the rule and the open alarm with its id.
        RulesRun run(dir.path(), clock);
        EXPECT_EQ(run.rules->book().areas().size(), 1);
        ASSERT_NE(run.rules->book().rule(u"Left North"_s), nullptr);
        const QList<ListedRuleAlarm> open = run.console->alarms().openRuleAlarms();
        ASSERT_EQ(open.size(), 1);
        EXPECT_EQ(open[0].id, 1u);
        EXPECT_EQ(open[0].unit, u"101"_s);
        EXPECT_EQ(open[0].raised, kRulesStart.toLocalTime().addMSecs(10000));
        // Told again, as the built-in alarms are, with its first time; still
        // out of the area after the restart, it raises no second alarm.
        ASSERT_EQ(run.named(u"alarm"_s).size(), 1);
        EXPECT_EQ(run.named(u"alarm"_s)[0].value(u"id"_s).toInteger(), 1);
        run.serial.feed(placedAt(101, 39.738));
        EXPECT_EQ(run.named(u"alarm"_s).size(), 1);

        // Acknowledging by id gives one ack event of kind rule and empties the list. A second
        // acknowledgement of the same id finds nothing open and gives one error event.
        run.command(R"({"cmd":"ack-alarm","id":1})");
        const QList<QJsonObject> acks = run.named(u"ack"_s);
        ASSERT_EQ(acks.size(), 1);
        EXPECT_EQ(acks[0].value(u"kind"_s).toString(), u"rule"_s);
        EXPECT_EQ(acks[0].value(u"id"_s).toInteger(), 1);
        EXPECT_EQ(run.console->alarms().alarmList().rowCount(), 0);
        run.command(R"({"cmd":"ack-alarm","id":1})");
        EXPECT_EQ(run.named(u"error"_s).size(), 1);

        // Back in and out again: a new break, a new alarm with the next id.
        run.serial.feed(placedAt(101, 39.755));
        // Reentering the area and leaving it again makes a new alarm with id 2: numbering carries
        // on across the restart and past acknowledged alarms.
        run.serial.feed(placedAt(101, 39.740));
        ASSERT_EQ(run.named(u"alarm"_s).size(), 2);
        EXPECT_EQ(run.named(u"alarm"_s)[1].value(u"id"_s).toInteger(), 2);
        run.command(R"({"cmd":"ack-alarm","id":2})");
    }
    // A third run finds nothing open, since both alarms were acknowledged.
    RulesRun run(dir.path(), clock);
    EXPECT_TRUE(run.console->alarms().openRuleAlarms().isEmpty());
    QStringList kinds;
    for (const HistoryEvent& event : test::readHistory(*run.store, u"101"_s))
        if (event.kind.startsWith(u"rule-"))
            kinds << event.kind;
    // Counts the history kinds starting with "rule-" for unit 101 over all three runs; on failure
    // the message lists them.
    EXPECT_EQ(kinds.size(), 4) << kinds.join(u' ').toStdString();
    // The rules listing holds the single kept rule; the refused "Bad" rule was never stored.
    run.command(R"({"cmd":"rules"})");
    ASSERT_EQ(run.named(u"rules"_s).size(), 1);
    EXPECT_EQ(run.named(u"rules"_s)[0].value(u"rules"_s).toArray().size(), 1);
}

// The rule's two minutes are 120000 ms. At 115000 ms after the emergency it has not escalated;
// another 10000 ms brings it to 125000, past the limit.
TEST_F(RuleAlarms, AnEmergencyLeftOpenEscalatesAtItsMinuteLouderAndEndsWithIt) {
    RulesRun run(dir.path(), clock);
    run.command(R"({"cmd":"rule","rule":{"name":"Unanswered","kind":"escalation","minutes":2}})");
    run.serial.feed(placedAt(101, 39.7));
    run.serial.feed(sim::emergencyReport(101, 9).bytes());
    clock.advance(115000);
    EXPECT_FALSE(run.console->alarms().isEscalated(u"101"_s)) << "not before its minute";
    clock.advance(10000);
    ASSERT_TRUE(run.console->alarms().isEscalated(u"101"_s));
    EXPECT_TRUE(run.sound.loud);
    // Acknowledging the emergency ends both its alarm and its escalation. This turns the sound
    // back from loud, empties the list and gives two ack events.
    ASSERT_EQ(run.named(u"alarm"_s).size(), 2); // the emergency, its escalation

    // Dealt with: the emergency's acknowledgement closes its escalation.
    ASSERT_TRUE(run.console->alarms().acknowledgeEmergency(u"101"_s));
    EXPECT_FALSE(run.console->alarms().isEscalated(u"101"_s));
    EXPECT_FALSE(run.sound.loud);
    EXPECT_EQ(run.console->alarms().alarmList().rowCount(), 0);
    EXPECT_EQ(run.named(u"ack"_s).size(), 2);
}

// rules.json holds a point area with a radius and two rules; the second, a speed rule, has only a
// name and a kind. The path is saved under Rules/File after the run has started, and the file is
// read only when applySettings is called. The refused rule is reported by its position, "rule 2".
TEST_F(RuleAlarms, TheSettingsFileGivesAreasAndRulesAndSaysWhatItLeftOut) {
    QFile file(dir.filePath(u"rules.json"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"({"areas":{"type":"FeatureCollection","features":[{"type":"Feature",)"
        R"("properties":{"id":"yard","name":"Yard","radius":300},"geometry":{"type":"Point",)"
        R"("coordinates":[-104.99,39.7]}}]},)"
        R"("rules":[{"name":"Quiet","kind":"silent","minutes":30},)"
        R"({"name":"Broken","kind":"speed"}]})");
    file.close();
    RulesRun run(dir.path(), clock);
    run.settings->SaveSetting(u"Rules"_s, u"File"_s, file.fileName());
    const QStringList problems = run.rules->applySettings(*run.settings);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(u"rule 2 left out"_s)) << problems[0].toStdString();
    ASSERT_NE(run.rules->book().rule(u"Quiet"_s), nullptr);
    EXPECT_EQ(run.rules->book().rule(u"Broken"_s), nullptr);
}

} // namespace
