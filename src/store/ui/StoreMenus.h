#pragma once

#include <QString>

#include <functional>

class QKeySequence;
class QMainWindow;
class QMenu;
class QWidget;

namespace mapvale {

class HistoryWindow;
class ReplayLauncher;
class Store;
class VehicleTable;

// Adds "Vehicles" and "History" to the main window's Configure menu
// (`mnuConfigure`), as `mnuVehicles` and `mnuHistory`. Each opens its window,
// or brings it forward when it is open (Ctrl+R and Ctrl+H).
// With a replay, each History window's rows get "Replay from here".
void installStoreMenus(QMainWindow& window, Store& store, VehicleTable& table,
                       ReplayLauncher* replay = nullptr);
// Adds "Replay from here" to a History window's rows.
void addReplayTo(HistoryWindow& history, ReplayLauncher& replay);

// An item `name` of the menu that opens the window make() builds, or brings
// it forward when it is open; the window is deleted when closed.
void addWindowItem(QMenu* menu, QMainWindow& owner, const QString& name, const QString& caption,
                   const QKeySequence& shortcut, const std::function<QWidget*(QWidget*)>& make);

} // namespace mapvale
