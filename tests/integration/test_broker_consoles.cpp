// Several consoles, one radio: a radio console on a real pseudo-terminal
// with the simulated fleet, sharing through a mosquitto broker of the
// test's own, and remote consoles without a serial line, all real
// `mapvale --headless` processes. The fleet runs on a ManualClock with its
// traffic off; the test makes each unit speak.

#include "core/ManualClock.h"
#include "sim/Fleet.h"
#include "sim/PositionLine.h"
#include "sim/PtyEndpoint.h"
#include "support/ConsoleProcess.h"
#include "support/MosquittoBroker.h"
#include "support/StoreReads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <tuple>

using namespace mapvale;
using namespace mapvale::sim;
using namespace mapvale::test;
using namespace Qt::StringLiterals;

namespace {

const QString kEvent = QStringLiteral("event");
const QString kUnit = QStringLiteral("unit");

// One fixed position, speed and course for every report. The rule test changes only its latitude
// to leave the area.
Fix aFix() {
    Fix fix;
    fix.utc = QDateTime(QDate(2026, 3, 14), QTime(20, 5, 9), Qt::UTC);
    fix.latitude = 39.7392;
    fix.longitude = -104.9903;
    fix.speedKnots = 20.0;
    fix.courseDegrees = 45.0;
    return fix;
}

// Matches an event with this name about this unit, e.g. eventOf("board", "1234") for unit 1234's
// row.
ConsoleProcess::Predicate eventOf(const QString& name, const QString& unit) {
    return [name, unit](const QJsonObject& e) {
        return e.value(kEvent).toString() == name && e.value(kUnit).toString() == unit;
    };
}

// Matches an event with this name whose "state" field has this value, as in radio online/offline
// or broker connected/lost.
ConsoleProcess::Predicate stateOf(const QString& name, const QString& state) {
    return [name, state](const QJsonObject& e) {
        return e.value(kEvent).toString() == name &&
               e.value(QStringLiteral("state")).toString() == state;
    };
}

// "sent" as a remote console writes it, seconds from now by this computer's
// clock (the consoles' own).
QString sentIn(int seconds) {
    // Uses real UTC time, not the fleet's ManualClock, because the consoles check "sent" against
    // the computer's clock.
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate);
}

QByteArray payloadOf(const QJsonObject& body) {
    // Compact JSON for the tests that publish straight onto the broker, bypassing a console.
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Matches the "request" reply for this request id, whatever its result.
ConsoleProcess::Predicate replyTo(const QString& request) {
    return [request](const QJsonObject& e) {
        return e.value(kEvent).toString() == QLatin1String("request") &&
               e.value(QStringLiteral("request")).toString() == request;
    };
}

// more: further lines of the console's [Broker] settings.
void nameConsole(const ConsoleProcess& console, const QString& name, const QString& password = {},
                 const QString& more = {}) {
    // Truncates, so each call rewrites the console's whole settings file and drops settings from
    // an earlier start.
    QFile file(console.settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Example: nameConsole(radio, "radio-desk", {}, "RemoteQueueShare=2\n") writes
    // "[Broker]\nName=radio-desk\nRemoteQueueShare=2\n".
    QString settings = QStringLiteral("[Broker]\nName=%1\n").arg(name) + more;
    if (!password.isEmpty()) {
        // The password in a file of its own beside the settings, owner-only.
        const QString passwordPath =
            QFileInfo(console.settingsFile()).dir().filePath(QStringLiteral("broker-password"));
        QFile secret(passwordPath);
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Owner-only permissions are set before anything is written. A failed ASSERT here returns
        // from the helper at once.
        ASSERT_TRUE(secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        secret.write(password.toUtf8() + '\n');
        // The account takes the console's name, and the password file is named relative to the
        // settings.
        settings += QStringLiteral("Username=%1\nPasswordFile=broker-password\n").arg(name);
    }
    file.write(settings.toUtf8());
}

class BrokerConsoles : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here needs a real mosquitto binary, so without one the fixture is skipped.
        // TearDown repeats the check because it still runs after a skip.
        if (MosquittoBroker::program().isEmpty())
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(broker.start()) << broker.log().constData();

        ASSERT_TRUE(line.openPseudoTerminal()) << qPrintable(line.errorString());
        FleetConfig config;
        // With traffic off, units speak only when a test sends for them, so each test knows
        // exactly which frames exist.
        config.traffic = false;
        // Three units, 1234, 300 and 55. The 9 in each matches the 9 that report() and the tests
        // pass to positionReport and positionLine.
        config.units = {{1234, 9, {}}, {300, 9, {}}, {55, 9, {}}};
        fleet = std::make_unique<Fleet>(config, clock);
        // Connects the fleet and the pseudo-terminal both ways: fleet frames are written to the
        // line, and bytes the console writes go back to the fleet.
        QObject::connect(fleet.get(), &Fleet::transmit, &line, &PtyEndpoint::write);
        QObject::connect(&line, &PtyEndpoint::bytesReceived, fleet.get(),
                         &Fleet::receiveFromConsole);
        fleet->start();

        // Order matters: the radio console must be on the broker before the remote one starts,
        // because startRemote waits to hear it online.
        ASSERT_TRUE(startRadio());
        ASSERT_TRUE(startRemote(remote, QStringLiteral("desk-2")));
    }

    // Starts the radio console with these further [Broker] settings.
    bool startRadio(const QString& settings = {}) {
        // Each start rewrites the settings, so a restart with other settings replaces the earlier
        // ones rather than adding to them.
        nameConsole(radio, QStringLiteral("radio-desk"), {}, settings);
        if (!radio.start({QStringLiteral("--port"), line.consoleSidePath(),
                          QStringLiteral("--broker"), broker.url(), QStringLiteral("--site"),
                          QStringLiteral("north")}))
            return false;
        // The radio console counts as up at its first "port" event. On failure its stderr is
        // printed.
        const bool up = radio.waitFor(ConsoleProcess::event(QStringLiteral("port"))).has_value();
        EXPECT_TRUE(up) << radio.standardError().constData();
        return up;
    }

    // Ends the radio console and starts it again with these settings; the
    // remote console has heard it come back.
    bool restartRadio(const QString& settings = {}) {
        // The remote must see the radio console go offline and then online again, so what it hears
        // afterwards comes from the restarted process.
        radio.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
        if (!radio.waitForExit() ||
            !remote.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("offline"))))
            return false;
        return startRadio(settings) &&
               remote.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("online")));
    }

    // The radio console's log, once it holds this text (bounded wait).
    bool radioLogged(const QByteArray& text, int timeoutMs = 10000) {
        // Searches all stderr so far, so text logged before the call is found too. Gives false
        // after timeoutMs, 10 s by default.
        return QTest::qWaitFor([&] { return radio.standardError().contains(text); }, timeoutMs);
    }

    void TearDown() override {
        // Matches SetUp's skip, since nothing was started then.
        if (MosquittoBroker::program().isEmpty())
            return;
        // Only consoles still running are asked to quit, so a test that killed or stopped one does
        // not fail here. Each running one must exit.
        for (ConsoleProcess* console : {&radio, &remote}) {
            if (!console->isRunning())
                continue;
            console->send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
            EXPECT_TRUE(console->waitForExit()) << console->standardError().constData();
        }
    }

    // Starts a remote console of the site and waits until it has heard
    // that the radio console is online.
    bool startRemote(ConsoleProcess& console, const QString& name) {
        // No password is given, matching this fixture's broker, which gets no accounts.
        nameConsole(console, name);
        if (!console.start({QStringLiteral("--remote"), broker.url(), QStringLiteral("--site"),
                            QStringLiteral("north")}))
            return false;
        // A console returned from here has already heard the radio console through the broker, so
        // tests can rely on the link.
        const bool online =
            console.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("online"))).has_value();
        EXPECT_TRUE(online) << console.standardError().constData();
        return online;
    }

    void report(quint16 unit) {
        // One position report for the unit at aFix(). The remaining numbers are passed as they
        // stand.
        fleet->send(positionReport(unit, 9, 2, positionLine(unit, 9, aFix(), 0x0001B0E0, 0x05)));
    }

    // Polls the frames the fleet has heard for a command to this unit, for up to 8 s. Any earlier
    // command to that unit also counts.
    bool heardCommandFor(quint16 unit) {
        return QTest::qWaitFor(
            [&] {
                for (const ConsoleFrame& f : fleet->heard())
                    if (f.kind == ConsoleFrame::Kind::Command && f.unit == unit)
                        return true;
                return false;
            },
            8000);
    }

    // Declared before the consoles, so members are destroyed in reverse and both consoles go
    // before the fleet, line and broker they use.
    MosquittoBroker broker;
    ManualClock clock;
    PtyEndpoint line;
    // Built in SetUp once the line is open, from the config and the clock.
    std::unique_ptr<Fleet> fleet;
    ConsoleProcess radio;
    ConsoleProcess remote;
};

TEST_F(BrokerConsoles, AReportReachesTheRemoteBoardAsTheRadioConsoleShowsIt) {
    report(1234);
    // The radio console's row is taken first, and the remote row's columns must equal it.
    const auto here = radio.waitFor(eventOf(QStringLiteral("board"), QStringLiteral("1234")));
    ASSERT_TRUE(here) << radio.standardError().constData();
    const auto there = remote.waitFor(eventOf(QStringLiteral("board"), QStringLiteral("1234")));
    ASSERT_TRUE(there) << remote.standardError().constData();
    EXPECT_EQ(there->value(QStringLiteral("columns")), here->value(QStringLiteral("columns")));
}

TEST_F(BrokerConsoles, AnEmergencyOpensOnBothAndOneAcknowledgementClosesBoth) {
    // An emergency from 1234 must open an alarm on the radio console and, through the broker, on
    // the remote one.
    fleet->send(emergencyReport(1234, 9, positionLine(1234, 9, aFix(), 0, 0)));
    const auto here = radio.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("1234")));
    ASSERT_TRUE(here);
    const auto there = remote.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("1234")));
    ASSERT_TRUE(there) << remote.standardError().constData();
    EXPECT_EQ(there->value(QStringLiteral("kind")).toString(), QStringLiteral("emergency"));
    EXPECT_EQ(there->value(QStringLiteral("text")), here->value(QStringLiteral("text")));

    // The acknowledgement is sent from the remote console, yet both consoles must show it.
    remote.send({{QStringLiteral("cmd"), QStringLiteral("ack-emergency")},
                 {kUnit, QStringLiteral("1234")}});
    EXPECT_TRUE(radio.waitFor(eventOf(QStringLiteral("ack"), QStringLiteral("1234"))))
        << radio.standardError().constData();
    const auto closed = remote.waitFor(eventOf(QStringLiteral("ack"), QStringLiteral("1234")));
    ASSERT_TRUE(closed);
    // "by" carries the acknowledging console's Name from nameConsole.
    EXPECT_EQ(closed->value(QStringLiteral("by")).toString(), QStringLiteral("desk-2"));

    // Closed everywhere: a second acknowledgement finds nothing open.
    remote.send({{QStringLiteral("cmd"), QStringLiteral("ack-emergency")},
                 {kUnit, QStringLiteral("1234")}});
    // The refusal's text states that nothing is left to close.
    const auto refused = remote.waitFor(ConsoleProcess::event(QStringLiteral("error")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value(QStringLiteral("text")).toString(),
              QStringLiteral("no open emergency for unit 1234"));
}

TEST_F(BrokerConsoles, ARuleAlarmIsSharedAndARemoteAcknowledgementClosesItEverywhere) {
    // A square area around the fixed position: aFix's 39.7392, -104.9903 lies inside its
    // 39.73–39.75 by -105.0–-104.98 bounds.
    radio.send(QJsonDocument::fromJson(
                   R"({"cmd":"area","area":{"type":"Feature","properties":{"id":"home",)"
                   R"("name":"Home Ground"},"geometry":{"type":"Polygon","coordinates":)"
                   R"([[[-105.0,39.73],[-104.98,39.73],[-104.98,39.75],[-105.0,39.75],)"
                   R"([-105.0,39.73]]]}}})")
                   .object());
    // A rule that fires when a unit leaves that area.
    radio.send(QJsonDocument::fromJson(R"({"cmd":"rule","rule":{"name":"Left Home",)"
                                       R"("kind":"leaves","areas":["home"]}})")
                   .object());
    // The radio console confirms the rule with a "put" state. The remote then gets the area and
    // the rule from the broker.
    ASSERT_TRUE(radio.waitFor(stateOf(QStringLiteral("rule"), QStringLiteral("put"))));
    // The area and the rule are kept on the broker for the remote consoles.
    const auto area = remote.waitFor(stateOf(QStringLiteral("area"), QStringLiteral("put")));
    ASSERT_TRUE(area) << remote.standardError().constData();
    EXPECT_EQ(area->value(QStringLiteral("key")).toString(), QStringLiteral("home"));
    EXPECT_EQ(
        area->value(QStringLiteral("area"))[QStringLiteral("properties")][QStringLiteral("name")]
            .toString(),
        QStringLiteral("Home Ground"));
    // Waits until the remote's rule list holds exactly one rule, so the rule is in place
    // everywhere before the unit moves.
    ASSERT_TRUE(remote.waitFor([](const QJsonObject& e) {
        return e.value(kEvent).toString() == QLatin1String("rules") &&
               e.value(QStringLiteral("rules")).toArray().size() == 1;
    }));
    report(1234); // placed inside
    ASSERT_TRUE(remote.waitFor(eventOf(QStringLiteral("board"), QStringLiteral("1234"))));
    // Latitude 39.70 lies south of the area's 39.73 edge, so this second report takes 1234 outside
    // and raises the rule alarm.
    Fix away = aFix();
    away.latitude = 39.70;
    fleet->send(positionReport(1234, 9, 2, positionLine(1234, 9, away, 0x0001B0E0, 0x05)));
    const auto here = radio.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("1234")));
    ASSERT_TRUE(here) << radio.standardError().constData();
    EXPECT_EQ(here->value(QStringLiteral("kind")).toString(), QStringLiteral("rule"));
    const auto there = remote.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("1234")));
    ASSERT_TRUE(there) << remote.standardError().constData();
    EXPECT_EQ(there->value(QStringLiteral("id")), here->value(QStringLiteral("id")));
    EXPECT_EQ(there->value(QStringLiteral("text")), here->value(QStringLiteral("text")));

    // A rule alarm is acknowledged by the id from the radio console's alarm event, not by unit.
    remote.send({{QStringLiteral("cmd"), QStringLiteral("ack-alarm")},
                 {QStringLiteral("id"), here->value(QStringLiteral("id"))}});
    const auto acked = radio.waitFor(eventOf(QStringLiteral("ack"), QStringLiteral("1234")));
    ASSERT_TRUE(acked) << radio.standardError().constData();
    EXPECT_EQ(acked->value(QStringLiteral("kind")).toString(), QStringLiteral("rule"));
    const auto closed = remote.waitFor(eventOf(QStringLiteral("ack"), QStringLiteral("1234")));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->value(QStringLiteral("by")).toString(), QStringLiteral("desk-2"));
    // Taken off the broker: a console joining now sees no open rule alarm.
    ConsoleProcess late;
    ASSERT_TRUE(startRemote(late, QStringLiteral("desk-3")));
    // Waiting for its "port" event gives the catch-up time to arrive before its events are checked
    // for any alarm.
    ASSERT_TRUE(late.waitFor(ConsoleProcess::event(QStringLiteral("port"))));
    for (const QJsonObject& event : late.events())
        EXPECT_NE(event.value(kEvent).toString(), QStringLiteral("alarm"));
    late.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    EXPECT_TRUE(late.waitForExit());
}

TEST_F(BrokerConsoles, AnAcknowledgementOnTheRadioConsoleSaysWhoAcknowledged) {
    fleet->send(emergencyReport(300, 9, positionLine(300, 9, aFix(), 0, 0)));
    ASSERT_TRUE(remote.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("300"))));
    radio.send(
        {{QStringLiteral("cmd"), QStringLiteral("ack-emergency")}, {kUnit, QStringLiteral("300")}});
    const auto closed = remote.waitFor(eventOf(QStringLiteral("ack"), QStringLiteral("300")));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->value(QStringLiteral("by")).toString(), QStringLiteral("radio-desk"));
}

TEST_F(BrokerConsoles, ARemoteCommandGoesOnTheWireAndARefusalComesBackWithItsText) {
    // Request id r-1 ties the reply to this command.
    remote.send({{QStringLiteral("cmd"), QStringLiteral("horn")},
                 {kUnit, QStringLiteral("1234")},
                 {QStringLiteral("request"), QStringLiteral("r-1")}});
    const auto accepted = remote.waitFor(ConsoleProcess::event(QStringLiteral("request")));
    // A missing reply is diagnosed from the radio console's log, since that console answers.
    ASSERT_TRUE(accepted) << radio.standardError().constData();
    EXPECT_EQ(accepted->value(QStringLiteral("request")).toString(), QStringLiteral("r-1"));
    EXPECT_EQ(accepted->value(QStringLiteral("result")).toString(), QStringLiteral("accepted"));
    // Acceptance alone is not enough: the command must reach the fleet over the serial line.
    ASSERT_TRUE(heardCommandFor(1234));
    // What went out comes back to every console.
    EXPECT_TRUE(remote.waitFor([](const QJsonObject& e) {
        return e.value(kEvent).toString() == QLatin1String("tx") &&
               e.value(QStringLiteral("hex")).toString() == QLatin1String("01 18 04 D2 40 00 00");
    }));

    // Checked exactly as the radio console's own headless face checks it.
    const struct {
        // Each case pairs a command with the exact refusal text it must produce.
        QJsonObject command;
        QString refusal;
    } refused[] = {
        {{{QStringLiteral("cmd"), QStringLiteral("horn")}, {kUnit, QStringLiteral("12x")}},
         QStringLiteral("Vehicle ID Must Be A Number")},
        {{{QStringLiteral("cmd"), QStringLiteral("horn")},
          {kUnit, QStringLiteral("12")},
          {QStringLiteral("volume"), 11}},
         QStringLiteral("horn has no field \"volume\"")},
        // Only the documented requests are taken: the radio console's own
        // store and session are not another console's to use.
        {{{QStringLiteral("cmd"), QStringLiteral("launch")}},
         QStringLiteral("launch is not taken from another console")},
        // History is read, with the radio console's own checks.
        {{{QStringLiteral("cmd"), QStringLiteral("history")}, {QStringLiteral("limit"), u"2"_s}},
         QStringLiteral("history: \"limit\" must be a number")},
    };
    // Each refused command must produce two events on the remote: a "request" reply with result
    // refused and the text, then an "error" with the same text.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.refusal.toStdString());
        remote.send(c.command);
        // Each wait takes the next reply, so earlier cases' replies do not satisfy later ones.
        const auto reply = remote.waitFor(ConsoleProcess::event(QStringLiteral("request")));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value(QStringLiteral("result")).toString(), QStringLiteral("refused"));
        EXPECT_EQ(reply->value(QStringLiteral("text")).toString(), c.refusal);
        const auto error = remote.waitFor(ConsoleProcess::event(QStringLiteral("error")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->value(QStringLiteral("text")).toString(), c.refusal);
    }
}

// A remote console reads the radio console's history a page at a time, as
// the radio console's own history command writes it.
TEST_F(BrokerConsoles, ARemoteConsoleReadsTheRadioConsolesHistoryAndRosterPageByPage) {
    // Three reports make three history rows for 1234, so a page of two leaves one over.
    for (int i = 0; i < 3; ++i) {
        report(1234);
        ASSERT_TRUE(remote.waitFor(eventOf(QStringLiteral("board"), QStringLiteral("1234"))));
    }
    QList<QJsonObject> lines;
    QJsonObject end;
    // Adds the fixed filter to the caller's fields (unit 1234, reports, limit 2), waits for the
    // end marker, then collects the page's lines.
    const auto readPage = [&](QJsonObject command) {
        lines.clear();
        command.insert(QStringLiteral("cmd"), QStringLiteral("history"));
        command.insert(kUnit, QStringLiteral("1234"));
        command.insert(QStringLiteral("kind"), QStringLiteral("report"));
        command.insert(QStringLiteral("limit"), 2);
        remote.send(command);
        const auto last = remote.waitFor(ConsoleProcess::event(QStringLiteral("history-end")));
        ASSERT_TRUE(last) << radio.standardError().constData();
        end = *last;
        // Written before their end: all here by now.
        while (const auto next =
                   remote.waitFor(ConsoleProcess::event(QStringLiteral("history")), 0))
            lines.append(*next);
    };
    // First page: two lines, a count of 2, and "more" set because a third report exists.
    readPage({});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(end.value(QStringLiteral("count")).toInt(), 2);
    EXPECT_TRUE(end.value(QStringLiteral("more")).toBool());
    for (const QJsonObject& page : lines) {
        EXPECT_EQ(page.value(kUnit).toString(), QStringLiteral("1234"));
        EXPECT_EQ(page.value(QStringLiteral("kind")).toString(), QStringLiteral("report"));
        EXPECT_NEAR(page.value(QStringLiteral("lat")).toDouble(), 39.7392, 1e-4);
        EXPECT_FALSE(page.value(QStringLiteral("raw")).toString().isEmpty());
    }
    // Lines come newest first. The next page asks for rows before the page's last line, given by
    // both its id and its time.
    const qint64 newest = lines[0].value(QStringLiteral("id")).toInteger();
    readPage({{QStringLiteral("before"), lines[1].value(QStringLiteral("id"))},
              {QStringLiteral("beforeTime"), lines[1].value(QStringLiteral("time"))}});
    // Exactly the one remaining report, older than the first page's newest, with nothing after it.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_LT(lines[0].value(QStringLiteral("id")).toInteger(), newest);
    EXPECT_FALSE(end.value(QStringLiteral("more")).toBool());

    // The roster the same way: the vehicle heard has joined it.
    remote.send({{QStringLiteral("cmd"), QStringLiteral("roster")}});
    ASSERT_TRUE(remote.waitFor(ConsoleProcess::event(QStringLiteral("roster-end"))));
    // The roster's one vehicle line is in by its end marker, so a zero timeout is enough.
    const auto vehicle = remote.waitFor(ConsoleProcess::event(QStringLiteral("roster")), 0);
    ASSERT_TRUE(vehicle);
    EXPECT_EQ(vehicle->value(QStringLiteral("id")).toString(), QStringLiteral("1234"));
    EXPECT_FALSE(vehicle->value(QStringLiteral("lastHeard")).toString().isEmpty());
    // Paging after the last unit gives an empty page with count 0.
    remote.send({{QStringLiteral("cmd"), QStringLiteral("roster")},
                 {QStringLiteral("after"), QStringLiteral("1234")}});
    const auto none = remote.waitFor(ConsoleProcess::event(QStringLiteral("roster-end")));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->value(QStringLiteral("count")).toInt(), 0);
}

TEST_F(BrokerConsoles, ALateJoinerSeesTheWholeBoardAndTheOpenEmergency) {
    // Two plain reports and one emergency, so the board has three rows and one open emergency.
    for (const quint16 unit : {quint16{1234}, quint16{300}})
        report(unit);
    fleet->send(emergencyReport(55, 9, positionLine(55, 9, aFix(), 0, 0)));
    // Waits on the radio console so all three rows exist before the late console joins.
    for (const char* unit : {"1234", "300", "55"})
        ASSERT_TRUE(radio.waitFor(eventOf(QStringLiteral("board"), QString::fromLatin1(unit))));

    ConsoleProcess late;
    // desk-3 joins only now and must still get every row and the emergency.
    ASSERT_TRUE(startRemote(late, QStringLiteral("desk-3")));
    for (const char* unit : {"1234", "300", "55"})
        EXPECT_TRUE(late.waitFor(eventOf(QStringLiteral("board"), QString::fromLatin1(unit))))
            << unit;
    EXPECT_TRUE(late.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("55"))));
    late.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    EXPECT_TRUE(late.waitForExit());
}

TEST_F(BrokerConsoles, TheRadioConsoleWorksOnWithoutTheBrokerAndCatchesItUp) {
    // The radio console says where its link stands, as a remote one does.
    ASSERT_TRUE(radio.waitFor(stateOf(QStringLiteral("broker"), QStringLiteral("connected"))));
    broker.stop();
    ASSERT_TRUE(remote.waitFor(stateOf(QStringLiteral("broker"), QStringLiteral("lost"))));
    const auto lost = radio.waitFor(stateOf(QStringLiteral("broker"), QStringLiteral("lost")));
    ASSERT_TRUE(lost);
    // The lost event names the broker's url.
    EXPECT_EQ(lost->value(QStringLiteral("url")).toString(), broker.url());

    // Reports go on reaching the radio console's own board meanwhile.
    report(300);
    ASSERT_TRUE(radio.waitFor(eventOf(QStringLiteral("board"), QStringLiteral("300"))));

    // A broker that comes back empty gets the board again, and both
    // consoles find it by themselves.
    ASSERT_TRUE(broker.start()) << broker.log().constData();
    EXPECT_TRUE(remote.waitFor(stateOf(QStringLiteral("broker"), QStringLiteral("connected"))));
    EXPECT_TRUE(radio.waitFor(stateOf(QStringLiteral("broker"), QStringLiteral("connected"))));
    EXPECT_TRUE(remote.waitFor(eventOf(QStringLiteral("board"), QStringLiteral("300"))))
        << remote.standardError().constData();
}

TEST_F(BrokerConsoles, ARadioConsoleThatVanishesIsShownOfflineAndOneThatQuitsToo) {
    // kill ends the process without a quit, so the offline state can reach the remote only through
    // the broker.
    radio.kill();
    EXPECT_TRUE(remote.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("offline"))))
        << "the broker publishes the radio console's last will";

    // Restarted with the same arguments but not through startRadio, so its settings file stays as
    // SetUp wrote it.
    ASSERT_TRUE(
        radio.start({QStringLiteral("--port"), line.consoleSidePath(), QStringLiteral("--broker"),
                     broker.url(), QStringLiteral("--site"), QStringLiteral("north")}));
    ASSERT_TRUE(remote.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("online"))));
    // A clean quit must end in offline as well.
    radio.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    ASSERT_TRUE(radio.waitForExit());
    EXPECT_TRUE(remote.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("offline"))));
}

// QoS 1 delivers at least once: a request that arrives twice is answered
// twice and carried out once. Raw frames from remote consoles go through
// the transmit queue, each queued once, in the order the requests came.
TEST_F(BrokerConsoles, ARequestDeliveredTwiceIsCarriedOutOnce) {
    // Names desk-2 and desk-9 for raw frames. desk-9 has no console, so its requests are published
    // straight to the broker.
    ASSERT_TRUE(restartRadio(QStringLiteral("RemoteRawFrames=desk-2, desk-9\n")));
    const QByteArray request =
        payloadOf({{QStringLiteral("request"), QStringLiteral("dup-1")},
                   {QStringLiteral("by"), QStringLiteral("desk-9")},
                   {QStringLiteral("sent"), sentIn(0)},
                   {QStringLiteral("cmd"), QStringLiteral("raw")},
                   {QStringLiteral("boxes"),
                    QJsonArray{QStringLiteral("18"), QStringLiteral("00"), QStringLiteral("37"),
                               QStringLiteral("30"), QStringLiteral("00"), QStringLiteral("00")}}});
    // The same payload, request id dup-1, is published twice to imitate a redelivery.
    ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/north/request/desk-9"), request));
    ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/north/request/desk-9"), request));
    // desk-2's own raw frame follows the duplicates. The test expects the duplicated frame to be
    // queued for unit 55 and this one for unit 300.
    remote.send({{QStringLiteral("cmd"), QStringLiteral("raw")},
                 {QStringLiteral("boxes"),
                  QJsonArray{QStringLiteral("18"), QStringLiteral("01"), QStringLiteral("2C"),
                             QStringLiteral("30"), QStringLiteral("00"), QStringLiteral("00")}}});
    const auto queuedRaw = [](const QString& unit) {
        return [unit](const QJsonObject& e) {
            return e.value(kEvent).toString() == QLatin1String("command") &&
                   e.value(QStringLiteral("kind")).toString() == QLatin1String("raw") &&
                   e.value(kUnit).toString() == unit &&
                   e.value(QStringLiteral("state")).toString() == QLatin1String("queued");
        };
    };
    // Requests are handled in order, so once 300's frame is queued the duplicates' events are all
    // out and counting is final.
    ASSERT_TRUE(radio.waitFor(queuedRaw(QStringLiteral("300"))))
        << radio.standardError().constData();
    int for55 = 0;
    for (const QJsonObject& e : radio.events())
        for55 += queuedRaw(QStringLiteral("55"))(e) ? 1 : 0;
    // Two deliveries, one queued command.
    EXPECT_EQ(for55, 1);
    // The queue sends it, as it sends every command.
    EXPECT_TRUE(heardCommandFor(55));
}

TEST_F(BrokerConsoles, BadMessagesAreDroppedAndNeverReachTheWire) {
    const QString requests = QStringLiteral("mapvale/north/request/desk-9");
    // Each payload breaks a different rule: not JSON, not an object, a sender other than the
    // topic's name, a command not taken remotely, boxes as a string, and an unknown field.
    const QByteArray bad[] = {
        "not json",
        "[1,2,3]",
        R"({"request":"x","by":"desk-8","cmd":"horn","unit":"1234"})", // someone else's name
        R"({"request":"x","by":"desk-9","cmd":"quit"})",
        R"({"request":"x","by":"desk-9","cmd":"raw","boxes":"0118"})",
        R"({"request":"x","by":"desk-9","cmd":"horn","unit":"1234","extra":1})",
    };
    for (const QByteArray& payload : bad)
        ASSERT_TRUE(broker.publish(requests, payload)) << payload.constData();
    // A board message from a client other than the radio console, with a numeric "event". The last
    // check shows it never becomes a row.
    ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/north/board/1234"), "{\"event\":1}"));
    // An empty acknowledgement object.
    ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/north/ack/desk-9"), "{}"));
    // Another site's request is never even heard.
    ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/south/request/desk-9"),
                               R"({"request":"x","by":"desk-9","cmd":"horn","unit":"300"})"));

    // A good request after them goes through: the console is alive, and
    // the first frame the fleet hears is that one.
    remote.send(
        {{QStringLiteral("cmd"), QStringLiteral("poll-gps")}, {kUnit, QStringLiteral("55")}});
    ASSERT_TRUE(heardCommandFor(55)) << radio.standardError().constData();
    // Every command frame the fleet heard must be for unit 55, so nothing published above,
    // including the south site's horn for 300, went out.
    for (const ConsoleFrame& f : fleet->heard())
        if (f.kind == ConsoleFrame::Kind::Command) {
            EXPECT_EQ(f.unit, 55) << f.bytes.toHex().constData();
        }
    // Only 200 ms: the bad board message must never show as a row for 1234.
    EXPECT_FALSE(remote.waitFor(eventOf(QStringLiteral("board"), QStringLiteral("1234")), 200));
}

// A request or acknowledgement the broker kept (published retained) is
// never acted on: not when the radio console starts and gets it from the
// broker's store, however fresh its time.
TEST_F(BrokerConsoles, RetainedRequestsAndAcknowledgementsAreRefused) {
    // Opens an emergency for 55 that the radio console keeps in its store.
    fleet->send(emergencyReport(55, 9, positionLine(55, 9, aFix(), 0, 0)));
    ASSERT_TRUE(radio.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("55"))));
    // Shown before it is written: killed only once the store holds it, so
    // that the next start raises it again however slow this machine is.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // The store is the settings file's name plus ".data". The emergency must be committed
            // there before the kill.
            return committedOpenEmergencies(radio.settingsFile() + QStringLiteral(".data"))
                .contains(QStringLiteral("55"));
        },
        10000));
    radio.kill();
    ASSERT_TRUE(remote.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("offline"))));
    // Left on the broker while the radio console is away.
    ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/north/ack/desk-9"),
                               payloadOf({{QStringLiteral("request"), QStringLiteral("a-1")},
                                          {kUnit, QStringLiteral("55")},
                                          {QStringLiteral("by"), QStringLiteral("desk-9")},
                                          {QStringLiteral("sent"), sentIn(0)}}),
                               true));
    // A retained stun for 300, with a current "sent" time so only its retained flag can cause
    // refusal.
    ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/north/request/desk-9"),
                               payloadOf({{QStringLiteral("request"), QStringLiteral("s-1")},
                                          {QStringLiteral("by"), QStringLiteral("desk-9")},
                                          {QStringLiteral("sent"), sentIn(0)},
                                          {QStringLiteral("cmd"), QStringLiteral("stun")},
                                          {kUnit, QStringLiteral("300")}}),
                               true));

    // The emergency comes back open with the radio console.
    ASSERT_TRUE(startRadio());
    // The emergency comes back from the store, so an acknowledgement acted on would have closed
    // it.
    ASSERT_TRUE(radio.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("55"))));
    // The log names each refused topic and the reason.
    ASSERT_TRUE(radioLogged("refused a message on mapvale/north/ack/desk-9 - retained"))
        << radio.standardError().constData();
    ASSERT_TRUE(radioLogged("refused a message on mapvale/north/request/desk-9 - retained"));
    // A request after them is carried out: the retained ones were not.
    remote.send(
        {{QStringLiteral("cmd"), QStringLiteral("poll-gps")}, {kUnit, QStringLiteral("1234")}});
    // Waiting until this later request goes out gives the retained messages time to act before the
    // checks that none did.
    ASSERT_TRUE(heardCommandFor(1234));
    for (const QJsonObject& e : radio.events())
        EXPECT_FALSE(eventOf(QStringLiteral("ack"), QStringLiteral("55"))(e));
    for (const ConsoleFrame& f : fleet->heard())
        EXPECT_NE(f.unit, 300) << "the retained stun went out";
}

// A request carries the time it was sent; the radio console refuses one
// without it, or older (or further ahead) than RequestMaxAgeSeconds, and
// says why to the console it came from.
TEST_F(BrokerConsoles, OldOrUntimedRequestsAreRefusedWithTheReason) {
    // Examples: a request 120 s old exceeds the 30 s limit; a local time string gets the same
    // refusal as no "sent" at all; an hour ahead is refused.
    const struct {
        const char* request;
        QJsonValue sent;
        QString because;
    } cases[] = {
        {"old", sentIn(-120), QStringLiteral("was sent 120 s ago, more than 30 s")},
        {"untimed", QJsonValue(QJsonValue::Undefined), QStringLiteral("has no \"sent\" time")},
        {"local-time", QDateTime::currentDateTime().toString(Qt::ISODate),
         QStringLiteral("has no \"sent\" time")},
        {"ahead", sentIn(3600), QStringLiteral("ahead of this console's clock")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Published under desk-2's name and topic, so the refusals come back to the remote
        // console.
        QJsonObject body{{QStringLiteral("request"), QLatin1String(c.request)},
                         {QStringLiteral("by"), QStringLiteral("desk-2")},
                         {QStringLiteral("cmd"), QStringLiteral("stun")},
                         {kUnit, QStringLiteral("300")}};
        // Undefined marks the case with no "sent" field at all.
        if (!c.sent.isUndefined())
            body.insert(QStringLiteral("sent"), c.sent);
        ASSERT_TRUE(
            broker.publish(QStringLiteral("mapvale/north/request/desk-2"), payloadOf(body)));
        const auto reply = remote.waitFor(replyTo(QLatin1String(c.request)));
        ASSERT_TRUE(reply) << radio.standardError().constData();
        EXPECT_EQ(reply->value(QStringLiteral("result")).toString(), QStringLiteral("refused"));
        EXPECT_TRUE(reply->value(QStringLiteral("text")).toString().contains(c.because))
            << reply->value(QStringLiteral("text")).toString().toStdString();
    }
    // The remote console's own requests carry their time and go through.
    remote.send({{QStringLiteral("cmd"), QStringLiteral("horn")},
                 {kUnit, QStringLiteral("1234")},
                 {QStringLiteral("request"), QStringLiteral("now")}});
    const auto accepted = remote.waitFor(replyTo(QStringLiteral("now")));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->value(QStringLiteral("result")).toString(), QStringLiteral("accepted"));
    // None of the refused stuns for 300 may have reached the line.
    for (const ConsoleFrame& f : fleet->heard())
        EXPECT_NE(f.unit, 300) << "a refused stun went out";
}

// A retained alarm the radio console does not hold (its database was
// lost) is cleared from the broker once the console connects, so consoles
// that join later do not raise it; an acknowledgement of it is refused with
// the reason.
TEST_F(BrokerConsoles, AStaleRetainedAlarmIsClearedAndItsAcknowledgementRefused) {
    // A retained alarm for unit 77, which the radio console's store does not hold.
    ASSERT_TRUE(broker.publish(
        QStringLiteral("mapvale/north/alarm/77"),
        R"({"event":"alarm","kind":"emergency","unit":"77","caption":"Emergency","text":"77 has an EMERGENCY"})",
        true));
    // The remote raises it as soon as the broker hands it over.
    ASSERT_TRUE(remote.waitFor(eventOf(QStringLiteral("alarm"), QStringLiteral("77"))));
    remote.send(
        {{QStringLiteral("cmd"), QStringLiteral("ack-emergency")}, {kUnit, QStringLiteral("77")}});
    const auto refused = remote.waitFor(ConsoleProcess::event(QStringLiteral("error")));
    ASSERT_TRUE(refused) << radio.standardError().constData();
    EXPECT_EQ(refused->value(QStringLiteral("text")).toString(),
              QStringLiteral("no open emergency for unit 77 on the radio console"));

    // The restart makes the radio console meet the retained alarm on subscribing and clear it.
    ASSERT_TRUE(restartRadio());
    ASSERT_TRUE(radioLogged("cleared the retained alarm on mapvale/north/alarm/77"))
        << radio.standardError().constData();
    ConsoleProcess late;
    ASSERT_TRUE(startRemote(late, QStringLiteral("desk-3")));
    // An answered request shows desk-3 is connected and caught up before its events are checked
    // for alarm 77.
    late.send({{QStringLiteral("cmd"), QStringLiteral("horn")},
               {kUnit, QStringLiteral("1234")},
               {QStringLiteral("request"), QStringLiteral("after")}});
    ASSERT_TRUE(late.waitFor(replyTo(QStringLiteral("after"))));
    for (const QJsonObject& e : late.events())
        EXPECT_FALSE(eventOf(QStringLiteral("alarm"), QStringLiteral("77"))(e));
    late.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    EXPECT_TRUE(late.waitForExit());
}

// Each remote console has its share of the transmit queue: past it, its
// requests are refused with the reason, and the operator's own commands
// still go on. Raw frames are taken only from the consoles named for them.
TEST_F(BrokerConsoles, ARemoteConsoleKeepsToItsShareOfTheQueue) {
    // Each remote console may have two commands in the transmit queue.
    ASSERT_TRUE(restartRadio(QStringLiteral("RemoteQueueShare=2\n")));
    // Two polls fill desk-2's share and a third is refused. Raw frames are refused because desk-2
    // is not named in RemoteRawFrames.
    const struct {
        QJsonObject command;
        QString result;
        QString text;
    } cases[] = {
        {{{QStringLiteral("cmd"), QStringLiteral("poll-gps")}, {kUnit, QStringLiteral("1234")}},
         QStringLiteral("accepted"),
         {}},
        {{{QStringLiteral("cmd"), QStringLiteral("poll-gps")}, {kUnit, QStringLiteral("300")}},
         QStringLiteral("accepted"),
         {}},
        {{{QStringLiteral("cmd"), QStringLiteral("poll-gps")}, {kUnit, QStringLiteral("55")}},
         QStringLiteral("refused"),
         QStringLiteral("desk-2's share of the transmit queue (2 commands) is full: try again "
                        "once some have been answered")},
        {{{QStringLiteral("cmd"), QStringLiteral("raw")},
          {QStringLiteral("boxes"),
           QJsonArray{QStringLiteral("18"), QStringLiteral("00"), QStringLiteral("37")}}},
         QStringLiteral("refused"),
         QStringLiteral("raw frames are not taken from desk-2 (setting Broker/RemoteRawFrames of "
                        "the radio console)")},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Ids share-1 to share-4, so each reply is matched to its case.
        const QString id = QStringLiteral("share-%1").arg(++n);
        SCOPED_TRACE(id.toStdString());
        QJsonObject command = c.command;
        command.insert(QStringLiteral("request"), id);
        remote.send(command);
        const auto reply = remote.waitFor(replyTo(id));
        ASSERT_TRUE(reply) << radio.standardError().constData();
        EXPECT_EQ(reply->value(QStringLiteral("result")).toString(), c.result);
        EXPECT_EQ(reply->value(QStringLiteral("text")).toString(), c.text);
    }
    // The operator's own command is queued.
    radio.send({{QStringLiteral("cmd"), QStringLiteral("stun")}, {kUnit, QStringLiteral("55")}});
    const auto stun = radio.waitFor([](const QJsonObject& e) {
        return e.value(kEvent).toString() == QLatin1String("command") &&
               e.value(QStringLiteral("kind")).toString() == QLatin1String("stun");
    });
    ASSERT_TRUE(stun);
    EXPECT_EQ(stun->value(QStringLiteral("state")).toString(), QStringLiteral("queued"));
}

// The broker never hands the consoles a message larger than their limit
// (they say it when connecting): a 10 MB publication by another client
// reaches neither, and the radio console goes on answering.
TEST_F(BrokerConsoles, AnOversizedMessageNeverReachesTheConsoles) {
    // About 10 MiB of 'x' inside the unit string makes a well-formed request far past the limit.
    QByteArray huge = R"({"request":"big","by":"desk-9","cmd":"horn","unit":")";
    huge += QByteArray(10 * 1024 * 1024, 'x') + R"("})";
    ASSERT_TRUE(broker.publish(QStringLiteral("mapvale/north/request/desk-9"), huge));
    remote.send({{QStringLiteral("cmd"), QStringLiteral("horn")},
                 {kUnit, QStringLiteral("1234")},
                 {QStringLiteral("request"), QStringLiteral("after-big")}});
    const auto reply = remote.waitFor(replyTo(QStringLiteral("after-big")));
    ASSERT_TRUE(reply) << radio.standardError().constData();
    EXPECT_EQ(reply->value(QStringLiteral("result")).toString(), QStringLiteral("accepted"));
    // A size refusal in the log would mean the payload was delivered and read.
    EXPECT_FALSE(radio.standardError().contains("payload too large"))
        << "the whole message was read before being refused";
}

// A request nobody answers (the radio console is away, or the broker
// dropped it) is reported after ReplyTimeoutSeconds.
TEST_F(BrokerConsoles, ARequestWithoutAReplyIsReportedUnanswered) {
    ConsoleProcess impatient;
    // A one-second reply timeout keeps the wait short.
    nameConsole(impatient, QStringLiteral("desk-3"), {}, QStringLiteral("ReplyTimeoutSeconds=1\n"));
    ASSERT_TRUE(impatient.start({QStringLiteral("--remote"), broker.url(), QStringLiteral("--site"),
                                 QStringLiteral("north")}));
    ASSERT_TRUE(impatient.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("online"))));
    // With the radio console killed, nobody answers the request.
    radio.kill();
    ASSERT_TRUE(impatient.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("offline"))));
    impatient.send({{QStringLiteral("cmd"), QStringLiteral("horn")},
                    {kUnit, QStringLiteral("1234")},
                    {QStringLiteral("request"), QStringLiteral("lost-1")}});
    // Five seconds covers the one-second timeout. The "unanswered" reply comes from the remote
    // console itself.
    const auto unanswered = impatient.waitFor(replyTo(QStringLiteral("lost-1")), 5000);
    ASSERT_TRUE(unanswered) << impatient.standardError().constData();
    EXPECT_EQ(unanswered->value(QStringLiteral("result")).toString(), QStringLiteral("unanswered"));
    const auto error = impatient.waitFor(ConsoleProcess::event(QStringLiteral("error")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->value(QStringLiteral("text"))
                    .toString()
                    .startsWith(QStringLiteral(
                        "no reply from the radio console to request lost-1 within 1 s")));
    impatient.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    EXPECT_TRUE(impatient.waitForExit());
}

// A remote console started before its broker says so at once, and finds
// the broker by itself when it comes.
TEST(BrokerLater, ARemoteConsoleWaitsForItsBroker) {
    if (MosquittoBroker::program().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
    MosquittoBroker broker;
    ConsoleProcess remote;
    // The url is taken before the broker runs, so the console starts with nothing to reach.
    ASSERT_TRUE(remote.start({u"--remote"_s, broker.url()}));
    EXPECT_TRUE(remote.waitFor(stateOf(u"broker"_s, u"lost"_s)))
        << remote.standardError().constData();
    ASSERT_TRUE(broker.start()) << broker.log().constData();
    EXPECT_TRUE(remote.waitFor(stateOf(u"broker"_s, u"connected"_s)));
    remote.send({{u"cmd"_s, u"quit"_s}});
    EXPECT_TRUE(remote.waitForExit());
}

// Accounts come from each console's settings; a console with a wrong
// password stays out and keeps trying, and no password shows anywhere.
TEST(BrokerAccounts, ConsolesLogInFromTheirSettingsAndNoPasswordIsShown) {
    if (MosquittoBroker::program().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
    const QString radioPassword = QStringLiteral("radio-pw-7Xq");
    const QString deskPassword = QStringLiteral("desk-pw-9Kz");
    const QString wrongPassword = QStringLiteral("wrong-pw-3Jm");
    MosquittoBroker broker;
    // desk-3 has an account with the desk password, but its console gets the wrong one.
    ASSERT_TRUE(broker.addAccount(QStringLiteral("radio-desk"), radioPassword));
    ASSERT_TRUE(broker.addAccount(QStringLiteral("desk-2"), deskPassword));
    ASSERT_TRUE(broker.addAccount(QStringLiteral("desk-3"), deskPassword));
    ASSERT_TRUE(broker.start()) << broker.log().constData();
    PtyEndpoint line;
    ASSERT_TRUE(line.openPseudoTerminal());

    ConsoleProcess radio;
    ConsoleProcess remote;
    ConsoleProcess intruder;
    nameConsole(radio, QStringLiteral("radio-desk"), radioPassword);
    nameConsole(remote, QStringLiteral("desk-2"), deskPassword);
    nameConsole(intruder, QStringLiteral("desk-3"), wrongPassword);
    const QStringList site = {QStringLiteral("--site"), QStringLiteral("north")};
    ASSERT_TRUE(radio.start(QStringList{QStringLiteral("--port"), line.consoleSidePath(),
                                        QStringLiteral("--broker"), broker.url()} +
                            site));
    ASSERT_TRUE(remote.start(QStringList{QStringLiteral("--remote"), broker.url()} + site));
    ASSERT_TRUE(intruder.start(QStringList{QStringLiteral("--remote"), broker.url()} + site));

    EXPECT_TRUE(remote.waitFor(stateOf(QStringLiteral("radio"), QStringLiteral("online"))))
        << remote.standardError().constData();
    // Two tries at least, both refused.
    EXPECT_FALSE(
        intruder.waitFor(stateOf(QStringLiteral("broker"), QStringLiteral("connected")), 4500));

    // After each quits, its stderr and every JSON event it emitted are joined and searched for all
    // three passwords.
    for (ConsoleProcess* console : {&radio, &remote, &intruder}) {
        console->send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
        EXPECT_TRUE(console->waitForExit());
        QByteArray everything = console->standardError();
        for (const QJsonObject& event : console->events())
            everything += QJsonDocument(event).toJson();
        for (const QString& password : {radioPassword, deskPassword, wrongPassword})
            EXPECT_FALSE(everything.contains(password.toUtf8())) << everything.constData();
    }
}

// mqtts://: the broker's certificate is checked against the CA file of the
// console's settings; a console that does not trust it never connects.
TEST(BrokerTls, ConsolesTrustTheBrokerThroughTheirCaFile) {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (MosquittoBroker::program().isEmpty() || openssl.isEmpty())
        GTEST_SKIP() << "mosquitto or openssl is not installed";
    QTemporaryDir dir;
    const auto path = [&dir](const char* name) { return dir.filePath(QLatin1String(name)); };
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.start(openssl, arguments);
        // An openssl step counts only if it ends within 30 s with exit code 0.
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    QFile ext(path("ext.cnf"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    // A CA of the test's own, and a broker certificate for 127.0.0.1.
    ASSERT_TRUE(run({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                     path("ca.key"), u"-out"_s, path("ca.crt"), u"-days"_s, u"2"_s, u"-subj"_s,
                     u"/CN=mapvale test CA"_s}));
    // A key and signing request for the broker.
    ASSERT_TRUE(
        run({u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, path("broker.key"),
             u"-out"_s, path("broker.csr"), u"-subj"_s, u"/CN=127.0.0.1"_s}));
    // Signs the broker's request with the test CA and adds the extension.
    ASSERT_TRUE(run({u"x509"_s, u"-req"_s, u"-in"_s, path("broker.csr"), u"-CA"_s, path("ca.crt"),
                     u"-CAkey"_s, path("ca.key"), u"-CAcreateserial"_s, u"-out"_s,
                     path("broker.crt"), u"-days"_s, u"2"_s, u"-extfile"_s, path("ext.cnf")}));

    MosquittoBroker broker;
    broker.useTls(path("broker.crt"), path("broker.key"));
    ASSERT_TRUE(broker.start()) << broker.log().constData();
    // With TLS on, the broker's url must use the mqtts scheme.
    ASSERT_TRUE(broker.url().startsWith(u"mqtts://"_s));
    PtyEndpoint line;
    ASSERT_TRUE(line.openPseudoTerminal());

    ConsoleProcess radio;
    ConsoleProcess remote;
    ConsoleProcess stranger;
    // Each console's settings give its name and CA file. desk-3 gets the broker's own certificate
    // as its CA.
    for (const auto& [console, name, ca] :
         {std::tuple{&radio, "radio-desk", path("ca.crt")},
          std::tuple{&remote, "desk-2", path("ca.crt")},
          // Trusts only its own certificate, which signed nothing.
          std::tuple{&stranger, "desk-3", path("broker.crt")}}) {
        QFile file(console->settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("[Broker]\nName=%1\nCaFile=%2\n").arg(QLatin1String(name), ca).toUtf8());
        // The radio console finds its broker in its settings.
        if (console == &radio)
            file.write(QStringLiteral("Url=%1\n").arg(broker.url()).toUtf8());
    }
    // No --broker argument: the radio console takes the url from its settings.
    ASSERT_TRUE(radio.start({u"--port"_s, line.consoleSidePath()}));
    ASSERT_TRUE(remote.start({u"--remote"_s, broker.url()}));
    ASSERT_TRUE(stranger.start({u"--remote"_s, broker.url()}));
    EXPECT_TRUE(remote.waitFor(stateOf(u"radio"_s, u"online"_s)))
        << remote.standardError().constData() << radio.standardError().constData();
    // desk-3 must stay unconnected for 3 s because it cannot verify the broker.
    EXPECT_FALSE(stranger.waitFor(stateOf(u"broker"_s, u"connected"_s), 3000));
    for (ConsoleProcess* console : {&radio, &remote, &stranger}) {
        console->send({{u"cmd"_s, u"quit"_s}});
        EXPECT_TRUE(console->waitForExit());
    }
}

} // namespace
