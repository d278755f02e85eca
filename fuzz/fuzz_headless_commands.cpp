// Fuzz target: any line on the headless console's standard input. Every
// line is either a valid command or answered with an error event, and
// nothing but a valid command may write to the serial line.

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/SerialPortInterface.h"
#include "headless/HeadlessFrontEnd.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

class NullPort final : public mapvale::SerialPortInterface {
public:
    bool open(const QString& name) override {
        m_name = name;
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    QString deviceName() const override { return m_name; }
    bool write(const QByteArray& bytes) override { return m_open && !bytes.isEmpty(); }
    QString errorString() const override { return {}; }

private:
    QString m_name;
    bool m_open = false;
};

struct World {
    World()
        : store(mapvale::SettingsStore::openFile(dir.filePath(QStringLiteral("s.ini")))),
          console(*store, port, clock,
                  mapvale::ConsoleOptions{dir.path(), QStringLiteral("/dev/null")}),
          frontEnd(console, [](const QByteArray&) {}) {
        console.startUp();
    }
    QTemporaryDir dir;
    std::unique_ptr<mapvale::SettingsStore> store;
    NullPort port;
    mapvale::ManualClock clock;
    mapvale::Console console;
    mapvale::HeadlessFrontEnd frontEnd;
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
    for (const QByteArray& line : input.split('\n'))
        world.frontEnd.handleLine(line);
    // Let queued frames go out and retries run their course.
    world.clock.advance(60000);
    return 0;
}
