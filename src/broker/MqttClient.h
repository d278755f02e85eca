#pragma once

#include "broker/BrokerUrl.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QThread;

namespace mapvale {

struct MqttOptions {
    BrokerUrl url;
    // Unique per connection: the broker drops the older of two clients
    // with one id.
    QString clientId;
    QString username;
    // Handed to the library only; never logged, never shown.
    QString password;
    // TLS (mqtts://): the CA file that signs the broker's certificate, and
    // the console's own certificate and key when the broker asks for one.
    QString caFile;
    QString certFile;
    QString keyFile;
    // What the broker publishes for this client when it disappears.
    struct Will {
        QString topic;
        QByteArray payload;
        int qos = 1;
        bool retain = true;
    };
    std::optional<Will> will;
    int keepAliveSeconds = 10;
    // The largest MQTT packet this client takes, told to the broker when
    // connecting (MQTT v5 "maximum packet size"): the broker never sends a
    // larger one, so an oversized message is never read, let alone held.
    quint32 maxPacketBytes = 256 * 1024;
    // A lost or refused connection is tried again this often.
    int reconnectIntervalMs = 2000;
};

class MqttWorker;

// An MQTT (v5) connection whose network work runs on a thread of its own:
// the library's connect blocks (the host-name lookup and the TCP connection;
// it is the call that carries the connection's properties, the maximum
// packet size among them), and the broker is tried again every 2 s while it
// is away, so none of it may run on the GUI thread. The worker owns the libmosquitto handle (the
// library runs without a thread of its own) and drives it from socket notifiers on the connection's
// socket (read; write only while the library has bytes to send) and a 1 s timer for the library's
// keepalive housekeeping; every library call is made on that thread.
//
// Seen from the thread that made it, this object is an ordinary QObject:
// start(), subscribe() and publish() hand their work to the worker in
// order, and the signals below are emitted on this object's own thread.
//
// The connection is tried at start() and again every reconnectIntervalMs
// after it is refused or lost, for as long as the object lives.
// Subscriptions are remembered and made again on every connection (the
// session is clean). A publish while disconnected is dropped and reported
// false: whoever publishes keeps what must survive and publishes it again
// on connected(). Destroying the client publishes the will's payload (a
// clean end leaves what a lost one would), disconnects and waits for the
// worker to end.
class MqttClient final : public QObject {
    Q_OBJECT
public:
    explicit MqttClient(MqttOptions options, QObject* parent = nullptr);
    ~MqttClient() override;

    void start();
    // As this thread last heard from the worker.
    bool isConnected() const { return m_connected; }
    const MqttOptions& options() const { return m_options; }

    void subscribe(const QString& pattern, int qos);
    // Queues the message for the worker; false when not connected.
    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain);

    // The thread the library runs on; null before start().
    const QThread* workerThread() const { return m_thread.get(); }

signals:
    void connected();
    // The connection went, or could not be made: once per loss, the first
    // failed try included.
    void disconnected(const QString& reason);
    // retained: the broker sent it from its store (on subscribing), not as
    // a publication happening now.
    void messageReceived(const QString& topic, const QByteArray& payload, bool retained);
    // The connection could not be set up at all (a TLS file that cannot
    // be read, ...); it is not tried again.
    void failed(const QString& reason);

private:
    friend class MqttWorker;

    MqttOptions m_options;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<MqttWorker> m_worker;
    bool m_connected = false;
};

} // namespace mapvale
