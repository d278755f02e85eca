/*
 * Builds the Configure menu's window items. addWindowItem() ties a menu action to a factory and
 * keeps at most one live window per item, creating it on first use and bringing it forward after
 * that. installStoreMenus() uses it for the vehicles, history and reports windows. It wires each
 * history window's row action to a replay launcher when one exists, and the reports window's CSV
 * export to writeReportCsvFile().
 */
#include "store/ui/StoreMenus.h"

#include "store/ReportCsv.h"
#include "store/ui/HistoryWindow.h"
#include "store/ui/ReplayLauncher.h"
#include "store/ui/VehiclesWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSaveFile>

namespace mapvale {

void addWindowItem(QMenu* menu, QMainWindow& owner, const QString& name, const QString& caption,
                   const QKeySequence& shortcut, const std::function<QWidget*(QWidget*)>& make) {
    auto* action = menu->addAction(caption);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    // Shared by every trigger of this action. The QPointer becomes null once the window, deleted
    // on close, is gone, so the next trigger builds a fresh one.
    auto open = std::make_shared<QPointer<QWidget>>();
    QObject::connect(action, &QAction::triggered, &owner, [open, make, &owner] {
        if (!*open) {
            *open = make(&owner);
            (*open)->setAttribute(Qt::WA_DeleteOnClose);
        }
        (*open)->show();
        (*open)->raise();
        (*open)->activateWindow();
    });
}

void addReplayTo(HistoryWindow& history, ReplayLauncher& replay) {
    history.addRowAction(QStringLiteral("mnuHistoryReplay"), ReplayLauncher::fromHereCaption(),
                         [launcher = QPointer<ReplayLauncher>(&replay)](const HistoryEvent& event) {
                             if (launcher)
                                 launcher->openAt(event.unit, event.time.toLocalTime());
                         });
}

QString writeReportCsvFile(const FleetReport& report, const QString& path) {
    // QSaveFile writes aside and replaces the target only on commit(), so a failed write leaves
    // any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(reportCsv(report)) < 0 || !file.commit())
        return file.errorString();
    return {};
}

void addReportsItem(QMenu* menu, QMainWindow& owner, HistorySource& source,
                    ReportsWindow::CsvWriter csv) {
    addWindowItem(menu, owner, QStringLiteral("mnuReports"), QStringLiteral("Re&ports..."),
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
                  [&source, csv](QWidget* parent) -> QWidget* {
                      // With a null clock the window takes "now" from the system.
                      auto* window = new ReportsWindow(source, nullptr, parent);
                      window->setCsvWriter(csv);
                      return window;
                  });
}

void installStoreMenus(QMainWindow& window, Store& store, VehicleTable& table,
                       ReplayLauncher* replay) {
    // An existing Configure menu is reused; one is added to the menu bar only when the window has
    // none.
    QMenu* configure = window.findChild<QMenu*>(QStringLiteral("mnuConfigure"));
    if (!configure)
        configure = window.menuBar()->addMenu(QStringLiteral("&Configure"));
    addWindowItem(configure, window, QStringLiteral("mnuVehicles"), QStringLiteral("&Vehicles..."),
                  QKeySequence(Qt::CTRL | Qt::Key_R),
                  [&store, &table](QWidget* parent) -> QWidget* {
                      return new VehiclesWindow(store, table, parent);
                  });
    addWindowItem(configure, window, QStringLiteral("mnuHistory"), QStringLiteral("&History..."),
                  QKeySequence(Qt::CTRL | Qt::Key_H),
                  [&store, replay = QPointer<ReplayLauncher>(replay)](QWidget* parent) -> QWidget* {
                      auto* history = new HistoryWindow(store, parent);
                      if (replay)
                          addReplayTo(*history, *replay);
                      return history;
                  });
    addReportsItem(configure, window, store, writeReportCsvFile);
    if (replay)
        replay->addMenuItem(configure);
}

} // namespace mapvale
