/*
 * Builds one console's broker settings from the store's "Broker" section, trimming every value and
 * falling back to a default where one exists. The password is never read from the store: a
 * Password key there only sets problem, and otherwise the password comes from the named file,
 * whose relative name is resolved against the settings file's folder. Number settings must parse
 * and lie in range, or they keep their defaults. The raw-frame list is split on commas.
 */
#include "broker/BrokerSettings.h"

#include "config/SecretFile.h"
#include "config/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace mapvale {

BrokerSettings BrokerSettings::load(const SettingsStore& store) {
    const QString section = QStringLiteral("Broker");
    const auto get = [&](const char* key, const QString& fallback = {}) {
        return store.GetSetting(section, QLatin1String(key), fallback).trimmed();
    };
    BrokerSettings s;
    s.url = get("Url");
    s.site = get("Site", QStringLiteral("default"));
    s.name = get("Name", QSysInfo::machineHostName());
    s.username = get("Username");
    s.passwordFile = get("PasswordFile");
    // Checked untrimmed, so even a Password of only spaces is refused and the password file is
    // then not read.
    if (!store.GetSetting(section, QStringLiteral("Password"), {}).isEmpty()) {
        s.problem = QStringLiteral(
            "the broker password is not taken from the settings file, where it would be "
            "stored in the clear: put it alone in a file only this user can read "
            "(chmod 600) and name that file in Broker/PasswordFile");
    } else if (!s.passwordFile.isEmpty()) {
        const QString location = store.location();
        // A store with no location leaves a relative name as typed.
        if (QDir::isRelativePath(s.passwordFile) && !location.isEmpty())
            s.passwordFile = QFileInfo(location).dir().filePath(s.passwordFile);
        // A file that cannot be used leaves the password empty and its reason in problem.
        s.password = readPasswordFile(s.passwordFile, &s.problem);
    }
    s.caFile = get("CaFile");
    s.certFile = get("CertFile");
    s.keyFile = get("KeyFile");
    // A number setting that cannot be read, or is out of its range, keeps
    // its default.
    const auto number = [&](const char* key, int fallback, int low, int high) {
        bool ok = false;
        const int value = get(key).toInt(&ok);
        // For example, MaxMessageKiB "32" (below 64) or "abc" (unparsable) both keep 256.
        return ok && value >= low && value <= high ? value : fallback;
    };
    s.requestMaxAgeSeconds = number("RequestMaxAgeSeconds", s.requestMaxAgeSeconds, 1, 3600);
    s.remoteQueueShare = number("RemoteQueueShare", s.remoteQueueShare, 1, 500);
    s.maxMessageKiB = number("MaxMessageKiB", s.maxMessageKiB, 64, 64 * 1024);
    s.replyTimeoutSeconds = number("ReplyTimeoutSeconds", s.replyTimeoutSeconds, 1, 3600);
    // The whole value is trimmed first, so "a, ,b" splits into "a", " " and "b"; the blank entry
    // is skipped, leaving two names.
    for (const QString& name : get("RemoteRawFrames").split(u',', Qt::SkipEmptyParts))
        if (!name.trimmed().isEmpty())
            s.remoteRawFrames.append(name.trimmed());
    return s;
}

QString BrokerSettings::readPasswordFile(const QString& path, QString* problem) {
    return readSecretFile(path, QStringLiteral("broker password"), problem);
}

} // namespace mapvale
