/*
 * Works out where the single-instance lock file lives and takes it. The file name carries the
 * SHA-1 hex of the settings file's absolute path, so each settings file has its own lock. It is
 * placed in a private runtime folder when one exists, else beside the settings file. tryLock()
 * creates the folder, takes the lock without waiting and sorts a failure into held-by-another or
 * failed.
 */
#include "app/InstanceLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace mapvale {

namespace {

bool isPrivateFolder(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Private means a directory owned by the effective user with no group or other permission bits
    // set; an unset variable fails the empty check and a missing path fails stat.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString InstanceLock::lockFolder(const QString& settingsLocation) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime))
        return runtime;
    return QFileInfo(settingsLocation).absolutePath();
}

InstanceLock::InstanceLock(const QString& settingsLocation) {
    const QString location = QFileInfo(settingsLocation).absoluteFilePath();
    const QByteArray key =
        QCryptographicHash::hash(location.toUtf8(), QCryptographicHash::Sha1).toHex();
    m_path = QDir(lockFolder(location))
                 .filePath(QStringLiteral("mapvale-%1.lock").arg(QLatin1String(key)));
}

InstanceLock::Result InstanceLock::tryLock() {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        m_errorString = QStringLiteral("cannot create the folder %1").arg(folder);
        return Result::Failed;
    }
    m_lock = std::make_unique<QLockFile>(m_path);
    // A stale time of 0 never treats a lock as stale by age, so only a lock whose process is gone
    // is taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Result::Locked;
    switch (m_lock->error()) {
    case QLockFile::LockFailedError:
        m_errorString =
            QStringLiteral("another console is running on these settings (lock %1)").arg(m_path);
        return Result::HeldByAnother;
    case QLockFile::PermissionError:
        m_errorString = QStringLiteral("cannot create the lock %1: permission denied").arg(m_path);
        return Result::Failed;
    default:
        m_errorString = QStringLiteral("cannot create the lock %1").arg(m_path);
        return Result::Failed;
    }
}

} // namespace mapvale
