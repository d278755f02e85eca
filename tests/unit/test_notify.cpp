// Word of alarms sent out: the settings, the queue file, the mail's
// headers, and deliveries to a web hook and a mail server of the test's own
// on 127.0.0.1 that go down and come back. Retries wait on a hand-driven
// clock; only the sockets are waited for.

#include "config/SettingsStore.h"
#include "core/ManualClock.h"
#include "notify/Notifier.h"
#include "notify/NotifyQueue.h"
#include "notify/NotifySenders.h"
#include "notify/NotifySettings.h"
#include "support/HttpTestServer.h"
#include "support/SmtpSink.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace mapvale {
namespace {

using test::HttpTestServer;
using test::SmtpSink;

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QByteArray kSecret = "hook-secret-7f3a9c";
const QString kPassword = QStringLiteral("mail-pass-51c0de");

// Every line logged while a test runs, to look for secrets in.
std::mutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;
void keepLogLine(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_log.append(text);
    }
    if (type >= QtWarningMsg && g_previousHandler)
        g_previousHandler(type, context, text);
}

ConsoleEvent
ruleAlarm(quint64 id,
          const QString& text = QStringLiteral("Truck 12 left District North at 14:05")) {
    ConsoleEvent event;
    event.kind = ConsoleEvent::Kind::Alarm;
    event.alarmKind = QStringLiteral("rule");
    event.alarmId = id;
    event.rule = QStringLiteral("Leaves North");
    event.severity = QStringLiteral("alarm");
    event.unit = QStringLiteral("112");
    event.text = text;
    event.raised = QDateTime(QDate(2026, 3, 14), QTime(14, 5, 0), Qt::UTC);
    event.at = event.raised;
    return event;
}

ConsoleEvent emergency(const QString& unit) {
    ConsoleEvent event;
    event.kind = ConsoleEvent::Kind::Alarm;
    event.alarmKind = QStringLiteral("emergency");
    event.unit = unit;
    event.text = QStringLiteral("EMERGENCY from vehicle %1").arg(unit);
    event.raised = QDateTime(QDate(2026, 3, 14), QTime(14, 7, 30), Qt::UTC);
    event.at = event.raised;
    return event;
}

NotifyAlarm alarmOf(const ConsoleEvent& event) {
    return NotifyAlarm::fromEvent(event, QStringLiteral("desk-1"), QStringLiteral("north"));
}

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_log.clear();
        }
        g_previousHandler = qInstallMessageHandler(keepLogLine);
        QLoggingCategory::setFilterRules(QStringLiteral("mapvale.notify.info=true"));
    }
    void TearDown() override {
        qInstallMessageHandler(g_previousHandler);
        QLoggingCategory::setFilterRules({});
        std::lock_guard<std::mutex> lock(g_logMutex);
        for (const QString& line : g_log) {
            EXPECT_FALSE(line.contains(QString::fromUtf8(kSecret))) << line.toStdString();
            EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
        }
    }

    QString writeFile(const QString& name, const QByteArray& content,
                      QFileDevice::Permissions permissions = kOwnerOnly) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    }
    // The settings from these [Notify] lines, with the secret files beside.
    NotifySettings load(const QString& lines) {
        writeFile(QStringLiteral("hook.secret"), kSecret + "\n");
        writeFile(QStringLiteral("mail.pass"), kPassword.toUtf8() + "\n");
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QFile::remove(path);
        writeFile(QStringLiteral("settings.ini"), "[Notify]\n" + lines.toUtf8(),
                  kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        return NotifySettings::load(*SettingsStore::openFile(path));
    }
    NotifySettings hookSettings(quint16 port, int tries = 6) {
        const NotifySettings s =
            load(QStringLiteral("WebhookUrl=http://127.0.0.1:%1/alarms/token-9\n"
                                "WebhookSecretFile=hook.secret\nTries=%2\n")
                     .arg(port)
                     .arg(tries));
        EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join(u' ').toStdString();
        return s;
    }
    QString queueFile() const { return dir.filePath(QStringLiteral("data/notify-queue.json")); }
    QByteArray queueBytes() const {
        QFile file(queueFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Lets the queue's writes and the network run until cond holds.
    static bool waitFor(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, 15000); }

    QTemporaryDir dir;
    ManualClock clock;
};

// ---- settings ----

TEST_F(NotifyTest, SettingsRefuseWhatWouldLeakOrGoUnprotected) {
    struct Case {
        const char* lines;
        bool webhook;
        bool mail;
        const char* problem; // a word of the problem, or empty
    };
    const Case cases[] = {
        {"WebhookUrl=https://hooks.example.org/a\nWebhookSecretFile=hook.secret\n", true, false,
         ""},
        {"WebhookUrl=http://127.0.0.1:8080/a\nWebhookSecretFile=hook.secret\n", true, false, ""},
        {"WebhookUrl=http://localhost/a\nWebhookSecretFile=hook.secret\n", true, false, ""},
        {"WebhookUrl=http://hooks.example.org/a\nWebhookSecretFile=hook.secret\n", false, false,
         "WebhookAllowHttp"},
        {"WebhookUrl=http://hooks.example.org/a\nWebhookSecretFile=hook.secret\n"
         "WebhookAllowHttp=True\n",
         true, false, ""},
        {"WebhookUrl=https://hooks.example.org/a\n", false, false, "WebhookSecretFile"},
        {"WebhookUrl=https://hooks.example.org/a\nWebhookSecretFile=absent\n", false, false,
         "not there"},
        {"WebhookUrl=https://u:p@hooks.example.org/a\nWebhookSecretFile=hook.secret\n", false,
         false, "login"},
        {"WebhookUrl=ftp://hooks.example.org/a\nWebhookSecretFile=hook.secret\n", false, false,
         "https://"},
        {"SmtpUrl=smtps://mail.example.org\nFrom=desk@example.org\nTo=a@example.org, "
         "b@example.org\nSmtpUsername=desk\nSmtpPasswordFile=mail.pass\n",
         false, true, ""},
        {"SmtpUrl=smtp://mail.example.org:587\nFrom=desk@example.org\nTo=a@example.org\n", false,
         true, ""},
        {"SmtpUrl=smtp://mail.example.org\nFrom=desk@example.org\nTo=a@example.org\n"
         "SmtpAllowPlainLoopback=True\n",
         false, false, "this computer"},
        {"SmtpUrl=smtps://mail.example.org\nFrom=desk@example.org\nTo=a@example.org\n"
         "SmtpPassword=clear\n",
         false, false, "SmtpPasswordFile"},
        {"SmtpUrl=smtps://mail.example.org\nFrom=desk@example.org\nTo=a@example.org\n"
         "SmtpUsername=desk\n",
         false, false, "SmtpPasswordFile"},
        {"SmtpUrl=smtps://mail.example.org\nFrom=\"desk\" <desk@example.org>\nTo=a@example.org\n",
         false, false, "From"},
        {"SmtpUrl=smtps://mail.example.org\nFrom=desk@example.org\n", false, false, "To"},
        {"SmtpUrl=smtps://mail.example.org\nFrom=desk@example.org\nTo=a@example.org\\r\\nBcc: "
         "x@y\n",
         false, false, "To"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const NotifySettings s = load(QString::fromUtf8(c.lines));
        EXPECT_EQ(s.webhookEnabled(), c.webhook);
        EXPECT_EQ(s.mailEnabled(), c.mail);
        if (*c.problem) {
            ASSERT_EQ(s.problems.size(), 1);
            EXPECT_TRUE(s.problems.first().contains(QLatin1String(c.problem)))
                << s.problems.first().toStdString();
        } else {
            EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join(u' ').toStdString();
        }
        for (const QString& problem : s.problems) {
            EXPECT_FALSE(problem.contains(QString::fromUtf8(kSecret)));
            EXPECT_FALSE(problem.contains(kPassword));
        }
    }
}

TEST_F(NotifyTest, SecretFilesOpenToOthersAreRefused) {
    load({});
    QFile::setPermissions(dir.filePath(QStringLiteral("hook.secret")),
                          kOwnerOnly | QFileDevice::ReadOther);
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile settings(path);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(
        "[Notify]\nWebhookUrl=https://hooks.example.org/a\nWebhookSecretFile=hook.secret\n");
    settings.close();
    const NotifySettings s = NotifySettings::load(*SettingsStore::openFile(path));
    EXPECT_FALSE(s.webhookEnabled());
    ASSERT_EQ(s.problems.size(), 1);
    EXPECT_TRUE(s.problems.first().contains(QLatin1String("chmod 600")));
}

TEST_F(NotifyTest, WhichAlarmsNotifyAndHowLongRetriesWait) {
    const auto ruleNotifies = [](const QString& rule) {
        return rule == QLatin1String("Leaves North");
    };
    ConsoleEvent antenna = emergency(QStringLiteral("7"));
    antenna.alarmKind = QStringLiteral("antenna");
    ConsoleEvent otherRule = ruleAlarm(2);
    otherRule.rule = QStringLiteral("Speeding");
    ConsoleEvent notice;
    notice.kind = ConsoleEvent::Kind::Notice;

    const NotifySettings defaults = load(QStringLiteral("Tries=4\nFirstRetrySeconds=5\n"));
    EXPECT_TRUE(defaults.notifies(emergency(QStringLiteral("7")), ruleNotifies));
    EXPECT_FALSE(defaults.notifies(antenna, ruleNotifies));
    EXPECT_TRUE(defaults.notifies(ruleAlarm(1), ruleNotifies));
    EXPECT_FALSE(defaults.notifies(otherRule, ruleNotifies));
    EXPECT_FALSE(defaults.notifies(notice, ruleNotifies));
    EXPECT_FALSE(defaults.notifies(ruleAlarm(1), {}));
    EXPECT_EQ(defaults.tries, 4);
    EXPECT_EQ(defaults.retryDelayMs(1), 5000);
    EXPECT_EQ(defaults.retryDelayMs(2), 15000);
    EXPECT_EQ(defaults.retryDelayMs(3), 45000);
    EXPECT_EQ(defaults.retryDelayMs(20), 3600 * 1000);

    const NotifySettings antennaOnly = load(QStringLiteral("Alarms=antenna\n"));
    EXPECT_FALSE(antennaOnly.notifies(emergency(QStringLiteral("7")), ruleNotifies));
    EXPECT_TRUE(antennaOnly.notifies(antenna, ruleNotifies));
    const NotifySettings none = load(QStringLiteral("Alarms=none\n"));
    EXPECT_FALSE(none.notifies(emergency(QStringLiteral("7")), ruleNotifies));
}

// ---- the alarm, its key and the queue file ----

TEST_F(NotifyTest, AlarmKeysTellAlarmsApartAndTheSameAlarmAlike) {
    EXPECT_EQ(NotifyAlarm::keyOf(ruleAlarm(17)),
              QStringLiteral("rule:17:2026-03-14T14:05:00.000Z"));
    EXPECT_EQ(NotifyAlarm::keyOf(emergency(QStringLiteral("101"))),
              QStringLiteral("emergency:101:2026-03-14T14:07:30.000Z"));
    EXPECT_NE(NotifyAlarm::keyOf(ruleAlarm(17)), NotifyAlarm::keyOf(ruleAlarm(18)));
    // The same emergency published again (still open) keeps its key.
    ConsoleEvent again = emergency(QStringLiteral("101"));
    again.at = again.at.addSecs(40);
    EXPECT_EQ(NotifyAlarm::keyOf(again), NotifyAlarm::keyOf(emergency(QStringLiteral("101"))));

    const NotifyAlarm alarm = alarmOf(ruleAlarm(17));
    const QJsonObject json = QJsonDocument::fromJson(alarm.json).object();
    EXPECT_EQ(json.value(QStringLiteral("event")).toString(), QStringLiteral("alarm"));
    EXPECT_EQ(json.value(QStringLiteral("rule")).toString(), QStringLiteral("Leaves North"));
    EXPECT_EQ(json.value(QStringLiteral("console")).toString(), QStringLiteral("desk-1"));
    EXPECT_EQ(json.value(QStringLiteral("site")).toString(), QStringLiteral("north"));
    EXPECT_EQ(json.value(QStringLiteral("delivery")).toString(), alarm.key);
}

TEST_F(NotifyTest, QueueFileReadsBackWhatWasWrittenAndTrustsNothingElse) {
    NotifyQueueFile file;
    NotifyDelivery d;
    d.alarm = alarmOf(ruleAlarm(3, QStringLiteral("Ünit \"12\" left\nNorth")));
    d.channel = NotifyChannel::Mail;
    d.tries = 2;
    file.deliveries.push_back(d);
    d.alarm = alarmOf(emergency(QStringLiteral("9")));
    d.channel = NotifyChannel::Webhook;
    d.tries = 0;
    file.deliveries.push_back(d);
    file.keys = {QStringLiteral("rule:1:x"), file.deliveries[0].alarm.key};

    QString error;
    const std::optional<NotifyQueueFile> back = NotifyQueueFile::read(file.write(), &error);
    ASSERT_TRUE(back) << error.toStdString();
    ASSERT_EQ(back->deliveries.size(), 2u);
    EXPECT_EQ(back->keys, file.keys);
    for (size_t i = 0; i < 2; ++i) {
        const NotifyDelivery& a = file.deliveries[i];
        const NotifyDelivery& b = back->deliveries[i];
        EXPECT_EQ(b.alarm.key, a.alarm.key);
        EXPECT_EQ(b.alarm.json, a.alarm.json); // the signed body, byte for byte
        EXPECT_EQ(b.alarm.text, a.alarm.text);
        EXPECT_EQ(b.alarm.unit, a.alarm.unit);
        EXPECT_EQ(b.alarm.time, a.alarm.time);
        EXPECT_EQ(b.alarm.emergency, a.alarm.emergency);
        EXPECT_EQ(b.channel, a.channel);
        EXPECT_EQ(b.tries, a.tries);
    }

    const QByteArray good = file.write();
    const auto edited = [&](const char* from, const char* to) {
        QByteArray bytes = good;
        return bytes.replace(from, to);
    };
    const QByteArray bad[] = {
        "",
        "not json",
        "[]",
        edited("mapvale-notify-queue", "other"),
        edited("\"version\": 1", "\"version\": 2"),
        edited("\"channel\": \"mail\"", "\"channel\": \"pigeon\""),
        edited("\"tries\": 2", "\"tries\": -1"),
        edited("\"tries\": 2", "\"tries\": 2.5"),
        edited("\"tries\": 2", "\"tries\": \"2\""),
        edited("\"emergency\": true", "\"emergency\": 1"),
        edited("\"keys\": [", "\"keys\": [7, "),
        edited("\"json\": \"{", "\"json\": \"[1],{"),
    };
    for (const QByteArray& bytes : bad) {
        SCOPED_TRACE(bytes.left(60).toStdString());
        error.clear();
        EXPECT_FALSE(NotifyQueueFile::read(bytes, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// ---- the mail message ----

TEST_F(NotifyTest, MailHeadersCannotBeBrokenByAlarmText) {
    const NotifyAlarm alarm = alarmOf(
        ruleAlarm(5, QStringLiteral("Truck 12 left\r\nBcc: everyone@example.org\nX: y\x01 z")));
    const QByteArray message =
        MailSender::message(alarm, QStringLiteral("desk@example.org"),
                            {QStringLiteral("a@example.org"), QStringLiteral("b@example.org")},
                            QDateTime(QDate(2026, 3, 14), QTime(14, 5, 1), Qt::UTC));
    const qsizetype headerEnd = message.indexOf("\r\n\r\n");
    ASSERT_GT(headerEnd, 0);
    QList<QByteArray> headers = message.left(headerEnd + 2).split('\n');
    headers.removeLast(); // after the last line end
    for (const QByteArray& line : headers) {
        EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
        EXPECT_FALSE(line.startsWith("Bcc")) << line.toStdString();
        EXPECT_FALSE(line.startsWith("X:")) << line.toStdString();
        for (const char c : line.chopped(1))
            EXPECT_GE(quint8(c), 0x20) << line.toStdString();
    }
    EXPECT_TRUE(message.contains(
        "Subject: Mapvale alarm: Truck 12 left Bcc: everyone@example.org X: y z\r\n"));
    EXPECT_TRUE(message.contains("To: a@example.org, b@example.org\r\n"));
    EXPECT_TRUE(message.contains("Date: Sat, 14 Mar 2026 14:05:01 +0000\r\n"));
    // No bare line ends anywhere.
    EXPECT_EQ(message.count('\n'), message.count("\r\n"));
    EXPECT_TRUE(message.contains("Vehicle: 112\r\n"));

    // Text beyond ASCII goes as encoded words, on folded lines.
    const QByteArray subject = MailSender::headerText(QString(60, QChar(0x00DC)));
    EXPECT_TRUE(subject.startsWith("=?UTF-8?B?"));
    for (const QByteArray& word : subject.split('\n')) {
        const QByteArray trimmed = word.trimmed();
        ASSERT_TRUE(trimmed.startsWith("=?UTF-8?B?") && trimmed.endsWith("?="));
        const QByteArray utf8 = QByteArray::fromBase64(trimmed.mid(10).chopped(2));
        EXPECT_EQ(QString::fromUtf8(utf8).toUtf8(), utf8); // whole characters only
    }
}

// ---- the web hook ----

TEST_F(NotifyTest, WebhookPostsTheSignedAlarmOnce) {
    HttpTestServer server;
    ASSERT_TRUE(server.listen());
    Notifier notifier(hookSettings(server.port()), clock, queueFile());
    QSignalSpy delivered(&notifier, &Notifier::delivered);
    const NotifyAlarm alarm = alarmOf(ruleAlarm(17));
    EXPECT_TRUE(notifier.notify(alarm));
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 1; }));

    ASSERT_EQ(server.requests().size(), 1);
    const HttpTestServer::Request& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/alarms/token-9");
    EXPECT_EQ(request.body, alarm.json);
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("x-mapvale-delivery"), alarm.key.toUtf8());
    // The receiver's check: HMAC-SHA256 of the exact body with the secret.
    EXPECT_EQ(request.headers.value("x-mapvale-signature"),
              "sha256=" + QMessageAuthenticationCode::hash(request.body, kSecret,
                                                           QCryptographicHash::Sha256)
                              .toHex());
    EXPECT_EQ(delivered.first().value(0).toString(), alarm.key);
    EXPECT_EQ(delivered.first().value(1).toString(), QStringLiteral("webhook"));

    // The same alarm again (published twice, or after a restart): no second
    // post.
    EXPECT_FALSE(notifier.notify(alarmOf(ruleAlarm(17))));
    clock.advance(3600 * 1000);
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(notifier.pending(), 0);
}

TEST_F(NotifyTest, WebhookAnswersDecideBetweenRetryAndGivingUp) {
    struct Case {
        std::vector<int> statuses;
        int posts;      // before the outcome
        bool delivered; // else undeliverable
        const char* reason;
    };
    const Case cases[] = {
        {{503, 503, 200}, 3, true, ""}, {{429, 408, 500, 204}, 4, true, ""},
        {{400}, 1, false, "HTTP 400"},  {{503, 404}, 2, false, "HTTP 404"},
        {{301}, 1, false, "HTTP 301"},  {{503, 502, 503, 500}, 4, false, "4 tries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "posts " << c.posts << " reason " << c.reason);
        HttpTestServer server;
        ASSERT_TRUE(server.listen());
        server.answerWith(c.statuses);
        QFile::remove(queueFile());
        Notifier notifier(hookSettings(server.port(), 4), clock, queueFile());
        QSignalSpy delivered(&notifier, &Notifier::delivered);
        QSignalSpy undeliverable(&notifier, &Notifier::undeliverable);
        QSignalSpy retrying(&notifier, &Notifier::retrying);
        notifier.notify(alarmOf(ruleAlarm(1)));
        // Each try waits on the clock after the one before has failed: 10 s,
        // 30 s, 90 s.
        qint64 delay = 10000;
        for (int post = 1; post < c.posts; ++post, delay *= 3) {
            ASSERT_TRUE(waitFor([&] { return retrying.count() == post; }));
            EXPECT_EQ(retrying.last().value(3).toLongLong(), delay);
            clock.advance(delay - 1);
            QTest::qWait(20);
            EXPECT_EQ(server.requests().size(), post); // not before its time
            clock.advance(1);
        }
        ASSERT_TRUE(waitFor([&] { return delivered.count() + undeliverable.count() == 1; }));
        EXPECT_EQ(delivered.count(), c.delivered ? 1 : 0);
        if (!c.delivered) {
            const QString text = undeliverable.first().value(0).toString();
            EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1String("Truck 12 left District North")));
            EXPECT_TRUE(
                text.contains(QStringLiteral("web hook http://127.0.0.1:%1").arg(server.port())));
            EXPECT_FALSE(text.contains(QLatin1String("token-9"))) << text.toStdString();
        }
        // Nothing more, however long.
        clock.advance(24LL * 3600 * 1000);
        QTest::qWait(50);
        EXPECT_EQ(server.requests().size(), c.posts);
        EXPECT_EQ(notifier.pending(), 0);
    }
}

TEST_F(NotifyTest, WebhookDownThenBackGetsTheAlarm) {
    const quint16 port = HttpTestServer::freePort();
    Notifier notifier(hookSettings(port), clock, queueFile());
    QSignalSpy delivered(&notifier, &Notifier::delivered);
    QSignalSpy undeliverable(&notifier, &Notifier::undeliverable);
    QSignalSpy retrying(&notifier, &Notifier::retrying);
    notifier.notify(alarmOf(emergency(QStringLiteral("101"))));
    // Refused connections: the first try and the one 10 s later fail.
    ASSERT_TRUE(waitFor([&] { return retrying.count() == 1; }));
    clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return retrying.count() == 2; }));

    HttpTestServer server;
    ASSERT_TRUE(server.listen(port));
    clock.advance(30000);
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 1; }));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(undeliverable.count(), 0);
}

TEST_F(NotifyTest, QueueOutlivesARestartAndNeverHoldsTheSecret) {
    const quint16 port = HttpTestServer::freePort();
    const NotifyAlarm alarm = alarmOf(ruleAlarm(21));
    {
        Notifier first(hookSettings(port), clock, queueFile());
        first.notify(alarm);
        first.notify(alarmOf(emergency(QStringLiteral("5"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return queueBytes().contains("emergency:5"); }, 15000));
        EXPECT_EQ(first.pending(), 2);
    }
    const QByteArray kept = queueBytes();
    EXPECT_TRUE(kept.contains(alarm.key.toUtf8()));
    EXPECT_FALSE(kept.contains(kSecret));

    HttpTestServer server;
    ASSERT_TRUE(server.listen(port));
    {
        Notifier second(hookSettings(port), clock, queueFile());
        EXPECT_TRUE(second.startProblem().isEmpty());
        QSignalSpy delivered(&second, &Notifier::delivered);
        ASSERT_TRUE(waitFor([&] { return delivered.count() == 2; }));
        // The emergency went first.
        EXPECT_EQ(server.requests().value(0).headers.value("x-mapvale-delivery"),
                  NotifyAlarm::keyOf(emergency(QStringLiteral("5"))).toUtf8());
        EXPECT_EQ(server.requests().value(1).body, alarm.json);
        // Delivered before the restart or after, an alarm goes once.
        EXPECT_FALSE(second.notify(alarm));
    }
    Notifier third(hookSettings(port), clock, queueFile());
    EXPECT_FALSE(third.notify(alarm));
    EXPECT_EQ(third.pending(), 0);
    EXPECT_FALSE(queueBytes().contains(kSecret));
}

TEST_F(NotifyTest, AnUnreadableQueueFileIsSetAsideNotTrusted) {
    QDir().mkpath(QFileInfo(queueFile()).absolutePath());
    QFile file(queueFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"format\":\"mapvale-notify-queue\",\"version\":1,\"pending\":[{\"key\":");
    file.close();
    HttpTestServer server;
    ASSERT_TRUE(server.listen());
    Notifier notifier(hookSettings(server.port()), clock, queueFile());
    EXPECT_TRUE(notifier.startProblem().contains(QLatin1String("set aside")))
        << notifier.startProblem().toStdString();
    EXPECT_FALSE(QFile::exists(queueFile()));
    const QStringList aside = QDir(QFileInfo(queueFile()).absolutePath())
                                  .entryList({QStringLiteral("notify-queue.json.unreadable-*")});
    EXPECT_EQ(aside.size(), 1);
    EXPECT_EQ(notifier.pending(), 0);
    // And it works on from an empty queue.
    QSignalSpy delivered(&notifier, &Notifier::delivered);
    notifier.notify(alarmOf(ruleAlarm(1)));
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 1; }));
}

TEST_F(NotifyTest, AFullQueueDropsTheOldestThatIsNoEmergency) {
    const quint16 port = HttpTestServer::freePort();
    {
        Notifier notifier(hookSettings(port), clock, queueFile());
        notifier.notify(alarmOf(ruleAlarm(1)));
        notifier.notify(alarmOf(emergency(QStringLiteral("5"))));
        for (quint64 id = 2; id <= NotifyQueueFile::kMaxDeliveries + 1; ++id)
            notifier.notify(alarmOf(ruleAlarm(id)));
        EXPECT_EQ(notifier.pending(), NotifyQueueFile::kMaxDeliveries);
        // Still queued in full: nothing is sent twice even when dropped.
        EXPECT_FALSE(notifier.notify(alarmOf(ruleAlarm(2))));
    }
    QString error;
    const std::optional<NotifyQueueFile> kept = NotifyQueueFile::read(queueBytes(), &error);
    ASSERT_TRUE(kept) << error.toStdString();
    ASSERT_EQ(int(kept->deliveries.size()), NotifyQueueFile::kMaxDeliveries);
    QStringList keys;
    for (const NotifyDelivery& d : kept->deliveries)
        keys.append(d.alarm.key);
    EXPECT_TRUE(keys.contains(NotifyAlarm::keyOf(emergency(QStringLiteral("5")))));
    EXPECT_TRUE(keys.contains(NotifyAlarm::keyOf(ruleAlarm(NotifyQueueFile::kMaxDeliveries + 1))));
    // The first rule alarm was in flight (its try under way) when the queue
    // filled; the next oldest went.
    EXPECT_FALSE(keys.contains(NotifyAlarm::keyOf(ruleAlarm(2))));
    bool logged = false;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        for (const QString& line : g_log)
            logged = logged || line.contains(QLatin1String("queue is full"));
    }
    EXPECT_TRUE(logged);
}

// https:// with a certificate from a CA of the test's own: trusted through
// CaFile; without it, the post never leaves (and is tried again).
TEST_F(NotifyTest, HttpsWebhookTrustsItsCaFileOnly) {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    const auto path = [this](const char* name) { return dir.filePath(QLatin1String(name)); };
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.start(openssl, arguments);
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    writeFile(QStringLiteral("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
    ASSERT_TRUE(
        run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
             path("ca.key"), QStringLiteral("-out"), path("ca.crt"), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=notify test CA")}));
    ASSERT_TRUE(run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                     QStringLiteral("-nodes"), QStringLiteral("-keyout"), path("hook.key"),
                     QStringLiteral("-out"), path("hook.csr"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=127.0.0.1")}));
    ASSERT_TRUE(run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     path("hook.csr"), QStringLiteral("-CA"), path("ca.crt"),
                     QStringLiteral("-CAkey"), path("ca.key"), QStringLiteral("-CAcreateserial"),
                     QStringLiteral("-out"), path("hook.crt"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-extfile"), path("ext.cnf")}));
    HttpTestServer server;
    ASSERT_TRUE(server.useTls(path("hook.crt"), path("hook.key")));
    ASSERT_TRUE(server.listen());
    const QString hook =
        QStringLiteral("WebhookUrl=https://127.0.0.1:%1/in\nWebhookSecretFile=hook.secret\n")
            .arg(server.port());

    {
        Notifier stranger(load(hook), clock, queueFile());
        QSignalSpy retrying(&stranger, &Notifier::retrying);
        stranger.notify(alarmOf(ruleAlarm(1)));
        ASSERT_TRUE(waitFor([&] { return retrying.count() == 1; }));
        EXPECT_TRUE(server.requests().isEmpty());
    }
    QFile::remove(queueFile());
    Notifier trusting(load(hook + QStringLiteral("CaFile=ca.crt\n")), clock, queueFile());
    QSignalSpy delivered(&trusting, &Notifier::delivered);
    const NotifyAlarm alarm = alarmOf(ruleAlarm(2));
    trusting.notify(alarm);
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 1; }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().body, alarm.json);
}

// ---- e-mail ----

class NotifyMailTest : public NotifyTest {
protected:
    void SetUp() override {
        NotifyTest::SetUp();
        if (!SmtpSink::available())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
    }
    NotifySettings mailSettings(int port, bool login) {
        const NotifySettings s =
            load(QStringLiteral("SmtpUrl=smtp://127.0.0.1:%1\nSmtpAllowPlainLoopback=True\n"
                                "From=desk@example.org\nTo=duty@example.org, chief@example.org\n%2")
                     .arg(port)
                     .arg(login ? QStringLiteral("SmtpUsername=desk\nSmtpPasswordFile=mail.pass\n")
                                : QString()));
        EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join(u' ').toStdString();
        return s;
    }
};

TEST_F(NotifyMailTest, MailArrivesWithItsLoginAfterTheServerComesBack) {
    SmtpSink sink;
    sink.requireLogin(QStringLiteral("desk"), kPassword);
    Notifier notifier(mailSettings(sink.port(), true), clock, queueFile());
    QSignalSpy delivered(&notifier, &Notifier::delivered);
    QSignalSpy undeliverable(&notifier, &Notifier::undeliverable);
    const NotifyAlarm alarm = alarmOf(ruleAlarm(8));
    QSignalSpy retrying(&notifier, &Notifier::retrying);
    notifier.notify(alarm);
    // Down: the first try fails and waits for the clock.
    ASSERT_TRUE(waitFor([&] { return retrying.count() == 1; }));
    EXPECT_EQ(delivered.count(), 0);

    ASSERT_TRUE(sink.start());
    clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 1; }));
    EXPECT_EQ(delivered.first().value(1).toString(), QStringLiteral("mail"));
    EXPECT_EQ(undeliverable.count(), 0);
    ASSERT_TRUE(waitFor([&] { return sink.messages().size() == 1; }));
    const QJsonObject mail = sink.messages().first();
    EXPECT_EQ(mail.value(QStringLiteral("from")).toString(), QStringLiteral("desk@example.org"));
    EXPECT_EQ(
        mail.value(QStringLiteral("to")).toArray().toVariantList(),
        (QVariantList{QStringLiteral("duty@example.org"), QStringLiteral("chief@example.org")}));
    EXPECT_EQ(mail.value(QStringLiteral("login")).toString(), QStringLiteral("desk"));
    const QString data = mail.value(QStringLiteral("data")).toString();
    EXPECT_TRUE(data.contains(
        QLatin1String("Subject: Mapvale alarm: Truck 12 left District North at 14:05")))
        << data.toStdString();
    EXPECT_TRUE(data.contains(QLatin1String("Vehicle: 112")));
    EXPECT_TRUE(data.contains(QStringLiteral("X-Mapvale-Delivery: %1").arg(alarm.key)));
    EXPECT_TRUE(data.contains(QLatin1String("\"rule\": \"Leaves North\"")));
    EXPECT_FALSE(data.contains(kPassword));
}

TEST_F(NotifyMailTest, AWrongLoginIsGivenUpAtOnceAndSaid) {
    SmtpSink sink;
    sink.requireLogin(QStringLiteral("desk"), QStringLiteral("another-password"));
    ASSERT_TRUE(sink.start());
    Notifier notifier(mailSettings(sink.port(), true), clock, queueFile());
    QSignalSpy undeliverable(&notifier, &Notifier::undeliverable);
    notifier.notify(alarmOf(emergency(QStringLiteral("33"))));
    ASSERT_TRUE(waitFor([&] { return undeliverable.count() == 1; }));
    const QString text = undeliverable.first().value(0).toString();
    EXPECT_TRUE(text.contains(QLatin1String("login"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("vehicle 33"))) << text.toStdString();
    EXPECT_FALSE(text.contains(kPassword));
    EXPECT_EQ(notifier.pending(), 0);
    EXPECT_TRUE(sink.messages().isEmpty());
}

TEST_F(NotifyMailTest, BothChannelsCarryOneAlarmEachOnItsOwn) {
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    HttpTestServer server;
    ASSERT_TRUE(server.listen());
    server.answerWith({503});
    NotifySettings settings = mailSettings(sink.port(), false);
    const NotifySettings hook = hookSettings(server.port());
    settings.webhookUrl = hook.webhookUrl;
    settings.webhookSecret = hook.webhookSecret;
    Notifier notifier(settings, clock, queueFile());
    QSignalSpy delivered(&notifier, &Notifier::delivered);
    notifier.notify(alarmOf(ruleAlarm(4)));
    QSignalSpy retrying(&notifier, &Notifier::retrying);
    // The mail goes while the web hook waits for its second try.
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 1 && retrying.count() == 1; }));
    EXPECT_EQ(delivered.first().value(1).toString(), QStringLiteral("mail"));
    EXPECT_EQ(notifier.pending(), 1);
    clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 2; }));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(sink.messages().size(), 1);
}

} // namespace
} // namespace mapvale
