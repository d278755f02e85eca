/*
 * Builds the queued form of an alarm from a console event, and turns the notification queue into
 * JSON and back. fromEvent fixes the key, text and web hook body once, so every later try sends
 * the same bytes. write() emits a document tagged with a format name and version, holding the
 * waiting deliveries and the known keys. read() parses it back and rejects the whole file at the
 * first entry with a wrong type, an overlong string or an unknown channel, so a partial queue is
 * never loaded.
 */
#include "notify/NotifyQueue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace mapvale {

namespace {

// Checked by read() together with version 1, so another JSON file at that path is not taken for a
// queue.
const QLatin1String kQueueFormat("mapvale-notify-queue");

QString notifyIsoTime(const QDateTime& time) {
    // Keeps milliseconds both in keys and in the file, and read() parses with the same format.
    return time.toString(Qt::ISODateWithMs);
}

} // namespace

QString notifyChannelName(NotifyChannel channel) {
    return channel == NotifyChannel::Webhook ? QStringLiteral("webhook") : QStringLiteral("mail");
}

QString NotifyAlarm::keyOf(const ConsoleEvent& event) {
    // The raised time is preferred to the event time. Rule alarms are keyed by rule id, the others
    // by kind and unit, so one event gives the same key each time it is turned into an alarm.
    const QDateTime when = event.raised.isValid() ? event.raised : event.at;
    if (event.alarmKind == QLatin1String("rule"))
        return QStringLiteral("rule:%1:%2").arg(event.alarmId).arg(notifyIsoTime(when));
    return QStringLiteral("%1:%2:%3").arg(event.alarmKind, event.unit, notifyIsoTime(when));
}

NotifyAlarm NotifyAlarm::fromEvent(const ConsoleEvent& event, const QString& consoleName,
                                   const QString& site) {
    NotifyAlarm alarm;
    // Key and text are cut to the lengths read() accepts for them.
    alarm.key = keyOf(event).left(NotifyQueueFile::kMaxKeyLength);
    alarm.kind = event.alarmKind;
    // This flag gives the delivery priority in pump() and shields it in enqueue() when the queue
    // is full.
    alarm.emergency = event.alarmKind == QLatin1String("emergency");
    alarm.unit = event.unit;
    alarm.text = event.text.left(NotifyQueueFile::kMaxTextLength);
    alarm.time = event.raised.isValid() ? event.raised : event.at;
    QJsonObject json = event.toJson();
    if (!consoleName.isEmpty())
        json.insert(QStringLiteral("console"), consoleName);
    if (!site.isEmpty())
        json.insert(QStringLiteral("site"), site);
    // The body also carries the key as "delivery", the same value the web hook's
    // X-Mapvale-Delivery header and the mail header carry.
    json.insert(QStringLiteral("delivery"), alarm.key);
    alarm.json = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return alarm;
}

// The body is stored as a string, not a nested object, so the exact compact bytes come back on
// read.
QByteArray NotifyQueueFile::write() const {
    QJsonArray pending;
    for (const NotifyDelivery& d : deliveries)
        pending.append(QJsonObject{
            {QStringLiteral("key"), d.alarm.key},
            {QStringLiteral("channel"), notifyChannelName(d.channel)},
            {QStringLiteral("kind"), d.alarm.kind},
            {QStringLiteral("emergency"), d.alarm.emergency},
            {QStringLiteral("unit"), d.alarm.unit},
            {QStringLiteral("text"), d.alarm.text},
            {QStringLiteral("time"), notifyIsoTime(d.alarm.time)},
            {QStringLiteral("tries"), d.tries},
            {QStringLiteral("json"), QString::fromUtf8(d.alarm.json)},
        });
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), kQueueFormat},
                                     {QStringLiteral("version"), 1},
                                     {QStringLiteral("pending"), pending},
                                     {QStringLiteral("keys"), QJsonArray::fromStringList(keys)}})
        .toJson(QJsonDocument::Indented);
}

std::optional<NotifyQueueFile> NotifyQueueFile::read(const QByteArray& bytes, QString* error) {
    const auto fail = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    // Any parse error rejects the file, with Qt's message and the byte offset as the reason.
    if (parse.error != QJsonParseError::NoError)
        return fail(
            QStringLiteral("not JSON (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset));
    const QJsonObject top = document.object();
    // object() on a non-object document gives an empty object, so isObject() is tested as well.
    if (!document.isObject() || top.value(QStringLiteral("format")).toString() != kQueueFormat ||
        top.value(QStringLiteral("version")).toInt(0) != 1)
        return fail(QStringLiteral("not a notification queue of this version"));
    const QJsonValue pendingValue = top.value(QStringLiteral("pending"));
    const QJsonValue keysValue = top.value(QStringLiteral("keys"));
    if (!pendingValue.isArray() || !keysValue.isArray())
        return fail(QStringLiteral("no list of notifications or of keys"));
    const QJsonArray pending = pendingValue.toArray();
    const QJsonArray keys = keysValue.toArray();
    // Counts are checked before any entry is read, against the same limits as the running queue,
    // so a file saved from a full queue still reads.
    if (pending.size() > kMaxDeliveries || keys.size() > kMaxKeys)
        return fail(QStringLiteral("more entries than a queue holds"));

    // Only strings pass, so a number or null where text belongs fails. Length is QString::size, in
    // UTF-16 code units, for the json field too.
    const auto plainText = [](const QJsonValue& value, int limit, QString* out) {
        if (!value.isString())
            return false;
        *out = value.toString();
        return out->size() <= limit;
    };
    NotifyQueueFile file;
    for (const QJsonValue& keyValue : keys) {
        QString key;
        if (!plainText(keyValue, kMaxKeyLength, &key) || key.isEmpty())
            return fail(QStringLiteral("a key that is not one"));
        file.keys.append(key);
    }
    for (const QJsonValue& entry : pending) {
        if (!entry.isObject())
            return fail(QStringLiteral("a notification that is not an object"));
        const QJsonObject o = entry.toObject();
        NotifyDelivery d;
        QString channel;
        QString time;
        QString json;
        // isDouble() is true for any JSON number, so tries is checked for range and wholeness
        // below.
        const QJsonValue tries = o.value(QStringLiteral("tries"));
        const QJsonValue emergency = o.value(QStringLiteral("emergency"));
        if (!plainText(o.value(QStringLiteral("key")), kMaxKeyLength, &d.alarm.key) ||
            d.alarm.key.isEmpty() || !plainText(o.value(QStringLiteral("channel")), 16, &channel) ||
            !plainText(o.value(QStringLiteral("kind")), 32, &d.alarm.kind) ||
            !plainText(o.value(QStringLiteral("unit")), 64, &d.alarm.unit) ||
            !plainText(o.value(QStringLiteral("text")), kMaxTextLength, &d.alarm.text) ||
            !plainText(o.value(QStringLiteral("time")), 64, &time) ||
            !plainText(o.value(QStringLiteral("json")), kMaxJsonBytes, &json) ||
            !emergency.isBool() || !tries.isDouble())
            return fail(QStringLiteral("a notification with a missing or wrong field"));
        if (channel == QLatin1String("webhook"))
            d.channel = NotifyChannel::Webhook;
        else if (channel == QLatin1String("mail"))
            d.channel = NotifyChannel::Mail;
        else
            return fail(QStringLiteral("a notification for no known channel"));
        const double triesNumber = tries.toDouble();
        // Must be a whole number from 0 to 100. NaN fails the first test, and 2.5 fails because
        // int(2.5) is 2.
        if (!(triesNumber >= 0 && triesNumber <= 100) || triesNumber != int(triesNumber))
            return fail(QStringLiteral("a notification with a wrong count of tries"));
        d.tries = int(triesNumber);
        d.alarm.emergency = emergency.toBool();
        // An unparsable time gives an invalid QDateTime, not a failure; the mail body then leaves
        // out its Time line.
        d.alarm.time = QDateTime::fromString(time, Qt::ISODateWithMs);
        d.alarm.json = json.toUtf8();
        // The body is posted as it stands: it must be the JSON object it was.
        if (!QJsonDocument::fromJson(d.alarm.json).isObject())
            return fail(QStringLiteral("a notification whose alarm is not JSON"));
        file.deliveries.push_back(std::move(d));
    }
    return file;
}

} // namespace mapvale
