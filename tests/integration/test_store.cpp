// The console's memory over a real SQLite file in a temporary folder.

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/OperatorInterface.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/AlarmCenter.h"
#include "sim/PositionLine.h"
#include "sim/UnitFrames.h"
#include "store/ConsoleRecorder.h"
#include "store/Store.h"
#include "support/FakeSerialPort.h"
#include "tx/CommandMode.h"
#include "unit/QStringPrinter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

const QDateTime kStart(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);

QByteArray positionFrame(quint16 unit, double latitude) {
    sim::Fix fix;
    fix.utc = kStart;
    fix.latitude = latitude;
    fix.longitude = -104.99;
    return sim::positionReport(unit, 9, 2, sim::positionLine(unit, 9, fix, 0, 0x05)).bytes();
}

QByteArray statusFrame(quint16 unit, int digit) {
    return sim::headerReport(unit, 9, 4, digit).bytes();
}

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
    void raiseEmergency(const QString& unit, const QString&, const QString&) override {
        // A second connection reads only what has been committed.
        ManualClock clock;
        Store other(clock);
        other.open(m_dataDir);
        bool committed = false;
        for (const OpenEmergency& open : other.openEmergencies())
            committed = committed || open.unit == unit;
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
    explicit ConsoleRun(const QString& dir, ManualClock& clockToUse)
        : clock(clockToUse), checking(dir + QStringLiteral("/data")) {
        settings = SettingsStore::openFile(dir + QStringLiteral("/settings.ini"));
        console = std::make_unique<Console>(*settings, serial, clock,
                                            ConsoleOptions{dir, QStringLiteral("/dev/fake0")});
        store = std::make_unique<Store>(clock);
        store->open(dir + QStringLiteral("/data"));
        console->vehicles().setAutoAdd(true);
        recorder = std::make_unique<ConsoleRecorder>(*console, *store);
        headless = std::make_unique<HeadlessFrontEnd>(*console, [this](const QByteArray& line) {
            events.append(QJsonDocument::fromJson(line).object());
        });
        console->setOperator(&checking);
        recorder->restore();
        console->startUp();
    }
    ~ConsoleRun() {
        headless.reset();
        recorder.reset();
        console.reset();
    }
    QList<QJsonObject> named(const QString& name) const {
        QList<QJsonObject> found;
        for (const QJsonObject& event : events)
            if (event.value(QStringLiteral("event")).toString() == name)
                found.append(event);
        return found;
    }

    ManualClock& clock;
    CheckingOperator checking;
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
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString data() const { return dir.filePath(QStringLiteral("data")); }

    QTemporaryDir dir;
    ManualClock clock{kStart.toLocalTime()};
};

TEST_F(StoreTest, RosterAndLastStateSurviveReopening) {
    {
        Store store(clock);
        ASSERT_TRUE(store.open(data()));
        EXPECT_EQ(store.schemaVersion(), Store::kSchemaVersion);
        store.saveVehicle(rosterEntry(QStringLiteral("4660"), QStringLiteral("Truck 12"),
                                      QStringLiteral("5510"), QStringLiteral("North"),
                                      QStringLiteral("spare key in the office")));
        store.saveVehicle(rosterEntry(QStringLiteral("7"), {}));
        store.noteLastState(QStringLiteral("7"), QStringLiteral("N1*00.0 : E2*00.0"), std::nullopt,
                            QStringLiteral("Clock In"));
        store.saveVehicle(rosterEntry(QStringLiteral("99"), QStringLiteral("Gone")));
        store.removeVehicle(QStringLiteral("99"));
        EXPECT_GT(store.pendingCount(), 0); // nothing written yet
    }                                       // closing writes what waits
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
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

TEST_F(StoreTest, WritesAreBatchedOnATimerOrACount) {
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    int flushes = 0;
    QObject::connect(&store, &Store::flushed, [&flushes] { ++flushes; });
    store.record(clock.currentDateTime(), QStringLiteral("1"), QStringLiteral("report"), {});
    store.record(clock.currentDateTime(), QStringLiteral("2"), QStringLiteral("report"), {});
    EXPECT_EQ(flushes, 0);
    clock.advance(Store::kFlushIntervalMs);
    EXPECT_EQ(flushes, 1);
    for (int i = 0; i < Store::kFlushEvents; ++i)
        store.record(clock.currentDateTime(), QStringLiteral("3"), QStringLiteral("report"), {});
    EXPECT_EQ(flushes, 2); // the count, before the timer
    EXPECT_EQ(store.history({QStringLiteral("3"), {}, {}, {}, 10000, {}}).size(),
              Store::kFlushEvents);
}

TEST_F(StoreTest, NamesAnswerFromTheRosterAndLastStateIsKept) {
    {
        Store store(clock);
        ASSERT_TRUE(store.open(data()));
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
    const QString location = run.console->board().rowColumns(0).value(BoardModel::Location);
    ASSERT_FALSE(location.isEmpty());
    run.serial.feed(statusFrame(4660, 3));
    EXPECT_EQ(run.console->board().rowColumns(0).value(BoardModel::Location), location);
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
    clock.advance(120000);
    EXPECT_TRUE(
        run.checking.notices.contains(QStringLiteral("Mapvale: Truck 12 Is Not Responding.")))
        << run.checking.notices.join(u'|').toStdString();

    // A vehicle heard on the air joins the roster by itself.
    run.serial.feed(positionFrame(300, 39.8));
    run.store->flush();
    ASSERT_TRUE(run.store->vehicle(QStringLiteral("300")).has_value());
    EXPECT_EQ(run.store->vehicle(QStringLiteral("300"))->lastLocation,
              table.GetLastLocation(QStringLiteral("300")));
    EXPECT_EQ(table.GetVehicleName(QStringLiteral("300")), QStringLiteral("ID 300"));
}

TEST_F(StoreTest, EmergencyIsCommittedBeforeItIsShownAndOpenOnesComeBack) {
    QDateTime raisedAt;
    {
        ConsoleRun run(dir.path(), clock);
        run.serial.feed(positionFrame(101, 39.7));
        clock.advance(5000);
        raisedAt = clock.currentDateTime();
        run.serial.feed(emergencyFrame(101));
        run.serial.feed(emergencyFrame(202));
        EXPECT_EQ(run.checking.emergencies,
                  (QStringList{QStringLiteral("101 committed"), QStringLiteral("202 committed")}));
        ASSERT_TRUE(run.console->alarms().acknowledgeEmergency(QStringLiteral("202")));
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
    ASSERT_EQ(board.rowCount(), 2);
    const QModelIndex first = board.index(board.findRow(QStringLiteral("101")), 0);
    EXPECT_TRUE(board.data(first, BoardModel::NotHeardSinceStartRole).toBool());
    EXPECT_TRUE(board.data(first, BoardModel::EmergencyOpenRole).toBool());
    EXPECT_EQ(board.data(first, BoardModel::LastHeardRole).toDateTime(), raisedAt);
    // Its next report makes it heard again.
    run.serial.feed(statusFrame(101, 1));
    EXPECT_FALSE(board.data(first, BoardModel::NotHeardSinceStartRole).toBool());
}

TEST_F(StoreTest, HistoryIsFilteredPagedAndAnsweredHeadless) {
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    for (int minute = 0; minute < 30; ++minute) {
        const QDateTime time = kStart.addSecs(minute * 60);
        store.record(time, QStringLiteral("101"), QStringLiteral("report"),
                     {{QStringLiteral("n"), minute}});
        store.record(time, QStringLiteral("202"), QStringLiteral("report"), {});
        if (minute % 10 == 0)
            store.record(time, QStringLiteral("101"), QStringLiteral("notice"), {});
    }
    store.flush();
    HistoryFilter filter{QStringLiteral("101"),
                         QStringLiteral("report"),
                         kStart.addSecs(600),
                         kStart.addSecs(1200),
                         4,
                         {}};
    QList<int> seen;
    for (QList<HistoryEvent> page = store.history(filter); !page.isEmpty();
         page = store.history(filter)) {
        for (const HistoryEvent& event : page) {
            EXPECT_EQ(event.unit, QStringLiteral("101"));
            seen << event.details.value(QStringLiteral("n")).toInt();
        }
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

TEST_F(StoreTest, RetentionPrunesOldEventsInBatches) {
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    store.setRetentionDays(1);
    for (int i = 0; i < Store::kPruneBatch + 10; ++i)
        store.record(clock.currentDateTime().addDays(-2), QStringLiteral("1"),
                     QStringLiteral("report"), {});
    store.record(clock.currentDateTime(), QStringLiteral("1"), QStringLiteral("report"), {});
    store.flush();
    EXPECT_EQ(store.pruneStep(), Store::kPruneBatch);
    EXPECT_EQ(store.pruneStep(), 10);
    EXPECT_EQ(store.history({QStringLiteral("1"), {}, {}, {}, 100000, {}}).size(), 1);
}

TEST_F(StoreTest, CorruptDatabaseIsMovedAsideAndANewOneStarted) {
    ASSERT_TRUE(QDir().mkpath(data()));
    QFile broken(QDir(data()).filePath(Store::fileName()));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(8192, 'x'));
    broken.close();

    ConsoleRun run(dir.path(), clock);
    EXPECT_TRUE(run.store->isOpen());
    EXPECT_FALSE(run.store->problem().isEmpty());
    ASSERT_FALSE(run.store->movedAsidePath().isEmpty());
    EXPECT_TRUE(run.store->movedAsidePath().contains(
        clock.currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    QFile moved(run.store->movedAsidePath());
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), QByteArray(8192, 'x'));
    // The console runs and remembers again.
    run.serial.feed(positionFrame(101, 39.7));
    EXPECT_EQ(run.console->board().rowCount(), 1);
    run.store->flush();
    EXPECT_EQ(run.store->history({QStringLiteral("101"), {}, {}, {}, 10, {}}).size(), 1);
}

TEST_F(StoreTest, SilentVehicleIsAnnouncedOnce) {
    ConsoleRun run(dir.path(), clock);
    run.serial.feed(positionFrame(101, 39.7));
    const QDateTime heard = clock.currentDateTime();
    clock.advance(9 * 60 * 1000);
    run.serial.feed(positionFrame(202, 39.7));
    EXPECT_TRUE(run.named(QStringLiteral("silent")).isEmpty());
    clock.advance(2 * 60 * 1000);
    QList<QJsonObject> silent = run.named(QStringLiteral("silent"));
    ASSERT_EQ(silent.size(), 1);
    EXPECT_EQ(silent[0].value(QStringLiteral("unit")).toString(), QStringLiteral("101"));
    EXPECT_EQ(silent[0].value(QStringLiteral("heard")).toString(), heard.toString(Qt::ISODate));
    EXPECT_TRUE(run.console->board().isSilent(QStringLiteral("101")));
    clock.advance(10 * 60 * 1000);
    EXPECT_EQ(run.named(QStringLiteral("silent")).size(), 2); // 202 now, 101 not again
    run.serial.feed(statusFrame(101, 1));
    EXPECT_FALSE(run.console->board().isSilent(QStringLiteral("101")));
}

} // namespace
