/*
 * Reads a one-line secret after checking the file's ownership and permissions, and reports each
 * refusal through *problem with the path but never the contents.
 */
#include "config/SecretFile.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace mapvale {

QString readSecretFile(const QString& path, const QString& what, QString* problem) {
    const QFileInfo info(path);
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (!info.isFile()) {
        *problem = QStringLiteral("the %1 file %2 is not there").arg(what, path);
        return {};
    }
    // Any group or other permission bit, including execute, refuses the file, as does an owner
    // other than the effective user.
    if (info.ownerId() != ::geteuid() || (info.permissions() & others)) {
        *problem = QStringLiteral("the %1 file %2 must belong to this user and be "
                                  "readable by no one else (chmod 600)")
                       .arg(what, path);
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem =
            QStringLiteral("the %1 file %2 cannot be read: %3").arg(what, path, file.errorString());
        return {};
    }
    // Only the first line is read, up to a length limit; later lines are ignored.
    QByteArray line = file.readLine(4096);
    // Both "\n" and "\r" are removed, so a line ending in CRLF gives the same secret as one ending
    // in LF.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // A first line that is blank counts as empty, even if later lines hold text.
    if (line.isEmpty()) {
        *problem = QStringLiteral("the %1 file %2 is empty").arg(what, path);
        return {};
    }
    return QString::fromUtf8(line);
}

} // namespace mapvale
