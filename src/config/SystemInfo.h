#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace mapvale {

// `StartSysInfo`: starts the operating system's system-information program
// for the support desk, or tells the operator it is unavailable.
//
// On Windows the program is the one the registry names (Shared Tools,
// MSINFO "PATH"; else the "MSINFO" folder's MSINFO32.EXE). Elsewhere it is
// the first of a few well-known desktop tools found on the PATH.
class SystemInfo {
public:
    static const QString& unavailableMessage(); // "System Information Is Unavailable At This Time"

    // Finds a program by name on the PATH; empty when there is none.
    using Finder = std::function<QString(const QString& name)>;
    // Starts program without waiting; false when it did not start.
    using Starter = std::function<bool(const QString& program)>;
    using MessageSink = std::function<void(const QString& text)>;

    // The programs looked for on the PATH, in order of preference.
    static QStringList candidates();
    // The program to start, or empty.
    static QString findProgram(const Finder& finder);

    // Starts the program, or shows unavailableMessage() when none is found
    // or it does not start. True when it started.
    static bool StartSysInfo(const MessageSink& showMessage, const Finder& finder = defaultFinder,
                             const Starter& starter = defaultStarter);

    static QString defaultFinder(const QString& name);
    static bool defaultStarter(const QString& program);
};

} // namespace mapvale
