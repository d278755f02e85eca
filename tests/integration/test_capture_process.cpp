// `mapvale --capture` as a process over a pseudo-terminal: both directions
// of the line reach the file, and a console killed with SIGKILL leaves every
// record up to its last write whole.

#include "capture/CaptureFormat.h"
#include "support/ConsoleProcess.h"
#include "support/Pty.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace mapvale::test;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ConsoleProcess::Predicate eventWith(const QString& name, const QString& field,
                                    const QString& value) {
    return [=](const QJsonObject& event) {
        return event.value(QStringLiteral("event")).toString() == name &&
               event.value(field).toString() == value;
    };
}

TEST(CaptureProcess, RecordsBothWaysAndSurvivesKill9) {
    Pty pty;
    ASSERT_TRUE(pty.isValid()) << qPrintable(pty.errorString());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("line.capture"));
    ConsoleProcess console;
    ASSERT_TRUE(console.start(
        {QStringLiteral("--port"), pty.slavePath(), QStringLiteral("--capture"), path}));
    ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("port"))))
        << console.standardError().constData();

    // A status report of unit 300 and a position report, in two writes.
    const QByteArray status = QByteArray::fromHex("8a012c200040000d");
    const QByteArray position =
        QByteArray::fromHex("99012c500000000d") +
        "00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,0.0,0.0,241011,#0001B0E0,!,,";
    ASSERT_TRUE(pty.writeMaster(status));
    ASSERT_TRUE(console.waitFor(eventWith(QStringLiteral("monitor"), QStringLiteral("row"),
                                          QStringLiteral("8A 01 2C 20 00 40 "))));
    ASSERT_TRUE(pty.writeMaster(position));
    ASSERT_TRUE(console.waitFor(
        eventWith(QStringLiteral("board"), QStringLiteral("unit"), QStringLiteral("300"))));

    // A frame written past the queue; the console dies the moment it says
    // it was written.
    console.send(
        {{QStringLiteral("cmd"), QStringLiteral("raw")},
         {QStringLiteral("boxes"), QJsonArray{QStringLiteral("41"), QStringLiteral("1B")}}});
    ASSERT_TRUE(console.waitFor(eventWith(QStringLiteral("tx"), QStringLiteral("hex"),
                                          QStringLiteral("01 41 1B 00 00 00 00"))));
    console.killHard();
    ASSERT_FALSE(console.isRunning());

    const QByteArray file = readFile(path);
    ASSERT_TRUE(file.endsWith('\n')) << "the last record is cut short";
    const CaptureReadResult capture = readCapture(file);
    ASSERT_TRUE(capture.ok()) << capture.refusal.toStdString()
                              << capture.errors.join(u'\n').toStdString();
    EXPECT_FALSE(capture.cutShortAtEnd);

    QByteArray received;
    QByteArray sent;
    qint64 previousMs = 0;
    for (const CaptureRecord& record : capture.records) {
        EXPECT_GE(record.utcMs, previousMs) << "records go back in time";
        previousMs = record.utcMs;
        (record.direction == CaptureRecord::Direction::Received ? received : sent) += record.bytes;
    }
    EXPECT_EQ(received.toHex(' ').toStdString(), (status + position).toHex(' ').toStdString());

    // Every write the console announced is in the file, in order, before
    // it was announced; what reached the far end was recorded too.
    QByteArray announced;
    for (const QJsonObject& event : console.events())
        if (event.value(QStringLiteral("event")).toString() == u"tx")
            announced +=
                QByteArray::fromHex(event.value(QStringLiteral("hex")).toString().toLatin1());
    ASSERT_TRUE(announced.contains(QByteArray::fromHex("01411b00000000")));
    EXPECT_TRUE(sent.startsWith(announced)) << "recorded " << sent.toHex(' ').toStdString()
                                            << "\nannounced " << announced.toHex(' ').toStdString();
    const QByteArray atFarEnd = pty.readMaster(0);
    EXPECT_TRUE(sent.startsWith(atFarEnd)) << "far end " << atFarEnd.toHex(' ').toStdString();
}

// A file that holds something else is never appended to: the console does
// not start.
TEST(CaptureProcess, RefusesToAppendToAFileThatIsNotACapture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile notes(path);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("shift notes\n");
    }
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    ConsoleProcess console;
    ASSERT_TRUE(console.start(
        {QStringLiteral("--port"), pty.slavePath(), QStringLiteral("--capture"), path}));
    ASSERT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 1);
    EXPECT_TRUE(console.standardError().contains("is not a capture"))
        << console.standardError().constData();
    EXPECT_EQ(readFile(path), QByteArray("shift notes\n"));
}

} // namespace
