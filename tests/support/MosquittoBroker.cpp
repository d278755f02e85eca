/*
 * Runs a private mosquitto process for tests. The constructor fixes a loopback port once. start()
 * writes mosquitto.conf into the temporary folder from what addAccount() and useTls() have set,
 * launches the broker with it, and reads the broker's output in m_log to learn when it listens.
 * addAccount() and useTls() take effect only at the next start(), because they change the
 * configuration that start() writes. publish() runs mosquitto_pub against the same port as a
 * separate client.
 */
#include "support/MosquittoBroker.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mapvale::test {

namespace {

// A port nobody listens on right now: the kernel's pick for a socket bound
// to port 0.
int freePort() {
    // Any failure, whether creating, binding or querying the socket, yields port 0. The probing
    // socket is closed before the port is returned.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Looks on PATH first, then in the sbin folders, which an ordinary user's PATH may lack; empty
// when neither has the program.
QString findProgram(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

} // namespace

// The port is chosen once here, so a stop() followed by start() reuses it.
MosquittoBroker::MosquittoBroker() : m_port(freePort()) {
    // Merged channels: mosquitto logs to stderr (log_dest stderr), and the merge lets both the
    // readyRead handler and start()'s readiness check find that output in m_log.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Appends rather than replaces, so m_log keeps the output of earlier runs too.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_log += m_process.readAll(); });
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

QString MosquittoBroker::program() {
    return findProgram(QStringLiteral("mosquitto"));
}

bool MosquittoBroker::start() {
    // Rewritten and truncated on every start(), so accounts and TLS set since the last start are
    // included.
    const QString config = m_dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // With accounts, the passwords file that addAccount() writes in the same folder is used and
    // anonymous clients are refused.
    const QString access = m_accounts ? QStringLiteral("allow_anonymous false\npassword_file %1\n")
                                            .arg(m_dir.filePath(QStringLiteral("passwords")))
                                      : QStringLiteral("allow_anonymous true\n");
    // Started by root, mosquitto would drop to its own user, which cannot
    // read the test's private folder: it stays the test's user.
    const passwd* self = ::getpwuid(::geteuid());
    // Empty when getpwuid fails, so no user line is written.
    const QString user =
        self ? QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(self->pw_name)) : QString();
    const QString tls =
        m_certFile.isEmpty()
            ? QString()
            : QStringLiteral("certfile %1\nkeyfile %2\n").arg(m_certFile, m_keyFile);
    file.write(QStringLiteral("listener %1 127.0.0.1\n"
                              "%4"
                              "%3"
                              "%2"
                              "persistence false\n"
                              "log_dest stderr\n"
                              "log_type error\nlog_type warning\nlog_type notice\n"
                              "log_type information\n")
                   .arg(m_port)
                   .arg(access, user, tls)
                   .toUtf8());
    file.close();
    // Readiness is looked for only in output after this offset, so a "listen socket" line from an
    // earlier run does not count.
    const qsizetype logStart = m_log.size();
    m_process.start(program(), {QStringLiteral("-c"), config});
    if (!m_process.waitForStarted(5000))
        return false;
    // Waits up to 5 s for the listening notice or for the process to exit. Success also requires
    // the process to be still running, so an exit during startup returns false.
    return QTest::qWaitFor(
               [&] {
                   // Pulls pending output into m_log itself before searching it.
                   m_log += m_process.readAll();
                   return m_log.indexOf("listen socket on port", logStart) >= 0 ||
                          m_process.state() == QProcess::NotRunning;
               },
               5000) &&
           m_process.state() == QProcess::Running;
}

void MosquittoBroker::stop() {
    // Does nothing when no broker is running, so the destructor may call it after an explicit
    // stop().
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Sends SIGTERM first, then SIGKILL if the broker has not exited within 5 s.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void MosquittoBroker::useTls(const QString& certFile, const QString& keyFile) {
    m_certFile = certFile;
    m_keyFile = keyFile;
}

// mosquitto_passwd -b takes the password on the command line. -c, which creates the file, is added
// only when the file does not exist yet, so later calls add to it.
bool MosquittoBroker::addAccount(const QString& user, const QString& password) {
    const QString file = m_dir.filePath(QStringLiteral("passwords"));
    QStringList arguments = {QStringLiteral("-b"), file, user, password};
    if (!QFile::exists(file))
        arguments.prepend(QStringLiteral("-c"));
    QProcess passwd;
    passwd.start(findProgram(QStringLiteral("mosquitto_passwd")), arguments);
    // m_accounts follows the outcome of the last call: a failed call leaves accounts off for the
    // next start(), even after earlier successes.
    m_accounts = passwd.waitForFinished(10000) && passwd.exitCode() == 0;
    return m_accounts;
}

bool MosquittoBroker::publish(const QString& topic, const QByteArray& payload, bool retain) const {
    QProcess pub;
    // Publishes at QoS 1 to the broker's loopback port. -s makes mosquitto_pub read the message
    // body from standard input, which carries a payload of any bytes.
    QStringList arguments = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("-p"), QString::number(m_port),
                             QStringLiteral("-q"), QStringLiteral("1"),
                             QStringLiteral("-t"), topic,
                             QStringLiteral("-s")};
    if (retain)
        arguments << QStringLiteral("-r");
    pub.start(findProgram(QStringLiteral("mosquitto_pub")), arguments);
    if (!pub.waitForStarted(5000))
        return false;
    // Closing the write channel ends stdin, which tells mosquitto_pub the message is complete.
    pub.write(payload);
    pub.closeWriteChannel();
    return pub.waitForFinished(5000) && pub.exitCode() == 0;
}

} // namespace mapvale::test
