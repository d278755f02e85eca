// The console's memory over a real SQLite file in a temporary folder.

#include "app/ConsoleRecorder.h"
#include "app/StoreWiring.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/OperatorInterface.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/AlarmCenter.h"
#include "sim/PositionLine.h"
#include "sim/UnitFrames.h"
#include "store/ReportCsv.h"
#include "store/Roster.h"
#include "store/Store.h"
#include "support/ConsoleProcess.h"
#include "support/FakeSerialPort.h"
#include "support/StoreEngines.h"
#include "support/StoreReads.h"
#include "tx/CommandMode.h"
#include "unit/QStringPrinter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// A fixed UTC instant. The frame builders, the clock and the expected times all start from it, so
// results do not depend on when the tests run.
const QDateTime kStart(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);

// A unit's position report at kStart with the given latitude and a fixed longitude of -104.99.
// Later checks compare stored positions against exactly these two values.
QByteArray positionFrame(quint16 unit, double latitude) {
    sim::Fix fix;
    fix.utc = kStart;
    fix.latitude = latitude;
    fix.longitude = -104.99;
    return sim::positionReport(unit, 9, 2, sim::positionLine(unit, 9, fix, 0, 0x05)).bytes();
}

// A header report that carries a status digit but no position. It is used to show that such a
// report leaves the last location as it was.
QByteArray statusFrame(quint16 unit, int digit) {
    return sim::headerReport(unit, 9, 4, digit).bytes();
}

// Terminal, group and notes default to empty strings, so most callers give only an ID and a name.
// A name may be empty too, as for vehicle "7".
RosterEntry rosterEntry(const QString& id, const QString& name, const QString& terminal = {},
                        const QString& group = {}, const QString& notes = {}) {
    RosterEntry entry;
    entry.id = id;
    entry.name = name;
    entry.terminal = terminal;
    entry.group = group;
    entry.notes = notes;
    return entry;
}

// An emergency frame for the unit. It carries no position of its own, so any place stored with the
// emergency comes from the vehicle's last report.
QByteArray emergencyFrame(quint16 unit) {
    return sim::emergencyReport(unit, 9).bytes();
}

// Sees what the database holds at the moment an alarm is shown.
class CheckingOperator final : public OperatorInterface {
public:
    explicit CheckingOperator(QString dataDir) : m_dataDir(std::move(dataDir)) {}
    void showMessage(const QString& text) override { messages << text; }
    void showNotice(const QString& caption, const QString& text) override {
        notices << caption + QStringLiteral(": ") + text;
    }
    // The check runs inside the callback. It therefore records whether the emergency was already
    // committed at the moment it was shown. A " not" suffix means the operator saw the alarm
    // before the write finished.
    void raiseEmergency(const QString& unit, const QString&, const QString&) override {
        // A second connection reads only what has been committed.
        const bool committed = test::committedOpenEmergencies(m_dataDir).contains(unit);
        emergencies << unit + (committed ? QStringLiteral(" committed") : QStringLiteral(" not"));
    }
    void raiseAntennaAlarm(const QString&, const QString&, const QString&) override {}

    QStringList messages;
    QStringList notices;
    QStringList emergencies;

private:
    QString m_dataDir;
};

// One run of the console over the data folder: a console, its store and
// the recorder between them, built in the order main() builds them.
struct ConsoleRun {
    // The operator is set before restore(), so emergencies that restore() raises again reach
    // CheckingOperator; the restart test expects "101 committed" there. startUp() runs last, once
    // the store, recorder and front end are connected.
    explicit ConsoleRun(const QString& dir, ManualClock& clockToUse)
        : clock(clockToUse), checking(dir + QStringLiteral("/data")) {
        settings = SettingsStore::openFile(dir + QStringLiteral("/settings.ini"));
        console = std::make_unique<Console>(*settings, serial, clock,
                                            ConsoleOptions{dir, QStringLiteral("/dev/fake0")});
        store = std::make_unique<Store>(clock);
        store->open(dir + QStringLiteral("/data"));
        console->vehicles().setAutoAdd(true);
        recorder = std::make_unique<ConsoleRecorder>(*console, *store);
        // Each line the headless front end publishes is parsed as JSON and kept in arrival order.
        // Tests then look them up with named().
        headless = std::make_unique<HeadlessFrontEnd>(*console, [this](const QByteArray& line) {
            events.append(QJsonDocument::fromJson(line).object());
        });
        console->setOperator(&checking);
        recorder->restore();
        console->startUp();
    }
    // The front end and the recorder go first, then the console. The store is destroyed after the
    // console by member destruction, and the settings after that.
    ~ConsoleRun() {
        headless.reset();
        recorder.reset();
        console.reset();
    }
    // Returns, in arrival order, the published events whose "event" field equals name. The list is
    // empty when none match.
    QList<QJsonObject> named(const QString& name) const {
        QList<QJsonObject> found;
        for (const QJsonObject& event : events)
            if (event.value(QStringLiteral("event")).toString() == name)
                found.append(event);
        return found;
    }

    // A reference to the test's clock, so time carries across several ConsoleRun instances and a
    // restart sees the hour that passed.
    ManualClock& clock;
    CheckingOperator checking;
    // Declared before console, so it is built before the console takes a reference to it and
    // destroyed after the console.
    test::FakeSerialPort serial;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Console> console;
    std::unique_ptr<Store> store;
    std::unique_ptr<ConsoleRecorder> recorder;
    std::unique_ptr<HeadlessFrontEnd> headless;
    QList<QJsonObject> events;
};

class StoreTest : public ::testing::Test {
protected:
    // An invalid temporary folder would make every path below it meaningless, so the test stops
    // here.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString data() const { return dir.filePath(QStringLiteral("data")); }

    QTemporaryDir dir;
    // Starts at kStart in local time and moves only when a test calls advance, so every timer in
    // the store and console fires only on demand.
    ManualClock clock{kStart.toLocalTime()};
};

// The tests of the store itself, on a SQLite file and on a PostgreSQL
// database alike.
class StoreOnBothEngines : public StoreTest,
                           public ::testing::WithParamInterface<test::StoreEngine> {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Prepares a SQLite folder or a PostgreSQL database according to the parameter. If ready()
        // is false, the test fails in SetUp before any store is opened.
        place = std::make_unique<test::StorePlace>(GetParam(), data());
        ASSERT_TRUE(place->ready());
    }
    bool openStore(Store& store) const { return place->open(store); }

    std::unique_ptr<test::StorePlace> place;
};

// Each TEST_P of StoreOnBothEngines runs twice, once per engine, and storeEngineName gives each
// run its name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreOnBothEngines,
                         ::testing::Values(test::StoreEngine::SQLite,
                                           test::StoreEngine::PostgreSQL),
                         test::storeEngineName);

TEST_P(StoreOnBothEngines, RosterAndLastStateSurviveReopening) {
    {
        Store store(clock);
        ASSERT_TRUE(openStore(store));
        EXPECT_EQ(store.schemaVersion(), Store::kSchemaVersion);
        store.saveVehicle(rosterEntry(QStringLiteral("4660"), QStringLiteral("Truck 12"),
                                      QStringLiteral("5510"), QStringLiteral("North"),
                                      QStringLiteral("spare key in the office")));
        // A vehicle with an empty name whose last location and status are noted. In the reopened
        // roster it must come second, after the named one, with both values kept.
        store.saveVehicle(rosterEntry(QStringLiteral("7"), {}));
        store.noteLastState(QStringLiteral("7"), QStringLiteral("N1*00.0 : E2*00.0"), std::nullopt,
                            QStringLiteral("Clock In"));
        // Saved and then removed within the same unwritten batch. The reopened roster has only two
        // entries, so the removal wins.
        store.saveVehicle(rosterEntry(QStringLiteral("99"), QStringLiteral("Gone")));
        store.removeVehicle(QStringLiteral("99"));
        EXPECT_GT(store.pendingCount(), 0); // nothing written yet
    }                                       // closing writes what waits
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    const QList<RosterEntry> roster = store.roster();
    ASSERT_EQ(roster.size(), 2);
    EXPECT_EQ(roster[0].id, QStringLiteral("4660")); // named vehicles first
    EXPECT_EQ(roster[0].name, QStringLiteral("Truck 12"));
    EXPECT_EQ(roster[0].terminal, QStringLiteral("5510"));
    EXPECT_EQ(roster[0].group, QStringLiteral("North"));
    EXPECT_EQ(roster[0].notes, QStringLiteral("spare key in the office"));
    EXPECT_EQ(roster[0].lastInputs, std::nullopt);
    EXPECT_EQ(roster[1].lastLocation, QStringLiteral("N1*00.0 : E2*00.0"));
    EXPECT_EQ(roster[1].lastStatus, QStringLiteral("Clock In"));
}

// A roster kept before every ID had to be a vehicle ID loses no row: an ID
// with leading zeros becomes its number when that number is free, and the
// rest are kept and said; the board comes back under the number.
TEST_P(StoreOnBothEngines, RosterIdsKeptBeforeTheRuleAreMendedOrKeptAndSaid) {
    {
        Store store(clock);
        ASSERT_TRUE(openStore(store));
        // A heard position is noted under the zero-padded ID, so the test can show that the board
        // row and last position move with the entry when it is renamed.
        store.saveVehicle(rosterEntry(u"0106"_s, u"Van 6"_s, u"4410"_s, u"North"_s));
        store.noteHeard(u"0106"_s, kStart, {u"0106"_s, u"10:00:00"_s}, GeoPoint{39.5, -105.0});
        store.saveVehicle(rosterEntry(u"abc"_s, u"Spare"_s));
        store.saveVehicle(rosterEntry(u"70000"_s, u"Too high"_s));
        store.saveVehicle(rosterEntry(u"7"_s, u"Seven"_s));
        store.saveVehicle(rosterEntry(u"007"_s, u"Bond"_s)); // 7 is taken
    }
    {
        Store store(clock);
        ASSERT_TRUE(openStore(store));
        QStringList ids;
        for (const RosterEntry& entry : store.roster())
            ids << entry.id;
        ids.sort();
        // Traced: "0106" became "106" because 106 was free, and "007" kept its ID because "7" was
        // taken. "abc" and "70000" are kept as they were. They are the two rows the notes say can
        // match no vehicle.
        EXPECT_EQ(ids, (QStringList{u"007"_s, u"106"_s, u"7"_s, u"70000"_s, u"abc"_s}));
        const std::optional<RosterEntry> mended = store.vehicle(u"106"_s);
        ASSERT_TRUE(mended);
        EXPECT_EQ(mended->name, u"Van 6"_s);
        EXPECT_EQ(mended->terminal, u"4410"_s);
        EXPECT_EQ(mended->group, u"North"_s);
        // The stored board row moved with the entry, and its first cell now holds the new ID. A
        // restored board row therefore shows 106, not 0106.
        EXPECT_EQ(mended->lastRow.value(0), u"106"_s);
        EXPECT_EQ(mended->lastPosition, (GeoPoint{39.5, -105.0}));
        const QStringList notes = store.rosterNotes();
        ASSERT_EQ(notes.size(), 4) << notes.join(u'|').toStdString();
        // Four notes in all: one for the mended ID, one for the kept "007", and two for the IDs
        // that can match no vehicle.
        EXPECT_TRUE(notes.filter(u"\"0106\" of the roster is now vehicle 106"_s).size() == 1);
        EXPECT_TRUE(notes.filter(u"\"007\" of the roster is kept as it was: vehicle 7"_s).size() ==
                    1);
        EXPECT_EQ(notes.filter(u"can match no vehicle on the air"_s).size(), 2);
        // Said at start-up, all four in one message.
        EXPECT_EQ(rosterNotesMessage(store), notes.join(u' '));
    }
    // Written so: the next start finds the number and nothing more to mend
    // for it.
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    EXPECT_FALSE(store.vehicle(u"0106"_s));
    EXPECT_EQ(store.vehicle(u"106"_s)->name, u"Van 6"_s);
    EXPECT_EQ(store.rosterNotes().filter(u"0106"_s).size(), 0);
    // After the rename was written, three notes remain: "007" and the two unmatched IDs. The
    // mended row is not reported again.
    EXPECT_EQ(store.rosterNotes().size(), 3);
}

TEST_P(StoreOnBothEngines, WritesAreBatchedOnATimerOrACount) {
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    int flushes = 0;
    QObject::connect(&store, &Store::flushed, [&flushes] { ++flushes; });
    store.record(clock.currentDateTime(), QStringLiteral("1"), QStringLiteral("report"), {});
    store.record(clock.currentDateTime(), QStringLiteral("2"), QStringLiteral("report"), {});
    // One millisecond short of kFlushIntervalMs both records still wait. The next millisecond
    // fires the timer, which hands them over together.
    clock.advance(Store::kFlushIntervalMs - 1);
    EXPECT_EQ(store.pendingCount(), 2); // still gathered
    clock.advance(1);
    EXPECT_EQ(store.pendingCount(), 0); // handed to the worker in one batch
    // flushed is emitted from the worker's side, so it is awaited with a timeout rather than
    // expected at once.
    EXPECT_TRUE(QTest::qWaitFor([&flushes] { return flushes == 1; }, 10000));
    // Exactly kFlushEvents records, with the clock unmoved, so only the count can start the second
    // flush.
    for (int i = 0; i < Store::kFlushEvents; ++i)
        store.record(clock.currentDateTime(), QStringLiteral("3"), QStringLiteral("report"), {});
    // The count, before the timer.
    EXPECT_TRUE(QTest::qWaitFor([&flushes] { return flushes == 2; }, 10000));
    EXPECT_EQ(store.pendingCount(), 0);
    EXPECT_EQ(test::readHistory(store, QStringLiteral("3")).size(), Store::kFlushEvents);
}

TEST_F(StoreTest, NamesAnswerFromTheRosterAndLastStateIsKept) {
    {
        Store store(clock);
        ASSERT_TRUE(store.open(data()));
        // The store's destruction at the end of this block writes the entry, so the console's
        // restore() in ConsoleRun finds it.
        store.saveVehicle(rosterEntry(QStringLiteral("4660"), QStringLiteral("Truck 12")));
    }
    ConsoleRun run(dir.path(), clock);
    VehicleTable& table = run.console->vehicles();
    EXPECT_EQ(table.GetVehicleName(QStringLiteral("4660")), QStringLiteral("Truck 12"));
    EXPECT_EQ(table.GetVehicleIdByName(QStringLiteral("Truck 12")), QStringLiteral("4660"));
    table.FillVehicleNameList();
    EXPECT_EQ(table.VehicleNameList(), QStringList{QStringLiteral("Truck 12")});

    // A position, then a status report without one: the location stays.
    run.serial.feed(positionFrame(4660, 39.7));
    // Row 0 is the vehicle's row, since it is the only one on the board so far.
    const QString location = run.console->board().rowColumns(0).value(BoardModel::Location);
    ASSERT_FALSE(location.isEmpty());
    run.serial.feed(statusFrame(4660, 3));
    EXPECT_EQ(run.console->board().rowColumns(0).value(BoardModel::Location), location);
    // The status report's inputs show as the label the settings give for input 1 in its true
    // state.
    EXPECT_EQ(run.console->board().rowColumns(0).value(BoardModel::Input1),
              run.console->settings().inputLabel(1, true));
    const QJsonObject board = run.named(QStringLiteral("board")).last();
    EXPECT_EQ(board.value(QStringLiteral("name")).toString(), QStringLiteral("Truck 12"));
    EXPECT_EQ(board.value(QStringLiteral("columns")).toArray().size(), BoardModel::kColumnCount);
    EXPECT_EQ(board.value(QStringLiteral("heard")).toString(),
              clock.currentDateTime().toString(Qt::ISODate));

    // The notice of a unit that does not answer names it.
    ASSERT_EQ(run.console->sendUnitCommand(CommandMode::PollGpsPosition, QStringLiteral("4660")),
              std::nullopt);
    // Two minutes after a poll with no answer, a not-responding notice appears. It names the
    // vehicle by its roster name, not by its ID.
    clock.advance(120000);
    EXPECT_TRUE(
        run.checking.notices.contains(QStringLiteral("Mapvale: Truck 12 Is Not Responding.")))
        << run.checking.notices.join(u'|').toStdString();

    // A vehicle heard on the air joins the roster by itself.
    run.serial.feed(positionFrame(300, 39.8));
    ASSERT_TRUE(run.store->vehicle(QStringLiteral("300")).has_value());
    EXPECT_EQ(run.store->vehicle(QStringLiteral("300"))->lastLocation,
              table.GetLastLocation(QStringLiteral("300")));
    EXPECT_EQ(table.GetVehicleName(QStringLiteral("300")), QStringLiteral("ID 300"));
}

TEST_F(StoreTest, EmergencyIsShownBeforeItIsCommittedAndOpenOnesComeBack) {
    QDateTime raisedAt;
    {
        ConsoleRun run(dir.path(), clock);
        run.serial.feed(positionFrame(101, 39.7));
        // Five seconds separate the emergency from the position. After the restart, LastHeardRole
        // must therefore equal raisedAt, not the position's time.
        clock.advance(5000);
        raisedAt = clock.currentDateTime();
        run.serial.feed(emergencyFrame(101));
        run.serial.feed(emergencyFrame(202));
        // Shown (and published) first, written after, without the flush
        // interval's wait.
        EXPECT_EQ(run.checking.emergencies,
                  (QStringList{QStringLiteral("101 not"), QStringLiteral("202 not")}));
        EXPECT_EQ(run.named(QStringLiteral("alarm")).size(), 2);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return test::committedOpenEmergencies(data()) ==
                       QStringList{QStringLiteral("101"), QStringLiteral("202")};
            },
            10000));
        // Acknowledging 202 takes it out of the committed open emergencies. The wait shows that
        // the removal is written too, not only done in memory.
        ASSERT_TRUE(run.console->alarms().acknowledgeEmergency(QStringLiteral("202")));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return test::committedOpenEmergencies(data()) == QStringList{QStringLiteral("101")};
            },
            10000));
        // The report is typed; the emergency carries its frame and the
        // vehicle's last place.
        const QList<HistoryEvent> history = test::readHistory(*run.store, QStringLiteral("101"));
        QStringList kinds;
        int placed = 0;
        for (const HistoryEvent& event : history) {
            kinds << event.kind;
            // Only emergency and report events are checked in detail. Events of other kinds only
            // add their kind to the list.
            if (event.kind != u"emergency" && event.kind != u"report")
                continue;
            EXPECT_FALSE(event.raw.isEmpty()) << event.kind.toStdString();
            EXPECT_FALSE(event.details.contains(QStringLiteral("raw")));
            EXPECT_FALSE(event.details.contains(QStringLiteral("columns")));
            if (event.kind == u"report") {
                EXPECT_FALSE(event.status.isEmpty());
            }
            // Every emergency must carry a position, namely the vehicle's last place. A report is
            // counted only when it has one.
            if (event.kind == u"emergency" || event.position) {
                ASSERT_TRUE(event.position.has_value()) << event.kind.toStdString();
                EXPECT_NEAR(event.position->latitude, 39.7, 1e-6);
                EXPECT_NEAR(event.position->longitude, -104.99, 1e-6);
                ++placed;
            }
        }
        EXPECT_EQ(placed, 2); // the position report and the emergency
        EXPECT_TRUE(kinds.contains(QStringLiteral("emergency"))) << kinds.join(u' ').toStdString();
        clock.advance(60000);
    }
    // The next start: the board as it stood, greyed; 101's emergency raised
    // again with its first time; 202's acknowledged one stays gone.
    clock.advance(3600 * 1000);
    ConsoleRun run(dir.path(), clock);
    EXPECT_EQ(run.console->alarms().openEmergencies(), QStringList{QStringLiteral("101")});
    EXPECT_EQ(run.console->alarms().emergencyRaisedAt(QStringLiteral("101")), raisedAt);
    EXPECT_TRUE(run.console->alarms().isEmergencySounding());
    EXPECT_EQ(run.checking.emergencies, QStringList{QStringLiteral("101 committed")});

    BoardModel& board = run.console->board();
    // Two rows come back: 101 and 202, both flagged as not heard since the start. Only 101's row
    // is marked as having an open emergency.
    ASSERT_EQ(board.rowCount(), 2);
    const QModelIndex first = board.index(board.findRow(QStringLiteral("101")), 0);
    EXPECT_TRUE(board.data(first, BoardModel::NotHeardSinceStartRole).toBool());
    EXPECT_TRUE(board.data(first, BoardModel::EmergencyOpenRole).toBool());
    EXPECT_EQ(board.data(first, BoardModel::LastHeardRole).toDateTime(), raisedAt);
    // The row put back carries the vehicle's last place, as numbers.
    const QList<QJsonObject> boards = run.named(QStringLiteral("board"));
    ASSERT_FALSE(boards.isEmpty());
    // The first board event published is the restored row; its "restored" flag says so.
    const QJsonObject restored = boards.first();
    EXPECT_TRUE(restored.value(QStringLiteral("restored")).toBool());
    EXPECT_EQ(restored.value(QStringLiteral("unit")).toString(), QStringLiteral("101"));
    EXPECT_NEAR(restored.value(QStringLiteral("report")).toObject().value(u"lat").toDouble(), 39.7,
                1e-6);
    // Its next report makes it heard again.
    run.serial.feed(statusFrame(101, 1));
    EXPECT_FALSE(board.data(first, BoardModel::NotHeardSinceStartRole).toBool());
}

TEST_P(StoreOnBothEngines, HistoryIsFilteredPagedAndAnsweredHeadless) {
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    // Thirty minutes of data. Each minute has a 101 report with n set to the minute and a 202
    // report. Minutes 0, 10 and 20 also add a 101 notice, which the report filter leaves out.
    for (int minute = 0; minute < 30; ++minute) {
        const QDateTime time = kStart.addSecs(minute * 60);
        store.record(time, QStringLiteral("101"), QStringLiteral("report"),
                     {{QStringLiteral("n"), minute}});
        store.record(time, QStringLiteral("202"), QStringLiteral("report"), {});
        if (minute % 10 == 0)
            store.record(time, QStringLiteral("101"), QStringLiteral("notice"), {});
    }
    // From minute 10 inclusive to minute 20 exclusive, so minute 20 is not read. The fifth field,
    // 4, bounds each page. The ten matching reports come in pages of 4, 4 and 2, and then an empty
    // page ends the loop.
    HistoryFilter filter{QStringLiteral("101"),
                         QStringLiteral("report"),
                         kStart.addSecs(600),
                         kStart.addSecs(1200),
                         4,
                         {},
                         {}};
    QList<int> seen;
    for (QList<HistoryEvent> page = test::readHistory(store, filter); !page.isEmpty();
         page = test::readHistory(store, filter)) {
        for (const HistoryEvent& event : page) {
            EXPECT_EQ(event.unit, QStringLiteral("101"));
            seen << event.details.value(QStringLiteral("n")).toInt();
        }
        // The next read starts after the last event of this page, so no event is read twice and
        // none is skipped between pages.
        filter.after = page.last();
    }
    // Minutes 10 to 19, newest first, each once across the pages.
    QList<int> expected;
    for (int minute = 19; minute >= 10; --minute)
        expected << minute;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(store.historyKinds(),
              (QStringList{QStringLiteral("notice"), QStringLiteral("report")}));
}

TEST_P(StoreOnBothEngines, RetentionPrunesOldEventsInBatches) {
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    // With one day of retention, the events recorded two days back are all due for pruning, and
    // the one at the clock's current time is not.
    store.setRetentionDays(1);
    for (int i = 0; i < Store::kPruneBatch + 10; ++i)
        store.record(clock.currentDateTime().addDays(-2), QStringLiteral("1"),
                     QStringLiteral("report"), {});
    store.record(clock.currentDateTime(), QStringLiteral("1"), QStringLiteral("report"), {});
    // Written before pruning starts, so the prune steps find every old row in the database.
    store.flush();
    QSignalSpy pruned(&store, &Store::pruned);
    // Each step removes at most kPruneBatch events. Traced: kPruneBatch plus 10 old events take
    // two steps, kPruneBatch and then 10, and only the fresh event remains.
    store.pruneStep();
    ASSERT_TRUE(pruned.wait(10000));
    EXPECT_EQ(pruned.takeFirst().at(0).toInt(), Store::kPruneBatch);
    store.pruneStep();
    ASSERT_TRUE(pruned.wait(10000));
    EXPECT_EQ(pruned.takeFirst().at(0).toInt(), 10);
    EXPECT_EQ(test::readHistory(store, QStringLiteral("1")).size(), 1);
}

TEST_F(StoreTest, CorruptDatabaseIsMovedAsideAndANewOneStarted) {
    ASSERT_TRUE(QDir().mkpath(data()));
    QFile broken(QDir(data()).filePath(Store::fileName()));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' are not a database the store can open as one.
    broken.write(QByteArray(8192, 'x'));
    broken.close();

    ConsoleRun run(dir.path(), clock);
    EXPECT_TRUE(run.store->isOpen());
    EXPECT_FALSE(run.store->problem().isEmpty());
    ASSERT_FALSE(run.store->movedAsidePath().isEmpty());
    // The moved-aside name holds the clock's time stamp. The moved file's bytes must be exactly
    // those that were written.
    EXPECT_TRUE(run.store->movedAsidePath().contains(
        clock.currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    QFile moved(run.store->movedAsidePath());
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), QByteArray(8192, 'x'));
    // The console runs and remembers again.
    run.serial.feed(positionFrame(101, 39.7));
    EXPECT_EQ(run.console->board().rowCount(), 1);
    EXPECT_EQ(test::readHistory(*run.store, QStringLiteral("101")).size(), 1);
}

// Every acknowledgement keeps who acknowledged, when the emergency was
// raised and how long it stood open: in the history and in the event.
TEST_F(StoreTest, AnAcknowledgementKeepsWhoAndHowLongTheEmergencyWasOpen) {
    ConsoleRun run(dir.path(), clock);
    run.serial.feed(emergencyFrame(101));
    run.serial.feed(emergencyFrame(202));
    // 130 seconds pass between the raise and both acknowledgements, so each ack carries
    // openSeconds 130.
    clock.advance(130 * 1000);
    ASSERT_TRUE(run.console->alarms().acknowledgeEmergency(QStringLiteral("101"),
                                                           QStringLiteral("desk-2")));
    ASSERT_TRUE(run.console->alarms().acknowledgeEmergency(QStringLiteral("202")));
    const QList<QJsonObject> acks = run.named(QStringLiteral("ack"));
    ASSERT_EQ(acks.size(), 2);
    EXPECT_EQ(acks[0].value(QStringLiteral("by")).toString(), QStringLiteral("desk-2"));
    EXPECT_EQ(acks[0].value(QStringLiteral("openSeconds")).toInt(), 130);
    EXPECT_FALSE(acks[0].value(QStringLiteral("raised")).toString().isEmpty());
    // When no one is named, the published ack has no "by" field. The history, read below, stores
    // "this console" instead.
    EXPECT_FALSE(acks[1].contains(QStringLiteral("by")));

    const struct {
        const char* unit;
        const char* by;
    } expected[] = {{"101", "desk-2"}, {"202", "this console"}};
    for (const auto& e : expected) {
        HistoryFilter filter{
            QString::fromLatin1(e.unit), QStringLiteral("ack"), {}, {}, 10, {}, {}};
        const QList<HistoryEvent> found = test::readHistory(*run.store, filter);
        ASSERT_EQ(found.size(), 1) << e.unit;
        EXPECT_EQ(found[0].details.value(QStringLiteral("by")).toString(),
                  QString::fromLatin1(e.by));
        EXPECT_EQ(found[0].details.value(QStringLiteral("openSeconds")).toInt(), 130);
        // Both history rows carry the raised time of 101's published ack. The two emergencies
        // arrived with the clock unmoved, so they share one raised instant.
        EXPECT_EQ(found[0].details.value(QStringLiteral("raised")).toString(),
                  acks[0].value(QStringLiteral("raised")).toString());
    }
}

// An antenna fault still listed when the console stops comes back at the
// next start like an open emergency: listed with the time it was raised,
// shown and sounding. One acknowledged is kept in the history with who and
// after how long; one whose listing ran out does not come back.
TEST_F(StoreTest, AnAntennaFaultStillListedAtAStopIsRaisedAgain) {
    // Sends the message type Antenna with a digit of 6 in a header report, which raises an antenna
    // fault for the unit.
    const auto antennaFrame = [](quint16 unit) {
        return sim::headerReport(unit, 9, sim::MessageType::Antenna, 6).bytes();
    };
    const QDateTime raisedAt = clock.currentDateTime();
    {
        ConsoleRun run(dir.path(), clock);
        run.serial.feed(antennaFrame(301));
        run.serial.feed(antennaFrame(302));
        clock.advance(20 * 1000);
        // 302 is acknowledged 20 seconds after being raised, which leaves 301 as the only fault
        // still listed in the store.
        ASSERT_TRUE(run.console->alarms().acknowledgeAntennaFault(QStringLiteral("302")));
        HistoryFilter acks{
            QStringLiteral("302"), QStringLiteral("antenna-ack"), {}, {}, 10, {}, {}};
        const QList<HistoryEvent> found = test::readHistory(*run.store, acks);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].details.value(QStringLiteral("by")).toString(),
                  QStringLiteral("this console"));
        EXPECT_EQ(found[0].details.value(QStringLiteral("openSeconds")).toInt(), 20);
        EXPECT_EQ(run.store->openAntennaFaults().size(), 1);
        // Written at once, as an emergency is: a crash now loses nothing.
        test::settle(*run.store);
    }
    clock.advance(3600 * 1000);
    {
        ConsoleRun run(dir.path(), clock);
        AlarmCenter& alarms = run.console->alarms();
        EXPECT_TRUE(alarms.isAntennaFaultListed(QStringLiteral("301")));
        EXPECT_FALSE(alarms.isAntennaFaultListed(QStringLiteral("302")));
        // The fault comes back with the time of the first run, an hour before this start.
        EXPECT_EQ(alarms.antennaFaultRaisedAt(QStringLiteral("301")), raisedAt);
        EXPECT_TRUE(alarms.isAntennaSounding());
        // Raised again is not a new fault in the history.
        HistoryFilter faults{QStringLiteral("301"), QStringLiteral("antenna"), {}, {}, 10, {}, {}};
        EXPECT_EQ(test::readHistory(*run.store, faults).size(), 1);
        // Its listing runs out a whole minute after the start.
        clock.advance(AlarmCenter::kAntennaListedMs - 1000);
        EXPECT_TRUE(alarms.isAntennaFaultListed(QStringLiteral("301")));
        clock.advance(1000);
        EXPECT_FALSE(alarms.isAntennaFaultListed(QStringLiteral("301")));
        EXPECT_TRUE(run.store->openAntennaFaults().isEmpty());
        // Settled so that the removal is written before the third run opens the file.
        test::settle(*run.store);
    }
    ConsoleRun run(dir.path(), clock);
    EXPECT_FALSE(run.console->alarms().isAntennaFaultListed(QStringLiteral("301")));
}

// Another program holds the database's write lock when an emergency comes
// in: the alarm is raised and published at once, the operator is told that
// history is not written, and the emergency is written once the lock goes.
TEST_F(StoreTest, LockedDatabaseDoesNotHoldBackAnAlarm) {
    ConsoleRun run(dir.path(), clock);
    run.serial.feed(positionFrame(101, 39.7));
    // The position is written before another connection takes the lock, so this write cannot be
    // the one that waits.
    test::settle(*run.store);

    const QString name = QStringLiteral("other-program");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(QDir(data()).filePath(Store::fileName()));
        ASSERT_TRUE(other.open());
        QSqlQuery lock(other);
        // BEGIN EXCLUSIVE takes SQLite's write lock at once. The insert gives the transaction a
        // change, and the lock is held until ROLLBACK.
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        ASSERT_TRUE(lock.exec(QStringLiteral("INSERT INTO event_kinds VALUES ('lock')")));

        run.serial.feed(emergencyFrame(101));
        // Raised, shown, published and sounding before anything is written.
        EXPECT_EQ(run.checking.emergencies, QStringList{QStringLiteral("101 not")});
        ASSERT_EQ(run.named(QStringLiteral("alarm")).size(), 1);
        EXPECT_TRUE(run.console->alarms().isEmergencySounding());
        // The store reports failure only after its write attempt runs into the lock on the worker.
        // Hence the wait, while the alarm state above was already checked.
        EXPECT_TRUE(QTest::qWaitFor([&] { return run.store->isFailing(); }, 10000));
        const auto told = [&run](const QString& part) {
            return run.checking.messages.filter(part).size();
        };
        // The operator is told exactly once, however many write attempts meet the lock.
        EXPECT_EQ(told(QStringLiteral("History is not being written")), 1);
        EXPECT_EQ(run.console->alarms().openEmergencies(), QStringList{QStringLiteral("101")});
        EXPECT_TRUE(test::committedOpenEmergencies(data()).isEmpty());

        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    // Removed only after the block has destroyed the `other` handle. Qt otherwise warns that the
    // connection is still in use.
    QSqlDatabase::removeDatabase(name);
    QSignalSpy resumed(run.store.get(), &Store::writingResumed);
    // kRetryFirstMs is the delay the store waits before its first retry. Advancing by it starts a
    // write that now finds the lock gone.
    clock.advance(Store::kRetryFirstMs);
    ASSERT_TRUE(resumed.wait(10000));
    EXPECT_EQ(run.checking.messages.filter(QStringLiteral("History is written again")).size(), 1);
    EXPECT_EQ(test::committedOpenEmergencies(data()), QStringList{QStringLiteral("101")});
    bool recorded = false;
    for (const HistoryEvent& event : test::readHistory(*run.store, QStringLiteral("101")))
        recorded = recorded || event.kind == u"emergency";
    EXPECT_TRUE(recorded);
}

// Writing fails (a full disk, the data folder moved away): what comes in is
// kept up to the bound, routine events given up first; the failure is said
// once, however many tries fail, and the return once.
struct WriteFailure {
    const char* name;
    const char* why; // a part of what the operator is told
    std::function<void(Store&, const QString& dataDir)> breakIt;
    std::function<void(Store&, const QString& dataDir)> mendIt;
};

class FailedWrites : public StoreTest, public ::testing::WithParamInterface<WriteFailure> {};

INSTANTIATE_TEST_SUITE_P(
    Store, FailedWrites,
    ::testing::Values(
        WriteFailure{"DiskFull", "disk is full",
                     [](Store& store, const QString&) {
                         // A simulated write fault with SQLite's disk-full message. Clearing it
                         // with an empty string mends it.
                         store.setWriteFault(QStringLiteral("database or disk is full"));
                     },
                     [](Store& store, const QString&) { store.setWriteFault({}); }},
        WriteFailure{"FolderGone", "is gone",
                     [](Store&, const QString& dir) {
                         // Renaming the data folder away makes the store's file path vanish while
                         // the store is open. The rename back restores it.
                         ASSERT_TRUE(QDir().rename(dir, dir + QStringLiteral(".away")));
                     },
                     [](Store&, const QString& dir) {
                         ASSERT_TRUE(QDir().rename(dir + QStringLiteral(".away"), dir));
                     }}),
    [](const ::testing::TestParamInfo<WriteFailure>& param) {
        return std::string(param.param.name);
    });

TEST_P(FailedWrites, AreKeptBoundedAndRetried) {
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    QSignalSpy failed(&store, &Store::writingFailed);
    QSignalSpy resumed(&store, &Store::writingResumed);
    // Six places for events waiting to be written. Traced: reports 0 to 3, the emergency and
    // reports 5 to 9 make ten. The four oldest reports are dropped, and the emergency is kept
    // although it is older than reports 5 to 9.
    store.setKeptLimit(6);
    GetParam().breakIt(store, data());
    const auto report = [&](int n) {
        store.record(kStart.addSecs(n), QStringLiteral("7"), QStringLiteral("report"),
                     {{QStringLiteral("n"), n}});
    };
    for (int n = 0; n < 4; ++n)
        report(n);
    HistoryEvent emergency;
    emergency.time = kStart.addSecs(4);
    emergency.unit = QStringLiteral("7");
    store.emergencyRaised(emergency); // handed over at once
    ASSERT_TRUE(failed.wait(10000));
    // The first failure's reason contains the text the parameter expects, which differs for a
    // disk-full fault and a folder that is gone.
    EXPECT_TRUE(failed.takeFirst().at(0).toString().contains(QLatin1String(GetParam().why)));
    for (int n = 5; n < 10; ++n)
        report(n);
    store.flush();
    // Further tries fail too: still said once.
    for (int retry = 0; retry < 3; ++retry) {
        // Three retries at the longest interval all fail. failed was emptied by takeFirst, so its
        // size staying 0 shows that none of them is reported again.
        clock.advance(Store::kRetryMaxMs);
        test::settle(store);
    }
    EXPECT_EQ(failed.size(), 0);
    EXPECT_TRUE(store.isFailing());
    EXPECT_EQ(store.openEmergencies().size(), 1); // open in memory all along

    GetParam().mendIt(store, data());
    // After the mend, one more retry at the longest interval writes everything that was kept. That
    // retry emits writingResumed exactly once.
    clock.advance(Store::kRetryMaxMs);
    ASSERT_TRUE(resumed.wait(10000));
    EXPECT_FALSE(store.isFailing());
    QStringList kept;
    for (const HistoryEvent& event : test::readHistory(store, QStringLiteral("7")))
        kept << event.kind + QString::number(event.details.value(QStringLiteral("n")).toInt());
    // Ten events for six places: the four oldest reports went, the
    // emergency stayed.
    EXPECT_EQ(kept, (QStringList{QStringLiteral("report9"), QStringLiteral("report8"),
                                 QStringLiteral("report7"), QStringLiteral("report6"),
                                 QStringLiteral("report5"), QStringLiteral("emergency0")}));
    EXPECT_EQ(test::committedOpenEmergencies(data()), QStringList{QStringLiteral("7")});
    EXPECT_EQ(failed.size(), 0);
    EXPECT_EQ(resumed.size(), 1);
}

// A database of the first schema, as a console of that version left it, is
// converted in place: the frames become bytes, reports get their values as
// columns of their own, the roster its last places, the kinds their table.
TEST_F(StoreTest, FirstSchemaIsUpgradedInPlace) {
    ASSERT_TRUE(QDir().mkpath(data()));
    const QString copy = QDir(data()).filePath(Store::fileName());
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(MAPVALE_SOURCE_DIR "/tests/data/store/mapvale-v1.db"), copy));
    // Made owner-writable so the store can write the upgraded schema, whatever permissions the
    // copied file carried.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    EXPECT_TRUE(store.problem().isEmpty()) << store.problem().toStdString();
    EXPECT_EQ(store.schemaVersion(), Store::kSchemaVersion);

    const std::optional<RosterEntry> truck = store.vehicle(QStringLiteral("300"));
    ASSERT_TRUE(truck.has_value());
    EXPECT_EQ(truck->name, QStringLiteral("Truck 3"));
    EXPECT_EQ(truck->lastInputs, QStringLiteral("5"));
    ASSERT_TRUE(truck->lastPosition.has_value());
    // Positions are degrees plus minutes over 60. Here 38 + 56/60 gives about 38.93333, and the
    // longitude -(77 + 26.4523/60) gives about -77.44087.
    EXPECT_NEAR(truck->lastPosition->latitude, 38.0 + 56.0 / 60.0, 1e-6);
    EXPECT_NEAR(truck->lastPosition->longitude, -(77.0 + 26.4523 / 60.0), 1e-6);
    EXPECT_EQ(store.vehicle(QStringLiteral("301"))->lastPosition, std::nullopt);
    ASSERT_EQ(store.openEmergencies().size(), 1);
    EXPECT_EQ(store.openEmergencies()[0].unit, QStringLiteral("301"));
    // The kinds of the version-1 rows now sit in a table of their own, listed in name order.
    EXPECT_EQ(store.historyKinds(), (QStringList{QStringLiteral("ack"), QStringLiteral("emergency"),
                                                 QStringLiteral("frame"), QStringLiteral("notice"),
                                                 QStringLiteral("report")}));

    HistoryFilter reports;
    reports.unit = QStringLiteral("300");
    reports.kind = QStringLiteral("report");
    const QList<HistoryEvent> history = test::readHistory(store, reports);
    ASSERT_EQ(history.size(), 3);
    // The three reports differ only in latitude minutes. The newest comes first, so 56.0 belongs
    // to the latest report.
    const double minutes[] = {56.0, 55.0, 54.5087}; // newest first
    for (int i = 0; i < 3; ++i) {
        const HistoryEvent& event = history.at(i);
        ASSERT_TRUE(event.position.has_value()) << i;
        EXPECT_NEAR(event.position->latitude, 38.0 + minutes[i] / 60.0, 1e-6);
        EXPECT_NEAR(event.position->longitude, -(77.0 + 26.4523 / 60.0), 1e-6);
        EXPECT_NEAR(event.speedMph.value_or(-1), 11.5, 0.05);
        EXPECT_EQ(event.heading, QStringLiteral("E  "));
        EXPECT_EQ(event.status, QStringLiteral("Status 0"));
        // The frame is kept as bytes in raw and must begin as the fixture's frame did; details no
        // longer holds a "raw" copy.
        EXPECT_TRUE(event.raw.startsWith(QByteArray::fromHex("90012C500000") + "00300>GPRMC"));
        EXPECT_FALSE(event.details.contains(QStringLiteral("raw")));
    }
    const QList<HistoryEvent> frames =
        test::readHistory(store, {{}, QStringLiteral("frame"), {}, {}, 10, {}, {}});
    ASSERT_EQ(frames.size(), 1);
    // A frame row keeps its bytes but gains no position.
    EXPECT_EQ(frames[0].raw, QByteArray::fromHex("90012E100000"));
    EXPECT_EQ(frames[0].position, std::nullopt);

    // It is written on as a database of this version.
    store.record(clock.currentDateTime(), QStringLiteral("300"), QStringLiteral("silent"), {});
    EXPECT_EQ(test::readHistory(store, QStringLiteral("300")).size(), 7);
}

// A database of the second schema: a report's instant, class, type and
// inputs move from its details into columns of their own, and every reader
// still sees them in the details as they were written.
TEST_F(StoreTest, SecondSchemaIsUpgradedInPlaceAndDetailsReadAsBefore) {
    ASSERT_TRUE(QDir().mkpath(data()));
    const QString copy = QDir(data()).filePath(Store::fileName());
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(MAPVALE_SOURCE_DIR "/tests/data/store/mapvale-v2.db"), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    const auto json = [](const char* text) {
        return QJsonDocument::fromJson(QByteArray(text)).object();
    };
    const struct {
        const char* details; // as version 2 wrote it, oldest first
        bool instantColumn;  // the instant found a column of its own
    } written[] = {
        {R"({"at":"2011-10-24T12:51:06.000Z","class":9,"inputs":5,"type":5})", true},
        {R"({"at":"2011-10-24T12:52:06.000Z","class":9,"inputs":5,"type":5})", true},
        {R"({"at":"2011-10-24T12:53:06.000Z","class":9,"inputs":5,"type":5})", true},
        // Not the console's own form: kept as text.
        {R"({"at":"2011-10-24T12:51:06Z","class":9,"type":0})", false},
        {R"({"id":4,"kind":"poll-gps","state":"answered","tries":3,"try":1,"type":"ack"})", false},
        {R"({"caption":"Mapvale","text":"Truck 3 Is Not Responding."})", false},
    };
    {
        Store store(clock);
        ASSERT_TRUE(store.open(data()));
        EXPECT_TRUE(store.problem().isEmpty()) << store.problem().toStdString();
        EXPECT_EQ(store.schemaVersion(), Store::kSchemaVersion);
        QList<HistoryEvent> history =
            test::readHistory(store, {{}, {}, {}, {}, 100, {}, {}}); // newest first
        ASSERT_EQ(history.size(), static_cast<qsizetype>(std::size(written)));
        // Reversed so that index i matches written[i], which lists the rows oldest first.
        std::reverse(history.begin(), history.end());
        for (size_t i = 0; i < std::size(written); ++i)
            EXPECT_EQ(history.at(static_cast<qsizetype>(i)).details, json(written[i].details)) << i;
        // The oldest report's latitude is 38 degrees plus 54.5087 minutes, as in the version-1
        // fixture.
        EXPECT_EQ(history.first().position->latitude, 38.0 + 54.5087 / 60.0);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"));
    db.setDatabaseName(copy);
    ASSERT_TRUE(db.open());
    {
        QSqlQuery rows(db);
        ASSERT_TRUE(rows.exec(QStringLiteral("SELECT at, class, details FROM events ORDER BY id")));
        for (const auto& row : written) {
            ASSERT_TRUE(rows.next());
            // Only a row whose instant is in the console's own millisecond form moves it to the at
            // column. The others keep it as text in details.
            EXPECT_EQ(!rows.value(0).isNull(), row.instantColumn) << row.details;
            // No row's stored details text still holds a class entry, so every reader sees class
            // only through what the store puts back.
            EXPECT_EQ(rows.value(2).toString().contains(QStringLiteral("class")), false)
                << row.details;
        }
        QSqlQuery index(db);
        ASSERT_TRUE(index.exec(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'events_kind_time'")));
        ASSERT_TRUE(index.next());
        // The kind-and-time index leaves out report rows.
        EXPECT_TRUE(index.value(0).toString().contains(QStringLiteral("WHERE kind <> 'report'")));
    }
    db.close();
    // The handle is emptied before removeDatabase, so no QSqlDatabase still refers to the "v2"
    // connection.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("v2"));
}

// Written now, read back: the details a report's recorder gives come back
// as they went in, and any kind is found with or without a vehicle.
TEST_P(StoreOnBothEngines, DetailsWithColumnsOfTheirOwnReadBackAsWritten) {
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    HistoryEvent report;
    report.time = clock.currentDateTime();
    report.unit = QStringLiteral("300");
    report.kind = QStringLiteral("report");
    // "at", "class", "type" and "inputs" are given as a report's recorder gives them. "odd" is a
    // key of no column of its own, and all five must read back as they went in.
    report.details = {{QStringLiteral("at"), QStringLiteral("2026-03-14T09:59:58.250Z")},
                      {QStringLiteral("class"), 9},
                      {QStringLiteral("type"), 5},
                      {QStringLiteral("inputs"), 0},
                      {QStringLiteral("odd"), 1.5}};
    store.record(report);
    // A non-numeric "class" on another kind must come back as the same text.
    store.record(clock.currentDateTime(), QStringLiteral("300"), QStringLiteral("antenna"),
                 {{QStringLiteral("text"), QStringLiteral("GPS antenna fault")},
                  {QStringLiteral("class"), QStringLiteral("not a number")}});
    // An empty unit means any vehicle. Both readings must find exactly one event of each kind.
    for (const char* unit : {"", "300"}) {
        HistoryFilter reports{
            QString::fromLatin1(unit), QStringLiteral("report"), {}, {}, 10, {}, {}};
        const QList<HistoryEvent> found = test::readHistory(store, reports);
        ASSERT_EQ(found.size(), 1) << unit;
        EXPECT_EQ(found.first().details, report.details);
        HistoryFilter antenna{
            QString::fromLatin1(unit), QStringLiteral("antenna"), {}, {}, 10, {}, {}};
        const QList<HistoryEvent> faults = test::readHistory(store, antenna);
        ASSERT_EQ(faults.size(), 1) << unit;
        EXPECT_EQ(faults.first().details.value(QStringLiteral("class")).toString(),
                  QStringLiteral("not a number"));
    }
}

// A database written by a newer console is neither written nor moved aside.
TEST_F(StoreTest, NewerSchemaIsLeftAlone) {
    {
        Store store(clock);
        ASSERT_TRUE(store.open(data()));
        store.saveVehicle(rosterEntry(QStringLiteral("4660"), QStringLiteral("Truck 12")));
    }
    const QString path = QDir(data()).filePath(Store::fileName());
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // 99 is a version above kSchemaVersion, which the store must treat as written by a newer
        // console.
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
        // Moves the write-ahead log into the main file and empties it, so the file's bytes read
        // next hold every change. A later write by the store would then show as a difference.
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();

    ConsoleRun run(dir.path(), clock);
    EXPECT_FALSE(run.store->isOpen());
    EXPECT_TRUE(run.store->problem().contains(QStringLiteral("newer version")))
        << run.store->problem().toStdString();
    // Moving a newer database aside is refused, so no moved-aside path is set.
    EXPECT_TRUE(run.store->movedAsidePath().isEmpty());
    run.serial.feed(positionFrame(101, 39.7));
    EXPECT_EQ(run.console->board().rowCount(), 1); // the console runs on
    test::settle(*run.store);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // The file is unchanged byte for byte after the console ran and received a report.
    EXPECT_EQ(after.readAll(), bytes);
}

// The database file as another program (or a damaged disk) leaves it.
class DatabaseFile {
public:
    explicit DatabaseFile(QString path) : m_path(std::move(path)) {}

    // The first page of a table or index, from 1.
    qint64 rootPage(const QString& name) const {
        // The name is placed into the query as text, so it must be a plain table or index name.
        return query(
                   QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'").arg(name))
            .toLongLong();
    }
    // Writes bytes over a page, as a bad sector or a stray write would.
    void spoilPage(qint64 page) const {
        // Pages count from 1, so page n begins at (n - 1) times the page size; with 4096-byte
        // pages, page 3 starts at 8192. The check that page is above 1 keeps the header page
        // intact.
        const qint64 size = query(QStringLiteral("PRAGMA page_size")).toLongLong();
        ASSERT_GT(page, 1);
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek((page - 1) * size));
        ASSERT_EQ(file.write(QByteArray(static_cast<qsizetype>(size), '\xA5')), size);
    }
    // The header's "write version": above 2, SQLite opens the file only to
    // read, whoever the user is.
    void setWriteVersion(char version) const {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(18));
        ASSERT_EQ(file.write(&version, 1), 1);
    }
    // A fresh, uniquely named, read-only connection for each call, closed and removed before
    // returning. It holds no lock or handle afterwards. The result is an invalid QVariant when
    // opening fails, the query fails or there is no row.
    QVariant query(const QString& sql) const {
        QVariant value;
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(sql) && q.next())
                    value = q.value(0);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    }

private:
    QString m_path;
};

// A damaged page in the table of open emergencies, or in its index, is
// found at open: the operator is told what happened and what to do, the
// file is moved aside, and what can still be read of the roster and the
// open emergencies is raised again and written into a new database.
struct Damage {
    const char* name;
    const char* page; // the table or index spoiled
    // The open emergencies expected back after the damage, in the order openEmergencies() gives
    // them.
    QStringList raisedAgain;
    // Whether every row of the spoiled table could still be read. It decides whether the problem
    // text says that not all of it could.
    bool allRead;
};

class DamagedDatabase : public StoreTest, public ::testing::WithParamInterface<Damage> {};

INSTANTIATE_TEST_SUITE_P(Store, DamagedDatabase,
                         ::testing::Values(Damage{"IndexPage",
                                                  "sqlite_autoindex_emergencies_1",
                                                  {QStringLiteral("7"), QStringLiteral("8")},
                                                  true},
                                           Damage{"TablePage", "emergencies", {}, false}),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                             return std::string(param.param.name);
                         });

TEST_P(DamagedDatabase, IsSaidAndWhatCanBeReadIsRaisedAgain) {
    {
        Store store(clock);
        ASSERT_TRUE(store.open(data()));
        store.saveVehicle(rosterEntry(QStringLiteral("4660"), QStringLiteral("Truck 12")));
        for (const char* unit : {"7", "8", "9"}) {
            HistoryEvent emergency;
            // Each emergency is raised a number of seconds after kStart equal to its unit number,
            // so 7, 8 and 9 have distinct times.
            emergency.time = kStart.addSecs(QByteArray(unit).toInt());
            emergency.unit = QString::fromLatin1(unit);
            store.emergencyRaised(emergency);
        }
        // Acknowledging 9 leaves 7 and 8 as the open emergencies, which is what the index-page
        // case reads back.
        store.emergencyAcknowledged(QStringLiteral("9"), kStart.addSecs(60));
    }
    const QString path = QDir(data()).filePath(Store::fileName());
    const DatabaseFile file(path);
    // Overwrites the first page of the table or index named by the parameter after the store has
    // closed the file.
    file.spoilPage(file.rootPage(QString::fromLatin1(GetParam().page)));

    ConsoleRun run(dir.path(), clock);
    ASSERT_TRUE(run.store->isOpen());
    const QString problem = run.store->problem();
    EXPECT_TRUE(problem.contains(u"is damaged (the table emergencies:")) << problem.toStdString();
    EXPECT_TRUE(problem.contains(u".recover")) << problem.toStdString();
    EXPECT_EQ(problem.contains(u"Not all of it could be read"), !GetParam().allRead);
    ASSERT_FALSE(run.store->movedAsidePath().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(run.store->movedAsidePath()));
    // The alarms that could be read are up again, and in the new database.
    EXPECT_EQ(run.console->alarms().openEmergencies(), GetParam().raisedAgain);
    EXPECT_EQ(test::committedOpenEmergencies(data()), GetParam().raisedAgain);
    EXPECT_EQ(run.console->vehicles().GetVehicleName(QStringLiteral("4660")), u"Truck 12");
    // Read from the new database at the same path, which shows that the roster was copied there,
    // not only into memory.
    EXPECT_EQ(file.query(QStringLiteral("SELECT name FROM vehicles WHERE id = '4660'")).toString(),
              u"Truck 12");
    // An emergency now is written as before.
    run.serial.feed(emergencyFrame(101));
    test::settle(*run.store);
    EXPECT_TRUE(test::committedOpenEmergencies(data()).contains(u"101"_s));
}

// A database that can only be read is read, and said at once; what comes in
// is kept, and written once the database can be written again.
TEST_F(StoreTest, ReadOnlyDatabaseIsSaidAtOpenAndWrittenOnceWritable) {
    {
        Store store(clock);
        ASSERT_TRUE(store.open(data()));
        store.saveVehicle(rosterEntry(QStringLiteral("4660"), QStringLiteral("Truck 12")));
        HistoryEvent emergency;
        emergency.time = kStart;
        emergency.unit = QStringLiteral("7");
        store.emergencyRaised(emergency);
    }
    const DatabaseFile file(QDir(data()).filePath(Store::fileName()));
    // A write version of 3 makes SQLite open the file for reading only. The store must still read
    // the roster and the open emergency from it.
    file.setWriteVersion(3);

    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    EXPECT_TRUE(store.problem().contains(u"can only be read")) << store.problem().toStdString();
    EXPECT_TRUE(store.problem().contains(u"kept in memory")) << store.problem().toStdString();
    EXPECT_TRUE(store.problem().contains(u"write access")) << store.problem().toStdString();
    EXPECT_TRUE(store.isFailing());
    ASSERT_EQ(store.openEmergencies().size(), 1);
    EXPECT_EQ(store.vehicle(QStringLiteral("4660"))->name, u"Truck 12");

    QSignalSpy failed(&store, &Store::writingFailed);
    QSignalSpy resumed(&store, &Store::writingResumed);
    HistoryEvent emergency;
    emergency.time = kStart.addSecs(5);
    emergency.unit = QStringLiteral("8");
    store.emergencyRaised(emergency);
    // One settle before and one after the first retry. Neither the emergency's write nor the retry
    // may report failure again, because it was already reported at open.
    test::settle(store);
    clock.advance(Store::kRetryFirstMs);
    test::settle(store);
    EXPECT_EQ(failed.size(), 0); // said once, at open
    // Only 7 is in the file; 8 exists only in memory until the file can be written.
    EXPECT_EQ(test::committedOpenEmergencies(data()), QStringList{QStringLiteral("7")});
    EXPECT_EQ(store.openEmergencies().size(), 2);

    // Writable again. The next retry at the longest interval writes 8 and emits writingResumed.
    file.setWriteVersion(2);
    clock.advance(Store::kRetryMaxMs);
    ASSERT_TRUE(resumed.wait(10000));
    EXPECT_EQ(test::committedOpenEmergencies(data()),
              (QStringList{QStringLiteral("7"), QStringLiteral("8")}));
    EXPECT_EQ(failed.size(), 0);
}

// The database file, or its whole folder, deleted while the console runs:
// a new file is started as soon as the folder is there, and it gets the
// roster and the emergencies still open, not only what came after.
struct Deletion {
    const char* name;
    bool folder;
};

class DeletedWhileRunning : public StoreTest, public ::testing::WithParamInterface<Deletion> {};

INSTANTIATE_TEST_SUITE_P(Store, DeletedWhileRunning,
                         ::testing::Values(Deletion{"File", false}, Deletion{"Folder", true}),
                         [](const ::testing::TestParamInfo<Deletion>& param) {
                             return std::string(param.param.name);
                         });

TEST_P(DeletedWhileRunning, NewDatabaseGetsTheRosterAndTheOpenEmergencies) {
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    store.saveVehicle(rosterEntry(QStringLiteral("4660"), QStringLiteral("Truck 12")));
    HistoryEvent emergency;
    emergency.time = kStart;
    emergency.unit = QStringLiteral("7");
    store.emergencyRaised(emergency);
    test::settle(store);
    ASSERT_EQ(test::committedOpenEmergencies(data()), QStringList{QStringLiteral("7")});

    QSignalSpy failed(&store, &Store::writingFailed);
    QSignalSpy resumed(&store, &Store::writingResumed);
    if (GetParam().folder) {
        ASSERT_TRUE(QDir(data()).removeRecursively());
    } else {
        // The WAL and shared-memory files go with the database, so nothing of the old file remains
        // to be reopened.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(QDir(data()).filePath(Store::fileName() + QLatin1String(suffix)));
    }
    // Recorded after the deletion. It is the only report the new file will hold.
    store.record(kStart.addSecs(1), QStringLiteral("7"), QStringLiteral("report"), {});
    store.flush();
    // Only a deleted folder is expected to fail the write. When just the file goes, the store
    // starts a new one at once in the existing folder.
    if (GetParam().folder) {
        ASSERT_TRUE(failed.wait(10000));
        const QString why = failed.takeFirst().at(0).toString();
        EXPECT_TRUE(why.contains(u"is gone")) << why.toStdString();
        // whatToDo() maps the failure text to advice for the operator; for a missing folder it
        // says to make the folder again.
        EXPECT_TRUE(Store::whatToDo(why).contains(u"Make the data folder again"));
        clock.advance(Store::kRetryMaxMs);
        test::settle(store);
        EXPECT_EQ(failed.size(), 0); // once
        // Recreating the folder is enough. The next retry at the longest interval makes the new
        // file and resumes writing.
        ASSERT_TRUE(QDir().mkpath(data()));
        clock.advance(Store::kRetryMaxMs);
        ASSERT_TRUE(resumed.wait(10000));
    }
    test::settle(store);
    EXPECT_EQ(test::committedOpenEmergencies(data()), QStringList{QStringLiteral("7")});
    const DatabaseFile file(QDir(data()).filePath(Store::fileName()));
    EXPECT_EQ(file.query(QStringLiteral("SELECT name FROM vehicles WHERE id = '4660'")).toString(),
              u"Truck 12");
    // One report: the one recorded after the deletion. The roster entry and the open emergency 7
    // were carried into the new file as well.
    EXPECT_EQ(file.query(QStringLiteral("SELECT count(*) FROM events WHERE kind = 'report'")), 1);
}

TEST_F(StoreTest, SilentVehicleIsAnnouncedOnce) {
    ConsoleRun run(dir.path(), clock);
    run.serial.feed(positionFrame(101, 39.7));
    const QDateTime heard = clock.currentDateTime();
    // Traced: 101 is heard at the start and 202 nine minutes later. At eleven minutes only 101 has
    // been silent long enough to be announced.
    clock.advance(9 * 60 * 1000);
    run.serial.feed(positionFrame(202, 39.7));
    EXPECT_TRUE(run.named(QStringLiteral("silent")).isEmpty());
    clock.advance(2 * 60 * 1000);
    QList<QJsonObject> silent = run.named(QStringLiteral("silent"));
    ASSERT_EQ(silent.size(), 1);
    EXPECT_EQ(silent[0].value(QStringLiteral("unit")).toString(), QStringLiteral("101"));
    EXPECT_EQ(silent[0].value(QStringLiteral("heard")).toString(), heard.toString(Qt::ISODate));
    EXPECT_TRUE(run.console->board().isSilent(QStringLiteral("101")));
    // At 21 minutes 202 has been silent for twelve and is announced. 101, still silent, is not
    // announced again, which makes two silent events in all.
    clock.advance(10 * 60 * 1000);
    EXPECT_EQ(run.named(QStringLiteral("silent")).size(), 2); // 202 now, 101 not again
    run.serial.feed(statusFrame(101, 1));
    EXPECT_FALSE(run.console->board().isSilent(QStringLiteral("101")));
}

// Track exports, read back by GDAL/OGR as a GIS would read them.

struct OgrPoint {
    double x = 0;  // longitude
    double y = 0;  // latitude
    // Read after OGR's CSV output, with the surrounding quotes removed.
    QString value; // the field asked for, as OGR writes it
};

// The points of a file's layer as ogr2ogr writes them to CSV: X, Y and one
// field. Empty, with *why, when ogr2ogr fails.
QList<OgrPoint> ogrPoints(const QString& ogr2ogr, const QString& file, const QStringList& where,
                          const QString& field, QString* why, const QStringList& config = {}) {
    QProcess ogr;
    ogr.start(ogr2ogr, config + QStringList{u"-f"_s, u"CSV"_s, u"/vsistdout/"_s, file} + where +
                           QStringList{u"-select"_s, field, u"-lco"_s, u"GEOMETRY=AS_XY"_s});
    if (!ogr.waitForFinished(30000) || ogr.exitCode() != 0) {
        *why = QString::fromUtf8(ogr.readAllStandardError());
        return {};
    }
    QList<OgrPoint> points;
    QList<QByteArray> lines = ogr.readAllStandardOutput().split('\n');
    if (lines.isEmpty() || !lines.takeFirst().startsWith("X,Y,")) {
        *why = u"no CSV header"_s;
        return {};
    }
    for (const QByteArray& line : std::as_const(lines)) {
        if (line.trimmed().isEmpty())
            continue;
        const QList<QByteArray> cells = line.trimmed().split(',');
        // Cells after the second are joined back with commas, so the chosen field keeps any commas
        // of its own; then all double quotes are removed.
        points.append({cells.value(0).toDouble(), cells.value(1).toDouble(),
                       QString::fromUtf8(cells.mid(2).join(',')).remove(u'"')});
    }
    return points;
}

class TrackExports : public StoreTest, public ::testing::WithParamInterface<TrackFormat> {
protected:
    // Exports and waits for the end; the job's progress and end.
    struct Ended {
        int pages = 0;
        // -1 until a finish signal is read, so "no end" differs from an export of zero points.
        qint64 points = -1;
        bool canceled = false;
        QString error;
    };
    // The spies exist before the job starts, so no progress or finish signal is missed. A cancel
    // is sent right after starting. pages is the number of progress signals. The finish signal's
    // arguments are the job, the point count, the canceled flag and the error text.
    Ended exportTrack(Store& store, const TrackRequest& request, bool cancel = false) {
        Ended ended;
        QSignalSpy progress(&store, &Store::trackExportProgress);
        QSignalSpy finished(&store, &Store::trackExportFinished);
        const quint64 job = store.exportTrack(request);
        EXPECT_NE(job, 0u);
        if (cancel)
            store.cancelTrackExport(job);
        EXPECT_TRUE(QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 30000));
        if (finished.isEmpty())
            return ended;
        EXPECT_EQ(finished.first().at(0).toULongLong(), job);
        ended.pages = static_cast<int>(progress.size());
        ended.points = finished.first().at(1).toLongLong();
        ended.canceled = finished.first().at(2).toBool();
        ended.error = finished.first().at(3).toString();
        return ended;
    }
};

INSTANTIATE_TEST_SUITE_P(Store, TrackExports,
                         ::testing::Values(TrackFormat::Gpx, TrackFormat::Kml,
                                           TrackFormat::GeoJson),
                         [](const ::testing::TestParamInfo<TrackFormat>& tried) {
                             return trackFormatName(tried.param).toStdString();
                         });

// One vehicle's reports with a position, over a span that crosses midnight
// UTC and is longer than a page, among what a track leaves out: reports
// without a position, another vehicle's, an emergency (it carries the last
// place, not a new one) and everything outside the span (from inclusive,
// to exclusive). Two reports of the same instant both come, in the order
// they were written.
TEST_P(TrackExports, GdalReadsBackEveryPointInTimeOrder) {
    const QString ogr2ogr = QStandardPaths::findExecutable(u"ogr2ogr"_s);
    if (ogr2ogr.isEmpty())
        GTEST_SKIP() << "ogr2ogr (Debian package gdal-bin) is not installed: track exports "
                        "are not read back";
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    // The name uses characters with a meaning in XML, so GDAL can read the GPX and KML files back
    // only if the export escapes them.
    store.saveVehicle(rosterEntry(u"101"_s, u"Engine <1> & \"Co\""_s));
    const QDateTime start(QDate(2026, 3, 14), QTime(23, 10), Qt::UTC);
    const auto report = [](const QDateTime& time, const QString& unit,
                           std::optional<GeoPoint> position, const QString& kind = u"report"_s) {
        HistoryEvent event;
        event.time = time;
        event.unit = unit;
        event.kind = kind;
        event.position = position;
        event.speedMph = 20.5;
        event.heading = u"NE "_s;
        event.status = u"Status 2"_s;
        return event;
    };
    struct Expected {
        QDateTime time;
        GeoPoint place;
    };
    QList<Expected> inSpan;
    const int reports = 2345;
    const QDateTime from = start.addSecs(10);
    // Reports are 2 s apart from 23:10 UTC. The span runs from report 5 inclusive to report 2340
    // exclusive, which is 2335 reports plus their twins. Its last report, at 2339, comes at
    // 00:27:58 the next day, so the span crosses midnight.
    const QDateTime to = start.addSecs(2 * (reports - 5));
    for (int i = 0; i < reports; ++i) {
        const QDateTime time = start.addSecs(2 * i);
        // The i % 7 term moves each latitude slightly, so neighbouring points are not on one
        // straight line and each point is checked on its own.
        const GeoPoint place{39.5 + i * 1e-5 + (i % 7) * 1e-7, -105.2 + i * 2e-5};
        store.record(report(time, u"101"_s, place));
        if (time >= from && time < to)
            inSpan.append({time, place});
        // Twins now and then, and a run of them where the first page ends.
        if (i % 400 == 0 || (i >= 1000 && i < 1010)) {
            const GeoPoint twin{place.latitude + 0.001, place.longitude};
            store.record(report(time, u"101"_s, twin));
            if (time >= from && time < to)
                inSpan.append({time, twin});
        }
        // A report without a position, half a second later, that the track leaves out.
        if (i % 10 == 3)
            store.record(report(time.addMSecs(500), u"101"_s, std::nullopt));
        // Another vehicle's report and an emergency with a far-off place; the track leaves out
        // both.
        if (i % 50 == 7) {
            store.record(report(time, u"202"_s, GeoPoint{1, 1}));
            store.record(report(time, u"101"_s, GeoPoint{2, 2}, u"emergency"_s));
        }
    }
    ASSERT_GT(inSpan.size(), Store::kExportPage * 2);
    // The next page starts between two reports of one instant.
    ASSERT_EQ(inSpan[Store::kExportPage - 1].time, inSpan[Store::kExportPage].time);
    ASSERT_EQ(inSpan.first().time, from);
    ASSERT_LT(inSpan.first().time.date(), inSpan.last().time.date());

    const TrackFormat format = GetParam();
    const QString file = dir.filePath(u"track."_s + trackFormatSuffix(format));
    const Ended ended = exportTrack(store, {u"101"_s, from, to, format, file});
    ASSERT_TRUE(ended.error.isEmpty()) << ended.error.toStdString();
    EXPECT_FALSE(ended.canceled);
    EXPECT_EQ(ended.points, inSpan.size());
    EXPECT_GE(ended.pages, 2); // a page at a time

    // The layer of points and its time field, as OGR names them.
    QStringList where;
    QString timeField = u"time"_s;
    // The layer holding the points, and its time field, differ by format in how OGR reads them:
    // GPX has its track_points layer, KML a layer named Reports with a timestamp field, and
    // GeoJSON's points are picked out by geometry type.
    switch (format) {
    case TrackFormat::Gpx:
        where = {u"track_points"_s};
        break;
    case TrackFormat::Kml:
        where = {u"Reports"_s};
        timeField = u"timestamp"_s;
        break;
    case TrackFormat::GeoJson:
        where = {u"-where"_s, u"OGR_GEOMETRY='POINT'"_s};
        break;
    }
    QString why;
    const QList<OgrPoint> points = ogrPoints(ogr2ogr, file, where, timeField, &why);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    ASSERT_EQ(points.size(), inSpan.size());
    const auto ogrTime = [](const QDateTime& time) {
        // OGR's CSV writes a time as "yyyy/MM/dd HH:mm:ss" followed by the UTC offset "+00".
        return time.toUTC().toString(u"yyyy/MM/dd HH:mm:ss"_s) + u"+00"_s;
    };
    for (qsizetype i = 0; i < inSpan.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NEAR(points[i].y, inSpan[i].place.latitude, 1e-6);
        ASSERT_NEAR(points[i].x, inSpan[i].place.longitude, 1e-6);
        ASSERT_EQ(points[i].value, ogrTime(inSpan[i].time));
    }

    if (format == TrackFormat::Kml) {
        // The KML driver (not LIBKML) takes a Placemark's name and
        // description only: the time opens the description.
        const QList<OgrPoint> plain = ogrPoints(ogr2ogr, file, where, u"Description"_s, &why,
                                                {u"--config"_s, u"OGR_SKIP"_s, u"LIBKML"_s});
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_EQ(plain.size(), inSpan.size());
        EXPECT_NEAR(plain.last().y, inSpan.last().place.latitude, 1e-6);
        EXPECT_TRUE(plain.last().value.startsWith(inSpan.last().time.toUTC().toString(Qt::ISODate)))
            << plain.last().value.toStdString();
    }
    // The line through them all, where the format has one.
    if (format != TrackFormat::Gpx) {
        QProcess ogr;
        ogr.start(ogr2ogr, QStringList{u"-f"_s, u"CSV"_s, u"/vsistdout/"_s, file} +
                               (format == TrackFormat::Kml
                                    ? QStringList{u"Track"_s}
                                    : QStringList{u"-where"_s, u"OGR_GEOMETRY='LINESTRING'"_s}) +
                               QStringList{u"-lco"_s, u"GEOMETRY=AS_WKT"_s});
        ASSERT_TRUE(ogr.waitForFinished(30000));
        const QByteArray text = ogr.readAllStandardOutput();
        const qsizetype open = text.indexOf("LINESTRING (");
        ASSERT_GE(open, 0) << text.left(300).constData();
        // 12 is the length of "LINESTRING (". The text up to the closing parenthesis holds the
        // coordinates, and n points are separated by n - 1 commas.
        const QByteArray line = text.mid(open + 12, text.indexOf(')', open) - open - 12);
        EXPECT_EQ(line.count(',') + 1, inSpan.size());
    }
}

// Nothing of the span had a position: the file is written, empty.
TEST_P(TrackExports, NoPositionInTheSpanWritesAnEmptyTrack) {
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    HistoryEvent event;
    event.time = kStart;
    event.unit = u"101"_s;
    event.kind = u"report"_s;
    store.record(event);
    const QString file = dir.filePath(u"empty."_s + trackFormatSuffix(GetParam()));
    const Ended ended =
        exportTrack(store, {u"101"_s, kStart.addDays(-1), kStart.addDays(1), GetParam(), file});
    EXPECT_TRUE(ended.error.isEmpty()) << ended.error.toStdString();
    EXPECT_EQ(ended.points, 0);
    // The only report has no position. The file is still written, with the frame of its format,
    // and has a size above zero.
    EXPECT_TRUE(QFileInfo(file).size() > 0);
}

// A file that cannot be written, and a cancel, leave what was there.
TEST_F(StoreTest, TrackExportThatFailsOrIsCanceledLeavesTheFileAsItWas) {
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    for (int i = 0; i < 3000; ++i) {
        HistoryEvent event;
        event.time = kStart.addSecs(i);
        event.unit = u"101"_s;
        event.kind = u"report"_s;
        event.position = GeoPoint{39.0, -105.0};
        store.record(event);
    }
    QSignalSpy finished(&store, &Store::trackExportFinished);
    // The folder "missing" does not exist, so the export fails with an error text and must leave
    // no file behind.
    const QString nowhere = dir.filePath(u"missing/track.gpx"_s);
    store.exportTrack({u"101"_s, {}, {}, TrackFormat::Gpx, nowhere});
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.size() == 1; }, 30000));
    EXPECT_FALSE(finished.first().at(3).toString().isEmpty());
    EXPECT_FALSE(QFile::exists(nowhere));

    const QString kept = dir.filePath(u"kept.kml"_s);
    {
        QFile before(kept);
        ASSERT_TRUE(before.open(QIODevice::WriteOnly));
        before.write("before");
    }
    // Cancelled straight after the request. The file keeps its earlier content "before" instead of
    // a partial track.
    const quint64 job = store.exportTrack({u"101"_s, {}, {}, TrackFormat::Kml, kept});
    store.cancelTrackExport(job);
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.size() == 2; }, 30000));
    EXPECT_TRUE(finished.last().at(2).toBool());
    QFile after(kept);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("before"));
}

// A small history of three vehicles over two hours: reports (several at
// the same instant, so that chunks end inside a tie), alarms and commands.
QList<HistoryEvent> reportHistory() {
    QList<HistoryEvent> events;
    const QStringList statuses{u"En route"_s, u"On scene"_s, u"Available"_s};
    for (int minute = 0; minute < 120; ++minute) {
        for (int unit = 0; unit < 3; ++unit) {
            HistoryEvent event;
            // At minutes divisible by 7 all three units report in the same second, which makes
            // ties. At other minutes unit k reports k seconds after the minute.
            event.time = kStart.addSecs(minute * 60 + (minute % 7 == 0 ? 0 : unit));
            event.unit = QString::number(101 + unit);
            event.kind = u"report"_s;
            // Each unit alternates between moving and standing every 15 minutes, offset per unit.
            // A moving unit's latitude grows with the minute at 25 mph, and a standing one stays
            // at 0 mph.
            const int moving = (minute / 15 + unit) % 2;
            event.position = GeoPoint{39.7 + 0.004 * unit + (moving ? 0.001 * minute : 0.0),
                                      -104.99 + 0.002 * (minute / 15)};
            event.speedMph = moving ? 25.0 : 0.0;
            event.status = statuses.at((minute / 20 + unit) % 3);
            // Unit 103 skips minutes 49 and 99, which leaves gaps in its reports.
            if (minute % 50 == 49 && unit == 2)
                continue; // a gap: silent for a while
            events << event;
        }
        // Emergencies at minutes 10, 50 and 90, for units 101, 102 and 103. Each is acknowledged
        // by "Desk 2" 30 seconds plus the minute's number of seconds later; the first ack comes 40
        // s after its emergency.
        if (minute % 40 == 10) {
            HistoryEvent raised;
            raised.time = kStart.addSecs(minute * 60 + 5);
            raised.unit = QString::number(101 + minute / 40);
            raised.kind = u"emergency"_s;
            events << raised;
            HistoryEvent ack = raised;
            ack.time = raised.time.addSecs(30 + minute);
            ack.kind = u"ack"_s;
            ack.details = {{u"by"_s, u"Desk 2"_s}};
            events << ack;
        }
        // Commands to 102 at minutes 3, 33, 63 and 93. Those at 3 and 63 are answered, and those
        // at 33 and 93 are refused.
        if (minute % 30 == 3) {
            HistoryEvent command;
            command.time = kStart.addSecs(minute * 60 + 10);
            command.unit = u"102"_s;
            command.kind = u"command"_s;
            command.details = {{u"state"_s, minute % 60 == 3 ? u"answered"_s : u"refused"_s},
                               {u"kind"_s, u"poll"_s},
                               {u"type"_s, 2}};
            events << command;
        }
    }
    return events;
}

// The report the store makes, once it is ready (empty when it failed).
std::optional<FleetReport> storeReport(Store& store, const ReportRequest& request,
                                       QString* why = nullptr) {
    std::optional<FleetReport> made;
    bool ended = false;
    const quint64 job = store.requestReport(request);
    EXPECT_NE(job, 0u);
    QObject context;
    QObject::connect(&store, &Store::reportReady, &context,
                     [&](quint64 done, const FleetReport& report) {
                         if (done == job) {
                             made = report;
                             ended = true;
                         }
                     });
    QObject::connect(&store, &Store::reportFailed, &context,
                     [&](quint64 done, const QString& reason, bool) {
                         if (done == job) {
                             if (why)
                                 *why = reason;
                             ended = true;
                         }
                     });
    EXPECT_TRUE(QTest::qWaitFor([&ended] { return ended; }, 20000));
    return made;
}

// Every field of two reports (the CSV holds them all), and the distances
// to the last bit.
void expectSameReport(const FleetReport& made, const FleetReport& expected) {
    // The CSV holds every field of both reports. Each day's km is also compared as a double with
    // EXPECT_DOUBLE_EQ.
    EXPECT_EQ(QString::fromUtf8(reportCsv(made)), QString::fromUtf8(reportCsv(expected)));
    ASSERT_EQ(made.days.size(), expected.days.size());
    for (qsizetype i = 0; i < made.days.size(); ++i)
        EXPECT_DOUBLE_EQ(made.days[i].km, expected.days[i].km) << i;
}

TEST_P(StoreOnBothEngines, ReportOfTheSpanIsTheReportOfItsEvents) {
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    // Chunks of 7 events, far smaller than the history, so a report is read in many pieces, some
    // of which end inside a tie.
    store.setReportChunk(7); // many chunks, some ending inside a tie
    const QList<HistoryEvent> events = reportHistory();
    for (const HistoryEvent& event : events)
        store.record(event);
    struct Case {
        const char* name;
        QStringList units;
        int fromMinute;
        int toMinute;
    };
    const Case cases[] = {
        {"the fleet, all of it", {}, 0, 120},
        {"one vehicle", {u"102"_s}, 0, 120},
        {"two vehicles, part of the span", {u"101"_s, u"103"_s}, 25, 95},
        {"one vehicle, a span of days around its two hours", {u"103"_s}, -1440 * 2, 1440},
        {"an empty span", {}, 200, 300},
    };
    for (const Case& c : cases) {
        ReportRequest request;
        request.from = kStart.addSecs(c.fromMinute * 60);
        request.to = kStart.addSecs(c.toMinute * 60);
        request.units = c.units;
        QList<HistoryEvent> inSpan;
        // The expected report is built from the same events, chosen by the same rule: from
        // inclusive, to exclusive, and in the unit list when one is given.
        for (const HistoryEvent& event : events)
            if (event.time >= request.from && event.time < request.to &&
                (c.units.isEmpty() || c.units.contains(event.unit)))
                inSpan << event;
        QSignalSpy progress(&store, &Store::reportProgress);
        const std::optional<FleetReport> made = storeReport(store, request);
        ASSERT_TRUE(made) << c.name;
        SCOPED_TRACE(c.name);
        expectSameReport(*made, FleetReport::build(inSpan));
        // Progress by time through the span, ending at 100.
        ASSERT_FALSE(progress.isEmpty());
        int last = -1;
        for (const QList<QVariant>& step : std::as_const(progress)) {
            // The second argument of each progress signal is a percentage. It must rise strictly
            // with every signal and end at 100.
            EXPECT_GT(step.at(1).toInt(), last);
            last = step.at(1).toInt();
        }
        EXPECT_EQ(last, 100);
    }
}

TEST_P(StoreOnBothEngines, WholeDaysSummedOnceReportAsTheirEventsAndAreSummedAgainWhenWrittenTo) {
    // The two hours of reportHistory() round each of five midnights.
    const QDate firstDay = kStart.toLocalTime().date().addDays(-8);
    QList<HistoryEvent> events;
    const QList<HistoryEvent> block = reportHistory();
    for (int d = 0; d < 5; ++d) {
        // The shift is taken in seconds between kStart and that 23:00 in UTC, so every event keeps
        // its place within the block.
        const qint64 shift = kStart.secsTo(QDateTime(firstDay.addDays(d), QTime(23, 0)).toUTC());
        for (HistoryEvent event : block) {
            event.time = event.time.addSecs(shift);
            events << event;
        }
    }
    clock.setWallClock(kStart.toLocalTime());
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    store.setReportChunk(7); // many chunks, some ending inside a tie
    const auto write = [&store](const QList<HistoryEvent>& batch) {
        QSignalSpy written(&store, &Store::flushed);
        for (const HistoryEvent& event : batch)
            store.record(event);
        store.flush();
        ASSERT_TRUE(written.wait(10000));
    };
    write(events);
    const auto keep = [&store] {
        QSignalSpy kept(&store, &Store::reportDaysKept);
        store.keepReportDays();
        EXPECT_TRUE(kept.wait(20000));
        return kept.isEmpty() ? -1 : kept.first().at(0).toInt();
    };
    // Local midnight of day d counted from firstDay, in UTC.
    const auto midnight = [&firstDay](int d) { return firstDay.startOfDay().addDays(d).toUTC(); };
    struct Case {
        const char* name;
        QDateTime from;
        QDateTime to;
        QStringList units;
    };
    const Case cases[] = {
        {"whole days", midnight(1), midnight(5), {}},
        {"a vehicle's whole days", midnight(1), midnight(4), {u"103"_s}},
        {"from and to within days", midnight(1).addSecs(1800), midnight(4).addSecs(600), {}},
        {"days and today's part", midnight(2), kStart, {u"101"_s, u"102"_s}},
    };
    const auto expectReports = [&](const QList<HistoryEvent>& all) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            QList<HistoryEvent> inSpan;
            for (const HistoryEvent& event : all)
                if (event.time >= c.from && event.time < c.to &&
                    (c.units.isEmpty() || c.units.contains(event.unit)))
                    inSpan << event;
            ReportRequest request{c.from, c.to, c.units, {}};
            const std::optional<FleetReport> made = storeReport(store, request);
            ASSERT_TRUE(made);
            expectSameReport(*made, FleetReport::build(inSpan));
        }
    };

    // The six days that have events, once; then none more.
    EXPECT_EQ(keep(), 6);
    // A second call finds every day already summed and sums none.
    EXPECT_EQ(keep(), 0);
    expectReports(events);

    // A late report of the second day: it and the days after it are
    // summed again, and reports count it meanwhile.
    HistoryEvent late = events.at(200);
    late.time = midnight(1).addSecs(7 * 3600);
    late.position = GeoPoint{40.5, -105.5};
    events << late;
    write({late});
    expectReports(events);
    EXPECT_EQ(keep(), 5);
    expectReports(events);

    // Old events pruned: the days they were in are no longer summed as kept.
    store.setRetentionDays(static_cast<int>(midnight(2).daysTo(kStart)));
    QSignalSpy pruned(&store, &Store::pruned);
    store.pruneStep();
    ASSERT_TRUE(pruned.wait(10000));
    QList<HistoryEvent> kept;
    const QDateTime cutoff = kStart.addDays(-midnight(2).daysTo(kStart));
    for (const HistoryEvent& event : events)
        if (event.time >= cutoff)
            kept << event;
    expectReports(kept);
    // The day the cutoff fell in is summed again, of what is left of it.
    EXPECT_EQ(keep(), 1);
    expectReports(kept);
}

// Chunks of 5 events. A report then takes long enough for other requests to come in between its
// chunks.
TEST_P(StoreOnBothEngines, ReportIsCanceledBetweenChunksAndDoesNotHoldUpOtherWork) {
    Store store(clock);
    ASSERT_TRUE(openStore(store));
    store.setReportChunk(5);
    for (const HistoryEvent& event : reportHistory())
        store.record(event);
    // Written before any report reads them, not whenever the batch's timer
    // comes round: a report of an empty span ends in its first chunk.
    QSignalSpy written(&store, &Store::flushed);
    store.flush();
    ASSERT_TRUE(QTest::qWaitFor([&written] { return !written.isEmpty(); }, 10000));
    ReportRequest request{kStart, kStart.addSecs(7200), {}, {}};

    // Canceled at once: seen before the first chunk.
    QSignalSpy ready(&store, &Store::reportReady);
    QSignalSpy failed(&store, &Store::reportFailed);
    const quint64 canceled = store.requestReport(request);
    // Cancelled before its first chunk. The failure signal's third argument, the canceled flag, is
    // true.
    store.cancelReport(canceled);
    ASSERT_TRUE(QTest::qWaitFor([&failed] { return !failed.isEmpty(); }, 10000));
    EXPECT_EQ(failed.at(0).at(0).toULongLong(), canceled);
    EXPECT_TRUE(failed.at(0).at(2).toBool());

    // A page of history and a write asked while a report runs are done
    // between its chunks, long before it ends.
    QStringList order;
    QObject context;
    QObject::connect(&store, &Store::historyRead, &context,
                     [&order](quint64, const QList<HistoryEvent>&) { order << u"history"_s; });
    QObject::connect(&store, &Store::flushed, &context, [&order] { order << u"written"_s; });
    QObject::connect(&store, &Store::reportReady, &context,
                     [&order](quint64, const FleetReport&) { order << u"report"_s; });
    const quint64 job = store.requestReport(request);
    store.record(kStart.addSecs(9000), u"101"_s, u"notice"_s, {});
    store.flush();
    store.requestHistory(HistoryFilter{u"101"_s, {}, {}, {}, 1, {}, {}});
    ASSERT_TRUE(QTest::qWaitFor([&order] { return order.contains(u"report"_s); }, 20000));
    // The write and the history page, both asked after the report, finish before it ends, in the
    // order they were asked.
    EXPECT_EQ(order, (QStringList{u"written"_s, u"history"_s, u"report"_s}));
    EXPECT_EQ(ready.last().at(0).toULongLong(), job);
    // Only the cancelled job failed; the second report ended ready.
    EXPECT_EQ(failed.size(), 1);
}

TEST_F(StoreTest, ReportThatCannotReadTheHistorySaysWhy) {
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    for (const HistoryEvent& event : reportHistory())
        store.record(event);
    store.flush();
    // Reading a page waits until the flushed events are written, so the table exists before it is
    // dropped.
    test::readHistory(store, u"101"_s, 1); // written by now
    {
        // Another program takes the table away.
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
            db.setDatabaseName(store.filePath());
            ASSERT_TRUE(db.open());
            QSqlQuery drop(db);
            // Another connection drops the events table, so the report's first read fails with the
            // table's name in its reason.
            ASSERT_TRUE(drop.exec(u"DROP TABLE events"_s)) << qPrintable(drop.lastError().text());
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    QString why;
    EXPECT_FALSE(storeReport(store, ReportRequest{kStart, kStart.addSecs(7200), {}, {}}, &why));
    EXPECT_TRUE(why.startsWith(u"the history could not be read: "_s)) << qPrintable(why);
    EXPECT_TRUE(why.contains(u"events"_s)) << qPrintable(why);

    // Without a span there is nothing to read.
    EXPECT_FALSE(storeReport(store, ReportRequest{}, &why));
    EXPECT_EQ(why, u"the report needs a beginning and an end"_s);
}

// The tables, their columns in order, and the indexes of a database, read
// by a connection of the test's own, one line each.
QStringList schemaLines(QSqlDatabase& db, bool postgres) {
    QStringList lines;
    QSqlQuery query(db);
    QStringList tables;
    EXPECT_TRUE(query.exec(postgres ? u"SELECT table_name FROM information_schema.tables WHERE "
                                      "table_schema = 'public' ORDER BY table_name"_s
                                    : u"SELECT name FROM sqlite_master WHERE type = 'table' "
                                      "ORDER BY name"_s))
        << qPrintable(query.lastError().text());
    while (query.next())
        tables << query.value(0).toString();
    for (const QString& table : std::as_const(tables)) {
        QStringList columns;
        if (postgres) {
            query.prepare(u"SELECT column_name FROM information_schema.columns WHERE "
                          "table_schema = 'public' AND table_name = ? ORDER BY ordinal_position"_s);
            query.addBindValue(table);
            EXPECT_TRUE(query.exec());
            while (query.next())
                columns << query.value(0).toString();
        } else {
            EXPECT_TRUE(query.exec(u"PRAGMA table_info(%1)"_s.arg(table)));
            while (query.next())
                columns << query.value(1).toString();
        }
        lines << table + u": "_s + columns.join(u", "_s);
    }
    // The indexes made by name (not those of the primary keys).
    EXPECT_TRUE(query.exec(postgres ? u"SELECT indexname FROM pg_indexes WHERE schemaname = "
                                      "'public' AND indexname NOT LIKE '%\\_pkey'"_s
                                    : u"SELECT name FROM sqlite_master WHERE type = 'index' "
                                      "AND sql IS NOT NULL"_s))
        << qPrintable(query.lastError().text());
    QStringList indexes;
    while (query.next())
        indexes << u"index "_s + query.value(0).toString();
    indexes.sort();
    return lines + indexes;
}

TEST_F(StoreTest, TheSameStepsMakeTheSameTablesOnBothEngines) {
    test::StorePlace sqlite(test::StoreEngine::SQLite, data());
    test::StorePlace postgres(test::StoreEngine::PostgreSQL, data());
    ASSERT_TRUE(postgres.ready());
    QStringList made[2];
    for (const test::StorePlace* place : {&sqlite, &postgres}) {
        {
            Store store(clock);
            ASSERT_TRUE(place->open(store)) << qPrintable(store.problem());
            EXPECT_EQ(store.schemaVersion(), Store::kSchemaVersion);
            // isCentral() is true only for the store opened on PostgreSQL.
            EXPECT_EQ(store.isCentral(), place->isPostgres());
        }
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(place->isPostgres() ? u"QPSQL"_s : u"QSQLITE"_s, name);
            if (place->isPostgres())
                SqlDialect::configure(db, place->location());
            else
                db.setDatabaseName(QDir(data()).filePath(Store::fileName()));
            ASSERT_TRUE(db.open()) << qPrintable(db.lastError().text());
            made[place->isPostgres() ? 1 : 0] = schemaLines(db, place->isPostgres());
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Both engines producing empty or tiny lists would also compare equal, so more than ten lines
    // are required.
    EXPECT_GT(made[0].size(), 10);
    EXPECT_EQ(made[1], made[0]);
}

// The access rule of docs/store.md: the recorder's role owns the tables and
// writes; a console's role may only read them. Each gives its password from
// a file named in the settings.
TEST_F(StoreTest, TheRecorderWritesTheCentralStoreAndAConsoleOnlyReadsIt) {
    test::PostgresServer server;
    server.addPasswordRole(u"mapvale_recorder"_s);
    server.addPasswordRole(u"mapvale_console"_s);
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    // The database is owned by the recorder role. Access is taken from PUBLIC, and only the two
    // roles may connect.
    ASSERT_TRUE(server.execute(u"CREATE ROLE mapvale_recorder LOGIN PASSWORD 'recorder pass';"
                               "CREATE ROLE mapvale_console LOGIN PASSWORD 'console pass';"
                               "CREATE DATABASE mapvale OWNER mapvale_recorder;"
                               "REVOKE ALL ON DATABASE mapvale FROM PUBLIC;"
                               "GRANT CONNECT ON DATABASE mapvale TO mapvale_recorder, "
                               "mapvale_console"_s))
        << qPrintable(server.error());
    // Tables that the recorder role later creates in public become readable by the console role
    // without further grants.
    ASSERT_TRUE(server.execute(u"ALTER DEFAULT PRIVILEGES FOR ROLE mapvale_recorder IN SCHEMA "
                               "public GRANT SELECT ON TABLES TO mapvale_console"_s,
                               u"mapvale"_s))
        << qPrintable(server.error());
    // One desk's settings: the URL and the password file.
    const auto settingsFor = [&](const QString& role, const QByteArray& password) {
        const QString passwordFile = dir.filePath(role + u".password"_s);
        QFile secret(passwordFile);
        EXPECT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write(password + '\n');
        secret.close();
        // Only the owner may read or write the password file. A file readable by others is
        // rejected, as the end of this test shows.
        secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString path = dir.filePath(role + u".ini"_s);
        QFile ini(path);
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        // PasswordFile is given without a folder; centralStore() must resolve it and read the
        // password from it.
        ini.write(u"[Store]\nUrl=postgresql://%1@/mapvale?host=%2\nPasswordFile=%1.password\n"_s
                      .arg(role, server.socketDir())
                      .toUtf8());
        ini.close();
        return SettingsStore::openFile(path);
    };
    QString problem;
    const auto recorderSettings = settingsFor(u"mapvale_recorder"_s, "recorder pass");
    const std::optional<StoreLocation> recorderAt =
        centralStore(*recorderSettings, QString(), &problem);
    ASSERT_TRUE(recorderAt) << qPrintable(problem);
    EXPECT_EQ(recorderAt->password, u"recorder pass"_s);
    {
        Store recorder(clock);
        ASSERT_TRUE(recorder.openDatabase(*recorderAt)) << qPrintable(recorder.problem());
        EXPECT_EQ(recorder.problem(), QString());
        // filePath() names the database but must not carry the password.
        EXPECT_FALSE(recorder.filePath().contains(u"pass"_s));
        recorder.saveVehicle(rosterEntry(u"101"_s, u"Truck 1"_s));
        for (int i = 0; i < 3; ++i)
            recorder.record(kStart.addSecs(i), u"101"_s, u"report"_s, {});
    }

    const auto consoleSettings = settingsFor(u"mapvale_console"_s, "console pass");
    const std::optional<StoreLocation> consoleAt =
        centralStore(*consoleSettings, QString(), &problem);
    ASSERT_TRUE(consoleAt) << qPrintable(problem);
    {
        Store console(clock);
        ASSERT_TRUE(console.openDatabase(*consoleAt)) << qPrintable(console.problem());
        EXPECT_TRUE(console.problem().contains(u"can only be read"_s))
            << qPrintable(console.problem());
        EXPECT_EQ(console.vehicle(u"101"_s)->name, u"Truck 1"_s);
        EXPECT_EQ(test::readHistory(console, u"101"_s).size(), 3);
        ReportRequest request{kStart, kStart.addSecs(60), {u"101"_s}, {}};
        EXPECT_TRUE(storeReport(console, request));
        // What the console hears is not written there.
        console.record(kStart.addSecs(10), u"101"_s, u"report"_s, {});
        console.flush();
        EXPECT_EQ(test::readHistory(console, u"101"_s).size(), 3);
    }

    // A wrong password is refused, and the password is said nowhere.
    StoreLocation wrong = *consoleAt;
    wrong.password = u"not the console's"_s;
    Store refused(clock);
    EXPECT_FALSE(refused.openDatabase(wrong));
    EXPECT_TRUE(refused.problem().contains(u"could not be opened"_s))
        << qPrintable(refused.problem());
    // The refusal text says the database could not be opened and does not repeat the password
    // given.
    EXPECT_FALSE(refused.problem().contains(wrong.password));

    // A password file others may read is not used: nothing is kept, and
    // the console says why rather than keeping a file of its own.
    QFile::setPermissions(dir.filePath(u"mapvale_console.password"_s), QFileDevice::ReadOwner |
                                                                           QFileDevice::WriteOwner |
                                                                           QFileDevice::ReadOther);
    Store unused(clock);
    openStore(unused, *consoleSettings, QString(), data());
    EXPECT_FALSE(unused.isOpen());
    EXPECT_TRUE(unused.problem().contains(u"Store/PasswordFile"_s)) << qPrintable(unused.problem());
    // No local database file is made in place of the refused central store.
    EXPECT_FALSE(QFileInfo::exists(QDir(data()).filePath(Store::fileName())));
}

// A central store's server that goes away: what comes in is kept and
// written once it is back, on a new connection.
TEST_F(StoreTest, WritesToACentralStoreWaitForItsServerToComeBack) {
    test::PostgresServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    const QString database = server.createDatabase();
    ASSERT_FALSE(database.isEmpty()) << qPrintable(server.error());
    const std::optional<StoreLocation> location = parseDatabaseUrl(server.url(database), nullptr);
    ASSERT_TRUE(location);
    Store store(clock);
    ASSERT_TRUE(store.openDatabase(*location)) << qPrintable(store.problem());
    QSignalSpy failed(&store, &Store::writingFailed);
    QSignalSpy resumed(&store, &Store::writingResumed);
    store.record(kStart, u"101"_s, u"report"_s, {});
    // Reading the history waits for the pending write, so this report is in the database before
    // the server stops.
    EXPECT_EQ(test::readHistory(store, u"101"_s).size(), 1);

    server.stop();
    store.record(kStart.addSecs(1), u"101"_s, u"report"_s, {});
    store.flush();
    // With the server stopped, the flushed record fails. The record after that is kept in memory
    // too.
    ASSERT_TRUE(QTest::qWaitFor([&failed] { return !failed.isEmpty(); }, 20000));
    store.record(kStart.addSecs(2), u"101"_s, u"report"_s, {});
    store.flush();

    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    clock.advance(Store::kRetryFirstMs);
    // After the restart, the first retry reconnects and writes both kept reports. Newest first,
    // the report at kStart plus 2 s leads.
    ASSERT_TRUE(QTest::qWaitFor([&resumed] { return !resumed.isEmpty(); }, 20000));
    const QList<HistoryEvent> kept = test::readHistory(store, u"101"_s);
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept.first().time, kStart.addSecs(2));
}

// The console itself on a central store named by --data: history is
// answered from it, and no database file is made beside the settings.
TEST_F(StoreTest, TheConsoleKeepsItsHistoryInTheCentralStoreNamedByData) {
    test::StorePlace place(test::StoreEngine::PostgreSQL, data());
    ASSERT_TRUE(place.ready());
    {
        Store store(clock);
        ASSERT_TRUE(place.open(store));
        store.record(kStart, u"101"_s, u"report"_s, {{u"n"_s, 1}});
    }
    test::ConsoleProcess console;
    ASSERT_TRUE(console.start({u"--port"_s, u"/dev/mapvale-no-such-port"_s, u"--data"_s,
                               place.server()->url(place.location().database)}));
    console.send({{u"cmd"_s, u"history"_s}, {u"unit"_s, u"101"_s}});
    const std::optional<QJsonObject> found =
        console.waitFor(test::ConsoleProcess::event(u"history"_s));
    ASSERT_TRUE(found) << console.standardError().toStdString();
    EXPECT_EQ(found->value(u"unit"_s).toString(), u"101"_s);
    EXPECT_EQ(found->value(u"details"_s).toObject().value(u"n"_s).toInt(), 1);
    console.send({{u"cmd"_s, u"quit"_s}});
    ASSERT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
    // No database file was made in the data folder beside the settings file, so the history lives
    // only in the central store.
    EXPECT_FALSE(QFileInfo::exists(console.settingsFile() + u".data/"_s + Store::fileName()));
}

} // namespace
