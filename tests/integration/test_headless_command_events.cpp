// The headless face's "command" events: every change of a command's life,
// for a command that is answered, one that is not, and one refused.

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Same setup as a Console on a fake port and manual clock, but every output line is kept as raw
// text, so tests compare exact JSON strings, key order included.
class HeadlessCommandEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        // With Retry set to 1, the command events below report "tries":2.
        store->SaveSetting(QStringLiteral("Settings"), QStringLiteral("Retry"),
                           QStringLiteral("1"));
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        frontEnd = std::make_unique<HeadlessFrontEnd>(
            *console, [this](const QByteArray& line) { lines.append(QString::fromUtf8(line)); });
        console->startUp();
        clock.advance(60000); // the interface unit's configuration is out
        // Cleared only after the start-up minute, so the configuration traffic sent by then is not
        // part of any test's lines.
        lines.clear();
    }

    // The "command" lines, and the "error" and "notice" lines among them.
    QStringList commandLines() const {
        // Drops only the "tx" lines; command, error and notice lines are all kept in arrival
        // order.
        QStringList found;
        for (const QString& line : lines)
            if (!line.contains(QStringLiteral("\"event\":\"tx\"")))
                found.append(line);
        return found;
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<HeadlessFrontEnd> frontEnd;
    QStringList lines;
};

TEST_F(HeadlessCommandEventsTest, AnsweredCommand) {
    // The "queued" event is the single line written before the clock moves.
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"interrogate","unit":"300"})"));
    // The command's answer comes at once, before the next line is read.
    ASSERT_EQ(lines.size(), 1);
    // One second lets the queue send the command (the "sent" event) before the answering frame is
    // fed in.
    clock.advance(1000);
    serial.feed(QByteArray::fromHex("8a012c200040000d")); // class 8, type 2, unit 300
    // Keeps only the "command" events. The expected strings list their keys in alphabetical order,
    // and the answer adds "outcome" and "type".
    lines = commandLines().filter(QStringLiteral("\"command\""));
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral(R"({"event":"command","id":1,"kind":"interrogate",)"
                                          R"("state":"queued","tries":2,"try":0,"unit":"300"})"),
                           QStringLiteral(R"({"event":"command","id":1,"kind":"interrogate",)"
                                          R"("state":"sent","tries":2,"try":1,"unit":"300"})"),
                           QStringLiteral(R"({"event":"command","id":1,"kind":"interrogate",)"
                                          R"("outcome":"Acknowledged","state":"answered",)"
                                          R"("tries":2,"try":1,"type":2,"unit":"300"})")}));
}

TEST_F(HeadlessCommandEventsTest, UnansweredCommand) {
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"horn","unit":"101"})"));
    // Ten minutes covers both tries timing out. Expected sequence: queued at try 0, sent at try 1,
    // sent at try 2, then not-responding and a notice naming the unit.
    clock.advance(10 * 60 * 1000);
    EXPECT_EQ(commandLines(),
              (QStringList{QStringLiteral(R"({"event":"command","id":1,"kind":"horn",)"
                                          R"("state":"queued","tries":2,"try":0,"unit":"101"})"),
                           QStringLiteral(R"({"event":"command","id":1,"kind":"horn",)"
                                          R"("state":"sent","tries":2,"try":1,"unit":"101"})"),
                           QStringLiteral(R"({"event":"command","id":1,"kind":"horn",)"
                                          R"("state":"sent","tries":2,"try":2,"unit":"101"})"),
                           QStringLiteral(R"({"event":"command","id":1,"kind":"horn",)"
                                          R"("outcome":"Not responding","state":"not-responding",)"
                                          R"("tries":2,"try":2,"unit":"101"})"),
                           QStringLiteral(R"({"caption":"Mapvale","event":"notice",)"
                                          R"("text":"ID 101 Is Not Responding."})")}));
}

TEST_F(HeadlessCommandEventsTest, AFailedWriteIsAnErrorNotATxEvent) {
    // A raw frame is written at once, without the queue: its "tx" line is there before the clock
    // moves.
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"raw","boxes":["41"]})"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), QStringLiteral(R"({"event":"tx","hex":"01 41 00 00 00 00 00"})"));

    lines.clear();
    // From here every write fails. The raw frame yields an error instead of a "tx" line, and the
    // horn's failed first send returns it to "queued" at try 1 with the failure text.
    serial.setWriteFailure(QStringLiteral("Input/output error"));
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"raw","boxes":["41"]})"));
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"horn","unit":"101"})"));
    clock.advance(1000);
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral(R"({"event":"error","text":"Not written to the serial )"
                                          R"(port (Input/output error): 01 41 00 00 00 00 00"})"),
                           QStringLiteral(R"({"event":"command","id":1,"kind":"horn",)"
                                          R"("state":"queued","tries":2,"try":0,"unit":"101"})"),
                           QStringLiteral(R"({"event":"error","text":"Not written to the serial )"
                                          R"(port (Input/output error): 01 18 00 65 40 00 00"})"),
                           QStringLiteral(R"({"event":"command","id":1,"kind":"horn",)"
                                          R"("state":"queued","text":"Not written: the serial )"
                                          R"(port failed","tries":2,"try":1,"unit":"101"})")}));
}

TEST_F(HeadlessCommandEventsTest, RefusedCommand) {
    // A unit of "1x" is a string, so the command reaches the console, gets id 1 and is refused
    // there, followed by an error line. The numeric unit below is refused by the front end before
    // any id is given.
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"text-4410","unit":"1x","lines":["HI"]})"));
    // A command whose fields are not even of the right shape never reaches
    // the console: no id.
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"horn","unit":101})"));
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral(R"({"event":"command","id":1,"kind":"text-4410",)"
                                          R"("outcome":"Refused","state":"refused",)"
                                          R"("text":"Vehicle ID Must Be A )"
                                          R"(Number","tries":0,"try":0,"unit":"1x"})"),
                           QStringLiteral(R"({"event":"error","text":"Vehicle ID Must Be A )"
                                          R"(Number"})"),
                           QStringLiteral(R"({"event":"error","text":"horn needs \"unit\" as )"
                                          R"(a string"})")}));
    // A further minute produces no lines, so no refused command went into the queue.
    clock.advance(60000);
    EXPECT_EQ(lines.size(), 3) << "nothing was queued";
}

} // namespace
