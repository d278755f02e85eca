#pragma once

#include "rules/ui/RulesWindow.h"

class QMainWindow;

namespace mapvale {

class AreaOverlay;
class MainWindow;
class MapView;
class RuleBook;

// The book's areas on a map: an overlay that draws and edits them, made a
// child of the view and added to it.
AreaOverlay* addAreaOverlay(MapView& map, RuleBook& book);

// Adds "Areas..." (`mnuAreas`) and "Rules..." (`mnuRules`) to the window's
// Configure menu (`mnuConfigure`), and the book's areas to its map. Each
// item opens its window, or brings it forward when it is open.
void addRuleWindows(MainWindow& window, RuleBook& book, RulesWindow::Lookups lookups);

} // namespace mapvale
