// The real `mapvale --headless` process and the simulated fleet at the far
// end of a real pseudo-terminal. The fleet runs on a ManualClock with its
// traffic off: the test makes each unit speak, so the only real time spent
// is the console's own (its queue tick, its start-up configuration).

#include "core/ManualClock.h"
#include "sim/Fleet.h"
#include "sim/PositionLine.h"
#include "sim/PtyEndpoint.h"
#include "support/ConsoleProcess.h"
#include "unit/ScopedTimeZone.h"

#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace mapvale::sim;
using namespace mapvale::test;
using namespace Qt::StringLiterals;

namespace {

// 14:05:09 on 14 March 2026 in Denver (daylight saving time, UTC-6).
const QDateTime kFixUtc(QDate(2026, 3, 14), QTime(20, 5, 9), Qt::UTC);

Fix denverFix() {
    Fix fix;
    fix.utc = kFixUtc;
    fix.latitude = 39.7392;
    fix.longitude = -104.9903;
    fix.speedKnots = 20.0; // 23 mph
    fix.courseDegrees = 45.0;
    return fix;
}

QStringList columnsOf(const QJsonObject& event) {
    QStringList columns;
    for (const QJsonValue& v : event.value(QStringLiteral("columns")).toArray())
        columns << v.toString();
    return columns;
}

ConsoleProcess::Predicate boardRowOf(const QString& unit) {
    return [unit](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QLatin1String("board") &&
               e.value(QStringLiteral("unit")).toString() == unit;
    };
}

class E2EFleet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.openPseudoTerminal()) << qPrintable(line.errorString());
        FleetConfig config;
        config.traffic = false;
        UnitConfig nak{77, 9, {}};
        nak.behaviour.negativeAck = true;
        config.units = {{1234, 9, {}}, {300, 8, {}}, nak};
        fleet = std::make_unique<Fleet>(config, clock);
        QObject::connect(fleet.get(), &Fleet::transmit, &line, &PtyEndpoint::write);
        QObject::connect(&line, &PtyEndpoint::bytesReceived, fleet.get(),
                         &Fleet::receiveFromConsole);
        fleet->start();
        {
            // The console shows fix times in its computer's zone.
            ScopedTimeZone zone("America/Denver");
            ASSERT_TRUE(console.start({QStringLiteral("--port"), line.consoleSidePath()}));
        }
        // Nothing goes on the line before the console has its port open: it
        // drops what was waiting when it opens.
        ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("port"))))
            << console.standardError().constData();
    }

    void TearDown() override {
        console.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
        EXPECT_TRUE(console.waitForExit());
    }

    // Waits (bounded) until the fleet has heard a frame that matches.
    std::optional<ConsoleFrame> heard(const std::function<bool(const ConsoleFrame&)>& match,
                                      int timeoutMs = 5000) {
        std::optional<ConsoleFrame> found;
        [[maybe_unused]] const bool matched = QTest::qWaitFor(
            [&] {
                for (const ConsoleFrame& f : fleet->heard())
                    if (match(f)) {
                        found = f;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }

    ManualClock clock;
    PtyEndpoint line;
    std::unique_ptr<Fleet> fleet;
    ConsoleProcess console;
};

TEST_F(E2EFleet, PositionReportsReachTheBoardWithTheirColumns) {
    const struct {
        UnitFrame frame;
        QStringList columns;
    } cases[] = {
        {positionReport(1234, 9, 2, positionLine(1234, 9, denverFix(), 0x0001B0E0, 0x05)),
         {u"1234"_s, u"14:05:09"_s, u"03/14/26"_s, u"Status 2"_s, u"On  "_s, u"Off "_s, u"On  "_s,
          u"Off "_s, u"Off "_s, u"N39*44.3520 : W104*59.4180"_s, u"NE  23"_s}},
        // Class 8 has no inputs; its status is the type digit.
        {positionReport(300, 8, 4, positionLine(300, 8, denverFix(), 0, 0)),
         {u"300"_s, u"14:05:09"_s, u"03/14/26"_s, u"Status 4"_s, QString(), QString(), QString(),
          QString(), QString(), u"N39*44.3520 : W104*59.4180"_s, u"NE  23"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns.first().toStdString());
        fleet->send(c.frame);
        const auto row = console.waitFor(boardRowOf(c.columns.first()), 5000);
        ASSERT_TRUE(row) << "no board event (is the router wired into the console?) "
                         << console.standardError().constData();
        EXPECT_EQ(columnsOf(*row), c.columns);
    }
}

TEST_F(E2EFleet, EmergencyRaisesTheAlarmAndTheRow) {
    fleet->send(emergencyReport(1234, 9, positionLine(1234, 9, denverFix(), 0, 0)));
    const auto alarm = console.waitFor(ConsoleProcess::event(QStringLiteral("alarm")), 5000);
    ASSERT_TRUE(alarm) << console.standardError().constData();
    EXPECT_EQ(alarm->value(QStringLiteral("kind")).toString(), QStringLiteral("emergency"));
    EXPECT_EQ(alarm->value(QStringLiteral("unit")).toString(), QStringLiteral("1234"));
    EXPECT_EQ(alarm->value(QStringLiteral("caption")).toString(), QStringLiteral("Emergency"));
    EXPECT_EQ(alarm->value(QStringLiteral("text")).toString(),
              QStringLiteral("1234 has an EMERGENCY"));

    const auto row = console.waitFor(boardRowOf(QStringLiteral("1234")), 5000);
    ASSERT_TRUE(row);
    const QStringList columns = columnsOf(*row);
    ASSERT_EQ(columns.size(), 11);
    EXPECT_EQ(columns[3], QStringLiteral("** EMERGENCY **"));
    EXPECT_EQ(columns[1], QStringLiteral("14:05:09")) << "the report's own time";
    EXPECT_EQ(columns[9], QStringLiteral("N39*44.3520 : W104*59.4180"));

    console.send({{QStringLiteral("cmd"), QStringLiteral("ack-emergency")},
                  {QStringLiteral("unit"), QStringLiteral("1234")}});
    EXPECT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("ack")), 5000));
}

// The console's horn honk goes out on its queue tick, the unit answers with
// a negative acknowledgement, and the operator is told.
TEST_F(E2EFleet, NegativeAcknowledgementRaisesItsNotice) {
    console.send({{QStringLiteral("cmd"), QStringLiteral("horn")},
                  {QStringLiteral("unit"), QStringLiteral("77")}});
    const auto horn = heard([](const ConsoleFrame& f) {
        return f.kind == ConsoleFrame::Kind::Command && f.unit == 77;
    });
    ASSERT_TRUE(horn) << console.standardError().constData();
    EXPECT_EQ(horn->bytes, QByteArray::fromHex("0118004D400000"));

    clock.advance(1000); // the unit's radio turnaround
    EXPECT_EQ(fleet->sentCount(FrameKind::NegativeAck), 1);
    const auto notice = console.waitFor(ConsoleProcess::event(QStringLiteral("notice")), 5000);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->value(QStringLiteral("caption")).toString(), QStringLiteral("Mapvale"));
    EXPECT_EQ(notice->value(QStringLiteral("text")).toString(),
              QStringLiteral("Negative Acknowledgment Received\r\n(or No GPS Fix) for 77"));
}

// What the console tells the interface unit at start-up, as the simulated
// interface unit hears it: every command, its terminator, in order.
TEST_F(E2EFleet, InterfaceUnitHearsTheStartUpConfiguration) {
    const auto last = heard([](const ConsoleFrame& f) {
        return f.kind == ConsoleFrame::Kind::InterfaceCommand && f.text.startsWith("valid=");
    });
    ASSERT_TRUE(last) << console.standardError().constData();
    QList<QByteArray> texts;
    QList<bool> lfCr;
    for (const ConsoleFrame& f : fleet->heard()) {
        EXPECT_EQ(f.kind, ConsoleFrame::Kind::InterfaceCommand) << qPrintable(describe(f));
        texts << f.text;
        lfCr << f.lfCr;
    }
    EXPECT_EQ(texts, (QList<QByteArray>{"PTT=HI", "COR=HI", "CONSOLE=1", "DELAY=0.5", "SPEED=1200",
                                        "trunk=n", "valid=y"}));
    EXPECT_EQ(lfCr, (QList<bool>{true, true, true, true, true, false, false}));
    EXPECT_EQ(fleet->interfaceUnit().option(QStringLiteral("SPEED")), QStringLiteral("1200"));
}

} // namespace
