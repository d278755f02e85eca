/*
 * Keeps at most one replay window for the main window and opens it from the menu item, the vehicle
 * menu's entry and the alarm list's row action. open() builds the window on first use, owned by
 * the main window and deleted when closed; m_replay is a QPointer, so it reads null after that and
 * the next open() builds a fresh window. openAt() goes through open(), so a window already showing
 * is raised and then told to load the new span. switchPlace() moves that same window between a
 * frame of its own and the main window's place beside the board.
 */
#include "store/ui/ReplayLauncher.h"

#include "board/ui/MainWindow.h"
#include "core/Clock.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"
#include "rx/ui/AlarmWindows.h"
#include "store/ui/ReplayWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace mapvale {

ReplayLauncher::ReplayLauncher(MainWindow& window, HistorySource& source, Clock& clock)
    : QObject(&window), m_window(window), m_source(source), m_clock(clock) {
    // A vehicle's menu asks for the moment half an hour before the console's current time.
    // ReplayWindow::openAt caps the span's end at now, so this gives the hour that ends now.
    window.addUnitMenuItem(
        QStringLiteral("mnuUnitReplay"), fromHereCaption(),
        [this](const QString& unit) { openAt(unit, m_clock.currentDateTime().addSecs(-30 * 60)); });
}

ReplayLauncher::~ReplayLauncher() = default;

void ReplayLauncher::addMenuItem(QMenu* menu) {
    QAction* item = menu->addAction(QStringLiteral("Rep&lay..."));
    item->setObjectName(QStringLiteral("mnuReplay"));
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    connect(item, &QAction::triggered, this, [this] { open(); });
}

ReplayWindow* ReplayLauncher::window() const {
    return m_replay;
}

QString ReplayLauncher::fromHereCaption() {
    return QStringLiteral("Replay from Here");
}

ReplayWindow* ReplayLauncher::open() {
    if (!m_replay) {
        m_replay = new ReplayWindow(m_source, m_clock, &m_window);
        // Closing the window frees it, and the QPointer then goes null, so open() cannot hand out
        // a deleted window.
        m_replay->setAttribute(Qt::WA_DeleteOnClose);
        m_replay->setPlaceSwitch([this] { switchPlace(); });
        // The replay map draws its tiles from the live map's tile source, but only when the main
        // window has a map.
        if (MapPanel* map = m_window.map())
            m_replay->setTileSource(map->view()->tileSource());
    }
    m_replay->show();
    m_replay->raise();
    m_replay->activateWindow();
    return m_replay;
}

void ReplayLauncher::switchPlace() {
    if (!m_replay)
        return;
    // When the replay sits beside the board, it is taken out and made a top-level window again,
    // still owned by the main window. Otherwise it is put in that place.
    if (m_window.besideBoard() == m_replay) {
        m_window.setBesideBoard(nullptr);
        // Re-parenting hides a widget, so the window must be shown and raised again afterwards.
        m_replay->setParent(&m_window, Qt::Window);
        m_replay->setBeside(false);
        m_replay->show();
        m_replay->raise();
    } else {
        m_replay->setBeside(true);
        m_window.setBesideBoard(m_replay);
    }
}

void ReplayLauncher::openAt(const QString& unit, const QDateTime& at) {
    open()->openAt(unit, at);
}

void ReplayLauncher::addTo(EmergencyWindow& alarms) {
    alarms.addRowAction(
        QStringLiteral("mnuAlarmReplay"), fromHereCaption(),
        [this](const QString& unit, const QDateTime& raised) { openAt(unit, raised); });
}

} // namespace mapvale
