// Fuzz target: any message from the broker. The input's first line is the
// topic, the rest the payload; each is handed over as a live message and
// again as a retained one. The reader either refuses it or hands back a
// message of the topic's shape; the radio console's bridge then takes it
// (a request is dispatched like a headless command on a console whose
// serial line only counts writes), and a remote console's face writes its
// events. Nothing may crash, and no refused message may reach the wire.

#include "app/RemoteFeed.h"
#include "broker/BrokerMessages.h"
#include "broker/MqttClient.h"
#include "broker/RadioBridge.h"
#include "broker/RemoteConsole.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/SerialPortInterface.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/AlarmCenter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class CountingPort final : public mapvale::SerialPortInterface {
public:
    bool open(const QString& name) override {
        m_name = name;
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    QString deviceName() const override { return m_name; }
    bool write(const QByteArray& bytes) override {
        ++writes;
        return m_open && !bytes.isEmpty();
    }
    QString errorString() const override { return {}; }
    int writes = 0;

private:
    QString m_name;
    bool m_open = false;
};

const QString kSite = QStringLiteral("default");

// The clock moves a minute per input: requests of any time from the
// seeds' on are taken, and desk-2's raw frames too (through the queue).
mapvale::RadioBridge::Rules bridgeRules() {
    mapvale::RadioBridge::Rules rules;
    rules.requestMaxAgeSeconds = 10 * 365 * 24 * 3600;
    rules.rawFrameConsoles = {QStringLiteral("desk-2")};
    return rules;
}

struct World {
    World()
        : store(mapvale::SettingsStore::openFile(dir.filePath(QStringLiteral("s.ini")))),
          console(*store, port, clock,
                  mapvale::ConsoleOptions{dir.path(), QStringLiteral("/dev/null")}),
          frontEnd(console, [](const QByteArray&) {}),
          // Never started: nothing is published, messages are handed in.
          client(mapvale::MqttOptions{}),
          bridge(
              client, clock, kSite, QStringLiteral("radio"),
              [this](const QJsonObject& command, const QString& by) {
                  console.setCommandOwner(by);
                  const std::optional<QString> refusal = frontEnd.dispatch(command);
                  console.setCommandOwner(QString());
                  return refusal;
              },
              [this](const QString& unit, quint64 ruleAlarm, const QString& by) {
                  return ruleAlarm ? console.alarms().acknowledgeRuleAlarm(ruleAlarm, by)
                                   : console.alarms().acknowledgeEmergency(unit, by);
              },
              bridgeRules()),
          remote(client, clock, kSite, QStringLiteral("desk-2"), [](const QByteArray&) {}),
          remoteConsole(*store, remotePort, clock,
                        mapvale::ConsoleOptions{dir.path(), QStringLiteral("/dev/null")}),
          remoteFace(remoteConsole, [](const QByteArray&) {}),
          feed(remoteConsole, [this](const QString& unit, quint64 ruleAlarm) {
              return ruleAlarm ? remote.acknowledgeRuleAlarm(ruleAlarm) : remote.acknowledge(unit);
          }) {
        console.startUp();
        QObject::connect(&remote, &mapvale::RemoteConsole::eventEmitted, &feed,
                         &mapvale::RemoteFeed::apply);
    }
    QTemporaryDir dir;
    std::unique_ptr<mapvale::SettingsStore> store;
    CountingPort port;
    mapvale::ManualClock clock;
    mapvale::Console console;
    mapvale::HeadlessFrontEnd frontEnd;
    mapvale::MqttClient client;
    mapvale::RadioBridge bridge;
    mapvale::RemoteConsole remote;
    CountingPort remotePort;
    mapvale::Console remoteConsole;
    mapvale::HeadlessFrontEnd remoteFace;
    mapvale::RemoteFeed feed;
};

} // namespace

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qInstallMessageHandler(quietMessages);
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype newline = input.indexOf('\n');
    const QString topic = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const QByteArray payload = newline < 0 ? QByteArray() : input.mid(newline + 1);

    const bool accepted = mapvale::broker::readMessage(kSite, topic, payload).has_value();
    const int writesBefore = world.port.writes;
    // As published now, and as the broker's store would hand it over.
    for (const bool retained : {false, true})
        emit world.client.messageReceived(topic, payload, retained);
    world.clock.advance(60000);
    if (!accepted && world.port.writes != writesBefore)
        std::abort();
    // The remote console has no line to write to.
    if (world.remotePort.writes != 0)
        std::abort();
    return 0;
}
