#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace mapvale::test {

// A mosquitto broker of the test's own on 127.0.0.1 and a free port, with a
// generated configuration in a temporary folder (no persistence, anonymous
// clients). Stopping and starting again keeps the port, as a restarted
// broker would. The process is stopped when the object goes.
class MosquittoBroker {
public:
    MosquittoBroker();
    ~MosquittoBroker();

    // The broker program, or empty when mosquitto is not installed.
    static QString program();

    // Accounts from now on: anonymous clients are refused and this user
    // gets in with this password (before start).
    bool addAccount(const QString& user, const QString& password);
    // TLS only from now on, with this certificate and key (before start);
    // url() then says mqtts://.
    void useTls(const QString& certFile, const QString& keyFile);
    // Starts the broker and waits (bounded) until it listens.
    bool start();
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    int port() const { return m_port; }
    QString url() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_certFile.isEmpty() ? QStringLiteral("mqtt") : QStringLiteral("mqtts"))
            .arg(m_port);
    }
    QByteArray log() const { return m_log; }

    // Publishes one message with mosquitto_pub (plain brokers only) (a client that is not a
    // console); false when it did not go out.
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    int m_port = 0;
    bool m_accounts = false;
    QString m_certFile;
    QString m_keyFile;
};

} // namespace mapvale::test
