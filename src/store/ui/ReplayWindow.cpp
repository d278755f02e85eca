/*
 * Replays a fleet's history. The operator picks vehicles and a span, HistorySource sends the
 * events page by page, and a pool thread lays them out into a ReplayTimeline that a ReplayPlayer
 * then plays. Each position the player reports reaches showMoment, which asks the timeline for
 * every vehicle's state at that moment and passes it to a private MapFleet drawn by a MapView, to
 * the board model and to the timeline bar. The map reads the replay's moment through
 * ReplayMapClock and its trail through ReplayTrails, so the live map code draws the past. Request
 * and layout counters let a new load discard answers still arriving for an older one.
 */
#include "store/ui/ReplayWindow.h"

#include "core/Clock.h"
#include "map/MapFleet.h"
#include "map/Projection.h"
#include "map/ui/MapView.h"
#include "store/HistorySource.h"
#include "store/Roster.h"
#include "store/ui/ReplayTimelineBar.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace mapvale {

// The map's clock in a replay: the replay's moment as the wall clock (what
// the trail is measured back from), the console's own for everything else.
class ReplayMapClock final : public Clock {
public:
    // Only currentDateTime follows the replay. Monotonic time and timers come from the real clock,
    // so timers created through this clock run in real time.
    explicit ReplayMapClock(Clock& real) : m_real(real) {}
    qint64 monotonicMs() const override { return m_real.monotonicMs(); }
    // Until setMoment is first called, this reads as the epoch start (0 ms).
    QDateTime currentDateTime() const override { return QDateTime::fromMSecsSinceEpoch(m_ms); }
    std::unique_ptr<Timer> createTimer() override { return m_real.createTimer(); }
    void setMoment(qint64 ms) { m_ms = ms; }

private:
    Clock& m_real;
    qint64 m_ms = 0;
};

// The selected vehicle's trail in a replay: its reported positions up to
// the replay's moment.
class ReplayTrails final : public TrailSource {
public:
    explicit ReplayTrails(const ReplayTimeline& timeline) : m_timeline(timeline) {}
    void setMoment(qint64 ms) { m_ms = ms; }
    // The points run from since up to the current moment, so a trail never shows positions after
    // the replay's moment. m_timeline refers to the window's own timeline member, so each newly
    // loaded timeline assigned to it is seen without rebinding.
    QList<TrailPoint> trail(const QString& id, const QDateTime& since) const override {
        QList<TrailPoint> points;
        for (const ReplayTimeline::TrackPoint& point :
             m_timeline.track(id, since.toMSecsSinceEpoch(), m_ms))
            points.append({QDateTime::fromMSecsSinceEpoch(point.ms),
                           {point.place.latitude, point.place.longitude}});
        return points;
    }

private:
    const ReplayTimeline& m_timeline;
    qint64 m_ms = 0;
};

// The board as it stood at the replay's moment, one row a vehicle.
class ReplayBoardModel final : public QAbstractTableModel {
public:
    enum Column { Vehicle, Name, Time, Status, Location, Speed, Heading, State, ColumnCount };

    // The source is held by reference and must outlive the model; names are looked up in it only
    // when a Name cell is first shown.
    explicit ReplayBoardModel(const HistorySource& source, QObject* parent)
        : QAbstractTableModel(parent), m_source(source) {}

    // A different row count resets the model and drops the cached names. The same count only
    // reports that every cell changed, which keeps the view's selection and scroll position while
    // playing.
    void setStates(std::vector<ReplayState> states) {
        if (states.size() != m_states.size()) {
            beginResetModel();
            m_states = std::move(states);
            m_names.clear();
            endResetModel();
            return;
        }
        m_states = std::move(states);
        if (!m_states.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
    // Returns null for any row outside the model, so an invalid index's row of -1 is handled too.
    const ReplayState* stateAt(int row) const {
        return row >= 0 && row < rowCount() ? &m_states[static_cast<size_t>(row)] : nullptr;
    }
    // Linear search by unit; returns -1 when the unit has no row at this moment.
    int rowOf(const QString& unit) const {
        for (size_t i = 0; i < m_states.size(); ++i)
            if (m_states[i].unit == unit)
                return static_cast<int>(i);
        return -1;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_states.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char* const captions[] = {"Vehicle",  "Name",  "Time",    "Status",
                                               "Location", "Speed", "Heading", "State"};
        return section >= 0 && section < ColumnCount ? QString::fromLatin1(captions[section])
                                                     : QVariant();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const ReplayState* state = stateAt(index.row());
        if (!state)
            return {};
        if (role == Qt::DisplayRole)
            return text(*state, index.column());
        // Only the Location cell of an interpolated state gets this tooltip.
        if (role == Qt::ToolTipRole && index.column() == Location && state->interpolated)
            return QStringLiteral("Between two reports: on the straight line to the next "
                                  "reported position, at the speed last reported");
        // The background follows a priority: emergency, then antenna fault, then silent. Black
        // text is forced on these rows so it stays readable on the light fills whatever the
        // palette.
        if (role == Qt::BackgroundRole) {
            if (state->emergency)
                return QColor(255, 120, 120);
            if (state->antennaFault)
                return QColor(255, 200, 110);
            if (state->silent)
                return QColor(215, 215, 215);
        }
        if (role == Qt::ForegroundRole &&
            (state->emergency || state->antennaFault || state->silent))
            return QColor(Qt::black);
        return {};
    }

private:
    // Each unit's roster name is looked up once and cached; the cache is mutable because data() is
    // const. A unit missing from the roster caches an empty name, so it is not looked up again.
    QString nameOf(const QString& unit) const {
        auto found = m_names.constFind(unit);
        if (found == m_names.constEnd()) {
            const std::optional<RosterEntry> entry = m_source.vehicle(unit);
            found = m_names.insert(unit, entry ? entry->name : QString());
        }
        return *found;
    }
    QString text(const ReplayState& state, int column) const {
        switch (column) {
        case Vehicle:
            return state.unit;
        case Name:
            return nameOf(state.unit);
        case Time:
            return state.lastReportMs ? QDateTime::fromMSecsSinceEpoch(state.lastReportMs)
                                            .toString(QStringLiteral("HH:mm:ss"))
                                      : QString();
        case Status:
            // When there is no status text, the report's fourth raw column is shown instead, if it
            // has one.
            if (state.status.isEmpty() && state.columns.size() > 3)
                return state.columns.at(3).trimmed();
            return state.status.trimmed();
        case Location:
            if (!state.place)
                return QString();
            // The ≈ prefix marks a position interpolated between two reports; coordinates show 5
            // decimals.
            return (state.interpolated ? QStringLiteral("≈ ") : QString()) +
                   QStringLiteral("%1, %2")
                       .arg(state.place->latitude, 0, 'f', 5)
                       .arg(state.place->longitude, 0, 'f', 5);
        case Speed:
            // Speed is rounded to a whole mph. An absent speed leaves the cell empty, while a
            // reported 0 shows "0 mph".
            return state.speedMph ? QStringLiteral("%1 mph").arg(std::lround(*state.speedMph))
                                  : QString();
        case Heading:
            return state.heading.trimmed();
        case State:
            // Same priority as the row colours: emergency over antenna fault over silent.
            if (state.emergency)
                return QStringLiteral("Emergency");
            if (state.antennaFault)
                return QStringLiteral("Antenna fault");
            if (state.silent)
                return QStringLiteral("Silent");
            return QString();
        }
        return {};
    }

    const HistorySource& m_source;
    std::vector<ReplayState> m_states;
    mutable QHash<QString, QString> m_names;
};

namespace {

// One format serves both span editors and the moment label.
const QString kReplayTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Multipliers offered in the speed box; the item data holds the number that is handed to the
// player.
constexpr int kReplaySpeeds[] = {1, 2, 5, 10, 30, 60, 120};
// Stored as item data in the follow box and compared against currentData().
enum ReplayFollow { FitFleet, FollowSelected };

} // namespace

ReplayWindow::ReplayWindow(HistorySource& source, Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window), m_source(source), m_clock(clock),
      m_mapClock(std::make_unique<ReplayMapClock>(clock)), m_fleet(std::make_unique<MapFleet>()),
      m_trails(std::make_unique<ReplayTrails>(m_timeline)),
      m_player(std::make_unique<ReplayPlayer>(clock)) {
    setObjectName(QStringLiteral("frmReplay"));
    setWindowTitle(QStringLiteral("Replay"));

    m_vehicles = new QLineEdit(this);
    m_vehicles->setObjectName(QStringLiteral("txtVehicles"));
    m_vehicles->setPlaceholderText(
        QStringLiteral("all vehicles (or a number, part of a name, a group)"));
    // The default span is the hour up to the console's current time.
    const QDateTime now = clock.currentDateTime();
    m_from = new QDateTimeEdit(now.addSecs(-3600), this);
    m_from->setObjectName(QStringLiteral("dtFrom"));
    m_to = new QDateTimeEdit(now, this);
    m_to->setObjectName(QStringLiteral("dtTo"));
    for (QDateTimeEdit* edit : {m_from, m_to}) {
        edit->setDisplayFormat(kReplayTimeFormat);
        edit->setCalendarPopup(true);
    }
    m_load = new QPushButton(QStringLiteral("&Load"), this);
    m_load->setObjectName(QStringLiteral("cmdLoad"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);

    auto* pick = new QHBoxLayout;
    pick->addWidget(new QLabel(QStringLiteral("Vehicles"), this));
    pick->addWidget(m_vehicles, 2);
    pick->addWidget(new QLabel(QStringLiteral("From"), this));
    pick->addWidget(m_from);
    pick->addWidget(new QLabel(QStringLiteral("To"), this));
    pick->addWidget(m_to);
    pick->addWidget(m_load);

    // The map draws the window's own fleet, and through the replay clock it measures trails back
    // from the replay's moment.
    m_map = new MapView(*m_fleet, *m_mapClock, this);
    m_map->setObjectName(QStringLiteral("replayMap"));
    m_map->setFollowEmergency(false);
    m_map->setTrailSource(m_trails.get());
    m_map->setMinimumSize(360, 260);

    m_boardModel = new ReplayBoardModel(source, this);
    m_board = new QTableView(this);
    m_board->setObjectName(QStringLiteral("tblReplayBoard"));
    m_board->setModel(m_boardModel);
    m_board->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_board->setSelectionMode(QAbstractItemView::SingleSelection);
    m_board->verticalHeader()->hide();
    m_board->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_board->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for what each column holds, the place most of all.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Widths are counted in digits for the first seven columns; the last column, State, stretches.
    // Example: with a 7-pixel digit, Location gets 21×7+12 = 159 pixels.
    const int widths[] = {6, 12, 9, 14, 21, 7, 7};
    for (int column = 0; column < int(std::size(widths)); ++column)
        m_board->setColumnWidth(column, widths[column] * digit + 12);
    m_marks = new QListWidget(this);
    m_marks->setObjectName(QStringLiteral("lstMarks"));
    m_marks->setToolTip(QStringLiteral("What happened in the span: click one to go there"));

    auto* side = new QSplitter(Qt::Vertical, this);
    side->addWidget(m_board);
    side->addWidget(m_marks);
    side->setStretchFactor(0, 3);
    side->setStretchFactor(1, 1);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(m_map);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    m_bar = new ReplayTimelineBar(this);
    m_back = new QPushButton(QStringLiteral("|◀"), this);
    m_back->setObjectName(QStringLiteral("cmdStepBack"));
    m_back->setToolTip(QStringLiteral("Back to the previous report or event"));
    m_play = new QPushButton(QStringLiteral("▶ Play"), this);
    m_play->setObjectName(QStringLiteral("cmdPlay"));
    m_forward = new QPushButton(QStringLiteral("▶|"), this);
    m_forward->setObjectName(QStringLiteral("cmdStepForward"));
    m_forward->setToolTip(QStringLiteral("On to the next report or event"));
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("cboSpeed"));
    for (int times : kReplaySpeeds)
        m_speed->addItem(QStringLiteral("×%1").arg(times), times);
    m_speed->setCurrentIndex(3);
    // Index 3 is ×10. The speed box's change signal is connected only further down, so the player
    // is set to 10 by hand to match.
    m_player->setSpeed(10);
    m_follow = new QComboBox(this);
    m_follow->setObjectName(QStringLiteral("cboFollow"));
    m_follow->addItem(QStringLiteral("Keep the fleet in view"), FitFleet);
    m_follow->addItem(QStringLiteral("Follow the selected vehicle"), FollowSelected);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("lblTime"));
    QFont bold = m_time->font();
    bold.setBold(true);
    m_time->setFont(bold);

    m_place = new QPushButton(QStringLiteral("Beside the Board"), this);
    m_place->setObjectName(QStringLiteral("cmdBeside"));
    m_place->setToolTip(QStringLiteral("Show the replay in the map's place beside the live board"));
    // The button stays hidden until setPlaceSwitch gives it a function to call.
    m_place->hide();
    connect(m_place, &QPushButton::clicked, this, [this] {
        if (m_togglePlace)
            m_togglePlace();
    });

    auto* controls = new QHBoxLayout;
    controls->addWidget(m_back);
    controls->addWidget(m_play);
    controls->addWidget(m_forward);
    controls->addWidget(new QLabel(QStringLiteral("Speed"), this));
    controls->addWidget(m_speed);
    controls->addWidget(m_follow);
    controls->addStretch(1);
    controls->addWidget(m_time);
    controls->addWidget(m_place);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pick);
    layout->addWidget(m_status);
    layout->addWidget(split, 1);
    layout->addWidget(m_bar);
    layout->addLayout(controls);
    // Playback controls stay disabled until a loaded span holds at least one vehicle.
    for (QWidget* control : {static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_play),
                             static_cast<QWidget*>(m_forward), static_cast<QWidget*>(m_bar)})
        control->setEnabled(false);

    connect(m_load, &QPushButton::clicked, this, &ReplayWindow::load);
    connect(m_vehicles, &QLineEdit::returnPressed, this, &ReplayWindow::load);
    // Every answer from the source reaches this window; onHistory and onHistoryFailed drop any
    // whose request number is not the current one.
    connect(&source, &HistorySource::historyRead, this, &ReplayWindow::onHistory);
    connect(&source, &HistorySource::historyFailed, this, &ReplayWindow::onHistoryFailed);
    connect(m_player.get(), &ReplayPlayer::positionChanged, this, &ReplayWindow::showMoment);
    connect(m_player.get(), &ReplayPlayer::playingChanged, this, [this](bool playing) {
        m_play->setText(playing ? QStringLiteral("❚❚ Pause") : QStringLiteral("▶ Play"));
    });
    connect(m_play, &QPushButton::clicked, this,
            [this] { m_player->isPlaying() ? m_player->pause() : m_player->play(); });
    connect(m_back, &QPushButton::clicked, this, [this] { stepBy(-1); });
    connect(m_forward, &QPushButton::clicked, this, [this] { stepBy(1); });
    connect(m_speed, &QComboBox::currentIndexChanged, this,
            [this] { m_player->setSpeed(m_speed->currentData().toInt()); });
    connect(m_follow, &QComboBox::currentIndexChanged, this, &ReplayWindow::updateFollow);
    // Bar seeks go straight to the player, not through the window.
    connect(m_bar, &ReplayTimelineBar::seekRequested, m_player.get(), &ReplayPlayer::seek);
    // Picking a listed event pauses playback first, so the view stays on that event's moment.
    connect(m_marks, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_player->pause();
        m_player->seek(item->data(Qt::UserRole).toLongLong());
    });
    // Selection is kept in step both ways: a vehicle picked on the map selects its board row, and
    // a board row selects the vehicle on the map. Either way the follow mode is applied again.
    connect(m_map, &MapView::vehicleSelected, this, [this](const QString& unit) {
        const int row = m_boardModel->rowOf(unit);
        if (row >= 0)
            m_board->selectRow(row);
        updateFollow();
    });
    connect(m_board->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (const ReplayState* state = m_boardModel->stateAt(current.row())) {
                    m_map->selectVehicle(state->unit);
                    updateFollow();
                }
            });
    resize(1100, 720);
}

ReplayWindow::~ReplayWindow() = default;

const MapFleet& ReplayWindow::fleet() const {
    return *m_fleet;
}

void ReplayWindow::setPlaceSwitch(std::function<void()> toggle) {
    m_togglePlace = std::move(toggle);
    // An empty function hides the place button.
    m_place->setVisible(bool(m_togglePlace));
}

void ReplayWindow::setBeside(bool beside) {
    m_place->setText(beside ? QStringLiteral("In a Window") : QStringLiteral("Beside the Board"));
    m_place->setToolTip(beside ? QStringLiteral("Put the replay in a window of its own and the "
                                                "live map back beside the board")
                               : QStringLiteral("Show the replay in the map's place beside the "
                                                "live board"));
}

void ReplayWindow::setTileSource(TileSource* tiles) {
    m_map->setTileSource(tiles);
}

void ReplayWindow::load() {
    // An empty box means every vehicle, with no unit filter. Text that matches nothing in the
    // roster stops here with a message.
    const QString text = m_vehicles->text().trimmed();
    HistoryFilter filter;
    if (!text.isEmpty()) {
        filter.units = rosterUnitsMatching(m_source, text);
        if (filter.units.isEmpty()) {
            m_status->setText(QStringLiteral("No vehicle has the number, name or group \"%1\". "
                                             "Clear the box to replay every vehicle.")
                                  .arg(text));
            return;
        }
    }
    m_loadFrom = m_from->dateTime();
    m_loadTo = m_to->dateTime();
    // An equal From and To is refused as well.
    if (m_loadTo <= m_loadFrom) {
        m_status->setText(QStringLiteral("The span ends before it starts: set To after From."));
        return;
    }
    // Playback pauses before reloading. Bumping m_layout makes any layout still on the pool stale,
    // so its result is dropped when it finishes.
    m_player->pause();
    ++m_layout; // a layout still under way is of no use now
    m_laying = false;
    filter.from = m_loadFrom;
    filter.to = m_loadTo;
    // Each request reads at most kPage events; onHistory asks for the next page after the last
    // event received.
    filter.limit = kPage;
    m_filter = filter;
    m_loading.clear();
    m_load->setEnabled(false);
    m_status->setText(QStringLiteral("Reading the history…"));
    // The returned number identifies this load's pages.
    m_request = m_source.requestHistory(m_filter);
}

void ReplayWindow::openAt(const QString& unit, const QDateTime& at) {
    // An hour around the moment, never reaching past now.
    const QDateTime to = std::min(at.addSecs(30 * 60), m_clock.currentDateTime());
    // Example: with now at 16:00, a moment at 14:00 gives 13:30 to 14:30. A moment at 15:50 gives
    // to = 16:00 and from = min(15:20, 15:00) = 15:00, so the span still lasts an hour.
    const QDateTime from = std::min(at.addSecs(-30 * 60), to.addSecs(-60 * 60));
    // The vehicle box is cleared, so the chosen vehicle is replayed among all the others. The unit
    // and moment are kept for showLoaded to select and seek to.
    m_vehicles->clear();
    m_from->setDateTime(from);
    m_to->setDateTime(to);
    m_openUnit = unit;
    m_openAt = at;
    load();
}

void ReplayWindow::onHistory(quint64 request, const QList<HistoryEvent>& events) {
    // Pages from an earlier or abandoned load are ignored.
    if (request != m_request)
        return;
    m_loading.append(events);
    // Reading goes on while the last page brought events and fewer than kMaxEvents are held. The
    // cap is checked after appending, so the total can pass kMaxEvents by up to one page.
    if (!events.isEmpty() && m_loading.size() < kMaxEvents) {
        m_status->setText(
            QStringLiteral("Reading the history… %L1 events so far").arg(m_loading.size()));
        // The next page starts after the last event received.
        m_filter.after = events.last();
        m_request = m_source.requestHistory(m_filter);
        return;
    }
    // Clearing the request number makes any later answer fail the match above.
    m_request = 0;
    finishLoading();
}

void ReplayWindow::onHistoryFailed(quint64 request, const QString& why) {
    if (request != m_request)
        return;
    // The pages read so far are dropped and Load is enabled again; whatever was already shown
    // stays.
    m_request = 0;
    m_loading.clear();
    m_load->setEnabled(true);
    m_status->setText(QStringLiteral("The history could not be read: %1").arg(why));
}

void ReplayWindow::finishLoading() {
    // Laying out a long span (a day of a large fleet) takes seconds: it is
    // done on a thread of the pool, the window goes on meanwhile.
    const bool cut = m_loading.size() >= kMaxEvents;
    m_loadedEvents = m_loading.size();
    m_status->setText(QStringLiteral("Laying out %L1 events…").arg(m_loading.size()));
    // Each layout gets a new number. The finish handler compares it with m_layout, so only the
    // newest layout is ever shown.
    const quint64 layout = ++m_layout;
    auto* watcher = new QFutureWatcher<ReplayTimeline>(this);
    connect(watcher, &QFutureWatcher<ReplayTimeline>::finished, this,
            [this, watcher, layout, cut] {
                // The watcher deletes itself whether its result is used or not.
                watcher->deleteLater();
                if (layout != m_layout)
                    return; // another load began meanwhile
                m_timeline = watcher->result();
                m_laying = false;
                showLoaded(cut);
            });
    m_laying = true;
    watcher->setFuture(QtConcurrent::run(
        [events = std::exchange(m_loading, {}), from = m_loadFrom, to = m_loadTo] {
            return ReplayTimeline(events, from, to, {});
        }));
}

void ReplayWindow::showLoaded(bool cut) {
    m_load->setEnabled(true);
    // Vehicles from the previous span leave the map.
    m_fleet->clear();
    m_bar->setSpan(m_timeline.startMs(), m_timeline.endMs());
    m_bar->setMarks(m_timeline.marks());
    m_marks->clear();
    for (const ReplayMark& mark : m_timeline.marks()) {
        auto* item = new QListWidgetItem(
            QDateTime::fromMSecsSinceEpoch(mark.ms).toString(QStringLiteral("HH:mm:ss  ")) +
                mark.text,
            m_marks);
        // The mark's moment is kept in the item for the click handler, which seeks to it.
        item->setData(Qt::UserRole, mark.ms);
        item->setForeground(ReplayTimelineBar::colourOf(mark.kind));
    }
    QString said = m_timeline.isEmpty()
                       ? QStringLiteral("No vehicle reported in this span: choose another span "
                                        "or other vehicles.")
                       : QStringLiteral("%L1 vehicles, %L2 events, %L3 of them marked on the "
                                        "timeline.")
                             .arg(m_timeline.units().size())
                             .arg(m_loadedEvents)
                             .arg(m_timeline.marks().size());
    // The cap's message is added to the summary, not put in its place.
    if (cut)
        said += QStringLiteral(" Only the newest %L1 events were read: choose a shorter span "
                               "or fewer vehicles to see all of it.")
                    .arg(kMaxEvents);
    m_status->setText(said);
    for (QWidget* control : {static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_play),
                             static_cast<QWidget*>(m_forward), static_cast<QWidget*>(m_bar)})
        control->setEnabled(!m_timeline.isEmpty());
    // The player gets the laid-out span, which the timeline computes and which need not equal From
    // and To exactly.
    m_player->setSpan(m_timeline.startMs(), m_timeline.endMs());
    // At the moment asked for, else where the span's history begins.
    const qint64 first =
        m_openAt.isValid() ? m_openAt.toMSecsSinceEpoch() : m_timeline.firstEventMs();
    // With m_fitted false, the first showMoment fits the map to the fleet even when every vehicle
    // is already in view.
    m_fitted = false;
    m_player->seek(first);
    // showMoment is also called directly, so this load is drawn whether or not the seek changes
    // the player's position.
    showMoment(m_player->position());
    // When opened at a vehicle, that vehicle is selected on the map and the board, and the map
    // switches to following it.
    if (!m_openUnit.isEmpty()) {
        m_map->selectVehicle(m_openUnit);
        const int row = m_boardModel->rowOf(m_openUnit);
        if (row >= 0)
            m_board->selectRow(row);
        m_follow->setCurrentIndex(FollowSelected);
        updateFollow();
    }
    // Cleared, so a later Load by hand starts at the span's first event and selects nothing.
    m_openUnit.clear();
    m_openAt = {};
    emit loaded();
}

void ReplayWindow::showMoment(qint64 ms) {
    // The map clock and the trails move to the new moment before the fleet is updated, so both
    // read the new moment.
    m_mapClock->setMoment(ms);
    m_trails->setMoment(ms);
    std::vector<ReplayState> states = m_timeline.statesAt(ms);
    // Example: the fleet holds 5 vehicles but only 4 have a place now, after a seek backwards. The
    // fleet is cleared and rebuilt from the 4.
    int placed = 0;
    for (const ReplayState& state : states)
        placed += state.place ? 1 : 0;
    // A vehicle that has no place yet at this moment leaves the map.
    if (placed < m_fleet->size())
        m_fleet->clear();
    for (const ReplayState& state : states) {
        if (!state.place)
            continue;
        // The heading text is turned into compass degrees. Each update is stamped with the real
        // monotonic time, not the replay's moment.
        m_fleet->updatePosition(state.unit, {state.place->latitude, state.place->longitude},
                                MapFleet::compassDegrees(state.heading), m_clock.monotonicMs());
        if (state.silent)
            m_fleet->setSilent(state.unit);
        // Emergency and antenna fault are set both ways at every moment, so a state that ends at
        // this moment is cleared on the map.
        m_fleet->setEmergency(state.unit, state.emergency);
        m_fleet->setAntennaFault(state.unit, state.antennaFault);
    }
    // Only in fleet mode: the first moment after a load always fits, and after that the map refits
    // only when a vehicle leaves the view.
    if (m_follow->currentData().toInt() == FitFleet)
        fitFleet(states, !m_fitted);
    // The states are moved into the model last, because fitFleet still reads them above.
    m_boardModel->setStates(std::move(states));
    m_bar->setPosition(ms);
    m_time->setText(QDateTime::fromMSecsSinceEpoch(ms).toString(kReplayTimeFormat));
}

void ReplayWindow::fitFleet(const std::vector<ReplayState>& states, bool always) {
    QRectF bounds;
    bool outside = false;
    // The map's area less an 8-pixel margin; a vehicle outside it forces a refit.
    const QRectF shown = QRectF(m_map->rect()).adjusted(8, 8, -8, -8);
    for (const ReplayState& state : states) {
        if (!state.place)
            continue;
        const mercator::LatLon place{state.place->latitude, state.place->longitude};
        const QPointF world = mercator::toWorld(place);
        // Each place becomes a tiny rectangle in world coordinates, because a zero-size QRectF
        // counts as null and united() would leave it out.
        bounds = bounds.isNull() ? QRectF(world, QSizeF(1e-12, 1e-12))
                                 : bounds.united(QRectF(world, QSizeF(1e-12, 1e-12)));
        if (!shown.contains(m_map->toScreen(place)))
            outside = true;
    }
    // Nothing is done when no vehicle has a place, or, unless forced, when every vehicle is
    // already in view.
    if (bounds.isNull() || (!always && !outside))
        return;
    m_fitted = true;
    // 40 pixels of the map's size are kept as padding around the fleet.
    const double width = std::max(1, m_map->width() - 40);
    const double height = std::max(1, m_map->height() - 40);
    // Example: bounds 0.001 wide on a 1000-pixel map (960 usable) give span ≈ 0.000267, and
    // log2(3750) ≈ 11.87 gives zoom 11. The 1e-9 floor keeps a lone vehicle from an infinite zoom,
    // and the clamp holds zoom between kMinZoom and 16.
    const double span =
        std::max({bounds.width() * 256.0 / width, bounds.height() * 256.0 / height, 1e-9});
    const int zoom =
        std::clamp(static_cast<int>(std::floor(std::log2(1.0 / span))), MapView::kMinZoom, 16);
    m_map->setView(mercator::fromWorld(bounds.center()), zoom);
}

void ReplayWindow::updateFollow() {
    const bool follow = m_follow->currentData().toInt() == FollowSelected;
    // Following starts only when a vehicle is selected. Back in fleet mode, the map is refitted at
    // once to the current moment.
    m_map->setFollow(follow && !m_map->selectedVehicle().isEmpty());
    if (!follow)
        fitFleet(m_timeline.statesAt(m_player->position()), true);
}

void ReplayWindow::stepBy(int direction) {
    // Stepping pauses playback and jumps to the timeline's next or previous moment, passing the
    // selected vehicle, or an empty unit when none is selected.
    m_player->pause();
    const QString unit = m_map->selectedVehicle();
    const qint64 at = m_player->position();
    m_player->seek(direction > 0 ? m_timeline.nextMoment(at, unit)
                                 : m_timeline.previousMoment(at, unit));
}

} // namespace mapvale
