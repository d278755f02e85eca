// The console's alarms reach the notifier as the settings and the rules
// say, and what cannot be delivered is shown to the dispatcher.

#include "app/NotifyWiring.h"
#include "notify/Notifier.h"
#include "support/HttpTestServer.h"
#include "unit/ConsoleHarness.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace mapvale {
namespace {

// Fixture on the console harness. Each test gets an owner-only webhook secret file, Broker Name
// and Site, and the secret's file name saved under Notify; the console and the wiring are only
// built later, through wire().
class NotifyWiringTest : public test::ConsoleHarness {
protected:
    void SetUp() override {
        ConsoleHarness::SetUp();
        ASSERT_TRUE(server.listen());
        QFile secret(dir.filePath(QStringLiteral("hook.secret")));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("wiring-secret\n");
        secret.close();
        QFile::setPermissions(secret.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // "desk-1" and "north" are the values that every posted JSON body is checked against, as
        // its "console" and "site" fields.
        save(QStringLiteral("Broker"), QStringLiteral("Name"), QStringLiteral("desk-1"));
        save(QStringLiteral("Broker"), QStringLiteral("Site"), QStringLiteral("north"));
        save(QStringLiteral("Notify"), QStringLiteral("WebhookSecretFile"),
             QStringLiteral("hook.secret"));
    }
    // Saves the webhook URL first, then creates the console and the wiring on the harness's data
    // folder. The rule predicate accepts only "Leaves North", so a rule alarm for any other rule
    // is expected not to be posted.
    std::unique_ptr<NotifyWiring> wire(const QString& url) {
        save(QStringLiteral("Notify"), QStringLiteral("WebhookUrl"), url);
        createConsole();
        return NotifyWiring::wire(
            *console, *store, dir.filePath(QStringLiteral("data")),
            [](const QString& rule) { return rule == QLatin1String("Leaves North"); });
    }
    // The port is the one the test server got from listen() in SetUp, so this URL is only usable
    // after SetUp has passed.
    QString hookUrl() const { return QStringLiteral("http://127.0.0.1:%1/in").arg(server.port()); }

    // The minute is both the alarm id and the minute of the raised time: minute 1 gives id 1 and
    // 14:01 UTC. Two calls with the same arguments therefore build the same event, which is how a
    // republished open alarm is made.
    static ConsoleEvent alarm(const QString& kind, const QString& unit, int minute,
                              const QString& rule = {}) {
        ConsoleEvent event;
        event.kind = ConsoleEvent::Kind::Alarm;
        event.alarmKind = kind;
        event.unit = unit;
        event.rule = rule;
        event.alarmId = quint64(minute);
        event.text = QStringLiteral("%1 alarm of %2").arg(kind, unit);
        event.raised = QDateTime(QDate(2026, 3, 14), QTime(14, minute), Qt::UTC);
        event.at = event.raised;
        return event;
    }

    test::HttpTestServer server;
};

TEST_F(NotifyWiringTest, NothingIsWiredWithoutANotifySetting) {
    createConsole();
    // With no WebhookUrl saved, wire() gives null.
    EXPECT_EQ(NotifyWiring::wire(*console, *store, dir.path(), {}), nullptr);
}

// Of the six events published here, only the emergency for 101 and the "Leaves North" rule alarm
// for 103 may reach the server. The antenna alarm, the other rule, the notice and the repeated
// emergency must not.
TEST_F(NotifyWiringTest, AlarmsThatShouldNotifyArePostedOnce) {
    const std::unique_ptr<NotifyWiring> wiring = wire(hookUrl());
    ASSERT_NE(wiring, nullptr);
    QSignalSpy delivered(&wiring->notifier(), &Notifier::delivered);

    emit console->published(alarm(QStringLiteral("emergency"), QStringLiteral("101"), 1));
    emit console->published(alarm(QStringLiteral("antenna"), QStringLiteral("102"), 2));
    emit console->published(
        alarm(QStringLiteral("rule"), QStringLiteral("103"), 3, QStringLiteral("Leaves North")));
    emit console->published(
        alarm(QStringLiteral("rule"), QStringLiteral("104"), 4, QStringLiteral("Quiet rule")));
    ConsoleEvent notice;
    notice.kind = ConsoleEvent::Kind::Notice;
    notice.text = QStringLiteral("not an alarm");
    emit console->published(notice);
    // The open emergency published again.
    emit console->published(alarm(QStringLiteral("emergency"), QStringLiteral("101"), 1));

    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 2; }, 15000));
    // Once both deliveries are in, the clock moves an hour and the loop runs briefly, so any late
    // retry or repeat would show up as a third request.
    clock->advance(3600 * 1000);
    QTest::qWait(50);
    ASSERT_EQ(server.requests().size(), 2);
    QStringList units;
    for (const test::HttpTestServer::Request& request : server.requests()) {
        const QJsonObject json = QJsonDocument::fromJson(request.body).object();
        units << json.value(QStringLiteral("unit")).toString();
        EXPECT_EQ(json.value(QStringLiteral("console")).toString(), QStringLiteral("desk-1"));
        EXPECT_EQ(json.value(QStringLiteral("site")).toString(), QStringLiteral("north"));
    }
    // Sorted because the two posts may arrive in either order.
    units.sort();
    EXPECT_EQ(units, (QStringList{QStringLiteral("101"), QStringLiteral("103")}));
    EXPECT_TRUE(frontEnd.messages.isEmpty()) << frontEnd.messages.join(u'\n').toStdString();
}

TEST_F(NotifyWiringTest, TheDispatcherHearsOfWhatCouldNotBeSent) {
    // Every request is answered 403. The dispatcher's message must give the status and the
    // vehicle, but never the secret file's contents.
    server.answerWith({403});
    const std::unique_ptr<NotifyWiring> wiring = wire(hookUrl());
    ASSERT_NE(wiring, nullptr);
    emit console->published(alarm(QStringLiteral("emergency"), QStringLiteral("101"), 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frontEnd.messages.isEmpty(); }, 15000));
    const QString text = frontEnd.messages.first();
    EXPECT_TRUE(text.contains(QLatin1String("HTTP 403"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("vehicle 101"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("wiring-secret")));
}

// A plain-http URL to a remote host is refused. The message naming WebhookAllowHttp comes only
// once the event loop runs, and an alarm published after that leaves nothing pending.
TEST_F(NotifyWiringTest, SettingsThatCannotBeUsedAreSaidOnceRunning) {
    const std::unique_ptr<NotifyWiring> wiring =
        wire(QStringLiteral("http://hooks.example.org/in"));
    ASSERT_NE(wiring, nullptr);
    EXPECT_TRUE(frontEnd.messages.isEmpty()); // not before the event loop runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frontEnd.messages.isEmpty(); }, 15000));
    EXPECT_TRUE(frontEnd.messages.first().contains(QLatin1String("WebhookAllowHttp")))
        << frontEnd.messages.first().toStdString();
    emit console->published(alarm(QStringLiteral("emergency"), QStringLiteral("101"), 1));
    EXPECT_EQ(wiring->notifier().pending(), 0);
}

} // namespace
} // namespace mapvale
