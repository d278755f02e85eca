#pragma once

#include <QString>
#include <QStringList>

namespace mapvale {

class SettingsStore;

// The broker settings of one console, section "Broker" of its store:
//   Url       mqtt://host:port or mqtts://host:port; the radio console
//             publishes there when set (--broker overrides it for a run)
//   Site      the site's name, "default" when absent (--site overrides)
//   Name      this console's name, shown with its acknowledgements; the
//             computer's name when absent
//   Username
//   PasswordFile  a file holding the account's password (its first line),
//             readable by this user alone; a relative name is taken from the
//             settings file's folder. The password itself is never in the
//             settings file: a "Password" key there is refused, not read.
//   CaFile, CertFile, KeyFile   TLS: the broker's CA, and the console's own
//             certificate and key when the broker asks for one
//   RequestMaxAgeSeconds  the radio console refuses a request or an
//             acknowledgement sent longer ago than this (30)
//   RemoteQueueShare  transmit queue entries each remote console may hold
//             at once (25)
//   RemoteRawFrames  the remote consoles (names, comma-separated) whose raw
//             frames the radio console takes; none when absent
//   MaxMessageKiB  the largest message the broker may send this console (256)
//   ReplyTimeoutSeconds  a remote console says a request went unanswered
//             after this long (10)
// The password is handed to the MQTT library and nowhere else.
struct BrokerSettings {
    QString url;
    QString site;
    QString name;
    QString username;
    QString passwordFile;
    QString password;
    QString caFile;
    QString certFile;
    QString keyFile;
    int requestMaxAgeSeconds = 30;
    int remoteQueueShare = 25;
    QStringList remoteRawFrames;
    int maxMessageKiB = 256;
    int replyTimeoutSeconds = 10;
    // Why the settings cannot be used (the password file), for the
    // operator; empty when they can.
    QString problem;

    static BrokerSettings load(const SettingsStore& store);
    // The password from the file: empty with *problem set when the file is
    // missing, empty, or readable or writable by others.
    static QString readPasswordFile(const QString& path, QString* problem);
};

} // namespace mapvale
