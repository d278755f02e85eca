#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace mapvale {

// The topics and payloads consoles exchange through the broker, all under
// "mapvale/<site>/" (docs/broker.md is the reference):
//
//   radio           retained  {"state":"online"|"offline","console":"desk-1"}
//   board/<unit>    retained  the board event: {"event":"board","unit":"1234","columns":[..]}
//   alarm/<unit>    retained  {"event":"alarm","kind":"emergency",..} while open,
//                             {"event":"ack","unit":"1234","by":"desk-2"} once acknowledged
//   antenna                   {"event":"alarm","kind":"antenna","unit":..,"caption":..,"text":..}
//   notice                    {"event":"notice","caption":..,"text":..}
//   port            retained  {"event":"port","state":"open"|"lost","port":"/dev/ttyUSB0"}
//   command                   {"event":"command","id":7,"unit":"1234","state":"sent",..}
//   tx                        {"event":"tx","hex":"01 18 12 34 40 00 00"}
//   request/<console>         {"request":"desk-2-1","by":"desk-2","sent":"2026-03-14T20:05:09Z",
//                              "cmd":"horn","unit":"1234"}
//   ack/<console>             {"request":"desk-2-2","unit":"1234","by":"desk-2",
//                              "sent":"2026-03-14T20:05:09Z"}
//   reply/<console>           {"request":"desk-2-1","result":"accepted"|"refused","text":..}
//
// The radio console writes every topic but request/ and ack/; remote
// consoles write only those two, never retained; "sent" is when the remote
// console sent it (UTC, ISO 8601 with its offset), so that the radio console
// can refuse an old one.
struct BrokerMessage {
    enum class Kind {
        Radio,
        Board,
        Alarm,
        Antenna,
        Notice,
        Port,
        Command,
        Tx,
        Request,
        Ack,
        Reply,
        // A rule's alarm, keyed by its id: retained while open; its
        // acknowledgement is published once and the retained alarm cleared.
        RuleAlarm,
        // An area as a GeoJSON Feature, keyed by a topic-safe form of its
        // id; retained, and cleared when the area is removed.
        Area,
        // Every rule, in one retained message.
        Rules,
    };
    Kind kind = Kind::Notice;
    // The topic's last level where it has one (unit or console), else empty.
    QString key;
    QJsonObject body;
};

namespace broker {

// A payload larger than this is dropped unread.
constexpr qsizetype kMaxPayload = 64 * 1024;
// A text field longer than this is refused.
constexpr qsizetype kMaxText = 4096;

// "mapvale/<site>/"
QString sitePrefix(const QString& site);
// The topic of a kind; key is the unit or console for the kinds that have one.
QString topic(const QString& site, BrokerMessage::Kind kind, const QString& key = {});

// Reads one message of the site: the topic must be one of the site's topics
// above and the payload a JSON object of that topic's shape. Every field the
// shape names is checked for its type (and a unit or console in the body
// must be the one in the topic); fields it does not name may be added by
// newer consoles and pass when they are plain strings, numbers, booleans or
// nulls. Anything else gives nothing, and the reason in *error.
// The "sent" field for a request or acknowledgement made now.
QString sentField(const QDateTime& now);
// The time in a "sent" field; none when it is absent, not a date and time,
// or has no offset from UTC.
std::optional<QDateTime> sentTime(const QJsonObject& body);

std::optional<BrokerMessage> readMessage(const QString& site, const QString& topicName,
                                         const QByteArray& payload, QString* error = nullptr);

} // namespace broker
} // namespace mapvale
