// Commanding the fleet end to end: the console's own core and serial link
// on one side of a real pseudo-terminal, the simulated fleet on the other,
// both on one hand-driven clock, so a 15-second retry interval passes in no
// real time while every byte still crosses a real serial device.

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/OperatorInterface.h"
#include "io/SerialLink.h"
#include "sim/Fleet.h"
#include "sim/PtyEndpoint.h"
#include "tx/TxQueue.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace mapvale::sim;

namespace {

class Notices final : public OperatorInterface {
public:
    void showMessage(const QString& text) override { messages << text; }
    void showNotice(const QString& caption, const QString& text) override {
        notices << caption + QStringLiteral(": ") + text;
    }
    void raiseEmergency(const QString&, const QString&, const QString&) override {}
    void raiseAntennaAlarm(const QString&, const QString&, const QString&) override {}
    QStringList messages;
    QStringList notices;
};

class E2ECommands : public ::testing::Test {
protected:
    static constexpr quint16 kAnswers = 1234;
    static constexpr quint16 kSilent = 555;
    static constexpr quint16 kPolled = 4660;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(line.openPseudoTerminal()) << qPrintable(line.errorString());
        FleetConfig config;
        config.traffic = false;
        UnitConfig silent{kSilent, 9, {}};
        silent.behaviour.silent = true;
        config.units = {{kAnswers, 9, {}}, silent, {kPolled, 9, {}}};
        fleet = std::make_unique<Fleet>(config, clock);
        QObject::connect(fleet.get(), &Fleet::transmit, &line, &PtyEndpoint::write);
        QObject::connect(&line, &PtyEndpoint::bytesReceived, fleet.get(),
                         &Fleet::receiveFromConsole);
        fleet->start();

        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        store->SaveSetting(QStringLiteral("Settings"), QStringLiteral("Retry"), QStringLiteral("0"));
        console = std::make_unique<Console>(*store, link, clock,
                                            ConsoleOptions{dir.path(), line.consoleSidePath()});
        console->setOperator(&frontEnd);
        ASSERT_TRUE(console->startUp());
    }

    int commandsHeardFor(quint16 unit) const {
        int count = 0;
        for (const ConsoleFrame& f : fleet->heard())
            if (f.kind == ConsoleFrame::Kind::Command && f.unit == unit)
                ++count;
        return count;
    }

    // Moves the shared clock on, letting the bytes that the timers write
    // cross the pseudo-terminal in real time as they go.
    void advance(qint64 ms, const std::function<bool()>& until = {}) {
        clock.advance(ms);
        if (until) {
            EXPECT_TRUE(QTest::qWaitFor(until, 5000));
        }
    }

    QTemporaryDir dir;
    ManualClock clock;
    PtyEndpoint line;
    std::unique_ptr<Fleet> fleet;
    std::unique_ptr<SettingsStore> store;
    SerialLink link;
    Notices frontEnd;
    std::unique_ptr<Console> console;
};

TEST_F(E2ECommands, AnsweredHornHonkLeavesTheQueueAfterOneSend) {
    ASSERT_FALSE(console->sendUnitCommand(3, QStringLiteral("1234")).has_value());
    advance(1000, [this] { return commandsHeardFor(kAnswers) == 1; });
    // The unit's acknowledgement comes back over the line.
    advance(1000, [this] { return console->queue().QueueNextFree() == 1; });
    advance(60000);
    // A frame written straight to the port after all that arrives after
    // anything the queue might still have sent.
    ASSERT_FALSE(console
                     ->sendRawFrame({QStringLiteral("18"), QStringLiteral("12"), QStringLiteral("34"),
                                     QStringLiteral("30"), QStringLiteral("00"), QStringLiteral("00")})
                     .has_value());
    ASSERT_TRUE(QTest::qWaitFor([this] { return commandsHeardFor(kPolled) == 1; }, 5000));
    EXPECT_EQ(commandsHeardFor(kAnswers), 1);
    EXPECT_TRUE(frontEnd.notices.isEmpty()) << qPrintable(frontEnd.notices.join(u'\n'));
}

TEST_F(E2ECommands, UnansweredHornHonkWithNoRetriesIsReportedOnTheNextTick) {
    ASSERT_FALSE(console->sendUnitCommand(3, QStringLiteral("555")).has_value());
    advance(1000, [this] { return commandsHeardFor(kSilent) == 1; });
    EXPECT_TRUE(frontEnd.notices.isEmpty());
    advance(15000, [this] { return !frontEnd.notices.isEmpty(); });
    EXPECT_EQ(frontEnd.notices, QStringList{QStringLiteral("Mapvale: ID 555 Is Not Responding.")});
    EXPECT_EQ(commandsHeardFor(kSilent), 1);
}

TEST_F(E2ECommands, PollGpsBringsTheUnitsRowWithAFreshPosition) {
    ASSERT_EQ(console->board().findRow(QStringLiteral("4660")), -1);
    ASSERT_FALSE(console->sendUnitCommand(4, QStringLiteral("4660")).has_value());
    advance(1000, [this] { return commandsHeardFor(kPolled) == 1; });
    advance(1000, [this] { return console->board().findRow(QStringLiteral("4660")) >= 0; });
    const QStringList columns =
        console->board().rowColumns(console->board().findRow(QStringLiteral("4660")));
    ASSERT_EQ(columns.size(), 11);
    EXPECT_TRUE(columns[9].startsWith(QStringLiteral("N39*"))) << qPrintable(columns[9]);
    // The position report answers the poll: nothing is left to repeat.
    EXPECT_EQ(console->queue().QueueNextFree(), 1);
}

// The start-up configuration as the interface unit hears it: the seven
// commands in order, 250 ms apart, the last two together.
TEST_F(E2ECommands, InterfaceUnitHearsTheStartUpCommandsWithTheirPauses) {
    auto interfaceCommands = [this] {
        QList<ConsoleFrame> frames;
        for (const ConsoleFrame& f : fleet->heard())
            if (f.kind == ConsoleFrame::Kind::InterfaceCommand)
                frames << f;
        return frames;
    };
    const qint64 start = clock.monotonicMs();
    console->configureInterfaceUnit();
    for (int expected : {1, 2, 3, 4, 5}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return interfaceCommands().size() == expected; }, 5000));
        advance(250);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return interfaceCommands().size() == 7; }, 5000));

    const struct {
        QByteArray text;
        qint64 atMs;
    } expected[] = {{"PTT=HI", 0},      {"COR=HI", 250},      {"CONSOLE=1", 500}, {"DELAY=0.5", 750},
                    {"SPEED=1200", 1000}, {"trunk=n", 1250}, {"valid=y", 1250}};
    const QList<ConsoleFrame> heard = interfaceCommands();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i].text.constData());
        EXPECT_EQ(heard[i].text, expected[i].text);
        EXPECT_EQ(heard[i].atMs - start, expected[i].atMs);
    }
}

} // namespace
