#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace mapvale {

// One console per settings store. The lock sits in the user's own runtime
// folder (XDG_RUNTIME_DIR, when it is a folder of this user that nobody else
// may enter), else beside the settings file; never in a folder that others
// can write, where anyone could plant it and keep the console from starting.
// It is named after the settings file, so a console on another --settings
// file is a console of its own.
class InstanceLock {
public:
    enum class Result { Locked, HeldByAnother, Failed };

    explicit InstanceLock(const QString& settingsLocation);

    // Takes the lock; a lock left by a process that died is taken over, one
    // whose owner is alive never is, however old.
    Result tryLock();
    QString path() const { return m_path; }
    QString errorString() const { return m_errorString; }

    // The folder for the lock of a store at settingsLocation.
    static QString lockFolder(const QString& settingsLocation);

private:
    QString m_path;
    QString m_errorString;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace mapvale
