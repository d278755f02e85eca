/*
 * Drives a child console process over pipes: each line on its standard output becomes one JSON
 * event, and waitFor() hands each matching event to a caller at most once. m_events and
 * m_takenFlags are parallel lists that grow together in readLines(), so an index in one always
 * names the same event in the other. Output is read both from the readyRead signal and directly
 * while waiting, so events arrive whether or not the event loop runs.
 */
#include "support/ConsoleProcess.h"

#include <QJsonDocument>
#include <QTest>

namespace mapvale::test {

ConsoleProcess::ConsoleProcess() {
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_stderr += m_process.readAllStandardError(); });
}

ConsoleProcess::~ConsoleProcess() {
    // Closing standard input first lets the console end on its own; it is killed only if it is
    // still running after five seconds.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString ConsoleProcess::settingsFile() const {
    if (!m_settingsFile.isEmpty())
        return m_settingsFile;
    // The default file lies in the temporary directory, which QTemporaryDir removes when this
    // object is destroyed.
    return m_dir.filePath(QStringLiteral("settings.ini"));
}

bool ConsoleProcess::start(const QStringList& arguments) {
    // The fixed flags come first, so the caller's arguments follow them on the command line.
    QStringList all = {QStringLiteral("--headless"), QStringLiteral("--settings"), settingsFile()};
    all += arguments;
    m_process.start(QStringLiteral(MAPVALE_EXECUTABLE), all);
    return m_process.waitForStarted(10000);
}

void ConsoleProcess::killHard() {
    m_process.kill();
    m_process.waitForFinished(10000);
}

void ConsoleProcess::sendRaw(const QByteArray& line) {
    m_process.write(line + '\n');
}

void ConsoleProcess::send(const QJsonObject& command) {
    sendRaw(QJsonDocument(command).toJson(QJsonDocument::Compact));
}

void ConsoleProcess::readLines() {
    m_buffer += m_process.readAllStandardOutput();
    // The lines are taken in one pass and the buffer shortened once: a
    // flood can bring megabytes at a time.
    qsizetype start = 0;
    qsizetype end;
    // A line still missing its LF stays in the buffer for the next read: for a buffer "a\nb", "a"
    // becomes an event and "b" waits.
    while ((end = m_buffer.indexOf('\n', start)) >= 0) {
        const QByteArray line = m_buffer.mid(start, end - start);
        start = end + 1;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        QJsonObject object = document.isObject() ? document.object() : QJsonObject{};
        // A line that is not a JSON object, such as an array or a broken line, is still recorded
        // under "unparsed" so the event count matches the line count.
        if (!document.isObject())
            object.insert(QStringLiteral("unparsed"), QString::fromUtf8(line));
        m_events.append(object);
        m_takenFlags.append(false);
    }
    m_buffer.remove(0, start);
}

std::optional<QJsonObject> ConsoleProcess::waitFor(const Predicate& match, int timeoutMs) {
    std::optional<QJsonObject> found;
    auto scan = [&] {
        // Events are searched oldest first, so with two matching events the earlier one is taken
        // first.
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            if (!m_takenFlags[i] && match(m_events[i])) {
                m_takenFlags[i] = true;
                found = m_events[i];
                return true;
            }
        }
        return false;
    };
    if (scan())
        return found;
    const bool matched = QTest::qWaitFor(
        [&] {
            // Reading directly here catches output even when no readyRead has been delivered
            // during the wait.
            readLines();
            return scan();
        },
        timeoutMs);
    return matched ? found : std::nullopt;
}

void ConsoleProcess::closeInput() {
    m_process.closeWriteChannel();
}

bool ConsoleProcess::waitForExit(int timeoutMs) {
    // Waiting on events may already have seen it end.
    const bool finished =
        m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    readLines();
    return finished;
}

void ConsoleProcess::kill() {
    m_process.kill();
    m_process.waitForFinished(5000);
    // Reading after the wait keeps what the console printed before it died.
    readLines();
}

ConsoleProcess::Predicate ConsoleProcess::event(const QString& name) {
    return [name](const QJsonObject& object) {
        // An event without an "event" field yields an empty string, so it matches only an empty
        // name.
        return object.value(QStringLiteral("event")).toString() == name;
    };
}

} // namespace mapvale::test
