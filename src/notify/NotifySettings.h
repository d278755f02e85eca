#pragma once

#include "events/ConsoleEvent.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace mapvale {

class SettingsStore;

// Where the console sends word of its alarms, section "Notify" of its
// settings store:
//   WebhookUrl         https://host/path an alarm's JSON is posted to; plain
//                      http:// only to 127.0.0.1, ::1 or localhost, unless
//                      WebhookAllowHttp is "True"
//   WebhookSecretFile  a file holding the shared secret the posts are signed
//                      with (its first line; chmod 600; a relative name is
//                      taken from the settings file's folder)
//   WebhookAllowHttp   "True": plain http:// to any host
//   CaFile             PEM certificates trusted besides the system's, for
//                      the web hook and the mail server
//   SmtpUrl            smtps://host:465 (TLS from the start) or
//                      smtp://host:587 (STARTTLS, required)
//   SmtpUsername, SmtpPasswordFile   the mail server's login; the password
//                      file is checked as the broker's is
//   SmtpAllowPlainLoopback  "True": smtp:// without TLS, to a server on
//                      127.0.0.1, ::1 or localhost only
//   From, To           the sender; the recipients (comma-separated)
//   Alarms             which of the console's own alarms notify:
//                      "emergency" (the default), "antenna", both
//                      (comma-separated) or "none"; a rule's alarm notifies
//                      when its rule says so
//   Tries              tries per notification and channel (6, 1 to 20)
//   FirstRetrySeconds  the wait before the second try (10); each later wait
//                      is three times the one before, at most an hour
//   TimeoutSeconds     one try's time limit (30)
// Secrets are read from their files and handed to the channel that uses
// them, never written to a log, an event, the queue file or a message.
struct NotifySettings {
    QUrl webhookUrl;
    QString webhookSecretFile;
    QByteArray webhookSecret;
    bool webhookAllowHttp = false;
    QString caFile;
    QUrl smtpUrl;
    QString smtpUsername;
    QString smtpPasswordFile;
    QString smtpPassword;
    bool smtpAllowPlainLoopback = false;
    QString from;
    QStringList to;
    bool emergencyNotifies = true;
    bool antennaNotifies = false;
    int tries = 6;
    int firstRetrySeconds = 10;
    int timeoutSeconds = 30;
    // Why a channel cannot be used, for the dispatcher; that channel is then
    // off. Never holds a secret.
    QStringList problems;

    // Whether the store names a web hook or a mail server at all.
    static bool configured(const SettingsStore& store);
    static NotifySettings load(const SettingsStore& store);

    bool webhookEnabled() const { return webhookUrl.isValid() && !webhookUrl.isEmpty(); }
    bool mailEnabled() const { return smtpUrl.isValid() && !smtpUrl.isEmpty(); }
    // Whether smtp:// may go without TLS: allowed, and to this computer.
    bool smtpPlain() const;
    // The wait in milliseconds after the given number of failed tries (1 or
    // more).
    qint64 retryDelayMs(int failedTries) const;

    // Whether an alarm event notifies: the console's own alarms as
    // "Alarms" says, a rule's alarm when ruleNotifies(rule name) says so.
    bool notifies(const ConsoleEvent& event,
                  const std::function<bool(const QString& rule)>& ruleNotifies) const;

    // Whether host is this computer (127.0.0.0/8, ::1, localhost).
    static bool isLoopbackHost(const QString& host);
    // scheme://host:port of url: what logs and messages name, since a web
    // hook's path or query often carries a token of its own.
    static QString describe(const QUrl& url);
};

} // namespace mapvale
