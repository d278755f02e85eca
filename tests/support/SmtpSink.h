#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

namespace mapvale::test {

// An SMTP server of the test's own on 127.0.0.1 (aiosmtpd through
// tests/support/smtp_sink.py) that keeps what it receives. Stopping and
// starting again keeps the port, as a restarted server would.
class SmtpSink {
public:
    // The port is chosen now; the sink is not started.
    SmtpSink();
    ~SmtpSink();

    // Whether Python with aiosmtpd is there to run the sink.
    static bool available();

    // Takes mail only after a login with these (before start).
    void requireLogin(const QString& user, const QString& password);
    // Starts the sink and waits (bounded) until it listens.
    bool start();
    void stop();
    int port() const { return m_port; }

    // The messages received so far: {"from", "to": [...], "data", "login"}.
    QList<QJsonObject> messages();

private:
    QProcess m_process;
    QByteArray m_output;
    QList<QJsonObject> m_messages;
    int m_port = 0;
    QString m_user;
    QString m_password;
};

} // namespace mapvale::test
