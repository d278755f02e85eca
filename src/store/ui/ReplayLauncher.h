#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;

namespace mapvale {

class Clock;
class EmergencyWindow;
class HistorySource;
class MainWindow;
class ReplayWindow;

// The main window's one replay window: opened from its menu item
// (`mnuReplay`, Ctrl+Shift+P), and at a moment by "Replay from here" in a
// vehicle's menu (the last hour, from half an hour ago), the alarm list
// (when the alarm was raised) and the History window's rows (the row's
// time). A window already open is brought forward and loads the new span.
class ReplayLauncher final : public QObject {
public:
    ReplayLauncher(MainWindow& window, HistorySource& source, Clock& clock);
    ~ReplayLauncher() override;

    // The menu item that opens the window (`mnuReplay`).
    void addMenuItem(QMenu* menu);
    ReplayWindow* open();
    void openAt(const QString& unit, const QDateTime& at);
    // Into the map's place beside the board, or back into a window.
    void switchPlace();
    ReplayWindow* window() const;
    // "Replay from here" in the alarm list's menu.
    void addTo(EmergencyWindow& alarms);

    static QString fromHereCaption();

private:
    MainWindow& m_window;
    HistorySource& m_source;
    Clock& m_clock;
    QPointer<ReplayWindow> m_replay;
};

} // namespace mapvale
