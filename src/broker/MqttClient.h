#pragma once

#include "broker/BrokerUrl.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mosquitto_message;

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
    // A lost or refused connection is tried again this often.
    int reconnectIntervalMs = 2000;
};

// An MQTT connection on the Qt event loop: libmosquitto without its own
// thread, driven by socket notifiers on the connection's socket (read; write
// only while the library has bytes to send) and a 1 s timer for the
// library's keepalive housekeeping. Nothing here waits or polls for data.
//
// The connection is tried at start() and again every reconnectIntervalMs
// after it is refused or lost, for as long as the object lives.
// Subscriptions are remembered and made again on every connection (the
// session is clean). A publish while disconnected is dropped and reported
// false: whoever publishes keeps what must survive and publishes it again
// on connected().
class MqttClient final : public QObject {
    Q_OBJECT
public:
    explicit MqttClient(MqttOptions options, QObject* parent = nullptr);
    ~MqttClient() override;

    void start();
    bool isConnected() const { return m_connected; }
    const MqttOptions& options() const { return m_options; }

    void subscribe(const QString& pattern, int qos);
    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain);

signals:
    void connected();
    // The connection went, or could not be made: once per loss, the first
    // failed try included.
    void disconnected(const QString& reason);
    void messageReceived(const QString& topic, const QByteArray& payload);
    // The connection could not be set up at all (a TLS file that cannot
    // be read, ...); it is not tried again.
    void failed(const QString& reason);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    bool configure();
    void connectNow();
    void watchSocket();
    void dropSocket();
    void connectionLost(const QString& reason);
    void afterLibraryCall(int rc);
    void readReady();
    void writeReady();
    void housekeeping();
    void updateWriteInterest();

    MqttOptions m_options;
    mosquitto* m_mosq = nullptr;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    int m_socket = -1;
    QTimer* m_misc = nullptr;
    QTimer* m_retry = nullptr;
    bool m_connected = false;
    bool m_everConnecting = false;
    bool m_reportedDown = false;
    struct Subscription {
        QString pattern;
        int qos;
    };
    QList<Subscription> m_subscriptions;
};

} // namespace mapvale
