// The real console keeps an open emergency through a crash.

#include "support/ConsoleProcess.h"
#include "support/Pty.h"
#include "support/StoreReads.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale::test;

namespace {

bool isAlarmFor(const QJsonObject& event, const QString& unit) {
    return event.value(QStringLiteral("event")).toString() == QStringLiteral("alarm") &&
           event.value(QStringLiteral("unit")).toString() == unit;
}

TEST(StoreProcess, EmergencyOpenWhenKilledIsRaisedAgainAtTheNextStart) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    Pty pty;
    ASSERT_TRUE(pty.isValid()) << qPrintable(pty.errorString());
    const QStringList arguments{QStringLiteral("--port"), pty.slavePath(), QStringLiteral("--data"),
                                data.path()};
    QString raisedAt;
    {
        ConsoleProcess console;
        ASSERT_TRUE(console.start(arguments));
        ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("port"))))
            << console.standardError().constData();
        // Emergencies from units 1234 and 77; only 77's is acknowledged.
        ASSERT_TRUE(pty.writeMaster(QByteArray::fromHex("9004d2100000000d")));
        const auto alarm = console.waitFor(
            [](const QJsonObject& event) { return isAlarmFor(event, QStringLiteral("1234")); });
        ASSERT_TRUE(alarm) << console.standardError().constData();
        raisedAt = alarm->value(QStringLiteral("time")).toString();
        ASSERT_FALSE(raisedAt.isEmpty());
        ASSERT_TRUE(pty.writeMaster(QByteArray::fromHex("90004d100000000d")));
        ASSERT_TRUE(console.waitFor(
            [](const QJsonObject& event) { return isAlarmFor(event, QStringLiteral("77")); }));
        console.send({{QStringLiteral("cmd"), QStringLiteral("ack-emergency")},
                      {QStringLiteral("unit"), QStringLiteral("77")}});
        ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("ack"))));
        // Shown first, written after: the acknowledgement is committed
        // (with full durability) as soon as the store's worker can. (Only
        // 1234 open is also what the file holds before 77's raise is
        // written: the acknowledgement itself is waited for.)
        ASSERT_TRUE(QTest::qWaitFor(
            [&data] {
                return committedOpenEmergencies(data.path()) ==
                           QStringList{QStringLiteral("1234")} &&
                       committedOpenEmergencies(data.path(), true) ==
                           QStringList{QStringLiteral("77")};
            },
            10000));
        console.killHard(); // no chance to write anything more
    }
    ConsoleProcess console;
    ASSERT_TRUE(console.start(arguments));
    const auto again = console.waitFor(ConsoleProcess::event(QStringLiteral("alarm")));
    ASSERT_TRUE(again) << console.standardError().constData();
    EXPECT_EQ(again->value(QStringLiteral("unit")).toString(), QStringLiteral("1234"));
    EXPECT_EQ(again->value(QStringLiteral("kind")).toString(), QStringLiteral("emergency"));
    EXPECT_EQ(again->value(QStringLiteral("time")).toString(), raisedAt);
    // The board as it stood, not heard since this start.
    const auto board = console.waitFor([](const QJsonObject& event) {
        return event.value(QStringLiteral("event")).toString() == QStringLiteral("board") &&
               event.value(QStringLiteral("unit")).toString() == QStringLiteral("1234");
    });
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->value(QStringLiteral("restored")).toBool());

    // The history answers with the emergency and the acknowledgement, also
    // when the input ends right after the question: the console ends once
    // the answer is written.
    console.send({{QStringLiteral("cmd"), QStringLiteral("history")},
                  {QStringLiteral("unit"), QStringLiteral("77")}});
    // And the alarms report of the history: 77's acknowledged, 1234's open.
    console.send({{QStringLiteral("cmd"), QStringLiteral("report")},
                  {QStringLiteral("kind"), QStringLiteral("alarms")},
                  {QStringLiteral("from"), QStringLiteral("2000-01-01T00:00:00Z")},
                  {QStringLiteral("to"), QStringLiteral("2100-01-01T00:00:00Z")}});
    console.closeInput();
    ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("history-end"))));
    const auto reportEnd = console.waitFor(ConsoleProcess::event(QStringLiteral("report-end")));
    ASSERT_TRUE(reportEnd) << console.standardError().constData();
    EXPECT_FALSE(reportEnd->contains(QStringLiteral("error")));
    QStringList alarms;
    for (const QJsonObject& event : console.events())
        if (event.value(QStringLiteral("event")).toString() == QStringLiteral("report-row"))
            alarms << event.value(QStringLiteral("unit")).toString() + u' ' +
                          (event.value(QStringLiteral("acknowledged")).isNull()
                               ? QStringLiteral("open")
                               : QStringLiteral("acknowledged"));
    EXPECT_TRUE(alarms.contains(QStringLiteral("77 acknowledged")))
        << qPrintable(alarms.join(u','));
    EXPECT_TRUE(alarms.contains(QStringLiteral("1234 open"))) << qPrintable(alarms.join(u','));
    EXPECT_EQ(reportEnd->value(QStringLiteral("count")).toInt(), alarms.size());
    QStringList kinds;
    for (const QJsonObject& event : console.events())
        if (event.value(QStringLiteral("event")).toString() == QStringLiteral("history"))
            kinds << event.value(QStringLiteral("kind")).toString();
    EXPECT_TRUE(kinds.contains(QStringLiteral("ack"))) << kinds.join(u',').toStdString();
    EXPECT_TRUE(kinds.contains(QStringLiteral("emergency"))) << kinds.join(u',').toStdString();
    // Only the open one came back.
    for (const QJsonObject& event : console.events())
        EXPECT_FALSE(isAlarmFor(event, QStringLiteral("77")));

    ASSERT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
}

} // namespace
