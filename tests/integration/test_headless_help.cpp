// The headless face's "help": the list of commands, and a line that is not a
// command pointing at it.

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "headless/ReadableEvents.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

class HeadlessHelpTest : public ::testing::Test {
protected:
    // Builds a console over a fake serial port and a manual clock, with its settings in a
    // temporary folder, and a headless front end whose output lines are parsed into events.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        frontEnd = std::make_unique<HeadlessFrontEnd>(*console, [this](const QByteArray& line) {
            // A line that is not a JSON object is stored as an empty object, so it has no "event"
            // or "text" value.
            events.append(QJsonDocument::fromJson(line).object());
        });
        // Start-up runs first and its events are cleared, so each test sees only the replies to
        // its own lines.
        console->startUp();
        events.clear();
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<HeadlessFrontEnd> frontEnd;
    QList<QJsonObject> events;
};

// The commands the test relies on must all be listed, the list must already be in sorted order,
// and the text must point at the headless documentation.
TEST_F(HeadlessHelpTest, HelpListsEveryCommandAndEachOneIsKnown) {
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"help"})"));
    ASSERT_EQ(events.size(), 1);
    const QJsonObject help = events.first();
    EXPECT_EQ(help.value(QStringLiteral("event")).toString(), QStringLiteral("help"));
    QStringList names;
    for (const QJsonValue& name : help.value(QStringLiteral("commands")).toArray())
        names << name.toString();
    for (const char* expected : {"quit", "help", "ack-emergency", "select-call", "poll-gps",
                                 "text-4410", "text-5510", "raw", "clear-board"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(names, sorted);
    EXPECT_TRUE(help.value(QStringLiteral("text")).toString().contains(u"docs/headless.md"));

    // Every listed name is a command: none of them is answered "unknown".
    for (const QString& name : names) {
        // quit is left out of the round trip. Every other listed name is sent bare, and none of
        // its replies may begin with "unknown".
        if (name == u"quit")
            continue;
        events.clear();
        frontEnd->handleLine(QJsonDocument(QJsonObject{{QStringLiteral("cmd"), name}})
                                 .toJson(QJsonDocument::Compact));
        for (const QJsonObject& event : events)
            EXPECT_FALSE(event.value(QStringLiteral("text")).toString().startsWith(u"unknown"))
                << qPrintable(name);
    }

    // The readable form is expected to start with the event name, two spaces and the label, with
    // the commands joined by a comma and a space.
    const QString readable = readableEventLine(help);
    EXPECT_TRUE(readable.startsWith(u"help  commands: ")) << qPrintable(readable);
    EXPECT_TRUE(readable.contains(u"ack-emergency, ")) << qPrintable(readable);
}

// A bare word that is not JSON, a JSON array and a misspelt command must each get exactly one
// error event whose text names the help command.
TEST_F(HeadlessHelpTest, LinesThatAreNotCommandsPointAtHelp) {
    for (const QByteArray& line : {QByteArrayLiteral("help"), QByteArrayLiteral("[1,2]"),
                                   QByteArrayLiteral(R"({"cmd":"hlep"})")}) {
        SCOPED_TRACE(line.constData());
        events.clear();
        frontEnd->handleLine(line);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first().value(QStringLiteral("event")).toString(),
                  QStringLiteral("error"));
        EXPECT_TRUE(events.first()
                        .value(QStringLiteral("text"))
                        .toString()
                        .contains(QStringLiteral(R"({"cmd":"help"} lists the commands)")));
    }
    // After the loop only the misspelt command's reply remains, and it must also name the word
    // that was not known.
    EXPECT_TRUE(events.first()
                    .value(QStringLiteral("text"))
                    .toString()
                    .startsWith(u"unknown command: hlep"));
}

} // namespace
