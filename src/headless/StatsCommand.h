#pragma once

namespace mapvale {

class Console;
class HeadlessFrontEnd;

// {"cmd":"stats"}: what the receive side of the serial line has dropped
// since the console started, as one event:
//
//   {"event":"stats","outOfStepBytes":9,"tailsCut":1,"linesRejected":0,"headersCut":2}
//
// The counts are the frame assembler's (rx/FrameAssembler.h): bytes dropped
// out of step, frames whose tail a quiet line cut short, rejected text
// lines, and headers a quiet line cut short.
void registerStatsCommand(HeadlessFrontEnd& frontEnd, Console& console);

} // namespace mapvale
