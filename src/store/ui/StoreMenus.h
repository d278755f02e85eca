#pragma once

class QMainWindow;

namespace mapvale {

class Store;
class VehicleTable;

// Adds "Vehicles" and "History" to the main window's Configure menu
// (`mnuConfigure`), as `mnuVehicles` and `mnuHistory`. Each opens its window,
// or brings it forward when it is open (Ctrl+R and Ctrl+H).
void installStoreMenus(QMainWindow& window, Store& store, VehicleTable& table);

} // namespace mapvale
