/*
 * Runs a Python SMTP sink script for tests on a port chosen at construction. start() launches it
 * with the port and any login from requireLogin(), then waits until the script prints READY on
 * stdout. After that, messages() parses each stdout line as one JSON message. stop() collects
 * pending output before killing the process, so messages() still returns everything received up to
 * then.
 */
#include "support/SmtpSink.h"

#include "support/HttpTestServer.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

namespace mapvale::test {

namespace {

QString sinkPython() {
    // The system's Python, which has the Debian package's aiosmtpd.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStringLiteral("python3");
}

QString sinkScript() {
    return QStringLiteral(MAPVALE_SOURCE_DIR "/tests/support/smtp_sink.py");
}

} // namespace

// The port comes from HttpTestServer::freePort() once, so a restart reuses it.
SmtpSink::SmtpSink() : m_port(HttpTestServer::freePort()) {}

SmtpSink::~SmtpSink() {
    stop();
}

bool SmtpSink::available() {
    QProcess probe;
    // Succeeds only when this interpreter can import aiosmtpd within 20 s.
    probe.start(sinkPython(), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
    return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

void SmtpSink::requireLogin(const QString& user, const QString& password) {
    m_user = user;
    m_password = password;
}

bool SmtpSink::start() {
    QStringList arguments{sinkScript(), QString::number(m_port)};
    // The login arguments are passed only when a user has been set.
    if (!m_user.isEmpty())
        arguments << m_user << m_password;
    m_output.clear();
    // stderr is kept separate, so only the script's stdout, with READY and the JSON lines, reaches
    // m_output.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(sinkPython(), arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(20000);
    // Polls in 200 ms steps for up to 20 s; an exit of the process before READY means failure.
    while (!m_output.contains("READY\n")) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(200);
        m_output += m_process.readAllStandardOutput();
    }
    // Drops everything up to and including "READY\n" (6 bytes) and keeps any message lines already
    // after it.
    m_output.remove(0, m_output.indexOf("READY\n") + 6);
    return true;
}

void SmtpSink::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    messages(); // keep what came before
    m_process.kill();
    m_process.waitForFinished(10000);
}

QList<QJsonObject> SmtpSink::messages() {
    if (m_process.state() != QProcess::NotRunning)
        m_output += m_process.readAllStandardOutput();
    // Each complete line is consumed. A trailing partial line stays in m_output for the next call,
    // and lines that are not JSON objects are dropped.
    for (qsizetype end = m_output.indexOf('\n'); end >= 0; end = m_output.indexOf('\n')) {
        const QJsonDocument line = QJsonDocument::fromJson(m_output.left(end));
        m_output.remove(0, end + 1);
        if (line.isObject())
            m_messages.append(line.object());
    }
    // m_messages keeps growing across calls and restarts; start() clears only the raw output.
    return m_messages;
}

} // namespace mapvale::test
