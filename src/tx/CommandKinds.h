#pragma once

#include "events/CommandState.h"

#include <QString>

namespace mapvale {

// "select-call", "interrogate", "horn", "poll-gps", "stun", "enable" for the
// CommandMode values 1 to 6; empty for any other.
QString CommandKindForMode(int commandMode);
// What the operator calls a kind: the dialog's caption ("Horn Honk",
// "Send 4410 Text Message"); the kind itself when it is not known.
QString CommandKindCaption(const QString& kind);

} // namespace mapvale
