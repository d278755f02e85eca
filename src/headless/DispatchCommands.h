#pragma once

namespace mapvale {

class Console;
class HeadlessFrontEnd;

// The headless face of the Dispatch menu and the debug area's raw frame
// sender: commands to one unit, text messages, a hand-made frame, and
// clearing the board.
//
//   {"cmd":"select-call"|"interrogate"|"horn"|"poll-gps"|"stun"|"enable","unit":"4660"}
//   {"cmd":"text-4410","unit":"12","lines":[up to 4 strings of up to 16 characters]}
//   {"cmd":"text-5510","unit":"12","lines":[up to 6 strings of up to 40 characters]}
//   {"cmd":"raw","boxes":[up to 6 strings of up to 2 hexadecimal digits]}
//   {"cmd":"clear-board"}
//
// Every field is checked here (its type, and no field the command does not
// know) and then by the same console calls the dialogs use, so a refused
// command gets the dialog's own text in its error event and puts nothing on
// the queue or the wire. A queued command shows up later as "tx" events; a
// cleared board as {"event":"board-cleared"}.
void registerDispatchCommands(HeadlessFrontEnd& frontEnd, Console& console);

} // namespace mapvale
