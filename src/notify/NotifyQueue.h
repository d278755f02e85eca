#pragma once

#include "events/ConsoleEvent.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace mapvale {

// One alarm to tell the world about, as queued: what the web hook posts and
// the mail says, made once when the alarm is raised so every try (before
// and after a restart) sends the same bytes.
struct NotifyAlarm {
    // Unique per alarm: "emergency:<unit>:<raised>", "antenna:<unit>:<at>",
    // "rule:<id>:<raised>". Receivers drop duplicates by it.
    QString key;
    // "emergency", "antenna" or "rule".
    QString kind;
    bool emergency = false;
    QString unit;
    QString text;
    QDateTime time;
    // The web hook's body: the alarm's JSON, compact.
    QByteArray json;

    // The alarm of an alarm event, with the console's name and site in its
    // JSON (left out when empty).
    static NotifyAlarm fromEvent(const ConsoleEvent& event, const QString& consoleName,
                                 const QString& site);
    static QString keyOf(const ConsoleEvent& event);
};

enum class NotifyChannel { Webhook, Mail };
QString notifyChannelName(NotifyChannel channel); // "webhook", "mail"

// One notification waiting for its channel.
struct NotifyDelivery {
    NotifyAlarm alarm;
    NotifyChannel channel = NotifyChannel::Webhook;
    // Tries made and failed so far.
    int tries = 0;
    // When the next try is due (the clock's monotonic ms; not kept in the
    // file: after a restart every delivery is due at once).
    qint64 dueMs = 0;
    bool inFlight = false;
};

// The notification queue's file: the deliveries waiting and the keys of
// alarms already queued (delivered, given up or waiting), so that none is
// sent twice across a restart. JSON; no secret is ever in it.
struct NotifyQueueFile {
    static constexpr int kMaxDeliveries = 1000;
    static constexpr int kMaxKeys = 5000;
    static constexpr int kMaxKeyLength = 200;
    static constexpr int kMaxJsonBytes = 64 * 1024;
    static constexpr int kMaxTextLength = 2000;

    std::vector<NotifyDelivery> deliveries;
    QStringList keys; // oldest first

    QByteArray write() const;
    // The file's contents; none, with *error set, when anything in it is not
    // as written (the file is then not trusted at all).
    static std::optional<NotifyQueueFile> read(const QByteArray& bytes, QString* error);
};

} // namespace mapvale
