/*
 * Maps the unit command dialog's modes to the short kind strings used for commands, and maps kinds
 * back to the captions an operator sees. The two text kinds have no mode, so they get their own
 * captions. Every other caption comes from the mode table.
 */
#include "tx/CommandKinds.h"

#include "tx/CommandMode.h"
#include "tx/CommandRequests.h"

namespace mapvale {

QString CommandKindForMode(int commandMode) {
    switch (commandMode) {
    case CommandMode::SelectCall:
        return QStringLiteral("select-call");
    case CommandMode::InterrogateStatus:
        return QStringLiteral("interrogate");
    case CommandMode::HornHonk:
        return QStringLiteral("horn");
    case CommandMode::PollGpsPosition:
        return QStringLiteral("poll-gps");
    case CommandMode::StunTolvan:
        return QStringLiteral("stun");
    case CommandMode::EnableTolvan:
        return QStringLiteral("enable");
    default:
        return {};
    }
}

// Text kinds are checked first because no mode produces them. Any other kind is matched by asking
// each mode for its kind string, and a kind nothing matches, such as an empty one, comes back
// unchanged.
QString CommandKindCaption(const QString& kind) {
    if (kind == kText4410Kind)
        return QStringLiteral("Text Message 4410");
    if (kind == kText5510Kind)
        return QStringLiteral("Text Message 5510");
    for (const CommandModeInfo& info : CommandModes()) {
        if (CommandKindForMode(info.mode) == kind)
            return info.caption;
    }
    return kind;
}

} // namespace mapvale
