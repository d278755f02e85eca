#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace mapvale::test {

// The real `mapvale --headless` executable as a child process with a
// settings file of its own: send JSON commands to its standard input and
// wait for the JSON events it prints.
class ConsoleProcess {
public:
    using Predicate = std::function<bool(const QJsonObject&)>;

    ConsoleProcess();
    ~ConsoleProcess();

    QString settingsFile() const;
    // Runs on another settings file instead of one of its own (before start).
    void setSettingsFile(const QString& path) { m_settingsFile = path; }
    // Starts the console with --headless --settings <own file> and the
    // given further arguments; false when it did not start.
    bool start(const QStringList& arguments);
    void send(const QJsonObject& command);
    void sendRaw(const QByteArray& line);
    // Waits (bounded) for an event that matches, looking first at the events
    // already received and not yet taken; the event is taken.
    std::optional<QJsonObject> waitFor(const Predicate& match, int timeoutMs = 10000);
    // Every event printed so far.
    const QList<QJsonObject>& events() const { return m_events; }
    // Closes the console's standard input (end of input).
    void closeInput();
    bool waitForExit(int timeoutMs = 10000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Ends the console at once (SIGKILL), as a crash or a pulled plug would.
    void kill();
    // Ends the console with SIGKILL, as a crash would, and waits for it.
    void killHard();
    int exitCode() const { return m_process.exitCode(); }
    QByteArray standardError() const { return m_stderr; }
    // The process itself: its environment, child set-up and signals.
    QProcess& process() { return m_process; }

    static Predicate event(const QString& name);

private:
    void readLines();

    QTemporaryDir m_dir;
    QString m_settingsFile;
    QProcess m_process;
    QByteArray m_buffer;
    QByteArray m_stderr;
    QList<QJsonObject> m_events;
    qsizetype m_taken = 0;
    QList<bool> m_takenFlags;
};

} // namespace mapvale::test
