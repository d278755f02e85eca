#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <deque>
#include <memory>
#include <vector>

class QTcpSocket;

namespace mapvale::test {

// A small HTTP/1.1 server of the test's own on 127.0.0.1: records each
// request (method, path, headers with lower-case names, body) and answers
// with the statuses the test lines up, 200 when none is left. close() stops
// listening and drops open connections; listen() again on the same port is
// the receiver coming back. Plain HTTP, or HTTPS with useTls().
class HttpTestServer final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    HttpTestServer();
    ~HttpTestServer() override;

    // A port nothing listens on now (for a receiver that is down).
    static quint16 freePort();

    // HTTPS from now on, with this certificate and key (PEM; before listen).
    bool useTls(const QString& certFile, const QString& keyFile);
    bool listen(quint16 port = 0);
    void close();
    quint16 port() const { return m_port; }

    void answerWith(const std::vector<int>& statuses) {
        m_statuses.insert(m_statuses.end(), statuses.begin(), statuses.end());
    }
    const QList<Request>& requests() const { return m_requests; }

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> m_server;
    quint16 m_port = 0;
    std::deque<int> m_statuses;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace mapvale::test
