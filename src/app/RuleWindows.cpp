/*
 * Puts the rule book's areas on the main window's map and adds two Configure menu items that open
 * the areas and rules windows. The menu item's factory holds the overlay and map as guarded
 * pointers. If either has been destroyed by the time a window is opened, the factory hands the
 * window null in its place.
 */
#include "app/RuleWindows.h"

#include "board/ui/MainWindow.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"
#include "rules/RuleBook.h"
#include "rules/ui/AreaOverlay.h"
#include "rules/ui/AreasWindow.h"
#include "store/ui/StoreMenus.h"

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace mapvale {

AreaOverlay* addAreaOverlay(MapView& map, RuleBook& book) {
    auto* overlay = new AreaOverlay(book, &map);
    map.addOverlay(overlay);
    return overlay;
}

void addRuleWindows(MainWindow& window, RuleBook& book, RulesWindow::Lookups lookups) {
    // A window without a map gets no overlay at all. The areas window is then given null for both
    // the overlay and the map.
    MapView* map = window.map() ? window.map()->view() : nullptr;
    QPointer<AreaOverlay> overlay = map ? addAreaOverlay(*map, book) : nullptr;
    QMenu* configure = window.findChild<QMenu*>(QStringLiteral("mnuConfigure"));
    // A Configure menu is made here when the window has no menu of that object name.
    if (!configure)
        configure = window.menuBar()->addMenu(QStringLiteral("&Configure"));
    addWindowItem(configure, window, QStringLiteral("mnuAreas"), QStringLiteral("&Areas..."),
                  QKeySequence(), [&book, overlay, map = QPointer<MapView>(map)](QWidget* parent) {
                      return static_cast<QWidget*>(
                          new AreasWindow(book, overlay.data(), map.data(), parent));
                  });
    addWindowItem(configure, window, QStringLiteral("mnuRules"), QStringLiteral("R&ules..."),
                  QKeySequence(), [&book, lookups = std::move(lookups)](QWidget* parent) {
                      return static_cast<QWidget*>(new RulesWindow(book, lookups, parent));
                  });
}

} // namespace mapvale
