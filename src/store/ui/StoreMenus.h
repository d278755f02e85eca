#pragma once

#include "store/ui/ReportsWindow.h"

#include <QString>

#include <functional>

class QKeySequence;
class QMainWindow;
class QMenu;
class QWidget;

namespace mapvale {

class HistorySource;
class HistoryWindow;
class ReplayLauncher;
class Store;
class VehicleTable;

// Adds "Vehicles", "History" and "Reports" to the main window's Configure
// menu (`mnuConfigure`), as `mnuVehicles`, `mnuHistory` and `mnuReports`.
// Each opens its window, or brings it forward when it is open (Ctrl+R,
// Ctrl+H and Ctrl+Shift+R). With a replay, each History window's rows get
// "Replay from Here".
void installStoreMenus(QMainWindow& window, Store& store, VehicleTable& table,
                       ReplayLauncher* replay = nullptr);
// Adds "Replay from Here" to a History window's rows.
void addReplayTo(HistoryWindow& history, ReplayLauncher& replay);

// An item `name` of the menu that opens the window make() builds, or brings
// it forward when it is open; the window is deleted when closed.
void addWindowItem(QMenu* menu, QMainWindow& owner, const QString& name, const QString& caption,
                   const QKeySequence& shortcut, const std::function<QWidget*(QWidget*)>& make);

// The "Reports" item (`mnuReports`): the Reports window over source, its
// CSV export by csv (none: the window offers PDF and print only).
// Writes a report's CSV to path: empty when written, else why not.
QString writeReportCsvFile(const FleetReport& report, const QString& path);

void addReportsItem(QMenu* menu, QMainWindow& owner, HistorySource& source,
                    ReportsWindow::CsvWriter csv = {});

} // namespace mapvale
