#include "broker/MqttClient.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>

namespace mapvale {

Q_LOGGING_CATEGORY(lcMqtt, "mapvale.broker")

namespace {

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

void initLibrary() {
    static LibraryInit init;
}

QByteArray local(const QString& text) {
    return text.toLocal8Bit();
}

} // namespace

MqttClient::MqttClient(MqttOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    initLibrary();
    m_misc = new QTimer(this);
    m_misc->setInterval(1000);
    connect(m_misc, &QTimer::timeout, this, &MqttClient::housekeeping);
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(m_options.reconnectIntervalMs);
    connect(m_retry, &QTimer::timeout, this, &MqttClient::connectNow);
}

MqttClient::~MqttClient() {
    dropSocket();
    if (m_mosq) {
        if (m_connected) {
            // A clean end leaves what the broker would have said for a lost
            // one: the broker drops the will on a clean disconnection.
            if (m_options.will)
                publish(m_options.will->topic, m_options.will->payload, 0, m_options.will->retain);
            mosquitto_disconnect(m_mosq);
        }
        mosquitto_destroy(m_mosq);
    }
}

bool MqttClient::configure() {
    m_mosq = mosquitto_new(local(m_options.clientId).constData(), true, this);
    if (!m_mosq) {
        emit failed(QStringLiteral("cannot create the MQTT client"));
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
    if (!m_options.username.isEmpty()) {
        const QByteArray user = m_options.username.toUtf8();
        const QByteArray password = m_options.password.toUtf8();
        if (mosquitto_username_pw_set(m_mosq, user.constData(),
                                      password.isEmpty() ? nullptr : password.constData()) !=
            MOSQ_ERR_SUCCESS) {
            emit failed(QStringLiteral("the broker user name cannot be used"));
            return false;
        }
    }
    if (m_options.url.tls) {
        const QByteArray ca = local(m_options.caFile);
        const QByteArray cert = local(m_options.certFile);
        const QByteArray key = local(m_options.keyFile);
        // Without a CA file of its own the broker's certificate is checked
        // against the system's certificate authorities.
        const char* caPath = ca.isEmpty() ? "/etc/ssl/certs" : nullptr;
        const int rc = mosquitto_tls_set(m_mosq, ca.isEmpty() ? nullptr : ca.constData(), caPath,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            emit failed(QStringLiteral("TLS files cannot be used: %1")
                            .arg(QString::fromLocal8Bit(mosquitto_strerror(rc))));
            return false;
        }
    }
    if (m_options.will) {
        const QByteArray willTopic = m_options.will->topic.toUtf8();
        mosquitto_will_set(
            m_mosq, willTopic.constData(), static_cast<int>(m_options.will->payload.size()),
            m_options.will->payload.constData(), m_options.will->qos, m_options.will->retain);
    }
    return true;
}

void MqttClient::start() {
    if (m_mosq)
        return;
    if (!configure())
        return;
    m_misc->start();
    connectNow();
}

void MqttClient::connectNow() {
    dropSocket();
    const QByteArray host = m_options.url.host.toUtf8();
    // Non-blocking: the TCP connection and the MQTT handshake finish on
    // the socket notifiers; onConnect reports the broker's answer.
    const int rc = m_everConnecting
                       ? mosquitto_reconnect_async(m_mosq)
                       : mosquitto_connect_async(m_mosq, host.constData(), m_options.url.port,
                                                 m_options.keepAliveSeconds);
    m_everConnecting = true;
    if (rc != MOSQ_ERR_SUCCESS) {
        connectionLost(QString::fromLocal8Bit(mosquitto_strerror(rc)));
        return;
    }
    watchSocket();
    updateWriteInterest();
}

void MqttClient::watchSocket() {
    m_socket = mosquitto_socket(m_mosq);
    if (m_socket < 0)
        return;
    m_read = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, &MqttClient::readReady);
    m_write = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_write, &QSocketNotifier::activated, this, &MqttClient::writeReady);
}

void MqttClient::dropSocket() {
    delete m_read;
    m_read = nullptr;
    delete m_write;
    m_write = nullptr;
    m_socket = -1;
}

void MqttClient::connectionLost(const QString& reason) {
    dropSocket();
    // Reported once per loss: when a connection goes, or when the first
    // try (or the first after a loss) fails.
    const bool report = m_connected || !m_reportedDown;
    m_connected = false;
    m_reportedDown = true;
    if (report)
        emit disconnected(reason);
    if (!m_retry->isActive())
        m_retry->start();
}

void MqttClient::afterLibraryCall(int rc) {
    if (rc != MOSQ_ERR_SUCCESS) {
        connectionLost(QString::fromLocal8Bit(mosquitto_strerror(rc)));
        return;
    }
    if (mosquitto_socket(m_mosq) != m_socket || m_socket < 0) {
        connectionLost(QStringLiteral("connection closed"));
        return;
    }
    updateWriteInterest();
}

void MqttClient::updateWriteInterest() {
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttClient::readReady() {
    afterLibraryCall(mosquitto_loop_read(m_mosq, 1));
}

void MqttClient::writeReady() {
    afterLibraryCall(mosquitto_loop_write(m_mosq, 1));
}

void MqttClient::housekeeping() {
    if (m_socket < 0)
        return;
    afterLibraryCall(mosquitto_loop_misc(m_mosq));
}

void MqttClient::subscribe(const QString& pattern, int qos) {
    m_subscriptions.append({pattern, qos});
    if (m_connected) {
        mosquitto_subscribe(m_mosq, nullptr, pattern.toUtf8().constData(), qos);
        updateWriteInterest();
    }
}

bool MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain) {
    if (!m_connected)
        return false;
    const int rc =
        mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(),
                          static_cast<int>(payload.size()), payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcMqtt) << "publish to" << topic << "failed:" << mosquitto_strerror(rc);
        return false;
    }
    updateWriteInterest();
    return true;
}

void MqttClient::onConnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        // Refused (bad credentials, not authorised): the socket is closed
        // by the broker; try again later like any lost connection.
        qCWarning(lcMqtt) << "broker refused the connection:" << mosquitto_connack_string(rc);
        QMetaObject::invokeMethod(
            client,
            [client, rc] {
                client->connectionLost(QString::fromLocal8Bit(mosquitto_connack_string(rc)));
            },
            Qt::QueuedConnection);
        return;
    }
    client->m_connected = true;
    client->m_reportedDown = false;
    for (const Subscription& s : client->m_subscriptions)
        mosquitto_subscribe(client->m_mosq, nullptr, s.pattern.toUtf8().constData(), s.qos);
    emit client->connected();
    client->updateWriteInterest();
}

void MqttClient::onDisconnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    // Called from inside a library call; the socket is dealt with once the
    // call has returned.
    QMetaObject::invokeMethod(
        client,
        [client, rc] {
            if (client->m_connected || client->m_socket >= 0)
                client->connectionLost(QString::fromLocal8Bit(mosquitto_strerror(rc)));
        },
        Qt::QueuedConnection);
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    const QString topic = QString::fromUtf8(message->topic);
    const QByteArray payload(static_cast<const char*>(message->payload),
                             static_cast<qsizetype>(message->payloadlen));
    emit client->messageReceived(topic, payload);
}

} // namespace mapvale
