// A serial port that goes away comes back by itself: the real serial link
// over pseudo-terminals, the far end pulled and brought back behind the same
// device path (a symlink, as udev gives a USB adapter a stable name).

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/OperatorInterface.h"
#include "io/SerialLink.h"
#include "support/Pty.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

class Notices final : public OperatorInterface {
public:
    void showMessage(const QString& text) override { messages << text; }
    void showNotice(const QString&, const QString& text) override { notices << text; }
    void raiseEmergency(const QString&, const QString&, const QString&) override {}
    void raiseAntennaAlarm(const QString&, const QString&, const QString&) override {}
    QStringList messages;
    QStringList notices;
};

bool pointLink(const QString& link, const QString& target) {
    QFile::remove(link);
    return QFile::link(target, link);
}

TEST(PortRecovery, LostPortIsReopenedEveryTwoSecondsAndTrafficResumes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyRadio"));
    auto first = std::make_unique<test::Pty>();
    ASSERT_TRUE(first->isValid());
    ASSERT_TRUE(pointLink(device, first->slavePath()));

    auto store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    ManualClock clock;
    SerialLink link;
    Notices frontEnd;
    Console console(*store, link, clock, ConsoleOptions{dir.path(), device});
    console.setOperator(&frontEnd);
    QSignalSpy failed(&console, &Console::portFailed);
    QSignalSpy opened(&console, &Console::portOpened);
    QSignalSpy rows(&console.monitor(), &MonitorModel::rowAdded);
    ASSERT_TRUE(console.startUp());

    ASSERT_TRUE(first->writeMaster(QByteArray::fromHex("8a012c200040000d")));
    ASSERT_TRUE(rows.wait(5000));

    // The far end goes away, and its name with it (as udev removes a pulled
    // adapter's link; a link left dangling could meanwhile name another
    // terminal that reused the number): one failure, one notice, the port
    // closed.
    first->closeMaster();
    QFile::remove(device);
    ASSERT_TRUE(failed.wait(5000));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(console.portState(), Console::PortState::Lost);
    EXPECT_FALSE(link.isOpen());
    ASSERT_EQ(frontEnd.notices.size(), 1);
    EXPECT_TRUE(frontEnd.notices.first().contains(device));

    // A command queued while the port is away still counts its tries.
    EXPECT_FALSE(console.sendUnitCommand(3, QStringLiteral("4660")).has_value());

    // Not back yet: the retry finds nothing and stays quiet.
    clock.advance(Console::kReconnectIntervalMs);
    EXPECT_EQ(console.portState(), Console::PortState::Lost);
    EXPECT_EQ(frontEnd.notices.size(), 1);

    // The device comes back under the same name.
    test::Pty second;
    ASSERT_TRUE(second.isValid());
    ASSERT_TRUE(pointLink(device, second.slavePath()));
    const int openedBefore = static_cast<int>(opened.count());
    clock.advance(Console::kReconnectIntervalMs);
    EXPECT_EQ(console.portState(), Console::PortState::Open);
    EXPECT_EQ(opened.count(), openedBefore + 1);
    EXPECT_TRUE(link.isOpen());

    // Reports flow again.
    rows.clear();
    ASSERT_TRUE(second.writeMaster(QByteArray::fromHex("9a012c200040000d")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows.count() >= 1; }, 5000));
    EXPECT_EQ(console.monitor().rowText(console.monitor().rowCount() - 1),
              QStringLiteral("9A 01 2C 20 00 40 "));

    // And the transmit queue reaches the line again on its next tick.
    clock.advance(15000);
    // (The link writes from the event loop, so let it run while reading.)
    QByteArray onLine;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            onLine += second.readMaster(0);
            return onLine.contains(QByteArray::fromHex("01181234400000"));
        },
        5000))
        << onLine.toHex(' ').constData();
    EXPECT_EQ(failed.count(), 1);
}

} // namespace
