#pragma once

namespace mapvale {

// CommandMode: which command the unit command dialog (FrmVehicleNum) sends.
// The main window's menu items and toolbar buttons choose it just before they
// open the dialog, and the dialog reads it on opening, on focus and on send.
// The values are the rows of CommandModes() (tx/CommandRequests.h), which
// holds each mode's caption, command code, parameter and help key.
namespace CommandMode {
inline constexpr int SelectCall = 1;
inline constexpr int InterrogateStatus = 2;
inline constexpr int HornHonk = 3;
inline constexpr int PollGpsPosition = 4;
inline constexpr int StunTolvan = 5;
inline constexpr int EnableTolvan = 6;
} // namespace CommandMode

} // namespace mapvale
