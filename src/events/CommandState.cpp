/*
 * Turns a command's state into its lowercase event name and its result into operator text.
 */
#include "events/CommandState.h"

namespace mapvale {

QString CommandStateName(CommandState::State state) {
    switch (state) {
    case CommandState::State::Queued:
        return QStringLiteral("queued");
    case CommandState::State::Sent:
        return QStringLiteral("sent");
    case CommandState::State::Answered:
        return QStringLiteral("answered");
    case CommandState::State::NotResponding:
        return QStringLiteral("not-responding");
    case CommandState::State::Refused:
        return QStringLiteral("refused");
    }
    // Reached only for a value outside the enum; yields an empty string.
    return {};
}

QString CommandOutcome(const CommandState& command) {
    switch (command.state) {
    case CommandState::State::Answered:
        // answeredBy holds the message type of the answering report; anything but 2 or 3 counts as
        // a plain report.
        if (command.answeredBy == 2)
            return QStringLiteral("Acknowledged");
        if (command.answeredBy == 3)
            return QStringLiteral("Refused by the unit");
        return QStringLiteral("Report received");
    case CommandState::State::NotResponding:
        return QStringLiteral("Not responding");
    case CommandState::State::Refused:
        return QStringLiteral("Refused");
    // Still under way, so there is no outcome yet.
    case CommandState::State::Queued:
    case CommandState::State::Sent:
        break;
    }
    return {};
}

} // namespace mapvale
