// Golden replays of captured serial traffic, the way gpsd keeps its
// regression logs: each capture in tests/data/captures/ is played into a real
// Console on the manual clock, and every JSON line the headless face writes
// (ending with the answer to "stats") must equal NAME.events.jsonl byte for
// byte.
//
// The captures themselves come from the simulator: the generator below puts
// a Fleet playing NAME.scenario and a Console that sends the commands of
// its table on one fake line, on the manual clock, and records the line
// with LineCapture. Both are made again on purpose only:
//
//   MAPVALE_MAKE_CAPTURES=1 mapvale_integration_tests --gtest_filter='CaptureGenerator*'
//   MAPVALE_UPDATE_GOLDEN=1 mapvale_integration_tests --gtest_filter='CaptureGolden*'
//
// (captures first, then the golden files; see tests/data/captures/README.md).
// Read the changed golden files before committing them.

#include "capture/CaptureFormat.h"
#include "capture/LineCapture.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "sim/CaptureReplay.h"
#include "sim/Fleet.h"
#include "sim/Scenario.h"
#include "support/FakeSerialPort.h"
#include "unit/ScopedTimeZone.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

using namespace mapvale;
using namespace mapvale::sim;
using mapvale::test::ScopedTimeZone;

namespace {

const QString kCaptureDir = QStringLiteral(MAPVALE_SOURCE_DIR "/tests/data/captures/");
// The help file is there, so the console has nothing to say about it.
const QString kAppDir = QStringLiteral(MAPVALE_SOURCE_DIR "/resources");
// The console shows local times: the captures are replayed in Denver.
const QByteArray kZone = "America/Denver";

bool switchedOn(const char* variable) {
    return qEnvironmentVariable(variable) == QLatin1String("1");
}

QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A command the console is given during a generated capture, as the
// headless face takes it.
struct ConsoleStep {
    qint64 atMs;
    const char* command;
};

struct CaptureRecipe {
    const char* name;
    // When the capture starts (UTC), for the position reports' times.
    QDateTime start;
    std::vector<ConsoleStep> steps;
};

const std::vector<CaptureRecipe>& captureRecipes() {
    static const std::vector<CaptureRecipe> recipes = {
        {"fleet",
         QDateTime(QDate(2026, 3, 14), QTime(20, 0), Qt::UTC),
         {{12000, R"({"cmd":"horn","unit":"123"})"},
          {30000, R"({"cmd":"poll-gps","unit":"101"})"}}},
        {"dispatch",
         QDateTime(QDate(2026, 3, 14), QTime(21, 30), Qt::UTC),
         {{4000, R"({"cmd":"select-call","unit":"101"})"},
          {6000, R"({"cmd":"text-4410","unit":"101","lines":["CALL DISPATCH"]})"},
          {11000, R"({"cmd":"poll-gps","unit":"300"})"},
          {13000, R"({"cmd":"horn","unit":"123"})"},
          {17000, R"({"cmd":"interrogate","unit":"124"})"},
          {20000, R"({"cmd":"stun","unit":"122"})"}}},
        {"noisy-line",
         QDateTime(QDate(2026, 3, 15), QTime(2, 15), Qt::UTC),
         {{16500, R"({"cmd":"horn","unit":"123"})"}}},
    };
    return recipes;
}

void PrintTo(const CaptureRecipe& recipe, std::ostream* os) {
    *os << recipe.name;
}

std::string recipeName(const ::testing::TestParamInfo<CaptureRecipe>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

// Runs the recipe's scenario and commands between a fleet and a console on
// one line and returns the capture of that line.
QByteArray generateCapture(const CaptureRecipe& recipe) {
    const ScopedTimeZone zone(kZone);
    Scenario scenario;
    QString error;
    if (!loadScenario(kCaptureDir + QLatin1String(recipe.name) + QStringLiteral(".scenario"),
                      &scenario, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    if (!scenario.errors.isEmpty() || !scenario.endMs) {
        ADD_FAILURE() << "scenario: " << scenario.errors.join(u'\n').toStdString()
                      << (scenario.endMs ? "" : "no end");
        return {};
    }
    FleetConfig config;
    scenario.applyTo(config);

    QTemporaryDir dir;
    const QString capturePath = dir.filePath(QStringLiteral("line.capture"));
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    ManualClock clock(recipe.start);
    test::FakeSerialPort serial;
    LineCapture capture(clock);
    if (!capture.open(capturePath)) {
        ADD_FAILURE() << capture.errorString().toStdString();
        return {};
    }
    capture.listenTo(serial);
    Console console(*store, serial, clock, ConsoleOptions{kAppDir, QStringLiteral("/dev/fake0")});
    QObject::connect(&console, &Console::bytesWritten, &capture, &LineCapture::recordSent);
    HeadlessFrontEnd face(console, [](const QByteArray&) {});

    Fleet fleet(config, clock);
    QObject::connect(&fleet, &Fleet::transmit, &serial,
                     [&serial](const QByteArray& bytes) { serial.feed(bytes); });
    QObject::connect(&console, &Console::bytesWritten, &fleet, &Fleet::receiveFromConsole);
    fleet.play(scenario);
    EXPECT_TRUE(console.startUp());
    console.configureInterfaceUnit();
    fleet.start();

    for (const ConsoleStep& step : recipe.steps) {
        clock.advance(step.atMs - clock.monotonicMs());
        face.handleLine(step.command);
    }
    clock.advance(*scenario.endMs - clock.monotonicMs());
    return readFileBytes(capturePath);
}

// What each capture must hold for its golden replay to mean anything: every
// kind of report the golden replays are meant to cover, in frames the console
// reads whole (class in H1, type in the high nibble of H4).
void expectCoverage(const CaptureRecipe& recipe, const CaptureReadResult& capture) {
    QByteArray received;
    for (const CaptureRecord& record : capture.records)
        if (record.direction == CaptureRecord::Direction::Received)
            received += record.bytes;
    const auto hasType = [&received](int type) {
        for (qsizetype i = 0; i + 8 <= received.size(); ++i)
            if (received[i + 7] == '\r' && (static_cast<quint8>(received[i]) >> 4) >= 8 &&
                (static_cast<quint8>(received[i + 3]) >> 4) == type)
                return true;
        return false;
    };
    for (const auto& [type, what] :
         std::vector<std::pair<int, const char*>>{{0, "status report"},
                                                  {1, "emergency"},
                                                  {3, "negative acknowledgement"},
                                                  {5, "position report"},
                                                  {6, "antenna fault"}})
        EXPECT_TRUE(hasType(type)) << recipe.name << " has no " << what;
}

class CaptureGenerator : public ::testing::TestWithParam<CaptureRecipe> {};

// The same scenario and commands give the same capture byte for byte, and
// it covers what the golden replays need. With MAPVALE_MAKE_CAPTURES=1 the
// capture in tests/data/captures/ is written anew.
TEST_P(CaptureGenerator, MakesTheSameCaptureEveryTime) {
    const CaptureRecipe& recipe = GetParam();
    const QByteArray first = generateCapture(recipe);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(generateCapture(recipe), first) << "the capture depends on more than its inputs";

    const CaptureReadResult read = readCapture(first);
    ASSERT_TRUE(read.ok()) << read.refusal.toStdString() << read.errors.join(u'\n').toStdString();
    expectCoverage(recipe, read);
    if (switchedOn("MAPVALE_MAKE_CAPTURES")) {
        const QString path = kCaptureDir + QLatin1String(recipe.name) + QStringLiteral(".capture");
        ASSERT_TRUE(writeFile(path, first)) << path.toStdString();
        std::cout << "wrote " << path.toStdString() << '\n';
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureGenerator, ::testing::ValuesIn(captureRecipes()),
                         recipeName);

// Replays the capture's received bytes into a console at their times and
// returns every line its headless face wrote, then its stats.
QByteArray replayEvents(const CaptureReadResult& capture) {
    const ScopedTimeZone zone(kZone);
    qint64 firstMs = 0;
    for (const CaptureRecord& record : capture.records)
        if (record.direction == CaptureRecord::Direction::Received) {
            firstMs = record.utcMs;
            break;
        }
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    // The console's clock reads the capture's time when its first bytes come.
    ManualClock clock(QDateTime::fromMSecsSinceEpoch(firstMs, Qt::LocalTime));
    test::FakeSerialPort serial;
    Console console(*store, serial, clock, ConsoleOptions{kAppDir, QStringLiteral("/dev/fake0")});
    QByteArray lines;
    HeadlessFrontEnd face(console, [&lines](const QByteArray& line) { lines += line + '\n'; });
    EXPECT_TRUE(console.startUp());
    console.configureInterfaceUnit();

    CaptureReplay replay(capture.records, 1, clock);
    QObject::connect(&replay, &CaptureReplay::transmit, &serial,
                     [&serial](const QByteArray& bytes) { serial.feed(bytes); });
    replay.start();
    // Past the last record by more than the line's quiet gap, so that a
    // frame left pending is ended.
    clock.advance(replay.lengthMs() + 1000);
    EXPECT_TRUE(replay.isFinished());
    face.handleLine(R"({"cmd":"stats"})");
    return lines;
}

// The first line where two texts differ, for a readable failure.
std::string firstDifference(const QByteArray& got, const QByteArray& want) {
    const QList<QByteArray> a = got.split('\n');
    const QList<QByteArray> b = want.split('\n');
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const QByteArray x = a.value(i, "<none>");
        const QByteArray y = b.value(i, "<none>");
        if (x != y)
            return "line " + std::to_string(i + 1) + "\n  got:  " + x.toStdString() +
                   "\n  want: " + y.toStdString();
    }
    return "same lines";
}

class CaptureGolden : public ::testing::TestWithParam<CaptureRecipe> {};

TEST_P(CaptureGolden, HeadlessEventsMatchTheGoldenFile) {
    const CaptureRecipe& recipe = GetParam();
    const QString base = kCaptureDir + QLatin1String(recipe.name);
    const QByteArray file = readFileBytes(base + QStringLiteral(".capture"));
    ASSERT_FALSE(file.isEmpty()) << "no capture " << base.toStdString() << ".capture";
    const CaptureReadResult capture = readCapture(file);
    ASSERT_TRUE(capture.ok()) << capture.refusal.toStdString()
                              << capture.errors.join(u'\n').toStdString();

    const QByteArray events = replayEvents(capture);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(replayEvents(capture), events) << "the replay depends on more than the capture";

    const QString goldenPath = base + QStringLiteral(".events.jsonl");
    if (switchedOn("MAPVALE_UPDATE_GOLDEN")) {
        ASSERT_TRUE(writeFile(goldenPath, events)) << goldenPath.toStdString();
        std::cout << "wrote " << goldenPath.toStdString() << '\n';
        return;
    }
    const QByteArray golden = readFileBytes(goldenPath);
    EXPECT_TRUE(events == golden)
        << goldenPath.toStdString() << " differs at " << firstDifference(events, golden)
        << "\n(a change on purpose: MAPVALE_UPDATE_GOLDEN=1 writes the golden files anew; read "
           "the difference before committing it)";
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureGolden, ::testing::ValuesIn(captureRecipes()),
                         recipeName);

} // namespace
