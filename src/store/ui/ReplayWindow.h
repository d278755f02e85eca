#pragma once

#include "store/HistoryTypes.h"
#include "store/ReplayPlayer.h"
#include "store/ReplayTimeline.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;

namespace mapvale {

class Clock;
class HistorySource;
class MapFleet;
class MapView;
class ReplayBoardModel;
class ReplayMapClock;
class ReplayTrails;
class ReplayTimelineBar;
class TileSource;

// Replays a span of the history on a map of its own: one vehicle, a group
// or the fleet move along their reported positions with their state at
// each moment (status, alarm, silent) in the live map's colours, and their
// board rows as they stood then. Play, pause, step from report to report or
// event to event, scrub the timeline, ×1 to ×120; the map follows the
// chosen vehicle or keeps the fleet in view.
//
// The history is read from the source a page at a time (on the store's
// worker); the replay only reads what it loaded, so the live board, the
// alarms and the radio line go on untouched meanwhile.
class ReplayWindow final : public QWidget {
    Q_OBJECT
public:
    // At most this many events are loaded for one replay.
    static constexpr int kMaxEvents = 3'000'000;
    static constexpr int kPage = 10000;

    ReplayWindow(HistorySource& source, Clock& clock, QWidget* parent = nullptr);
    ~ReplayWindow() override;

    // The tiles the live map shows; null for none.
    void setTileSource(TileSource* tiles);
    // Loads the vehicles matching the Vehicles box over the span in the
    // From and To boxes.
    void load();
    // Replays an hour around a moment (half an hour either side, or the
    // last hour when that would reach past now), standing at the moment and
    // following unit when set.
    void openAt(const QString& unit, const QDateTime& at);

    // What "Beside the Board" does (`cmdBeside`): moves the replay into the
    // map's place beside the board, or back into a window of its own. The
    // button is hidden without one.
    void setPlaceSwitch(std::function<void()> toggle);
    // Says on the button where the next press puts the replay.
    void setBeside(bool beside);

    ReplayPlayer& player() { return *m_player; }
    const ReplayTimeline& timeline() const { return m_timeline; }
    const MapFleet& fleet() const;
    MapView* map() const { return m_map; }
    // True while the span is read or laid out.
    bool isLoading() const { return m_request != 0 || m_laying; }

signals:
    // The span is loaded and the replay stands at its first moment (or the
    // one openAt() asked for).
    void loaded();

private:
    void onHistory(quint64 request, const QList<HistoryEvent>& events);
    void onHistoryFailed(quint64 request, const QString& why);
    void finishLoading();
    void showLoaded(bool cut);
    void showMoment(qint64 ms);
    void fitFleet(const std::vector<ReplayState>& states, bool always);
    void updateFollow();
    void stepBy(int direction);

    HistorySource& m_source;
    Clock& m_clock;
    std::unique_ptr<ReplayMapClock> m_mapClock;
    std::unique_ptr<MapFleet> m_fleet;
    std::unique_ptr<ReplayTrails> m_trails;
    std::unique_ptr<ReplayPlayer> m_player;
    ReplayTimeline m_timeline;

    QLineEdit* m_vehicles = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QPushButton* m_load = nullptr;
    QLabel* m_status = nullptr;
    MapView* m_map = nullptr;
    QTableView* m_board = nullptr;
    ReplayBoardModel* m_boardModel = nullptr;
    QListWidget* m_marks = nullptr;
    ReplayTimelineBar* m_bar = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_forward = nullptr;
    QComboBox* m_speed = nullptr;
    QComboBox* m_follow = nullptr;
    QLabel* m_time = nullptr;
    QPushButton* m_place = nullptr;
    std::function<void()> m_togglePlace;

    // The load under way.
    quint64 m_request = 0;
    HistoryFilter m_filter;
    QList<HistoryEvent> m_loading;
    qsizetype m_loadedEvents = 0;
    QDateTime m_loadFrom;
    QDateTime m_loadTo;
    QString m_openUnit;
    QDateTime m_openAt;
    bool m_fitted = false;
    // The layout under way, counted so that one overtaken by a new load is
    // dropped.
    quint64 m_layout = 0;
    bool m_laying = false;
};

} // namespace mapvale
