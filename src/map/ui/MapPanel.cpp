/*
 * Connects one console to the map and hosts the map view. The constructor builds the fleet's name
 * lookup and a MapFeed given the fleet and trails, which receives every event the console
 * publishes. It then builds the MapView that draws them, applies the stored settings and goes to
 * the home view. Later calls tie the view to the board's table and a splitter, answer toolbar keys
 * and fill the Map menu. Settings flow from the dialog through save to applySettings, which swaps
 * the tile source and emits settingsApplied. The view can move into a separate MapWindow and back
 * without being rebuilt.
 */
#include "map/ui/MapPanel.h"

#include "board/VehicleTable.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "map/MapFeed.h"
#include "map/TileSource.h"
#include "map/ui/MapSettingsDialog.h"
#include "map/ui/MapView.h"

#include <QAction>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

namespace mapvale {

namespace {

// The map's own window: closing it hands the view back.
class MapWindow final : public QWidget {
public:
    // The window has no view of its own: showInOwnWindow adds the panel's view to this zero-margin
    // layout. WA_DeleteOnClose destroys the window on close, which the panel's QPointer then sees
    // as null.
    explicit MapWindow(std::function<void()> onClose) : m_onClose(std::move(onClose)) {
        setObjectName(QStringLiteral("mapWindow"));
        setWindowTitle(QStringLiteral("Mapvale Map"));
        setAttribute(Qt::WA_DeleteOnClose);
        new QVBoxLayout(this);
        layout()->setContentsMargins(0, 0, 0, 0);
    }

protected:
    // The callback runs while the window still exists, so the view is taken back into the panel
    // before the window and its children are destroyed; without it the view would go with the
    // window.
    void closeEvent(QCloseEvent* event) override {
        if (m_onClose)
            m_onClose();
        event->accept();
    }

private:
    std::function<void()> m_onClose;
};

} // namespace

// Order matters: the feed and view take the fleet and trails, which are already built as members.
// applySettings must run before goHome, because goHome reads m_settings.home.
MapPanel::MapPanel(Console& console, QWidget* parent) : QWidget(parent), m_console(console) {
    setObjectName(QStringLiteral("mapPanel"));
    // Names as the board shows them: looked up in the roster at each paint,
    // so a name typed there needs no report and no restart to reach the map.
    m_fleet.setNameSource([&console](const QString& unit) {
        // An unknown unit yields an empty name, which labelOf shows as the id alone.
        const VehicleTable::Vehicle* row = console.vehicles().vehicle(unit);
        return row ? row->name : QString();
    });
    m_feed = std::make_unique<MapFeed>(console.clock(), m_fleet, m_trails);
    // The feed gets every published event whether the view sits in the panel, in its own window,
    // or is hidden.
    connect(&console, &Console::published, m_feed.get(), &MapFeed::onEvent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new MapView(m_fleet, console.clock(), this);
    m_view->setTrailSource(&m_trails);
    layout->addWidget(m_view);
    connect(m_view, &MapView::unitMenuRequested, this, &MapPanel::unitMenuRequested);
    applySettings(MapSettings::load(console.store()));
    // A console opens on its home view, when one is set, rather than on the
    // whole world or the first vehicle heard.
    goHome();
}

// With the view in its own window, it is first made the panel's child again, so deleting the
// window does not take the view with it.
MapPanel::~MapPanel() {
    if (m_window) {
        m_view->setParent(this);
        delete m_window;
    }
}

// A null source falls back to this run's in-memory trails, so the view is never left without a
// trail source.
void MapPanel::setTrailSource(const TrailSource* trails) {
    m_view->setTrailSource(trails ? trails : &m_trails);
}

void MapPanel::applySettings(const MapSettings& settings) {
    m_settings = settings;
    // The view lets go of the old source before m_source is reassigned, since reassigning the
    // unique_ptr destroys that source and the view must not point at it meanwhile.
    m_view->setTileSource(nullptr);
    // Tiles are cached under a "tiles" folder in the platform's writable cache location, and the
    // source is given the console's clock.
    m_source = settings.makeSource(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                       QStringLiteral("/tiles"),
                                   &m_console.clock());
    m_view->setTileSource(m_source.get());
    m_view->setTrailHours(settings.trailHours);
    m_view->setFollowEmergency(settings.followEmergency);
    // fillMenu listens for this to enable or disable Home View.
    emit settingsApplied();
}

// With no home set the view stays where it is and false comes back. Otherwise setView clamps the
// zoom and marks the view as set, so the map no longer jumps to the first vehicle heard.
bool MapPanel::goHome() {
    if (!m_settings.home)
        return false;
    m_view->setView({m_settings.home->lat, m_settings.home->lon}, m_settings.home->zoom);
    return true;
}

MapSettings::View MapPanel::currentView() const {
    const mercator::LatLon centre = m_view->center();
    return {centre.lat, centre.lon, m_view->zoom()};
}

// Both directions go by the trimmed unit id. A board row becoming current selects that vehicle on
// the map; a vehicle picked on the map selects and scrolls to the first board row with that id.
// The echo back is harmless because selectVehicle returns early for the id already selected.
void MapPanel::linkBoard(QTableView* board) {
    m_board = board;
    // The board names each row's vehicle by its "unit" role; the cell text
    // may carry a name beside it.
    const int unitRole =
        board->model()->roleNames().key(QByteArrayLiteral("unit"), Qt::DisplayRole);
    // If the model has no role named "unit", key() returns Qt::DisplayRole, so column 0's trimmed
    // display text serves as the id.
    auto idOfRow = [board, unitRole](int row) {
        return board->model()->index(row, 0).data(unitRole).toString().trimmed();
    };
    connect(board->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, idOfRow](const QModelIndex& current) {
                if (current.isValid())
                    m_view->selectVehicle(idOfRow(current.row()));
            });
    connect(m_view, &MapView::vehicleSelected, this, [board, idOfRow](const QString& id) {
        // A linear scan over all rows; with no matching row the board's selection is left alone.
        for (int row = 0; row < board->model()->rowCount(); ++row) {
            if (idOfRow(row) == id) {
                board->selectRow(row);
                board->scrollTo(board->model()->index(row, 0));
                return;
            }
        }
    });
}

void MapPanel::rememberSplitter(QSplitter* splitter) {
    // Sizes are kept as one comma-joined string, e.g. "300,500" for two panes. They are restored
    // only when the count matches the splitter's, and a part that is not a number becomes 0.
    const QStringList parts = m_settings.splitter.split(u',');
    if (parts.size() == splitter->count()) {
        QList<int> sizes;
        for (const QString& part : parts)
            sizes << part.toInt();
        splitter->setSizes(sizes);
    }
    // Each drag writes the new sizes straight to the store. openSettingsDialog carries this value
    // over because the dialog does not edit it.
    connect(splitter, &QSplitter::splitterMoved, this, [this, splitter] {
        QStringList sizes;
        for (int size : splitter->sizes())
            sizes << QString::number(size);
        m_settings.splitter = sizes.join(u',');
        m_console.store().SaveSetting(MapSettings::section(), QStringLiteral("Splitter"),
                                      m_settings.splitter);
    });
}

bool MapPanel::toolbarButton(const QString& key) {
    // Pans are a fraction of the view's own size: on a 900-pixel-wide view, Pan Right moves the
    // centre 300 pixels east.
    constexpr double kThird = 1.0 / 3.0;
    if (key == u"Pan Up")
        m_view->panBy(0, -kThird);
    else if (key == u"Pan Down")
        m_view->panBy(0, kThird);
    else if (key == u"Pan Left")
        m_view->panBy(-kThird, 0);
    else if (key == u"Pan Right")
        m_view->panBy(kThird, 0);
    else if (key == u"Zoom In")
        m_view->zoomBy(1);
    else if (key == u"Zoom Out")
        m_view->zoomBy(-1);
    else
        return false;
    return true;
}

void MapPanel::fillMenu(QMenu* menu) {
    QAction* own = menu->addAction(QStringLiteral("Show Map in Own Window"));
    own->setObjectName(QStringLiteral("mnuMapWindow"));
    connect(own, &QAction::triggered, this, &MapPanel::showInOwnWindow);
    QAction* follow = menu->addAction(QStringLiteral("Follow Selected Vehicle"));
    follow->setObjectName(QStringLiteral("mnuMapFollow"));
    follow->setCheckable(true);
    // Follow is wired straight to the view; the action starts unchecked and its state is not read
    // back from the view.
    connect(follow, &QAction::toggled, m_view, &MapView::setFollow);
    QAction* home = menu->addAction(QStringLiteral("Home View"));
    home->setObjectName(QStringLiteral("mnuMapHome"));
    home->setToolTip(QStringLiteral("Home View: goes to the home view set in Map Settings"));
    connect(home, &QAction::triggered, this, [this] { goHome(); });
    // Without a home view there is nowhere to go.
    connect(this, &MapPanel::settingsApplied, home,
            [this, home] { home->setEnabled(m_settings.home.has_value()); });
    // Also set now, since the settings applied in the constructor came before this connection
    // existed.
    home->setEnabled(m_settings.home.has_value());
    QAction* settings = menu->addAction(QStringLiteral("Map Settings"));
    settings->setObjectName(QStringLiteral("mnuMapSettings"));
    connect(settings, &QAction::triggered, this, &MapPanel::openSettingsDialog);
}

// Only one window exists at a time, and a second call just raises it. Adding the view to the
// window's layout reparents it out of the panel, and the window starts at the panel's size but no
// smaller than 640 by 480.
void MapPanel::showInOwnWindow() {
    if (!m_window) {
        auto* window = new MapWindow([this] { returnFromOwnWindow(); });
        window->layout()->addWidget(m_view);
        window->resize(std::max(width(), 640), std::max(height(), 480));
        m_window = window;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Adding the view back to the panel's layout reparents it, and a reparented widget stays hidden
// until shown, hence the show call.
void MapPanel::returnFromOwnWindow() {
    layout()->addWidget(m_view);
    m_view->show();
}

// The dialog opens without blocking and deletes itself on close. On OK, the splitter string is
// copied from the current settings, since the dialog's settings() leaves it at its default; the
// result is then saved and applied.
void MapPanel::openSettingsDialog() {
    auto* dialog = new MapSettingsDialog(m_settings, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setCurrentView(currentView());
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        MapSettings settings = dialog->settings();
        settings.splitter = m_settings.splitter;
        settings.save(m_console.store());
        applySettings(settings);
    });
    dialog->open();
}

} // namespace mapvale
