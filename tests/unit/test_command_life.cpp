// Every command's life as the console reports it (commandChanged): queued,
// each send, and how it ended; and the table of this run's commands.

#include "ConsoleHarness.h"
#include "QStringPrinter.h"
#include "events/CommandState.h"
#include "events/ConsoleEvent.h"
#include "tx/CommandLogModel.h"
#include "tx/CommandMode.h"
#include "tx/CommandRequests.h"
#include "tx/TxQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mapvale;

namespace {

// Ten minutes of simulated time, far past the last change of any command here; an unanswered
// command ends at 31000 ms, so advancing this much shows that nothing further is reported after a
// command ends.
constexpr qint64 kLongEnough = 10 * 60 * 1000;

// One change as a line: "7 horn 101 sent 1/2 @1000" (+ " by 2" or " 'text'").
std::string describe(const CommandState& c, const QDateTime& start) {
    // Builds the line from the command's fields, with the time given as milliseconds since start.
    // For example, id 1, kind "interrogate", unit "300", state sent, try 1 of 2, at start+1000
    // gives "1 interrogate 300 sent 1/2 @1000".
    std::string line = std::to_string(c.id) + ' ' + c.kind.toStdString() + ' ' +
                       c.unit.toStdString() + ' ' + CommandStateName(c.state).toStdString() + ' ' +
                       std::to_string(c.tryNumber) + '/' + std::to_string(c.tries) + " @" +
                       std::to_string(start.msecsTo(c.at));
    // A negative answeredBy means no answer has arrived, so the suffix is added only once a report
    // has answered the command.
    if (c.answeredBy >= 0)
        line += " by " + std::to_string(c.answeredBy);
    // Refusal reasons and write-failure notes travel in text, so they appear quoted at the end of
    // the line.
    if (!c.text.isEmpty())
        line += " '" + c.text.toStdString() + '\'';
    return line;
}

// A console harness that records every commandChanged as a describe() line, in order, so each test
// can compare a command's whole life at once.
class CommandLife : public test::ConsoleHarness {
protected:
    void SetUp() override {
        test::ConsoleHarness::SetUp();
        // Under this setting the expected lines below all show two tries ("0/2"), which gives one
        // resend after the first send.
        save(QStringLiteral("Settings"), QStringLiteral("Retry"), QStringLiteral("1"));
        ASSERT_TRUE(start());
        // Recording starts here, after start(), and every @ offset is measured from this moment.
        startedAt = clock->currentDateTime();
        QObject::connect(console.get(), &Console::commandChanged, [this](const CommandState& c) {
            changes.push_back(describe(c, startedAt));
        });
    }
    // A header-only class 8 report of the given message type (2 or 3) from
    // unit 300.
    void reportFrom300(int messageType) {
        // The bytes are used as they are; only the message-type byte is changed below.
        QByteArray header = QByteArray::fromHex("8a012c000040000d");
        // The type goes into the high four bits of the whole byte: 2 becomes 0x20 and 3 becomes
        // 0x30.
        header[3] = static_cast<char>(messageType << 4);
        // Feeding the bytes acts as if the unit's report had come in over the serial port.
        serial.feed(header);
    }

    // Clock time at which recording began; describe() measures offsets from it.
    QDateTime startedAt;
    // The describe() lines in emission order.
    std::vector<std::string> changes;
};

// Queued at 0 ms and sent at 1000 ms. The report at 3000 ms answers it, and the last line carries
// the report's message type. The long advance afterwards adds no resend.
TEST_F(CommandLife, AnsweredCommand) {
    ASSERT_EQ(console->sendUnitCommand(CommandMode::InterrogateStatus, QStringLiteral("300")),
              std::nullopt);
    // Command ids start at 1.
    EXPECT_EQ(console->lastCommandId(), 1u);
    advance(1000);
    advance(2000);
    reportFrom300(2);
    advance(kLongEnough);
    EXPECT_EQ(changes, (std::vector<std::string>{"1 interrogate 300 queued 0/2 @0",
                                                 "1 interrogate 300 sent 1/2 @1000",
                                                 "1 interrogate 300 answered 1/2 @3000 by 2"}));
}

// "0300" is reported as unit "300". Tries go out 15 s apart, at 1000 and 16000 ms. The command is
// declared not responding 15 s after the last try, at 31000 ms, and the front end gets exactly one
// message.
TEST_F(CommandLife, UnansweredCommandRunsOutOfTries) {
    ASSERT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("0300")),
              std::nullopt);
    advance(kLongEnough);
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "1 horn 300 queued 0/2 @0", "1 horn 300 sent 1/2 @1000",
                           "1 horn 300 sent 2/2 @16000", "1 horn 300 not-responding 2/2 @31000"}));
    EXPECT_EQ(frontEnd.messages.filter(QStringLiteral("Is Not Responding")).size(), 1);
}

// Refused requests still use up ids 1 and 2, so the accepted one is 3. They end straight away as
// refused 0/0, with the refusal text quoted.
TEST_F(CommandLife, RefusedCommandsGetAnIdAndEndAtOnce) {
    EXPECT_EQ(console->sendText4410(QStringLiteral("abc"), {}),
              std::optional<QString>(kUnitIdNotANumberMessage));
    EXPECT_EQ(console->sendUnitCommand(CommandMode::StunTolvan, QStringLiteral("70000")),
              std::optional<QString>(kUnitIdRangeMessage));
    ASSERT_EQ(console->sendUnitCommand(CommandMode::PollGpsPosition, QStringLiteral("300")),
              std::nullopt);
    EXPECT_EQ(console->lastCommandId(), 3u);
    EXPECT_EQ(changes,
              (std::vector<std::string>{
                  "1 text-4410 abc refused 0/0 @0 'Vehicle ID Must Be A Number'",
                  "2 stun 70000 refused 0/0 @0 'Vehicle ID Must Be A Whole Number From 0 To 65535'",
                  "3 poll-gps 300 queued 0/2 @0"}));
    advance(kLongEnough);
    // The two writes are the poll command's two tries; it is never answered.
    EXPECT_EQ(serial.writes.size(), 2) << "the refused ones put nothing on the wire";
}

// A type 3 report still answers the command: three changes in all (queued, sent, answered), with
// "by 3".
TEST_F(CommandLife, NegativeAcknowledgementAnswersWithItsType) {
    ASSERT_EQ(console->sendUnitCommand(CommandMode::StunTolvan, QStringLiteral("300")),
              std::nullopt);
    advance(1000);
    reportFrom300(3);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.back(), "1 stun 300 answered 1/2 @1000 by 3");
}

// The failed write uses up try 1 but the command stays queued, with the failure as its text. The
// retry 15 s later goes out at 16000 ms, and the report fed at that same instant answers it.
TEST_F(CommandLife, AFailedWriteIsATryButNotASend) {
    serial.setWriteFailure(QStringLiteral("gone"));
    ASSERT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("300")), std::nullopt);
    advance(1000);
    serial.setWriteFailure(QString());
    reportFrom300(2); // not an answer: the unit never heard the command
    advance(15000);
    reportFrom300(2);
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "1 horn 300 queued 0/2 @0",
                           "1 horn 300 queued 1/2 @1000 'Not written: the serial port failed'",
                           "1 horn 300 sent 2/2 @16000", "1 horn 300 answered 2/2 @16000 by 2"}));
}

// Row 0 is the newest command, the console-refused id 2. Row 1 is id 1, whose cells change in
// place as its state changes.
TEST_F(CommandLife, TheLogListsNewestFirstAndFollowsEachCommand) {
    const CommandLogModel& log = console->commandLog();
    ASSERT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("300")), std::nullopt);
    ASSERT_TRUE(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("x")).has_value());
    advance(1000);
    ASSERT_EQ(log.rowCount(), 2);
    // Reads a cell's DisplayRole text as a QString.
    const auto cell = [&log](int row, int column) {
        return log.data(log.index(row, column), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(cell(0, CommandLogModel::Id), QStringLiteral("2"));
    EXPECT_EQ(cell(0, CommandLogModel::State), QStringLiteral("Refused"));
    EXPECT_EQ(cell(0, CommandLogModel::Detail), kUnitIdNotANumberMessage);
    EXPECT_EQ(cell(1, CommandLogModel::Id), QStringLiteral("1"));
    EXPECT_EQ(cell(1, CommandLogModel::Kind), QStringLiteral("Horn Honk"));
    EXPECT_EQ(cell(1, CommandLogModel::State), QStringLiteral("Sent"));
    EXPECT_EQ(cell(1, CommandLogModel::Try), QStringLiteral("1 of 2"));
    EXPECT_EQ(cell(1, CommandLogModel::Time), QStringLiteral("12:00:01"));
    reportFrom300(3);
    // The unit's negative acknowledgement ends the entry, and is shown as
    // the refusal it is.
    EXPECT_EQ(cell(1, CommandLogModel::State), QStringLiteral("Refused by the unit"));
    EXPECT_EQ(cell(1, CommandLogModel::Detail), QStringLiteral("Message type 3"));
    // The unit-refused flag is set only on the entry the unit refused. The console's own refusal
    // in row 0 leaves it false.
    EXPECT_TRUE(log.index(1, CommandLogModel::Unit)
                    .data(CommandLogModel::RefusedByUnitRole)
                    .toBool());
    EXPECT_FALSE(log.index(0, CommandLogModel::Unit)
                     .data(CommandLogModel::RefusedByUnitRole)
                     .toBool());
}

// Each end of a command named for what it is, the same words in the window
// and in the headless event.
TEST(CommandOutcome, NamesWhatReallyHappened) {
    using State = CommandState::State;
    // For Answered, the outcome depends on which message type answered (2, 3 or 5). States that
    // have not ended have an empty outcome.
    const struct {
        State state;
        int answeredBy;
        const char* outcome;
    } cases[] = {
        {State::Answered, 2, "Acknowledged"},
        {State::Answered, 3, "Refused by the unit"},
        {State::Answered, 5, "Report received"},
        {State::NotResponding, -1, "Not responding"},
        {State::Refused, -1, "Refused"},
        {State::Queued, -1, ""},
        {State::Sent, -1, ""},
    };
    // The same state must give the same words in three places: CommandOutcome, the event's JSON
    // "outcome", and the log's State column.
    for (const auto& c : cases) {
        CommandState command;
        command.id = 9;
        command.state = c.state;
        command.answeredBy = c.answeredBy;
        EXPECT_EQ(CommandOutcome(command), QString::fromLatin1(c.outcome));
        ConsoleEvent event;
        event.kind = ConsoleEvent::Kind::Command;
        event.command = command;
        EXPECT_EQ(event.toJson().value(QStringLiteral("outcome")).toString(),
                  QString::fromLatin1(c.outcome));
        // A fresh log for each case puts this command in row 0. When the outcome is empty, the
        // State column falls back to stateCaption.
        CommandLogModel log;
        log.apply(command);
        EXPECT_EQ(log.index(0, CommandLogModel::State).data().toString(),
                  *c.outcome ? QString::fromLatin1(c.outcome)
                             : CommandLogModel::stateCaption(c.state));
    }
}

// With room for three, applying ids 1 to 5 keeps 5, 4 and 3 in rows 0 to 2, newest first. Ids 1
// and 2 are dropped, so rowOf returns -1 for them.
TEST(CommandLogModel, KeepsOnlyTheNewestCommands) {
    CommandLogModel log(3);
    for (quint64 id = 1; id <= 5; ++id) {
        CommandState c;
        c.id = id;
        log.apply(c);
    }
    ASSERT_EQ(log.rowCount(), 3);
    EXPECT_EQ(log.command(0).id, 5u);
    EXPECT_EQ(log.command(2).id, 3u);
    EXPECT_EQ(log.rowOf(2), -1);
    CommandState late;
    late.id = 1;
    late.state = CommandState::State::NotResponding;
    // An update for a dropped id is ignored rather than re-added, so the row count stays 3.
    log.apply(late); // a command that has left the list stays out
    EXPECT_EQ(log.rowCount(), 3);
    EXPECT_EQ(log.rowOf(1), -1);
    CommandState update;
    update.id = 4;
    update.state = CommandState::State::Sent;
    // An update to a command that is still listed changes its row in place: id 4 stays at row 1
    // and does not move to the top.
    log.apply(update);
    EXPECT_EQ(log.rowOf(4), 1);
    EXPECT_EQ(log.command(1).state, CommandState::State::Sent);
}

} // namespace
