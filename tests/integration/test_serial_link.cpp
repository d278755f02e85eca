#include "io/SerialLink.h"
#include "support/Pty.h"

#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace mapvale {
namespace {

// These tests do real I/O on a pseudo-terminal, so they wait for it, but
// never for a fixed time: every wait ends as soon as its condition holds.
constexpr int kIoTimeoutMs = 5000;

QByteArray allByteValues() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

// Lets the event loop run a number of times, so that anything the link would
// do on its own (read notifications, error reports) gets its chance.
void turnEventLoop(int turns) {
    for (int i = 0; i < turns; ++i) {
        QTimer tick;
        tick.setSingleShot(true);
        QSignalSpy fired(&tick, &QTimer::timeout);
        tick.start(0);
        fired.wait(kIoTimeoutMs);
    }
}

// The link opened on the slave side of a fresh pseudo-terminal; the test
// plays the interface unit on the master side.
class SerialLinkOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid()) << pty.errorString().toStdString();
        QObject::connect(&link, &SerialPortInterface::bytesReceived,
                         [this](const QByteArray& bytes) { received += bytes; });
        ASSERT_TRUE(link.open(pty.slavePath())) << link.errorString().toStdString();
    }

    // What the unit has received, once at least `count` bytes have arrived.
    QByteArray readAtMaster(qsizetype count) {
        QByteArray bytes;
        const bool arrived = QTest::qWaitFor(
            [&] {
                bytes += pty.readMaster();
                return bytes.size() >= count;
            },
            kIoTimeoutMs);
        if (!arrived)
            ADD_FAILURE() << "the unit got " << bytes.size() << " of " << count << " bytes";
        return bytes;
    }

    bool waitForReceived(qsizetype count) {
        return QTest::qWaitFor([&] { return received.size() >= count; }, kIoTimeoutMs);
    }

    test::Pty pty;
    SerialLink link;
    QByteArray received;
};

// Each direction is tried whole, a byte at a time and in uneven chunks: the
// bytes that arrive must be the same every time.
const std::vector<qsizetype> kChunkSizes = {256, 1, 13};

QList<QByteArray> chunked(const QByteArray& bytes, qsizetype chunkSize) {
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += chunkSize)
        chunks.append(bytes.mid(at, chunkSize));
    return chunks;
}

TEST_F(SerialLinkOverPty, EveryByteValueReachesTheUnitUnchanged) {
    const QByteArray expected = allByteValues();
    for (const qsizetype chunkSize : kChunkSizes) {
        SCOPED_TRACE(testing::Message() << "chunks of " << chunkSize);
        for (const QByteArray& chunk : chunked(expected, chunkSize))
            ASSERT_TRUE(link.write(chunk)) << link.errorString().toStdString();
        const QByteArray atUnit = readAtMaster(expected.size());
        EXPECT_EQ(atUnit.toHex().toStdString(), expected.toHex().toStdString());
    }
}

TEST_F(SerialLinkOverPty, EveryByteValueFromTheUnitArrivesUnchanged) {
    const QByteArray expected = allByteValues();
    for (const qsizetype chunkSize : kChunkSizes) {
        SCOPED_TRACE(testing::Message() << "chunks of " << chunkSize);
        received.clear();
        for (const QByteArray& chunk : chunked(expected, chunkSize))
            ASSERT_TRUE(pty.writeMaster(chunk));
        EXPECT_TRUE(waitForReceived(expected.size()));
        EXPECT_EQ(received.toHex().toStdString(), expected.toHex().toStdString());
    }
}

TEST_F(SerialLinkOverPty, OpeningDropsInputThatWaitedBefore) {
    link.close();
    ASSERT_TRUE(pty.writeMaster(QByteArrayLiteral("stale\r")));
    // Waiting on the line before the port opens, not still on its way.
    ASSERT_TRUE(pty.waitForSlaveInput(kIoTimeoutMs));
    ASSERT_TRUE(link.open(pty.slavePath())) << link.errorString().toStdString();

    ASSERT_TRUE(pty.writeMaster(QByteArrayLiteral("fresh\r")));
    EXPECT_TRUE(waitForReceived(6));
    EXPECT_EQ(received.toStdString(), "fresh\r");
}

// Bytes the line has brought and the console has not read yet are counted:
// the receive path asks before it takes a late timer for a quiet line.
TEST_F(SerialLinkOverPty, BytesNotYetReadAreCountedAsWaiting) {
    EXPECT_EQ(link.bytesWaiting(), 0);
    ASSERT_TRUE(pty.writeMaster(QByteArrayLiteral("waiting")));
    ASSERT_TRUE(pty.waitForSlaveInput(kIoTimeoutMs));
    EXPECT_EQ(link.bytesWaiting(), 7); // the event loop has not run yet
    EXPECT_TRUE(waitForReceived(7));
    EXPECT_EQ(link.bytesWaiting(), 0);
    link.close();
    EXPECT_EQ(link.bytesWaiting(), 0);
}

TEST_F(SerialLinkOverPty, OpensThroughASymlink) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString linkPath = dir.filePath(QStringLiteral("console-line"));
    ASSERT_TRUE(QFile::link(pty.slavePath(), linkPath));

    link.close();
    ASSERT_TRUE(link.open(linkPath)) << link.errorString().toStdString();
    EXPECT_EQ(link.deviceName(), linkPath);
    const QByteArray command = QByteArrayLiteral("\x10SETUP\n\r");
    ASSERT_TRUE(link.write(command));
    EXPECT_EQ(readAtMaster(command.size()).toStdString(), command.toStdString());
}

TEST_F(SerialLinkOverPty, WritingToAClosedPortFails) {
    link.close();
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.write(QByteArrayLiteral("\x02\x01")));
    EXPECT_FALSE(link.errorString().isEmpty());

    SerialLink neverOpened;
    EXPECT_FALSE(neverOpened.write(QByteArrayLiteral("\x02\x01")));
    EXPECT_FALSE(neverOpened.errorString().isEmpty());
}

TEST(SerialLink, OpeningSomethingThatIsNoSerialDeviceFails) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = dir.filePath(QStringLiteral("plain"));
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString cases[] = {
        dir.filePath(QStringLiteral("no-such-device")),
        dir.path(),
        plainFile,
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        SerialLink link;
        QSignalSpy failed(&link, &SerialPortInterface::failed);
        EXPECT_FALSE(link.open(path));
        EXPECT_FALSE(link.isOpen());
        EXPECT_FALSE(link.errorString().isEmpty());
        // A failed open is the open's answer, not a device failure.
        EXPECT_EQ(failed.count(), 0);
    }
}

TEST_F(SerialLinkOverPty, LosingTheFarEndFailsOnceAndCloses) {
    auto* port = link.findChild<QSerialPort*>();
    ASSERT_NE(port, nullptr);
    QSignalSpy portErrors(port, &QSerialPort::errorOccurred);
    QSignalSpy failed(&link, &SerialPortInterface::failed);

    pty.closeMaster();
    ASSERT_TRUE(failed.wait(kIoTimeoutMs));
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(failed.first().first().toString().isEmpty());

    // A port left open on a dead descriptor reports errors on every pass of
    // the event loop; a closed one stays quiet.
    const qsizetype errorsAtFailure = portErrors.count();
    turnEventLoop(20);
    EXPECT_EQ(portErrors.count(), errorsAtFailure);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(link.write(QByteArrayLiteral("x")));
}

TEST_F(SerialLinkOverPty, OpensAgainAfterAFailure) {
    QSignalSpy failed(&link, &SerialPortInterface::failed);
    pty.closeMaster();
    ASSERT_TRUE(failed.wait(kIoTimeoutMs));

    test::Pty replacement;
    ASSERT_TRUE(replacement.isValid());
    ASSERT_TRUE(link.open(replacement.slavePath())) << link.errorString().toStdString();
    ASSERT_TRUE(replacement.writeMaster(QByteArrayLiteral("$ok\r")));
    EXPECT_TRUE(waitForReceived(4));
    EXPECT_EQ(received.toStdString(), "$ok\r");
    EXPECT_EQ(failed.count(), 1);
}

} // namespace
} // namespace mapvale
