// The headless Dispatch commands end to end: the mapvale process over a
// pseudo-terminal. A command queues its frame and the frame reaches the far
// end; a refused command gets the dialog's own text and puts nothing on the
// wire. Everything on the wire is announced as a "tx" event, so the wire is
// compared with those (the interface unit's start-up configuration goes out
// on the same line meanwhile).

#include "support/ConsoleProcess.h"
#include "support/Pty.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace mapvale::test;

namespace {

// "cmd" is inserted after the fields are copied, so a "cmd" key already in fields would be
// overwritten.
QJsonObject command(const QString& name, const QJsonObject& fields = {}) {
    QJsonObject object = fields;
    object.insert(QStringLiteral("cmd"), name);
    return object;
}

QJsonArray strings(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// Builds the event text the same way the events show it: upper-case hex bytes separated by spaces,
// e.g. "01 18 ...". The predicate captures that string by value.
ConsoleProcess::Predicate txOf(const QByteArray& frame) {
    const QString hex = QString::fromLatin1(frame.toHex(' ').toUpper());
    return [hex](const QJsonObject& event) {
        return event.value(QStringLiteral("event")).toString() == u"tx" &&
               event.value(QStringLiteral("hex")).toString() == hex;
    };
}

// A console process with its port on a pseudo-terminal.
class HeadlessCommandsTest : public ::testing::Test {
protected:
    // Tests start only after the "port" event, once the process has opened the pseudo-terminal.
    // The process's standard error is printed if it never comes.
    void SetUp() override {
        ASSERT_TRUE(pty.isValid()) << qPrintable(pty.errorString());
        ASSERT_TRUE(console.start({QStringLiteral("--port"), pty.slavePath()}));
        ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("port"))))
            << console.standardError().constData();
    }
    void TearDown() override {
        // Every test ends by asking the process to quit and expecting it to exit.
        console.send(command(QStringLiteral("quit")));
        EXPECT_TRUE(console.waitForExit());
    }

    // Sends a command that must be refused with exactly this text.
    void expectRefused(const QJsonObject& cmd, const QString& text = {}) {
        SCOPED_TRACE(QJsonDocument(cmd).toJson(QJsonDocument::Compact).toStdString());
        console.send(cmd);
        // An empty result means no "error" event arrived, which fails the refusal check.
        const auto error = console.waitFor(ConsoleProcess::event(QStringLiteral("error")));
        ASSERT_TRUE(error);
        // Without an expected text, any non-empty error text is accepted.
        if (text.isEmpty())
            EXPECT_FALSE(error->value(QStringLiteral("text")).toString().isEmpty());
        else
            EXPECT_EQ(error->value(QStringLiteral("text")).toString(), text);
    }

    // Every "tx" event so far, as bytes.
    QByteArray announced() const {
        // Concatenates the decoded bytes of every "tx" event in arrival order, which gives what
        // the wire should hold.
        QByteArray bytes;
        for (const QJsonObject& event : console.events())
            if (event.value(QStringLiteral("event")).toString() == u"tx")
                bytes +=
                    QByteArray::fromHex(event.value(QStringLiteral("hex")).toString().toLatin1());
        return bytes;
    }

    // The "tx" events that are frames for the vehicles (the interface
    // unit's commands start with DLE or ESC, frames with 01).
    QStringList framesAnnounced() const {
        QStringList frames;
        for (const QJsonObject& event : console.events()) {
            const QString hex = event.value(QStringLiteral("hex")).toString();
            // Keeps only the "tx" events whose hex starts with the 01 byte, leaving out the
            // interface unit's own commands.
            if (event.value(QStringLiteral("event")).toString() == u"tx" && hex.startsWith(u"01 "))
                frames << hex;
        }
        return frames;
    }

    // What reached the far end, once it has caught up with every "tx" event
    // (a write is announced just before it is made).
    QByteArray wireAfterAnnounced() {
        const QByteArray expected = announced();
        QElapsedTimer waited;
        waited.start();
        // Reads in 200 ms slices until the wire holds at least as many bytes as were announced, or
        // 5 s have passed. wire accumulates across calls, so bytes read earlier are not lost.
        while (wire.size() < expected.size() && waited.elapsed() < 5000)
            wire += pty.readMaster(200);
        return wire;
    }

    Pty pty;
    ConsoleProcess console;
    QByteArray wire;
};

TEST_F(HeadlessCommandsTest, UnitCommandGoesThroughTheQueueToTheWire) {
    QElapsedTimer sinceSent;
    sinceSent.start();
    console.send(
        command(QStringLiteral("horn"), {{QStringLiteral("unit"), QStringLiteral("4660")}}));
    const QByteArray horn = QByteArray::fromHex("01181234400000");
    ASSERT_TRUE(console.waitFor(txOf(horn))) << console.standardError().constData();
    // Queued, not written at once: the queue's first tick comes 0.5 to 1 s later.
    EXPECT_GE(sinceSent.elapsed(), 400);
    EXPECT_TRUE(wireAfterAnnounced().contains(horn));
}

TEST_F(HeadlessCommandsTest, RefusedUnitCommandsPutNothingOnTheWire) {
    const QString unit = QStringLiteral("unit");
    // Refused units: letters, an empty string, 65536 (out of range), a number instead of a string,
    // no unit at all, and an extra misspelled "unti" field.
    expectRefused(command(QStringLiteral("horn"), {{unit, QStringLiteral("12a")}}),
                  QStringLiteral("Vehicle ID Must Be A Number"));
    expectRefused(command(QStringLiteral("interrogate"), {{unit, QString()}}),
                  QStringLiteral("Vehicle ID Must Be A Number"));
    expectRefused(command(QStringLiteral("poll-gps"), {{unit, QStringLiteral("65536")}}),
                  QStringLiteral("Vehicle ID Must Be A Whole Number From 0 To 65535"));
    expectRefused(command(QStringLiteral("stun"), {{unit, 4660}}));
    expectRefused(command(QStringLiteral("enable")));
    expectRefused(
        command(QStringLiteral("select-call"),
                {{unit, QStringLiteral("1")}, {QStringLiteral("unti"), QStringLiteral("2")}}));

    // A good command after them is the only command frame that goes out.
    console.send(command(QStringLiteral("select-call"), {{unit, QStringLiteral("1")}}));
    const QByteArray selectCall = QByteArray::fromHex("01180001300000");
    ASSERT_TRUE(console.waitFor(txOf(selectCall)));
    const QByteArray onTheWire = wireAfterAnnounced();
    // The wire matching the announced bytes exactly, with only one frame, shows that none of the
    // refused commands wrote anything.
    EXPECT_EQ(onTheWire, announced());
    EXPECT_EQ(framesAnnounced(), QStringList{QStringLiteral("01 18 00 01 30 00 00")});
}

TEST_F(HeadlessCommandsTest, Text4410IsQueuedAndBadLinesAreRefused) {
    const QString unit = QStringLiteral("unit");
    const QString lines = QStringLiteral("lines");
    const QString twelve = QStringLiteral("12");
    // Refusals: five lines when at most 4 are allowed, a 17-character line, "lines" as a string
    // instead of an array, a non-string element, a carriage return inside a line, and a
    // non-numeric unit.
    expectRefused(command(QStringLiteral("text-4410"),
                          {{unit, twelve}, {lines, strings(QStringList(5, QStringLiteral("A")))}}),
                  QStringLiteral("Message Has More Than 4 Lines"));
    expectRefused(command(QStringLiteral("text-4410"),
                          {{unit, twelve}, {lines, strings({QString(17, u'x')})}}),
                  QStringLiteral("Line 1 Is Longer Than 16 Characters"));
    expectRefused(
        command(QStringLiteral("text-4410"), {{unit, twelve}, {lines, QStringLiteral("HELLO")}}));
    expectRefused(command(QStringLiteral("text-4410"),
                          {{unit, twelve}, {lines, QJsonArray{QStringLiteral("A"), 7}}}));
    expectRefused(command(QStringLiteral("text-4410"),
                          {{unit, twelve}, {lines, strings({QStringLiteral("A\rB")})}}));
    expectRefused(
        command(QStringLiteral("text-4410"), {{unit, QStringLiteral("x")}, {lines, strings({})}}),
        QStringLiteral("Vehicle ID Must Be A Number"));

    console.send(
        command(QStringLiteral("text-4410"),
                {{unit, twelve}, {lines, strings({QStringLiteral("HELLO"), {}, {}, {}})}}));
    // Four lines of 16 characters make 64 text bytes after the 7-byte header, so "HELLO" (5) is
    // followed by 59 spaces. The empty lines become blanks.
    const QByteArray frame = QByteArray::fromHex("0118000c800040") + "HELLO" + QByteArray(59, ' ');
    ASSERT_TRUE(console.waitFor(txOf(frame)));
    const QByteArray onTheWire = wireAfterAnnounced();
    EXPECT_EQ(onTheWire, announced());
    EXPECT_EQ(framesAnnounced().size(), 1) << framesAnnounced().join(u'|').toStdString();
}

TEST_F(HeadlessCommandsTest, Text5510IsQueuedStampedAndBadLinesAreRefused) {
    const QString unit = QStringLiteral("unit");
    const QString lines = QStringLiteral("lines");
    expectRefused(command(QStringLiteral("text-5510"), {{unit, QStringLiteral("12")},
                                                        {lines, strings({{}, QString(41, u'x')})}}),
                  QStringLiteral("Line 2 Is Longer Than 40 Characters"));
    expectRefused(command(QStringLiteral("text-5510"),
                          {{unit, QStringLiteral("12")}, {lines, strings(QStringList(7, {}))}}),
                  QStringLiteral("Message Has More Than 6 Lines"));

    const QStringList six{QStringLiteral("ONE"), {}, {}, {}, {}, QStringLiteral("SIX")};
    console.send(command(QStringLiteral("text-5510"),
                         {{unit, QStringLiteral("12")}, {lines, strings(six)}}));
    // Matched by prefix only, because the test does not predict the 16 bytes after the text.
    const auto tx = console.waitFor([](const QJsonObject& event) {
        return event.value(QStringLiteral("event")).toString() == u"tx" &&
               event.value(QStringLiteral("hex")).toString().startsWith(u"01 18 00 0C 80 00 FF");
    });
    ASSERT_TRUE(tx);
    const QByteArray frame =
        QByteArray::fromHex(tx->value(QStringLiteral("hex")).toString().toLatin1());
    // 7 header bytes, six 40-character lines (240), then the 16 trailing bytes.
    ASSERT_EQ(frame.size(), 7 + 240 + 16);
    EXPECT_EQ(frame.mid(7, 40), QByteArray("ONE") + QByteArray(37, ' '));
    EXPECT_EQ(frame.mid(7 + 200, 40), QByteArray("SIX") + QByteArray(37, ' '));
    EXPECT_TRUE(wireAfterAnnounced().contains(frame));
}

TEST_F(HeadlessCommandsTest, RawFrameGoesStraightOutAndBadBoxesAreRefused) {
    const QString boxes = QStringLiteral("boxes");
    // Refusals: a non-hex box (reported by its 1-based position), seven boxes when a raw frame has
    // 6, numbers instead of strings, and no boxes at all.
    expectRefused(command(QStringLiteral("raw"),
                          {{boxes, strings({QStringLiteral("00"), QStringLiteral("GG")})}}),
                  QStringLiteral("Byte 2 Is Not A Hexadecimal Value"));
    expectRefused(
        command(QStringLiteral("raw"), {{boxes, strings(QStringList(7, QStringLiteral("00")))}}),
        QStringLiteral("A Raw Frame Has 6 Bytes"));
    expectRefused(command(QStringLiteral("raw"), {{boxes, QJsonArray{1, 2}}}));
    expectRefused(command(QStringLiteral("raw")));

    console.send(command(QStringLiteral("raw"), {{boxes, strings({QStringLiteral("41"),
                                                                  QStringLiteral("00"),
                                                                  QStringLiteral("1b"),
                                                                  {},
                                                                  QStringLiteral("FF"),
                                                                  QStringLiteral("7")})}}));
    // The expected frame shows the conversion: 01 is put in front, "1b" is accepted in lower case,
    // the empty box becomes 00 and "7" becomes 07.
    const QByteArray frame = QByteArray::fromHex("0141001b00ff07");
    ASSERT_TRUE(console.waitFor(txOf(frame)));
    const QByteArray onTheWire = wireAfterAnnounced();
    EXPECT_EQ(onTheWire, announced());
    EXPECT_EQ(framesAnnounced().size(), 1) << framesAnnounced().join(u'|').toStdString();
}

TEST_F(HeadlessCommandsTest, ClearBoardEmptiesTheBoard) {
    // A frame from the far end first puts a row on the board, so the clear has something to empty.
    ASSERT_TRUE(pty.writeMaster(QByteArray::fromHex("8a012c200040000d")));
    ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("board"))));
    // clear-board takes no unit; giving one is refused.
    expectRefused(
        command(QStringLiteral("clear-board"), {{QStringLiteral("unit"), QStringLiteral("300")}}));
    console.send(command(QStringLiteral("clear-board")));
    EXPECT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("board-cleared"))));
}

} // namespace
