#pragma once

#include <memory>

namespace mapvale {

class Clock;
class RemoteConsole;
class SettingsStore;

// The windows of a remote console: the main window, its board and the
// alarm and notice windows over a console that has no serial line, fed
// from the broker (RemoteFeed). An emergency acknowledged in its window is
// acknowledged on every console. The status bar says whether the broker
// and the radio console are there; while either is away the board is
// greyed. Commands to the vehicles from its menus, buttons and dialogs go
// to the radio console as requests, and the radio console's command states
// come back to the Commands window; a refusal is shown in a message box.
// What needs a serial line of its own (the port setup, the debug area's
// raw frame) is disabled.
class RemoteWindows {
public:
    RemoteWindows(SettingsStore& store, Clock& clock, RemoteConsole& remote);
    ~RemoteWindows();
    void show();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace mapvale
