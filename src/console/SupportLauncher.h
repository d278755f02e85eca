#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace mapvale {

class Console;
class SettingsStore;

// "Technical Support": after the right password, starts the remote-help
// program that lets a support technician look at this computer. The program
// lives in the folder "remhelp" of the program folder ("remhelp.exe" on
// Windows, "remhelp" elsewhere); it is started detached, minimized where the
// platform allows, and never waited for. A program that cannot be started is
// logged and otherwise ignored.
//
// The password is checked against section "Support", key "PasswordHash" of
// the settings store: "sha256:<rounds>:<salt hex>:<digest hex>", where the
// digest is SHA-256 of salt + password (UTF-8), hashed again with the salt
// for each further round. Without the key, the built-in hash of the support
// desk's standing password applies. The password itself is never stored,
// logged or kept after the check; digests are compared in constant time.
class SupportLauncher {
public:
    // Starts program with arguments in workingDirectory and returns at once;
    // false when it could not be started. No shell is involved.
    using Starter = std::function<bool(const QString& program, const QStringList& arguments,
                                       const QString& workingDirectory)>;
    using MessageSink = std::function<void(const QString& text)>;

    enum class Outcome { Started, WrongPassword, StartFailed };

    static constexpr int kDefaultRounds = 10000;

    static const QString& promptText();           // "Enter Password"
    static const QString& promptTitle();          // "Password Required"
    static const QString& wrongPasswordMessage(); // told for any other entry, Cancel included

    SupportLauncher(const SettingsStore& store, QString appDir, MessageSink showMessage,
                    Starter starter = &startDetached);
    // The console's store, program folder and message boxes.
    explicit SupportLauncher(Console& console, Starter starter = &startDetached);

    // What the operator entered in the password box (empty for Cancel).
    Outcome TechnicalSupport(const QString& enteredPassword) const;

    // <appDir>/remhelp/remhelp(.exe)
    static QString remoteHelpProgram(const QString& appDir);

    // A store value for password with the given salt and rounds.
    static QString makePasswordHash(const QString& password, const QByteArray& salt,
                                    int rounds = kDefaultRounds);
    // Whether password matches a store value; false for a malformed value.
    static bool passwordMatches(const QString& storedHash, const QString& password);
    // The value that applies while "Support"/"PasswordHash" is absent.
    static const QString& defaultPasswordHash();

    // The real starter: QProcess::startDetached, minimized on Windows.
    static bool startDetached(const QString& program, const QStringList& arguments,
                              const QString& workingDirectory);

private:
    const SettingsStore& m_store;
    QString m_appDir;
    MessageSink m_showMessage;
    Starter m_starter;
};

} // namespace mapvale
