#include "broker/BrokerSettings.h"

#include "config/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <unistd.h>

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
    if (!store.GetSetting(section, QStringLiteral("Password"), {}).isEmpty()) {
        s.problem = QStringLiteral(
            "the broker password is not taken from the settings file, where it would be "
            "stored in the clear: put it alone in a file only this user can read "
            "(chmod 600) and name that file in Broker/PasswordFile");
    } else if (!s.passwordFile.isEmpty()) {
        const QString location = store.location();
        if (QDir::isRelativePath(s.passwordFile) && !location.isEmpty())
            s.passwordFile = QFileInfo(location).dir().filePath(s.passwordFile);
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
        return ok && value >= low && value <= high ? value : fallback;
    };
    s.requestMaxAgeSeconds = number("RequestMaxAgeSeconds", s.requestMaxAgeSeconds, 1, 3600);
    s.remoteQueueShare = number("RemoteQueueShare", s.remoteQueueShare, 1, 500);
    s.maxMessageKiB = number("MaxMessageKiB", s.maxMessageKiB, 64, 64 * 1024);
    s.replyTimeoutSeconds = number("ReplyTimeoutSeconds", s.replyTimeoutSeconds, 1, 3600);
    for (const QString& name : get("RemoteRawFrames").split(u',', Qt::SkipEmptyParts))
        if (!name.trimmed().isEmpty())
            s.remoteRawFrames.append(name.trimmed());
    return s;
}

QString BrokerSettings::readPasswordFile(const QString& path, QString* problem) {
    const QFileInfo info(path);
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (!info.isFile()) {
        *problem = QStringLiteral("the broker password file %1 is not there").arg(path);
        return {};
    }
    if (info.ownerId() != ::geteuid() || (info.permissions() & others)) {
        *problem = QStringLiteral("the broker password file %1 must belong to this user and be "
                                  "readable by no one else (chmod 600)")
                       .arg(path);
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("the broker password file %1 cannot be read: %2")
                       .arg(path, file.errorString());
        return {};
    }
    // The first line, without its line end; a password may hold spaces.
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        *problem = QStringLiteral("the broker password file %1 is empty").arg(path);
        return {};
    }
    return QString::fromUtf8(line);
}

} // namespace mapvale
