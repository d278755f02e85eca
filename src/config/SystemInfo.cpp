/*
 * Locates and starts a system-information program, and reports through a caller-supplied message
 * sink when none can be started. findProgram tries the Windows registry first, on Windows only. It
 * then passes each name from candidates() to the injected Finder and takes the first non-empty
 * path. StartSysInfo hands that path to the injected Starter and falls back to
 * unavailableMessage() when the path is empty or the start fails. The default Finder and Starter
 * wrap QStandardPaths and QProcess, so callers and tests can substitute both.
 */
#include "config/SystemInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace mapvale {

namespace {

#ifdef Q_OS_WIN
// Where Windows records its system-information tool.
QString registeredProgram() {
    // The full path is read first. An empty value, or a path that is not an existing regular file,
    // falls through to the folder entry below.
    const QSettings msinfo(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
        QSettings::NativeFormat);
    const QString path = msinfo.value(QStringLiteral("PATH")).toString();
    if (!path.isEmpty() && QFileInfo(path).isFile())
        return path;
    const QSettings location(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools Location"),
        QSettings::NativeFormat);
    const QString folder = location.value(QStringLiteral("MSINFO")).toString();
    if (!folder.isEmpty()) {
        // The folder entry names a directory, so the executable's file name is joined to it and
        // the result is checked again before use.
        const QString program = QDir(folder).filePath(QStringLiteral("MSINFO32.EXE"));
        if (QFileInfo(program).isFile())
            return program;
    }
    // An empty result tells findProgram to go on to the by-name search.
    return {};
}
#endif

} // namespace

const QString& SystemInfo::unavailableMessage() {
    static const QString text = QStringLiteral("System Information Is Unavailable At This Time");
    return text;
}

QStringList SystemInfo::candidates() {
#ifdef Q_OS_WIN
    return {QStringLiteral("msinfo32")};
#else
    return {QStringLiteral("hardinfo"), QStringLiteral("hardinfo2"),
            QStringLiteral("gnome-system-monitor"), QStringLiteral("kinfocenter")};
#endif
}

QString SystemInfo::findProgram(const Finder& finder) {
#ifdef Q_OS_WIN
    // A usable registered program wins, so msinfo32 from candidates() is looked up only when the
    // registry gives nothing.
    if (const QString program = registeredProgram(); !program.isEmpty())
        return program;
#endif
    for (const QString& name : candidates())
        if (const QString program = finder(name); !program.isEmpty())
            return program;
    return {};
}

bool SystemInfo::StartSysInfo(const MessageSink& showMessage, const Finder& finder,
                              const Starter& starter) {
    const QString program = findProgram(finder);
    // The starter is called only for a found program. A missing program and a failed start both
    // end in the same message.
    if (!program.isEmpty() && starter(program))
        return true;
    // A null sink is allowed; the failure is then reported only through the false return.
    if (showMessage)
        showMessage(unavailableMessage());
    return false;
}

QString SystemInfo::defaultFinder(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

bool SystemInfo::defaultStarter(const QString& program) {
    return QProcess::startDetached(program, {});
}

} // namespace mapvale
