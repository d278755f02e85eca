// The broker's payload reader: every message a console takes from the
// broker passes here first, so a bad one is dropped before it can reach a
// board, an alarm or the transmit queue. Also the broker address.

#include "broker/BrokerMessages.h"
#include "broker/BrokerUrl.h"
#include "broker/RadioBridge.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace mapvale;
using Kind = BrokerMessage::Kind;

namespace {

const QString kSite = QStringLiteral("north");

struct MessageCase {
    const char* topic;
    const char* payload;
};

std::optional<BrokerMessage> read(const MessageCase& c, QString* error = nullptr) {
    return broker::readMessage(kSite, QString::fromUtf8(c.topic), QByteArray(c.payload), error);
}

} // namespace

TEST(BrokerMessages, EveryTopicOfTheSiteReadsItsShape) {
    const struct {
        MessageCase message;
        Kind kind;
        const char* key;
    } cases[] = {
        {{"mapvale/north/radio", R"({"state":"online","console":"desk-1"})"}, Kind::Radio, ""},
        {{"mapvale/north/board/1234",
          R"({"event":"board","unit":"1234","columns":["1234","14:05:09"]})"},
         Kind::Board,
         "1234"},
        // A field a newer console adds passes when it is a plain value.
        {{"mapvale/north/board/1234",
          R"({"event":"board","unit":"1234","columns":["1234"],"name":"Engine 7"})"},
         Kind::Board,
         "1234"},
        {{"mapvale/north/alarm/77",
          R"({"event":"alarm","kind":"emergency","unit":"77","caption":"c","text":"t"})"},
         Kind::Alarm,
         "77"},
        {{"mapvale/north/alarm/77", R"({"event":"ack","unit":"77","by":"desk-2"})"},
         Kind::Alarm,
         "77"},
        {{"mapvale/north/antenna",
          R"({"event":"alarm","kind":"antenna","unit":"77","caption":"c","text":"t"})"},
         Kind::Antenna,
         ""},
        {{"mapvale/north/rule-alarm/3",
          R"({"event":"alarm","kind":"rule","id":3,"unit":"77","rule":"Left North","text":"t"})"},
         Kind::RuleAlarm,
         "3"},
        {{"mapvale/north/rule-alarm/3",
          R"({"event":"ack","kind":"rule","id":3,"unit":"77","rule":"Left North","by":"desk-2"})"},
         Kind::RuleAlarm,
         "3"},
        {{"mapvale/north/notice", R"({"event":"notice","caption":"c","text":"t"})"},
         Kind::Notice,
         ""},
        {{"mapvale/north/port", R"({"event":"port","state":"open","port":"/dev/ttyUSB0"})"},
         Kind::Port,
         ""},
        {{"mapvale/north/command",
          R"({"event":"command","id":7,"unit":"12","kind":"horn","state":"sent","try":1,"tries":3})"},
         Kind::Command,
         ""},
        {{"mapvale/north/tx", R"({"event":"tx","hex":"01 18 12 34 40 00 00"})"}, Kind::Tx, ""},
        {{"mapvale/north/request/desk-2",
          R"({"request":"r1","by":"desk-2","cmd":"text-4410","unit":"12","lines":["HI"]})"},
         Kind::Request,
         "desk-2"},
        {{"mapvale/north/ack/desk-2", R"({"unit":"77","by":"desk-2"})"}, Kind::Ack, "desk-2"},
        {{"mapvale/north/ack/desk-2",
          R"({"request":"a1","unit":"77","by":"desk-2","sent":"2026-03-14T20:05:09Z"})"},
         Kind::Ack,
         "desk-2"},
        {{"mapvale/north/request/desk-2",
          R"({"request":"r1","by":"desk-2","sent":"2026-03-14T20:05:09Z","cmd":"horn","unit":"1"})"},
         Kind::Request,
         "desk-2"},
        {{"mapvale/north/reply/desk-2", R"({"request":"r1","result":"refused","text":"No"})"},
         Kind::Reply,
         "desk-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message.topic) + " " + c.message.payload);
        QString error;
        const std::optional<BrokerMessage> m = read(c.message, &error);
        ASSERT_TRUE(m.has_value()) << error.toStdString();
        EXPECT_EQ(m->kind, c.kind);
        EXPECT_EQ(m->key, QString::fromUtf8(c.key));
    }
}

TEST(BrokerMessages, ABadMessageIsRefusedWithItsReason) {
    const MessageCase cases[] = {
        // Another site, an unknown topic, a topic level that could reach
        // elsewhere.
        {"mapvale/south/notice", R"({"event":"notice","caption":"c","text":"t"})"},
        {"mapvale/north", R"({})"},
        {"mapvale/north/", R"({})"},
        {"mapvale/north/weather", R"({})"},
        {"mapvale/north/notice/extra", R"({"event":"notice","caption":"c","text":"t"})"},
        {"mapvale/north/board", R"({"event":"board","unit":"1","columns":["1"]})"},
        {"mapvale/north/board/1/2", R"({"event":"board","unit":"1","columns":["1"]})"},
        {"mapvale/north/board/+", R"({"event":"board","unit":"+","columns":["1"]})"},
        // Not JSON, not an object.
        {"mapvale/north/notice", ""},
        {"mapvale/north/notice", "{"},
        {"mapvale/north/notice", "[1,2]"},
        {"mapvale/north/notice", "\"text\""},
        // Wrong event for the topic, missing or mistyped fields.
        {"mapvale/north/notice", R"({"event":"board","caption":"c","text":"t"})"},
        {"mapvale/north/notice", R"({"event":"notice","caption":"c"})"},
        {"mapvale/north/notice", R"({"event":"notice","caption":1,"text":"t"})"},
        {"mapvale/north/board/1234", R"({"event":"board","unit":"99","columns":["99"]})"},
        {"mapvale/north/board/1234", R"({"event":"board","unit":"1234","columns":"1234"})"},
        {"mapvale/north/board/1234", R"({"event":"board","unit":"1234","columns":[1]})"},
        {"mapvale/north/board/1234", R"({"event":"board","unit":"1234","columns":[]})"},
        {"mapvale/north/board/1234",
         R"({"event":"board","unit":"1234","columns":["1234"],"extra":{"a":1}})"},
        {"mapvale/north/alarm/77",
         R"({"event":"alarm","kind":"antenna","unit":"77","caption":"c","text":"t"})"},
        // A rule's alarm under another id's topic, or acknowledged by no console.
        {"mapvale/north/rule-alarm/4",
         R"({"event":"alarm","kind":"rule","id":3,"unit":"77","rule":"r"})"},
        {"mapvale/north/rule-alarm/3",
         R"({"event":"ack","kind":"rule","id":3,"unit":"77","rule":"r","by":"a/b"})"},
        {"mapvale/north/alarm/77", R"({"event":"ack","unit":"77"})"},
        {"mapvale/north/alarm/77", R"({"event":"ack","unit":"77","by":"a/b"})"},
        {"mapvale/north/radio", R"({"state":"maybe","console":"desk-1"})"},
        {"mapvale/north/command", R"({"event":"command","id":"7","unit":"12","state":"sent"})"},
        // A request or an acknowledgement in another console's name.
        {"mapvale/north/request/desk-2", R"({"request":"r1","by":"desk-3","cmd":"horn"})"},
        {"mapvale/north/request/desk-2", R"({"request":"","by":"desk-2","cmd":"horn"})"},
        {"mapvale/north/request/desk-2", R"({"by":"desk-2","cmd":"horn"})"},
        {"mapvale/north/request/desk-2", R"({"request":"r1","by":"desk-2","cmd":5})"},
        {"mapvale/north/ack/desk-2", R"({"unit":"77","by":"desk-3"})"},
        {"mapvale/north/ack/desk-2", R"({"unit":"77","by":"desk-2","request":""})"},
        {"mapvale/north/ack/desk-2", R"({"unit":"77","by":"desk-2","sent":5})"},
        {"mapvale/north/request/desk-2",
         R"({"request":"r1","by":"desk-2","cmd":"horn","sent":[]})"},
        {"mapvale/north/reply/desk-2", R"({"request":"r1","result":"maybe"})"},
        // A history page holds lines of plain values and flat details.
        {"mapvale/north/reply/desk-2", R"({"request":"r1","result":"accepted","history":{}})"},
        {"mapvale/north/reply/desk-2", R"({"request":"r1","result":"accepted","history":[1]})"},
        {"mapvale/north/reply/desk-2",
         R"({"request":"r1","result":"accepted","history":[{"kind":{"a":1}}]})"},
        {"mapvale/north/reply/desk-2",
         R"({"request":"r1","result":"accepted","history":[{"details":[1]}]})"},
        {"mapvale/north/reply/desk-2",
         R"({"request":"r1","result":"accepted","history":[{"details":{"a":{"b":1}}}]})"},
        {"mapvale/north/reply/desk-2",
         R"({"request":"r1","result":"accepted","history":[{"details":{"columns":[1]}}]})"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
        QString error;
        EXPECT_FALSE(read(c, &error).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}

// "sent" is a date and time with its offset from UTC; without one it would
// be read in the radio console's own time zone, whatever the sender meant.
// A page of history is cut to fit one message, its newest lines kept, and
// says there is more; the reader takes it as it was written.
TEST(BrokerMessages, AHistoryPageFitsOneMessage) {
    QJsonArray lines;
    for (int id = 100; id > 0; --id)
        lines.append(
            QJsonObject{{QStringLiteral("event"), QStringLiteral("history")},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("kind"), QStringLiteral("report")},
                        {QStringLiteral("details"),
                         QJsonObject{{QStringLiteral("columns"),
                                      QJsonArray{QStringLiteral("101"), QString(40, u'x')}}}}});
    const struct {
        int maxBytes;
        bool full;
        bool cut;
    } cases[] = {{1 << 20, false, false}, {1 << 20, true, false}, {4000, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        const QJsonObject body =
            RadioBridge::historyReply(QStringLiteral("r1"), lines, c.full, c.maxBytes);
        const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
        EXPECT_LE(payload.size(), c.maxBytes);
        const QJsonArray kept = body.value(QStringLiteral("history")).toArray();
        EXPECT_EQ(body.value(QStringLiteral("count")).toInt(), kept.size());
        EXPECT_EQ(kept.size() < lines.size(), c.cut);
        EXPECT_GT(kept.size(), 0);
        EXPECT_EQ(kept.first().toObject().value(QStringLiteral("id")).toInt(), 100);
        EXPECT_EQ(body.value(QStringLiteral("more")).toBool(), c.full || c.cut);
        QString error;
        EXPECT_TRUE(broker::readMessage(kSite, QStringLiteral("mapvale/north/reply/desk-2"),
                                        payload, &error))
            << error.toStdString();
    }
}

TEST(BrokerMessages, TheSentTimeNeedsItsOffset) {
    const QDateTime utc(QDate(2026, 3, 14), QTime(20, 5, 9), Qt::UTC);
    const struct {
        const char* sent;
        std::optional<QDateTime> time;
    } cases[] = {
        {"2026-03-14T20:05:09Z", utc},
        {"2026-03-14T21:05:09+01:00", utc},
        {"2026-03-14T20:05:09.250Z", utc.addMSecs(250)},
        {"2026-03-14T20:05:09", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const std::optional<QDateTime> time =
            broker::sentTime({{QStringLiteral("sent"), QLatin1String(c.sent)}});
        ASSERT_EQ(time.has_value(), c.time.has_value());
        if (time) {
            EXPECT_EQ(*time, *c.time);
        }
    }
    EXPECT_FALSE(broker::sentTime({}).has_value());
    // What a remote console writes reads back as the same moment.
    const QDateTime local = utc.toOffsetFromUtc(-5 * 3600);
    EXPECT_EQ(broker::sentTime({{QStringLiteral("sent"), broker::sentField(local)}}), utc);
}

// A row is put under the unit its topic names; a first column that names
// another unit, or a column whose control character would break the row
// on the consoles that show it, is refused with its reason.
TEST(BrokerMessages, ABoardRowNamesItsOwnUnitAndHoldsNoControlCharacter) {
    const struct {
        const char* columns;
        const char* refusal; // empty: accepted
    } cases[] = {
        {R"(["1234","14:05:09","Status 2"])", ""},
        // The board pads its first column; the unit is what it says.
        {R"([" 1234 ","14:05:09"])", ""},
        {R"(["1234","Straße 7 · NE"])", ""},
        {R"(["99","14:05:09"])", "the first column must name the unit of the topic"},
        {R"(["01234"])", "the first column must name the unit of the topic"},
        {R"(["","1234"])", "the first column must name the unit of the topic"},
        {R"(["1234","Status\n2"])", "\"columns\" may hold no control character"},
        {R"(["1234\n","x"])", "\"columns\" may hold no control character"},
        {R"(["1234","a\rb"])", "\"columns\" may hold no control character"},
        {R"(["1234","a\tb"])", "\"columns\" may hold no control character"},
        {R"(["1234","a\u0000b"])", "\"columns\" may hold no control character"},
        {R"(["1234","a\u007fb"])", "\"columns\" may hold no control character"},
        {R"(["1234","a\u0085b"])", "\"columns\" may hold no control character"},
        {R"(["1234","a\u001bb"])", "\"columns\" may hold no control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const QByteArray payload =
            R"({"event":"board","unit":"1234","columns":)" + QByteArray(c.columns) + '}';
        QString error;
        const std::optional<BrokerMessage> m =
            broker::readMessage(kSite, QStringLiteral("mapvale/north/board/1234"), payload, &error);
        EXPECT_EQ(m.has_value(), *c.refusal == '\0') << error.toStdString();
        EXPECT_EQ(error, QString::fromUtf8(c.refusal));
    }
}

// The roster name that comes with a row is one line of text too.
TEST(BrokerMessages, ABoardRowsNameHoldsNoControlCharacter) {
    const struct {
        const char* name;
        const char* refusal; // empty: accepted
    } cases[] = {
        {R"("Truck 12")", ""},
        {R"("")", ""},
        {R"("Truck
12")",
         "\"name\" may hold no control character"},
        {R"("Truck[2J")", "\"name\" may hold no control character"},
        {R"(12)", "\"name\" must be a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray payload = R"({"event":"board","unit":"1234","columns":["1234"],"name":)" +
                                   QByteArray(c.name) + '}';
        QString error;
        const std::optional<BrokerMessage> m =
            broker::readMessage(kSite, QStringLiteral("mapvale/north/board/1234"), payload, &error);
        EXPECT_EQ(m.has_value(), *c.refusal == '\0') << error.toStdString();
        EXPECT_EQ(error, QString::fromUtf8(c.refusal));
    }
}

TEST(BrokerMessages, OversizedPayloadsAndTextsAreRefused) {
    const QByteArray longText(broker::kMaxText + 1, 'x');
    QByteArray notice = R"({"event":"notice","caption":"c","text":")" + longText + R"("})";
    EXPECT_FALSE(broker::readMessage(kSite, QStringLiteral("mapvale/north/notice"), notice));
    QByteArray huge = R"({"event":"notice","caption":"c","text":"t","pad":")" +
                      QByteArray(broker::kMaxPayload, ' ') + R"("})";
    EXPECT_FALSE(broker::readMessage(kSite, QStringLiteral("mapvale/north/notice"), huge));
}

TEST(BrokerMessages, TopicsAreBuiltUnderTheSite) {
    EXPECT_EQ(broker::topic(kSite, Kind::Board, QStringLiteral("1234")),
              QStringLiteral("mapvale/north/board/1234"));
    EXPECT_EQ(broker::topic(kSite, Kind::Radio), QStringLiteral("mapvale/north/radio"));
    EXPECT_EQ(broker::topic(kSite, Kind::Request, QStringLiteral("desk-2")),
              QStringLiteral("mapvale/north/request/desk-2"));
}

TEST(BrokerUrl, AddressesAreReadOrRefused) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool tls;
    } cases[] = {
        {"mqtt://127.0.0.1:1884", true, "127.0.0.1", 1884, false},
        {"mqtt://broker.local", true, "broker.local", 1883, false},
        {"mqtts://broker.local", true, "broker.local", 8883, true},
        {"mqtts://broker.local:9000/", true, "broker.local", 9000, true},
        {"mqtt://[::1]:1883", true, "::1", 1883, false},
        {"http://broker.local", false, "", 0, false},
        {"broker.local:1883", false, "", 0, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://user:secret@broker.local", false, "", 0, false},
        {"mqtt://broker.local/topic", false, "", 0, false},
        {"mqtt://broker.local:0", false, "", 0, false},
        {"mqtt://broker.local:99999", false, "", 0, false},
        {"", false, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const std::optional<BrokerUrl> url = BrokerUrl::parse(QString::fromUtf8(c.text), &error);
        ASSERT_EQ(url.has_value(), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty());
            // A refused address never repeats a password back.
            EXPECT_FALSE(error.contains(QStringLiteral("secret")));
            continue;
        }
        EXPECT_EQ(url->host, QString::fromUtf8(c.host));
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->tls, c.tls);
    }
}

TEST(BrokerUrl, SiteAndConsoleNamesStayOneTopicLevel) {
    for (const char* good : {"default", "north-2", "desk_1", "a.b"})
        EXPECT_TRUE(isTopicName(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "a/b", "+", "#", "a b", "north#", "ü"})
        EXPECT_FALSE(isTopicName(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(isTopicName(QString(65, u'a')));
}
