#pragma once

#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "core/OperatorInterface.h"
#include "support/FakeSerialPort.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace mapvale::test {

// Message boxes and notices, in order, as text.
class RecordingOperator final : public OperatorInterface {
public:
    void showMessage(const QString& text) override { messages << text; }
    void showNotice(const QString& caption, const QString& text) override {
        messages << caption + QStringLiteral(": ") + text;
    }
    void raiseEmergency(const QString&, const QString&, const QString&) override {}
    void raiseAntennaAlarm(const QString&, const QString&, const QString&) override {}

    QStringList messages;
};

// One write as the far end saw it: the bytes and when (ms of the test clock).
struct TimedWrite {
    QByteArray bytes;
    qint64 atMs = 0;
    bool operator==(const TimedWrite&) const = default;
};

inline void PrintTo(const TimedWrite& write, std::ostream* os) {
    *os << '{' << write.bytes.toHex(' ').toStdString() << " @" << write.atMs << "ms}";
}

// A console over a fake serial line, a hand-driven clock and a settings
// file of its own. Every write that reaches the line is recorded with the
// time it was made.
class ConsoleHarness : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void createConsole(QDateTime wallClock = QDateTime(QDate(2026, 3, 14), QTime(12, 0),
                                                       Qt::LocalTime)) {
        clock = std::make_unique<ManualClock>(wallClock);
        console = std::make_unique<Console>(
            *store, serial, *clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        console->setOperator(&frontEnd);
    }
    // Creates the console and runs its start-up; true when the port opened.
    bool start() {
        createConsole();
        return console->startUp();
    }

    void save(const QString& section, const QString& key, const QString& value) {
        store->SaveSetting(section, key, value);
    }
    QString stored(const QString& key, const QString& section = QStringLiteral("Settings")) const {
        return store->GetSetting(section, key, QStringLiteral("<absent>"));
    }

    // The successful writes with their times, taken from the fake port.
    std::vector<TimedWrite> transcript() {
        syncTranscript();
        return m_transcript;
    }
    // Advances the clock in 1 ms steps, noting the time of each write.
    void advance(qint64 ms) {
        for (qint64 i = 0; i < ms; ++i) {
            syncTranscript();
            clock->advance(1);
        }
        syncTranscript();
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    FakeSerialPort serial;
    RecordingOperator frontEnd;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Console> console;

private:
    void syncTranscript() {
        while (static_cast<qsizetype>(m_transcript.size()) < serial.writes.size())
            m_transcript.push_back({serial.writes.at(static_cast<qsizetype>(m_transcript.size())),
                                    clock->monotonicMs()});
    }
    std::vector<TimedWrite> m_transcript;
};

} // namespace mapvale::test
