// The headless "stats" command: what the receive side of the line dropped,
// counted since the start; a field it does not know is refused.

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "support/FakeSerialPort.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

TEST(HeadlessStats, AnswersWithWhatTheLineDropped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    test::FakeSerialPort serial;
    ManualClock clock;
    Console console(*store, serial, clock,
                    ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
    QStringList lines;
    HeadlessFrontEnd face(
        console, [&lines](const QByteArray& line) { lines.append(QString::fromUtf8(line)); });

    face.handleLine(R"({"cmd":"stats"})");
    // Eight bytes without CR and one after them; a tail cut short; a
    // rejected line; a header cut short.
    serial.feed("GARBAGE!?");
    clock.advance(200);
    serial.feed(QByteArray::fromHex("99012c500000000d") + "00300>GPRMC");
    clock.advance(200);
    serial.feed(QByteArray::fromHex("99012c500000000d") + "0300>GPRMC,,");
    serial.feed(QByteArray::fromHex("99012c"));
    clock.advance(200);
    lines.clear();
    face.handleLine(R"({"cmd":"stats"})");
    face.handleLine(R"({"cmd":"stats","reset":true})");
    EXPECT_EQ(lines, (QStringList{QStringLiteral(R"({"event":"stats","headersCut":1,)"
                                                 R"("linesRejected":1,"outOfStepBytes":9,)"
                                                 R"("tailsCut":1})"),
                                  QStringLiteral(R"({"event":"error","text":"stats has no field )"
                                                 R"(\"reset\""})")}));
}

} // namespace
