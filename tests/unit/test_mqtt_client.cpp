// The MQTT client's network work runs on a thread of its own: the broker's
// host name is looked up (a blocking call inside the library's connect)
// off the caller's thread, so the event loop goes on turning while a name
// takes long to resolve; signals still arrive on the caller's thread, and
// a client that goes says "offline" after everything it was given.

#include "broker/MqttClient.h"
#include "support/MosquittoBroker.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netdb.h>
#include <thread>

using namespace mapvale;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A host name whose lookup hangs until the test lets it go, as with a name
// server that does not answer.
constexpr const char* kSlowHost = "slow-lookup.mapvale.test";

struct SlowLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool waiting = false;
    int lookups = 0;
    std::thread::id thread;
};

SlowLookup& slowLookup() {
    static SlowLookup lookup;
    return lookup;
}

} // namespace

// This test program's own getaddrinfo, found before the C library's: the
// slow host's lookup waits (10 s at most) for the test; every other name
// goes to the C library.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    if (node && std::strcmp(node, kSlowHost) == 0) {
        SlowLookup& slow = slowLookup();
        std::unique_lock lock(slow.mutex);
        ++slow.lookups;
        slow.thread = std::this_thread::get_id();
        slow.waiting = true;
        slow.changed.wait_for(lock, 10s, [&] { return slow.released; });
        slow.waiting = false;
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Lookup next = [] {
        void* symbol = dlsym(RTLD_NEXT, "getaddrinfo");
        Lookup lookup = nullptr;
        std::memcpy(&lookup, &symbol, sizeof lookup);
        return lookup;
    }();
    return next(node, service, hints, result);
}

namespace {

MqttOptions optionsFor(const QString& url, const QString& clientId) {
    MqttOptions options;
    options.url = *BrokerUrl::parse(url);
    options.clientId = clientId;
    return options;
}

TEST(MqttClient, TheEventLoopTurnsWhileTheBrokersNameIsLookedUp) {
    // Only where the library's lookups reach this program's getaddrinfo;
    // the slow host's name never goes to a name server.
    void* found = dlsym(RTLD_DEFAULT, "getaddrinfo");
    auto* const own = &getaddrinfo;
    void* ownSymbol = nullptr;
    std::memcpy(&ownSymbol, &own, sizeof ownSymbol);
    if (found != ownSymbol)
        GTEST_SKIP() << "this program's getaddrinfo is not the one the library calls";
    MqttOptions options =
        optionsFor(QStringLiteral("mqtt://%1:1883").arg(QLatin1String(kSlowHost)), u"slow"_s);
    options.reconnectIntervalMs = 50;
    MqttClient client(options);
    QSignalSpy lost(&client, &MqttClient::disconnected);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    SlowLookup& slow = slowLookup();
    {
        std::lock_guard lock(slow.mutex);
        slow.released = false;
        slow.lookups = 0;
    }
    client.start();
    const auto lookingUp = [&] {
        std::lock_guard lock(slow.mutex);
        return slow.waiting;
    };
    // The lookup hangs, and meanwhile this thread's timers keep firing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookingUp() && ticks >= 10; }, 5000))
        << "ticks: " << ticks;
    EXPECT_TRUE(lookingUp()) << "the event loop stood still during the lookup";
    {
        std::lock_guard lock(slow.mutex);
        EXPECT_NE(slow.thread, std::this_thread::get_id());
        slow.released = true;
    }
    slow.changed.notify_all();
    // A name that cannot be found is a broker that is not there: said once,
    // and tried again without ending the event loop's turns.
    ASSERT_TRUE(lost.wait(5000));
    const int triesBefore = [&] {
        std::lock_guard lock(slow.mutex);
        return slow.lookups;
    }();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(slow.mutex);
            return slow.lookups > triesBefore;
        },
        5000));
    EXPECT_EQ(lost.count(), 1);
    EXPECT_FALSE(client.isConnected());
}

class MqttClientOverABroker : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::MosquittoBroker::program().isEmpty())
            GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(broker.start()) << broker.log().constData();
    }
    test::MosquittoBroker broker;
};

TEST_F(MqttClientOverABroker, SignalsArriveOnTheCallersThreadAndAGoingClientSaysOfflineLast) {
    MqttClient listener(optionsFor(broker.url(), u"listener"_s));
    QList<QByteArray> heard;
    QThread* heardOn = nullptr;
    QObject::connect(
        &listener, &MqttClient::messageReceived, &listener,
        [&](const QString&, const QByteArray& payload) {
            heard.append(payload);
            heardOn = QThread::currentThread();
        },
        Qt::DirectConnection);
    listener.subscribe(u"site/radio"_s, 1);
    listener.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.isConnected(); }, 5000));
    ASSERT_NE(listener.workerThread(), nullptr);
    EXPECT_NE(listener.workerThread(), QThread::currentThread());

    MqttOptions options = optionsFor(broker.url(), u"radio"_s);
    options.will = MqttOptions::Will{u"site/radio"_s, "offline", 1, true};
    auto radio = std::make_unique<MqttClient>(options);
    QThread* connectedOn = nullptr;
    QObject::connect(
        radio.get(), &MqttClient::connected, radio.get(),
        [&] { connectedOn = QThread::currentThread(); }, Qt::DirectConnection);
    radio->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio->isConnected(); }, 5000));
    EXPECT_EQ(connectedOn, QThread::currentThread());
    ASSERT_TRUE(radio->publish(u"site/radio"_s, "online", 1, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 5000));
    EXPECT_EQ(heardOn, QThread::currentThread());

    // Given just before it goes: published, and the offline message after.
    ASSERT_TRUE(radio->publish(u"site/radio"_s, "last words", 1, true));
    radio.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 3; }, 5000))
        << heard.join('|').constData();
    EXPECT_EQ(heard, (QList<QByteArray>{"online", "last words", "offline"}));
}

// What the broker kept is told apart from what is published now, and a
// message larger than the client takes is never sent to it: the broker
// drops it, and the next one arrives.
TEST_F(MqttClientOverABroker, RetainedAndOversizedMessagesAreToldOrNeverSent) {
    ASSERT_TRUE(broker.publish(u"site/kept"_s, "from before", true));
    MqttOptions options = optionsFor(broker.url(), u"listener"_s);
    options.maxPacketBytes = 4096;
    MqttClient listener(options);
    struct Heard {
        QString topic;
        qsizetype size;
        bool retained;
    };
    QList<Heard> heard;
    QObject::connect(&listener, &MqttClient::messageReceived,
                     [&](const QString& topic, const QByteArray& payload, bool retained) {
                         heard.append({topic, payload.size(), retained});
                     });
    listener.subscribe(u"site/#"_s, 1);
    listener.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 1; }, 5000));
    EXPECT_EQ(heard[0].topic, u"site/kept"_s);
    EXPECT_TRUE(heard[0].retained);

    ASSERT_TRUE(broker.publish(u"site/big"_s, QByteArray(64 * 1024, 'x')));
    ASSERT_TRUE(broker.publish(u"site/small"_s, QByteArray(1000, 'x')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 2; }, 5000));
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[1].topic, u"site/small"_s);
    EXPECT_EQ(heard[1].size, 1000);
    EXPECT_FALSE(heard[1].retained) << "published while the client was there";
    EXPECT_TRUE(listener.isConnected());
}

} // namespace
