#include "broker/MqttClient.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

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

// The connection itself. Made on the client's thread and moved to the
// worker thread before anything else; from then on every member runs
// there (the client only queues calls to it), and what the client must
// hear is queued back to the client's thread.
class MqttWorker final : public QObject {
public:
    MqttWorker(MqttClient& client, MqttOptions options)
        : m_client(client), m_options(std::move(options)) {}

    void start();
    void subscribe(const QString& pattern, int qos);
    void publish(const QString& topic, const QByteArray& payload, int qos, bool retain);
    // The clean end: the will's payload goes out, then the disconnection;
    // everything of the library and of this thread is let go here.
    void shutdown();

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    // Every library call is made on the worker's thread, never on the
    // GUI thread (checked in debug builds).
    void onWorkerThread() const {
        Q_ASSERT_X(QThread::currentThread() == thread() &&
                       QThread::currentThread() != m_client.thread(),
                   "MqttWorker", "a library call off the worker thread");
    }
    // Runs f on the client's thread, in order with everything else told.
    template <typename F> void tell(F f) {
        QMetaObject::invokeMethod(&m_client, std::move(f), Qt::QueuedConnection);
    }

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

    MqttClient& m_client;
    const MqttOptions m_options;
    mosquitto* m_mosq = nullptr;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    int m_socket = -1;
    QTimer* m_misc = nullptr;
    QTimer* m_retry = nullptr;
    bool m_connected = false;
    bool m_reportedDown = false;
    struct Subscription {
        QString pattern;
        int qos;
    };
    QList<Subscription> m_subscriptions;
};

MqttClient::MqttClient(MqttOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    initLibrary();
    m_worker = std::make_unique<MqttWorker>(*this, m_options);
}

MqttClient::~MqttClient() {
    if (m_thread) {
        // After every publish queued so far; the worker's thread ends with it.
        QMetaObject::invokeMethod(
            m_worker.get(), [w = m_worker.get()] { w->shutdown(); }, Qt::QueuedConnection);
        m_thread->wait();
    }
}

void MqttClient::start() {
    if (m_thread)
        return;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("mqtt"));
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_worker.get(), [w = m_worker.get()] { w->start(); }, Qt::QueuedConnection);
}

void MqttClient::subscribe(const QString& pattern, int qos) {
    if (!m_thread) {
        // Not moved yet: nothing runs there, so it is only remembered.
        m_worker->subscribe(pattern, qos);
        return;
    }
    QMetaObject::invokeMethod(
        m_worker.get(), [w = m_worker.get(), pattern, qos] { w->subscribe(pattern, qos); },
        Qt::QueuedConnection);
}

bool MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain) {
    if (!m_connected || !m_thread)
        return false;
    QMetaObject::invokeMethod(
        m_worker.get(),
        [w = m_worker.get(), topic, payload, qos, retain] {
            w->publish(topic, payload, qos, retain);
        },
        Qt::QueuedConnection);
    return true;
}

bool MqttWorker::configure() {
    onWorkerThread();
    m_mosq = mosquitto_new(local(m_options.clientId).constData(), true, this);
    if (!m_mosq) {
        tell([c = &m_client] { emit c->failed(QStringLiteral("cannot create the MQTT client")); });
        return false;
    }
    const auto fail = [this](const QString& reason) {
        tell([c = &m_client, reason] { emit c->failed(reason); });
        return false;
    };
    // v5: the connection tells the broker the largest packet it takes.
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(m_mosq, &MqttWorker::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttWorker::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttWorker::onMessage);
    if (!m_options.username.isEmpty()) {
        const QByteArray user = m_options.username.toUtf8();
        const QByteArray password = m_options.password.toUtf8();
        if (mosquitto_username_pw_set(m_mosq, user.constData(),
                                      password.isEmpty() ? nullptr : password.constData()) !=
            MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("the broker user name cannot be used"));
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
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("TLS files cannot be used: %1")
                            .arg(QString::fromLocal8Bit(mosquitto_strerror(rc))));
    }
    if (m_options.will) {
        const QByteArray willTopic = m_options.will->topic.toUtf8();
        mosquitto_will_set(
            m_mosq, willTopic.constData(), static_cast<int>(m_options.will->payload.size()),
            m_options.will->payload.constData(), m_options.will->qos, m_options.will->retain);
    }
    return true;
}

void MqttWorker::start() {
    onWorkerThread();
    if (m_mosq)
        return;
    // Made here so that they belong to this thread.
    m_misc = new QTimer(this);
    m_misc->setInterval(1000);
    connect(m_misc, &QTimer::timeout, this, &MqttWorker::housekeeping);
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(m_options.reconnectIntervalMs);
    connect(m_retry, &QTimer::timeout, this, &MqttWorker::connectNow);
    if (!configure())
        return;
    m_misc->start();
    connectNow();
}

void MqttWorker::shutdown() {
    onWorkerThread();
    dropSocket();
    delete m_misc;
    m_misc = nullptr;
    delete m_retry;
    m_retry = nullptr;
    if (m_mosq) {
        if (m_connected) {
            // A clean end leaves what the broker would have said for a lost
            // one: the broker drops the will on a clean disconnection.
            // Outside a callback the library writes at once, in order.
            if (m_options.will)
                mosquitto_publish(m_mosq, nullptr, m_options.will->topic.toUtf8().constData(),
                                  static_cast<int>(m_options.will->payload.size()),
                                  m_options.will->payload.constData(), 0, m_options.will->retain);
            mosquitto_disconnect(m_mosq);
            // What a full socket buffer held back, for a moment at most.
            for (int i = 0; i < 10 && mosquitto_want_write(m_mosq); ++i)
                if (mosquitto_loop(m_mosq, 100, 1) != MOSQ_ERR_SUCCESS)
                    break;
        }
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    m_connected = false;
    // Handed back, so that the client deletes it on its own thread once
    // this one has ended.
    QThread* own = thread();
    moveToThread(m_client.thread());
    own->quit();
}

void MqttWorker::connectNow() {
    onWorkerThread();
    dropSocket();
    const QByteArray host = m_options.url.host.toUtf8();
    // The library sends a connection's properties only with this blocking
    // call (its asynchronous ones send none), so every try makes it: the
    // host-name lookup and the TCP connection block this thread, the TLS
    // and MQTT handshakes then finish on the socket notifiers, and onConnect
    // reports the broker's answer.
    mosquitto_property* properties = nullptr;
    if (m_options.maxPacketBytes > 0)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     m_options.maxPacketBytes);
    const int rc = mosquitto_connect_bind_v5(m_mosq, host.constData(), m_options.url.port,
                                             m_options.keepAliveSeconds, nullptr, properties);
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) {
        connectionLost(QString::fromLocal8Bit(mosquitto_strerror(rc)));
        return;
    }
    watchSocket();
    updateWriteInterest();
}

void MqttWorker::watchSocket() {
    m_socket = mosquitto_socket(m_mosq);
    if (m_socket < 0)
        return;
    m_read = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, &MqttWorker::readReady);
    m_write = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_write, &QSocketNotifier::activated, this, &MqttWorker::writeReady);
}

void MqttWorker::dropSocket() {
    delete m_read;
    m_read = nullptr;
    delete m_write;
    m_write = nullptr;
    m_socket = -1;
}

void MqttWorker::connectionLost(const QString& reason) {
    dropSocket();
    // Reported once per loss: when a connection goes, or when the first
    // try (or the first after a loss) fails.
    const bool report = m_connected || !m_reportedDown;
    m_connected = false;
    m_reportedDown = true;
    if (report)
        tell([c = &m_client, reason] {
            c->m_connected = false;
            emit c->disconnected(reason);
        });
    if (m_retry && !m_retry->isActive())
        m_retry->start();
}

void MqttWorker::afterLibraryCall(int rc) {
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

void MqttWorker::updateWriteInterest() {
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttWorker::readReady() {
    onWorkerThread();
    afterLibraryCall(mosquitto_loop_read(m_mosq, 1));
}

void MqttWorker::writeReady() {
    onWorkerThread();
    afterLibraryCall(mosquitto_loop_write(m_mosq, 1));
}

void MqttWorker::housekeeping() {
    onWorkerThread();
    if (m_socket < 0)
        return;
    afterLibraryCall(mosquitto_loop_misc(m_mosq));
}

void MqttWorker::subscribe(const QString& pattern, int qos) {
    m_subscriptions.append({pattern, qos});
    if (m_connected) {
        onWorkerThread();
        mosquitto_subscribe(m_mosq, nullptr, pattern.toUtf8().constData(), qos);
        updateWriteInterest();
    }
}

void MqttWorker::publish(const QString& topic, const QByteArray& payload, int qos, bool retain) {
    onWorkerThread();
    // Lost since the client last heard: dropped, and published again by
    // its owner on the next connected().
    if (!m_connected)
        return;
    const int rc =
        mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(),
                          static_cast<int>(payload.size()), payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcMqtt) << "publish to" << topic << "failed:" << mosquitto_strerror(rc);
        return;
    }
    updateWriteInterest();
}

void MqttWorker::onConnect(mosquitto*, void* self, int rc) {
    auto* worker = static_cast<MqttWorker*>(self);
    worker->onWorkerThread();
    if (rc != 0) {
        // Refused (bad credentials, not authorised): the socket is closed
        // by the broker; try again later like any lost connection. Dealt
        // with once the library call has returned.
        const QString why = QString::fromLocal8Bit(mosquitto_reason_string(rc));
        qCWarning(lcMqtt).noquote() << "broker refused the connection:" << why;
        QMetaObject::invokeMethod(
            worker, [worker, why] { worker->connectionLost(why); }, Qt::QueuedConnection);
        return;
    }
    worker->m_connected = true;
    worker->m_reportedDown = false;
    for (const Subscription& s : worker->m_subscriptions)
        mosquitto_subscribe(worker->m_mosq, nullptr, s.pattern.toUtf8().constData(), s.qos);
    worker->tell([c = &worker->m_client] {
        c->m_connected = true;
        emit c->connected();
    });
    worker->updateWriteInterest();
}

void MqttWorker::onDisconnect(mosquitto*, void* self, int rc) {
    auto* worker = static_cast<MqttWorker*>(self);
    worker->onWorkerThread();
    // Called from inside a library call; the socket is dealt with once the
    // call has returned.
    QMetaObject::invokeMethod(
        worker,
        [worker, rc] {
            if (worker->m_connected || worker->m_socket >= 0)
                worker->connectionLost(QString::fromLocal8Bit(mosquitto_strerror(rc)));
        },
        Qt::QueuedConnection);
}

void MqttWorker::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* worker = static_cast<MqttWorker*>(self);
    worker->onWorkerThread();
    QString topic = QString::fromUtf8(message->topic);
    QByteArray payload(static_cast<const char*>(message->payload),
                       static_cast<qsizetype>(message->payloadlen));
    worker->tell(
        [c = &worker->m_client, topic = std::move(topic), payload = std::move(payload),
         retained = message->retain] { emit c->messageReceived(topic, payload, retained); });
}

} // namespace mapvale
