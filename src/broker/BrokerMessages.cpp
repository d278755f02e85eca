/*
 * Builds and checks the site's broker messages. `topic` turns a site, a kind and, for keyed kinds,
 * a key into a topic name. `readMessage` does the reverse: it matches a received topic against the
 * same table, limits the payload size, parses one JSON object and hands it to `checkBody`.
 * `checkBody` picks a chain of field checks for each kind and runs it through `first`, which stops
 * at the first refusal and returns its reason. `sentField` and `sentTime` write a UTC timestamp
 * and read one back only when it carries an explicit offset.
 */
#include "broker/BrokerMessages.h"

#include "broker/BrokerUrl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <initializer_list>

namespace mapvale::broker {

namespace {

using Kind = BrokerMessage::Kind;

// One topic level per kind. A keyed kind takes a second level holding the key: the unit for board
// rows, the console for requests and acks, the number for rule alarms.
struct TopicName {
    Kind kind;
    const char* name;
    bool keyed;
};

// Both `topic` and `readMessage` search this table linearly. `topic` takes the first entry of a
// kind; `readMessage` takes the last entry whose name and level count match. For example,
// "board/V12" has two levels and matches board because board is keyed, while a bare "board" has
// one level and is refused.
constexpr TopicName kTopics[] = {
    {Kind::Radio, "radio", false},     {Kind::Board, "board", true},
    {Kind::Alarm, "alarm", true},      {Kind::Antenna, "antenna", false},
    {Kind::Notice, "notice", false},   {Kind::Port, "port", false},
    {Kind::Command, "command", false}, {Kind::Tx, "tx", false},
    {Kind::Request, "request", true},  {Kind::Ack, "ack", true},
    {Kind::Reply, "reply", true},      {Kind::RuleAlarm, "rule-alarm", true},
    {Kind::Area, "area", true},        {Kind::Rules, "rules", false},
};

// Each check returns the reason a body is refused, or nothing.
using Fault = std::optional<QString>;

// Wraps a reason so that checks can return `fault(...)` or `std::nullopt` through the same
// optional type.
Fault fault(const QString& why) {
    return why;
}

// An absent required field, a null or any non-string value fails here. An optional field may be
// missing, but when present it must still be a string of at most `kMaxText` characters.
Fault textField(const QJsonObject& body, const char* name, bool required = true) {
    const QJsonValue value = body.value(QLatin1String(name));
    if (value.isUndefined() && !required)
        return std::nullopt;
    if (!value.isString())
        return fault(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(name)));
    if (value.toString().size() > kMaxText)
        return fault(QStringLiteral("\"%1\" is too long").arg(QLatin1String(name)));
    return std::nullopt;
}

// `textField` runs first, so a missing or non-string value gives that reason rather than "unknown
// value". The comparison with the allowed values is exact and case-sensitive.
Fault oneOf(const QJsonObject& body, const char* name, std::initializer_list<const char*> values) {
    if (Fault f = textField(body, name))
        return f;
    const QString value = body.value(QLatin1String(name)).toString();
    for (const char* allowed : values)
        if (value == QLatin1String(allowed))
            return std::nullopt;
    return fault(QStringLiteral("\"%1\" has an unknown value").arg(QLatin1String(name)));
}

// Ties a body field to the topic's key. A message on "board/V12" must say "unit":"V12"; a body
// naming another unit on that topic is refused.
Fault sameKey(const QJsonObject& body, const char* name, const QString& key) {
    if (Fault f = textField(body, name))
        return f;
    if (body.value(QLatin1String(name)).toString() != key)
        return fault(QStringLiteral("\"%1\" is not the topic's").arg(QLatin1String(name)));
    return std::nullopt;
}

// Applies the same `isTopicName` test that `readMessage` applies to topic keys, so a console named
// here can also stand as the key of request and ack topics.
Fault consoleName(const QJsonObject& body, const char* name) {
    if (Fault f = textField(body, name))
        return f;
    if (!isTopicName(body.value(QLatin1String(name)).toString()))
        return fault(QStringLiteral("\"%1\" is not a console name").arg(QLatin1String(name)));
    return std::nullopt;
}

// Fields a newer console may add pass only as plain values.
Fault plainValues(const QJsonObject& body, std::initializer_list<const char*> structured = {}) {
    // Walks every field of the object, known or not. Names passed in `structured` are skipped
    // because a dedicated check handles their shape.
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool allowedStructure = false;
        for (const char* name : structured)
            allowedStructure = allowedStructure || it.key() == QLatin1String(name);
        if (allowedStructure)
            continue;
        const QJsonValue v = it.value();
        // Nested arrays and objects are refused, so unknown fields can only be strings, numbers,
        // booleans or null.
        if (v.isArray() || v.isObject())
            return fault(QStringLiteral("\"%1\" must be a plain value").arg(it.key()));
        if (v.isString() && v.toString().size() > kMaxText)
            return fault(QStringLiteral("\"%1\" is too long").arg(it.key()));
    }
    return std::nullopt;
}

// `QChar::Other_Control` covers line feed, carriage return and tab as well as the other C0 and C1
// codes.
bool hasControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A row's column texts: strings without control characters (a line feed
// would shift every later column on the consoles that show it), the first
// naming the same unit as the message.
Fault columnsField(const QJsonObject& body, const QString& key) {
    // The columns field is required on board rows; an absent field is not an array and is refused.
    const QJsonValue value = body.value(QStringLiteral("columns"));
    if (!value.isArray())
        return fault(QStringLiteral("\"columns\" must be an array of strings"));
    const QJsonArray columns = value.toArray();
    // A row needs at least its unit column, and no more than 32 columns are accepted.
    if (columns.isEmpty() || columns.size() > 32)
        return fault(QStringLiteral("\"columns\" must hold 1 to 32 strings"));
    for (const QJsonValue& column : columns) {
        if (!column.isString() || column.toString().size() > kMaxText)
            return fault(QStringLiteral("\"columns\" must be an array of strings"));
        if (hasControlCharacter(column.toString()))
            return fault(QStringLiteral("\"columns\" may hold no control character"));
    }
    // Only the first column is trimmed before comparison. " V12 " passes for key "V12", while the
    // "unit" field itself must match exactly through `sameKey`.
    if (columns.first().toString().trimmed() != key)
        return fault(QStringLiteral("the first column must name the unit of the topic"));
    return std::nullopt;
}

// A vehicle's roster name beside its row, when there is one: one line of
// text, shown beside the ID on the board, the alarm list and the map.
Fault vehicleNameField(const QJsonObject& body) {
    // The name is optional. When it is absent, `toString` gives an empty string, which has no
    // control character and passes the next check.
    if (Fault f = textField(body, "name", false))
        return f;
    if (hasControlCharacter(body.value(QStringLiteral("name")).toString()))
        return fault(QStringLiteral("\"name\" may hold no control character"));
    return std::nullopt;
}

// The typed report beside a row, when there is one: an object of plain
// values.
Fault reportField(const QJsonObject& body) {
    const QJsonValue value = body.value(QStringLiteral("report"));
    // A missing report is allowed. A present one is held to plain values all the way through, so
    // it cannot nest further.
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isObject())
        return fault(QStringLiteral("\"report\" must be an object"));
    return plainValues(value.toObject());
}

// A page of history in a reply: objects of plain values, each with its
// "details" an object of plain values or lists of texts.
Fault historyField(const QJsonObject& body) {
    // The history is optional. When present, each entry is checked in turn and the first bad entry
    // ends the check.
    const QJsonValue value = body.value(QStringLiteral("history"));
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isArray())
        return fault(QStringLiteral("\"history\" must be a list"));
    for (const QJsonValue& line : value.toArray()) {
        if (!line.isObject())
            return fault(QStringLiteral("\"history\" holds objects"));
        const QJsonObject event = line.toObject();
        // "details" is exempted here because it may hold lists, which `plainValues` would refuse.
        // It is checked separately below.
        if (Fault wrong = plainValues(event, {"details"}))
            return wrong;
        const QJsonValue details = event.value(QStringLiteral("details"));
        // When "details" is absent, `toObject` yields an empty object and the loop below finds
        // nothing to refuse.
        if (!details.isUndefined() && !details.isObject())
            return fault(QStringLiteral("a history line's \"details\" must be an object"));
        const QJsonObject fields = details.toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const QJsonValue v = it.value();
            if (v.isObject())
                return fault(QStringLiteral("\"%1\" of a history line's details must not be "
                                            "an object")
                                 .arg(it.key()));
            // Inside details, lists are allowed but only of texts within `kMaxText`; an empty list
            // passes.
            if (v.isArray())
                for (const QJsonValue& item : v.toArray())
                    if (!item.isString() || item.toString().size() > kMaxText)
                        return fault(QStringLiteral("\"%1\" of a history line's details "
                                                    "must be a list of texts")
                                         .arg(it.key()));
            if (v.isString() && v.toString().size() > kMaxText)
                return fault(QStringLiteral("\"%1\" is too long").arg(it.key()));
        }
    }
    return std::nullopt;
}

// The roster in a reply: objects of plain values.
Fault rosterField(const QJsonObject& body) {
    const QJsonValue value = body.value(QStringLiteral("roster"));
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isArray())
        return fault(QStringLiteral("\"roster\" must be a list"));
    for (const QJsonValue& line : value.toArray()) {
        if (!line.isObject())
            return fault(QStringLiteral("\"roster\" holds objects"));
        if (Fault wrong = plainValues(line.toObject()))
            return wrong;
    }
    return std::nullopt;
}

// The fold calls each check only while no fault has been found, so checks run in order and later
// ones may assume the earlier ones passed. For example, `columnsField` runs only after `sameKey`
// has accepted the unit.
template <typename... Checks> Fault first(Checks... checks) {
    Fault result;
    ((result = result ? result : checks()), ...);
    return result;
}

// Request identifiers are 1 to 64 characters. An absent one is accepted only when `required` is
// false, as for acks.
Fault requestId(const QJsonObject& b, bool required) {
    const QJsonValue value = b.value(QStringLiteral("request"));
    if (value.isUndefined() && !required)
        return std::nullopt;
    if (!value.isString())
        return fault(QStringLiteral("\"request\" must be a string"));
    const qsizetype n = value.toString().size();
    return n >= 1 && n <= 64 ? std::nullopt
                             : fault(QStringLiteral("\"request\" must be 1 to 64 characters"));
}

// `key` is empty for unkeyed kinds, and only the keyed kinds' checks compare against it.
Fault checkBody(Kind kind, const QString& key, const QJsonObject& b) {
    switch (kind) {
    case Kind::Radio:
        return first(
            [&] {
                // A radio status message must be "online" or "offline" and name its console.
                return oneOf(b, "state", {"online", "offline"});
            },
            [&] { return consoleName(b, "console"); }, [&] { return plainValues(b); });
    case Kind::Board:
        // The final `plainValues` exempts columns and report because the checks before it have
        // already handled their shape.
        return first([&] { return oneOf(b, "event", {"board"}); },
                     [&] { return sameKey(b, "unit", key); }, [&] { return columnsField(b, key); },
                     [&] { return vehicleNameField(b); }, [&] { return reportField(b); },
                     [&] {
                         return plainValues(b, {"columns", "report"});
                     });
    case Kind::Alarm:
        // The event is checked on its own first because its value decides which chain follows.
        if (Fault f = oneOf(b, "event", {"alarm", "ack"}))
            return f;
        // An acknowledgement names the unit of the topic and the console that acknowledged it.
        if (b.value(QStringLiteral("event")).toString() == QLatin1String("ack"))
            return first([&] { return sameKey(b, "unit", key); },
                         [&] { return consoleName(b, "by"); }, [&] { return plainValues(b); });
        // A new emergency must carry a caption and text beside its unit.
        return first([&] { return oneOf(b, "kind", {"emergency"}); },
                     [&] { return sameKey(b, "unit", key); },
                     [&] { return textField(b, "caption"); }, [&] { return textField(b, "text"); },
                     [&] { return plainValues(b); });
    case Kind::RuleAlarm:
        return first(
            [&] {
                return oneOf(b, "event", {"alarm", "ack"});
            },
            [&] { return oneOf(b, "kind", {"rule"}); },
            [&]() -> Fault {
                // The id must be a number of at least 1 whose integer text equals the topic key.
                // For example, "id":7 passes on "rule-alarm/7" and is refused on "rule-alarm/8".
                const QJsonValue id = b.value(QStringLiteral("id"));
                return id.isDouble() && id.toDouble() >= 1 && QString::number(id.toInteger()) == key
                           ? std::nullopt
                           : fault(QStringLiteral("\"id\" must be the topic's number"));
            },
            [&] { return textField(b, "unit"); }, [&] { return textField(b, "rule"); },
            [&] { return textField(b, "text", false); },
            [&]() -> Fault {
                // Who acknowledged it, on an acknowledgement.
                return b.contains(QStringLiteral("by")) ? consoleName(b, "by") : std::nullopt;
            },
            [&] { return plainValues(b); });
    case Kind::Area:
        return first([&] { return oneOf(b, "type", {"Feature"}); },
                     [&]() -> Fault {
                         // The body must be a GeoJSON Feature. Only the shapes of "geometry" and
                         // "properties" are checked here, not their contents.
                         return b.value(QStringLiteral("geometry")).isObject() &&
                                        b.value(QStringLiteral("properties")).isObject()
                                    ? std::nullopt
                                    : fault(QStringLiteral(
                                          "an area needs \"geometry\" and \"properties\""));
                     },
                     [&] { return plainValues(b, {"geometry", "properties"}); });
    case Kind::Rules:
        return first([&] { return oneOf(b, "event", {"rules"}); },
                     [&]() -> Fault {
                         // Each rule must be an object; the fields inside a rule are not checked
                         // here.
                         const QJsonValue rules = b.value(QStringLiteral("rules"));
                         if (!rules.isArray())
                             return fault(QStringLiteral("\"rules\" must be a list"));
                         for (const QJsonValue& rule : rules.toArray())
                             if (!rule.isObject())
                                 return fault(QStringLiteral("each rule must be an object"));
                         return std::nullopt;
                     },
                     [&] { return plainValues(b, {"rules"}); });
    case Kind::Antenna:
        return first([&] { return oneOf(b, "event", {"alarm"}); },
                     [&] { return oneOf(b, "kind", {"antenna"}); },
                     [&] { return textField(b, "unit"); }, [&] { return textField(b, "caption"); },
                     [&] { return textField(b, "text"); }, [&] { return plainValues(b); });
    case Kind::Notice:
        return first([&] { return oneOf(b, "event", {"notice"}); },
                     [&] { return textField(b, "caption"); }, [&] { return textField(b, "text"); },
                     [&] { return plainValues(b); });
    case Kind::Port:
        return first([&] { return oneOf(b, "event", {"port"}); },
                     [&] { return textField(b, "state"); }, [&] { return textField(b, "port"); },
                     [&] { return plainValues(b); });
    case Kind::Command:
        return first([&] { return oneOf(b, "event", {"command"}); },
                     [&]() -> Fault {
                         // The command id need only be a JSON number; no range or whole-number
                         // test is applied.
                         return b.value(QStringLiteral("id")).isDouble()
                                    ? std::nullopt
                                    : fault(QStringLiteral("\"id\" must be a number"));
                     },
                     [&] { return textField(b, "unit"); }, [&] { return textField(b, "state"); },
                     [&] { return plainValues(b); });
    case Kind::Tx:
        return first([&] { return oneOf(b, "event", {"tx"}); }, [&] { return textField(b, "hex"); },
                     [&] { return plainValues(b); });
    // Unlike most kinds, no `plainValues` step ends this chain, so extra fields of any shape pass.
    case Kind::Request:
        // The command's own fields are the dispatcher's to check, as for a
        // command typed into the headless face.
        // Whether "sent" is there and recent is the radio console's to
        // say, with a reply.
        return first([&] { return requestId(b, true); }, [&] { return sameKey(b, "by", key); },
                     [&] { return textField(b, "cmd"); },
                     [&] { return textField(b, "sent", false); });
    // The acknowledging console is the topic key. The request id may be missing, but when present
    // it must be 1 to 64 characters.
    case Kind::Ack:
        return first([&] { return textField(b, "unit"); }, [&] { return sameKey(b, "by", key); },
                     [&] { return requestId(b, false); },
                     [&] { return textField(b, "sent", false); }, [&] { return plainValues(b); });
    case Kind::Reply:
        // The final `plainValues` exempts history and roster, which `historyField` and
        // `rosterField` check in depth.
        return first([&] { return textField(b, "request"); },
                     [&] {
                         return oneOf(b, "result", {"accepted", "refused"});
                     },
                     [&] { return textField(b, "text", false); }, [&] { return historyField(b); },
                     [&] { return rosterField(b); },
                     [&] {
                         return plainValues(b, {"history", "roster"});
                     });
    }
    // Reached only for a kind value that matches none of the cases above.
    return fault(QStringLiteral("unknown topic"));
}

// Writes the reason only when the caller passed a pointer; with null, the caller learns only that
// the message was refused.
std::optional<BrokerMessage> refuse(QString* error, const QString& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

// Converts to UTC before formatting, so the text carries a UTC marker. `Qt::ISODate` writes whole
// seconds, so milliseconds are dropped.
QString sentField(const QDateTime& now) {
    return now.toUTC().toString(Qt::ISODate);
}

// A missing "sent" field reads as an empty string, which fails to parse and gives no time.
// `Qt::ISODateWithMs` also accepts fractional seconds.
std::optional<QDateTime> sentTime(const QJsonObject& body) {
    const QString text = body.value(QStringLiteral("sent")).toString();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Without an offset the time would be read as this computer's local
    // time, whatever the sender meant.
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return time;
}

// The prefix ends with a slash, so site "north" gives "mapvale/north/" and a topic of site
// "northwest" does not start with it.
QString sitePrefix(const QString& site) {
    return QStringLiteral("mapvale/%1/").arg(site);
}

// Returns an empty string for a kind not in the table. The key is ignored for unkeyed kinds and is
// not validated here.
QString topic(const QString& site, Kind kind, const QString& key) {
    for (const TopicName& t : kTopics)
        if (t.kind == kind)
            return sitePrefix(site) + QLatin1String(t.name) + (t.keyed ? u'/' + key : QString());
    return {};
}

std::optional<BrokerMessage> readMessage(const QString& site, const QString& topicName,
                                         const QByteArray& payload, QString* error) {
    const QString prefix = sitePrefix(site);
    // Topics from other sites are refused before anything else is read.
    if (!topicName.startsWith(prefix))
        return refuse(error, QStringLiteral("not a topic of this site"));
    // `split` always yields at least one element, so `constFirst` is defined. A trailing slash
    // adds an empty level, which changes the level count used in the match.
    const QStringList levels = topicName.mid(prefix.size()).split(u'/');
    std::optional<TopicName> known;
    for (const TopicName& t : kTopics)
        if (levels.constFirst() == QLatin1String(t.name) && levels.size() == (t.keyed ? 2 : 1))
            known = t;
    if (!known)
        return refuse(error, QStringLiteral("unknown topic"));
    BrokerMessage message;
    message.kind = known->kind;
    // Keyed topics must pass `isTopicName`, the same test applied to console names in bodies.
    if (known->keyed) {
        message.key = levels.at(1);
        if (!isTopicName(message.key))
            return refuse(error, QStringLiteral("bad topic level"));
    }
    // The size limit is checked before parsing, so an oversized payload is never handed to the
    // JSON parser.
    if (payload.size() > kMaxPayload)
        return refuse(error, QStringLiteral("payload too large"));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    // Arrays, scalars and malformed JSON are all refused; only an object can become a message
    // body.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return refuse(error, QStringLiteral("not a JSON object"));
    message.body = document.object();
    // The kind and key come from the topic, so the body is checked against where it was published.
    if (Fault f = checkBody(message.kind, message.key, message.body))
        return refuse(error, *f);
    return message;
}

} // namespace mapvale::broker
