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
    return {};
}

} // namespace mapvale
