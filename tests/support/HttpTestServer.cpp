/*
 * Listens on the loopback address and answers each HTTP request once, closing the connection after
 * answering. onConnection() gives each accepted socket its own buffer in m_buffers; onReadable()
 * adds incoming bytes and, once a full header and body are present, records the request and writes
 * a status taken from the front of m_statuses. Both the disconnected handler and close() remove a
 * socket from m_buffers and schedule its deletion.
 */
#include "support/HttpTestServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

namespace mapvale::test {

HttpTestServer::HttpTestServer() : m_server(std::make_unique<QTcpServer>()) {
    connect(m_server.get(), &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
}

bool HttpTestServer::useTls(const QString& certFile, const QString& keyFile) {
    QFile cert(certFile);
    QFile key(keyFile);
    // Either file failing to open makes the call return false and leaves the plain server in
    // place.
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
    ssl.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
    // A file that opens but does not parse as a PEM certificate or RSA key gives a null object,
    // and the server is not replaced.
    if (ssl.localCertificate().isNull() || ssl.privateKey().isNull())
        return false;
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(ssl);
    // Replacing the pointer destroys the old plain server and, with it, its newConnection
    // connection.
    m_server = std::move(server);
    // A connection is handed over once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this,
            &HttpTestServer::onConnection);
    return true;
}

HttpTestServer::~HttpTestServer() {
    close();
}

quint16 HttpTestServer::freePort() {
    QTcpServer probe;
    // Port 0 lets the system choose a free port; the probe closes when it goes out of scope, so
    // the port is free again when returned.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool HttpTestServer::listen(quint16 port) {
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    // With port 0 the system picks the port, so the real one is read back here.
    m_port = m_server->serverPort();
    return true;
}

void HttpTestServer::close() {
    m_server->close();
    const QList<QTcpSocket*> sockets = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket* socket : sockets) {
        // Dropping this object's connections first keeps the aborted sockets from calling back
        // into the cleared buffer map.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void HttpTestServer::onConnection() {
    // Takes every waiting connection, since one signal can stand for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        // Lines are split on LF and trimmed, so CRLF endings are handled.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // A missing or non-numeric Content-Length gives zero, that is, no body.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // With the header ending at index 100 and Content-Length 5, the request is complete only
        // once the buffer holds 100 + 4 + 5 = 109 bytes.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        int status = 200;
        // Once the queued statuses run out, every later request is answered 200.
        if (!m_statuses.empty()) {
            status = m_statuses.front();
            m_statuses.pop_front();
        }
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " Test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
}

} // namespace mapvale::test
