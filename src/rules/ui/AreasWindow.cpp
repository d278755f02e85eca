/*
 * Shows the rule book's areas in a four-column table and lets the user show or hide, rename,
 * recolour, delete and zoom to them, start drawing new ones through the AreaOverlay, and import or
 * export them as GeoJSON or KML. Data goes one way round: edits in the table go to the book
 * through putArea, and the book's areasChanged signal refills the whole table through fill. The
 * m_filling flag keeps the window's own updates of the table from being sent back to the book or
 * the overlay. Selection is shared with the overlay in both directions. File reading and writing
 * run on QtConcurrent workers, and m_busy allows only one such job at a time.
 */
#include "rules/ui/AreasWindow.h"

#include "map/Projection.h"
#include "map/ui/MapView.h"
#include "rules/AreaFiles.h"
#include "rules/RuleBook.h"
#include "rules/ui/AreaOverlay.h"

#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace mapvale {

namespace {

// A function-local static, so that formatFor and chooseExport compare the name filter the dialog
// gives back with the very text the dialog was built with.
const QString& geoJsonFilter() {
    static const QString text = QStringLiteral("GeoJSON files (*.geojson *.json)");
    return text;
}
const QString& kmlFilter() {
    static const QString text = QStringLiteral("KML files (*.kml)");
    return text;
}

// What a worker made of a file: the areas and their problems, or why the
// file could not be read at all.
struct AreaFileRead {
    // The areas read and the problems with single items in the file; left empty when error is set.
    AreaFile file;
    // Empty when the file could be read; otherwise the reason, which is shown to the user.
    QString error;
};

// Runs on a worker thread, so it touches only its own QFile and AreaFiles, never the book or any
// widget. If the file cannot be opened or is too large, it returns the error with an empty file.
AreaFileRead readAreaFileOnWorker(const QString& path) {
    AreaFileRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = file.errorString();
        return read;
    }
    // The size is checked before readAll, so a file over the limit is never loaded into memory.
    // The MB figure uses integer division and rounds down.
    if (file.size() > AreaFiles::kMaxBytes) {
        read.error = QStringLiteral("the file is larger than %1 MB")
                         .arg(AreaFiles::kMaxBytes / (1024 * 1024));
        return read;
    }
    read.file = AreaFiles::read(file.readAll());
    return read;
}

// Returns an empty string on success and otherwise the file's error text. QSaveFile writes to a
// temporary file and replaces the target only on commit, so a failed or short write leaves any
// existing file as it was.
QString writeAreaFileOnWorker(const QList<Area>& areas, const QString& path,
                              AreasWindow::FileFormat format) {
    const QByteArray bytes = format == AreasWindow::FileFormat::Kml
                                 ? AreaFiles::writeKml(areas)
                                 : AreaFiles::writeGeoJson(areas);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

// Text for the Shape column. Circles use metres below 1000 m, two decimals below 10 km and one
// decimal from 10 km: 850.4 gives "Circle, 850 m", 2500 gives "Circle, 2.50 km" and 25000 gives
// "Circle, 25.0 km".
QString shapeText(const Area& area) {
    if (area.shape == Area::Shape::Circle) {
        const double r = area.radiusMetres;
        return r >= 1000 ? QStringLiteral("Circle, %1 km").arg(r / 1000, 0, 'f', r < 10000 ? 2 : 1)
                         : QStringLiteral("Circle, %1 m").arg(std::lround(r));
    }
    return QStringLiteral("Polygon, %1 corners").arg(area.ring.size());
}

// Builds a 16×16 icon of the colour with a black outline. The rectangle is drawn 15 wide with the
// pen, so the outline covers pixels 0 to 15 and stays inside the pixmap.
QIcon swatch(const QString& colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.setBrush(QColor(colour));
    painter.drawRect(0, 0, 15, 15);
    // Painting is ended before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

// The overlay and the map may be null: updateButtons disables the buttons that need them, and each
// slot checks again. The Qt::Window flag makes the widget a window of its own while keeping its
// parent.
AreasWindow::AreasWindow(RuleBook& book, AreaOverlay* overlay, MapView* map, QWidget* parent)
    : QWidget(parent, Qt::Window), m_book(book), m_overlay(overlay), m_map(map) {
    setObjectName(QStringLiteral("frmAreas"));
    setWindowTitle(QStringLiteral("Areas"));

    // Columns are addressed through the kColumn constants, so these header labels must stay in the
    // same order as those constants.
    m_list = new QTableWidget(0, 4, this);
    m_list->setObjectName(QStringLiteral("lstAreas"));
    m_list->setHorizontalHeaderLabels({QStringLiteral("Shown"), QStringLiteral("Name"),
                                       QStringLiteral("Shape"), QStringLiteral("Colour")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only the Name column's items are editable (see fill), so these triggers open an editor only
    // there.
    m_list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setSectionResizeMode(kColumnName, QHeaderView::Stretch);
    m_list->horizontalHeader()->setSectionResizeMode(kColumnShown, QHeaderView::ResizeToContents);
    m_list->horizontalHeader()->setSectionResizeMode(kColumnShape, QHeaderView::ResizeToContents);
    m_list->horizontalHeader()->setSectionResizeMode(kColumnColour, QHeaderView::ResizeToContents);

    // Makes a button owned by the window, with an object name and a tooltip.
    auto button = [this](const char* name, const QString& caption, const QString& tip) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(tip);
        return b;
    };
    m_newPolygon = button("cmdNewPolygon", QStringLiteral("New &Polygon"),
                          QStringLiteral("Click on the map for each corner; double-click or "
                                         "Enter to finish, Esc to stop"));
    m_newCircle = button("cmdNewCircle", QStringLiteral("New &Circle"),
                         QStringLiteral("Click on the map for the centre, then drag or click "
                                        "for the radius; Esc to stop"));
    m_colour = button("cmdAreaColour", QStringLiteral("C&olour..."),
                      QStringLiteral("Choose the selected area's colour"));
    m_delete = button("cmdDeleteArea", QStringLiteral("&Delete"),
                      QStringLiteral("Delete the selected area"));
    m_zoomTo = button("cmdZoomToArea", QStringLiteral("&Zoom To"),
                      QStringLiteral("Show the selected area on the map"));
    m_import = button("cmdImportAreas", QStringLiteral("&Import..."),
                      QStringLiteral("Add the areas of a GeoJSON or KML file"));
    m_export = button("cmdExportAreas", QStringLiteral("&Export..."),
                      QStringLiteral("Write every area to a GeoJSON or KML file"));
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("lblAreasNote"));
    m_note->setWordWrap(true);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {m_newPolygon, m_newCircle, m_colour, m_delete, m_zoomTo})
        buttons->addWidget(b);
    buttons->addSpacing(12);
    buttons->addWidget(m_import);
    buttons->addWidget(m_export);
    buttons->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(m_list, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(m_note);
    resize(560, 360);

    // startDrawing takes true for a polygon and false for a circle.
    connect(m_newPolygon, &QPushButton::clicked, this, [this] { startDrawing(true); });
    connect(m_newCircle, &QPushButton::clicked, this, [this] { startDrawing(false); });
    connect(m_colour, &QPushButton::clicked, this, &AreasWindow::chooseColour);
    connect(m_delete, &QPushButton::clicked, this, &AreasWindow::deleteSelected);
    connect(m_zoomTo, &QPushButton::clicked, this, &AreasWindow::zoomToSelected);
    connect(m_import, &QPushButton::clicked, this, &AreasWindow::chooseImport);
    connect(m_export, &QPushButton::clicked, this, &AreasWindow::chooseExport);
    connect(m_list, &QTableWidget::itemChanged, this, &AreasWindow::onItemChanged);
    connect(m_list, &QTableWidget::itemSelectionChanged, this, &AreasWindow::onSelectionChanged);
    // A double click on Name opens its editor, and one on Shown belongs to the check box; a double
    // click on any other column zooms to the area.
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this](int, int column) {
        if (column != kColumnName && column != kColumnShown)
            zoomToSelected();
    });
    // Every change to the book's areas, including those this window makes through putArea, refills
    // the table.
    connect(&m_book, &RuleBook::areasChanged, this, &AreasWindow::fill);
    if (m_overlay) {
        connect(m_overlay, &AreaOverlay::areaSelected, this, &AreasWindow::selectArea);
        connect(m_overlay, &AreaOverlay::drawingEnded, this, &AreasWindow::onDrawingEnded);
    }
    // The rows must exist before a row can be selected; the first selection is taken from the
    // overlay, so the table and the map show the same area.
    fill();
    if (m_overlay)
        selectArea(m_overlay->selectedArea());
    updateButtons();
}

AreasWindow::~AreasWindow() = default;

// Keeps the selected id across the refill. m_filling is set while items are rewritten, because
// every setText and setCheckState emits itemChanged, which onItemChanged would otherwise turn into
// putArea calls.
void AreasWindow::fill() {
    const QString selected = selectedArea();
    m_filling = true;
    const QList<Area>& areas = m_book.areas();
    // Filled in place: an item is never deleted while its own change is
    // being told (a box ticked or a name typed puts the area at once).
    m_list->setRowCount(static_cast<int>(areas.size()));
    // Reuses the item already in a cell and creates one only for a new row, then sets its flags
    // anew.
    auto cell = [this](int row, int column, Qt::ItemFlags flags) {
        QTableWidgetItem* item = m_list->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            m_list->setItem(row, column, item);
        }
        item->setFlags(flags);
        return item;
    };
    constexpr Qt::ItemFlags kPlain = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    for (int row = 0; row < areas.size(); ++row) {
        const Area& area = areas.at(row);
        QTableWidgetItem* shown = cell(row, kColumnShown, kPlain | Qt::ItemIsUserCheckable);
        shown->setCheckState(area.visible ? Qt::Checked : Qt::Unchecked);
        // A row's area id is kept only here, in the Shown item's UserRole; every lookup from a row
        // to its area reads it from this item.
        shown->setData(Qt::UserRole, area.id);
        shown->setToolTip(QStringLiteral("Shown on the map"));
        QTableWidgetItem* name = cell(row, kColumnName, kPlain | Qt::ItemIsEditable);
        name->setText(area.name);
        name->setToolTip(QStringLiteral("Double-click to rename"));
        cell(row, kColumnShape, kPlain)->setText(shapeText(area));
        QTableWidgetItem* colour = cell(row, kColumnColour, kPlain);
        colour->setText(area.colour);
        colour->setIcon(swatch(area.colour));
    }
    // The selection is restored after m_filling is cleared, so that onSelectionChanged passes it
    // on to the overlay; an id that has gone clears the selection.
    m_filling = false;
    selectArea(selected);
    updateButtons();
}

// Reads the id from the Shown column of the first selected item's row; returns empty when nothing
// is selected.
QString AreasWindow::selectedArea() const {
    const QList<QTableWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty())
        return {};
    const QTableWidgetItem* shown = m_list->item(items.first()->row(), kColumnShown);
    return shown ? shown->data(Qt::UserRole).toString() : QString();
}

// A linear scan over the rows; an id not found, the empty id included, clears the selection.
// selectRow emits itemSelectionChanged, and onSelectionChanged then calls the overlay's
// selectArea, which does not emit areaSelected, so the two never call each other in a loop.
void AreasWindow::selectArea(const QString& id) {
    for (int row = 0; row < m_list->rowCount(); ++row) {
        if (m_list->item(row, kColumnShown)->data(Qt::UserRole).toString() == id) {
            m_list->selectRow(row);
            m_list->scrollToItem(m_list->item(row, kColumnName));
            return;
        }
    }
    m_list->clearSelection();
}

// Changes a copy of the stored area and writes it through putArea; the book's areasChanged signal
// then makes fill redraw the row. Changes to other columns, and rows whose id the book no longer
// knows, are ignored.
void AreasWindow::onItemChanged(QTableWidgetItem* item) {
    if (m_filling)
        return;
    const QString id = m_list->item(item->row(), kColumnShown)->data(Qt::UserRole).toString();
    const Area* stored = m_book.area(id);
    if (!stored)
        return;
    Area area = *stored;
    if (item->column() == kColumnShown) {
        area.visible = item->checkState() == Qt::Checked;
    } else if (item->column() == kColumnName) {
        const QString name = item->text().trimmed();
        // A blank name is refused: the old text is put back under m_filling so that restoring it
        // does not come back here.
        if (name.isEmpty()) {
            m_note->setText(QStringLiteral("An area needs a name: type one, or press Esc to "
                                           "keep the one it had."));
            m_filling = true;
            item->setText(area.name);
            m_filling = false;
            return;
        }
        area.name = name;
    } else {
        return;
    }
    m_book.putArea(area);
}

void AreasWindow::onSelectionChanged() {
    if (m_filling)
        return;
    // Passes the table's selection to the overlay, so the map marks the same area.
    if (m_overlay)
        m_overlay->selectArea(selectedArea());
    updateButtons();
}

// Colour, Delete and Zoom To need a selected area. Drawing needs the overlay to be on a view.
// Import and Export are disabled while a worker runs, and Export also needs at least one area.
void AreasWindow::updateButtons() {
    const bool one = !selectedArea().isEmpty();
    m_colour->setEnabled(one);
    m_delete->setEnabled(one);
    m_zoomTo->setEnabled(one && m_map);
    m_newPolygon->setEnabled(m_overlay && m_overlay->view());
    m_newCircle->setEnabled(m_overlay && m_overlay->view());
    m_import->setEnabled(!m_busy);
    m_export->setEnabled(!m_busy && !m_book.areas().isEmpty());
}

// Does nothing without an overlay on a view; the overlay then takes the map's clicks and keys
// until it emits drawingEnded.
void AreasWindow::startDrawing(bool polygon) {
    if (!m_overlay || !m_overlay->view())
        return;
    MapView* map = m_overlay->view();
    // The map's window comes forward so that the clicks and keys go there.
    map->window()->raise();
    map->window()->activateWindow();
    if (polygon) {
        m_overlay->startPolygon();
        m_note->setText(QStringLiteral("Click on the map for each corner of the new area; "
                                       "double-click or press Enter to finish, Backspace takes "
                                       "the last corner back, Esc stops."));
    } else {
        m_overlay->startCircle();
        m_note->setText(QStringLiteral("Click on the map for the centre of the new area, then "
                                       "drag or click for its edge; Esc stops."));
    }
}

// An empty id means the drawing was stopped, and nothing is selected or edited.
void AreasWindow::onDrawingEnded(const QString& id) {
    if (id.isEmpty()) {
        m_note->setText(QStringLiteral("Drawing stopped; nothing was added."));
        return;
    }
    // Back in front of the map, with the new name ready to be typed over.
    raise();
    activateWindow();
    selectArea(id);
    const Area* area = m_book.area(id);
    m_note->setText(
        QStringLiteral("%1 added. Double-click its name to rename it; drag its corners on the "
                       "map to change it.")
            .arg(area ? area->name : id));
    // Opens the name editor of the new row so that the generated name can be typed over.
    for (int row = 0; row < m_list->rowCount(); ++row)
        if (m_list->item(row, kColumnShown)->data(Qt::UserRole).toString() == id)
            m_list->editItem(m_list->item(row, kColumnName));
}

// The dialog is opened without blocking and deletes itself on close. The handler captures the id
// rather than the area pointer and looks the area up again, because the book may have changed or
// removed it while the dialog was open.
void AreasWindow::chooseColour() {
    const Area* area = m_book.area(selectedArea());
    if (!area)
        return;
    auto* dialog = new QColorDialog(QColor(area->colour), this);
    dialog->setObjectName(QStringLiteral("dlgAreaColour"));
    dialog->setWindowTitle(QStringLiteral("Colour of %1").arg(area->name));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::colorSelected, this, [this, id = area->id](const QColor& c) {
        const Area* stored = m_book.area(id);
        if (!stored || !c.isValid())
            return;
        Area changed = *stored;
        // Stored as "#rrggbb", for example "#ff8000".
        changed.colour = c.name(QColor::HexRgb);
        m_book.putArea(changed);
    });
    dialog->open();
}

// Collects the names of the rules whose area lists hold this id, so that the question says which
// rules will stop watching it. No is the default, and the removal happens only in the finished
// handler, by id.
void AreasWindow::deleteSelected() {
    const Area* area = m_book.area(selectedArea());
    if (!area)
        return;
    QStringList users;
    for (const Rule& rule : m_book.rules())
        if (rule.areas.contains(area->id))
            users << rule.name;
    QString text = QStringLiteral("Delete the area %1?").arg(area->name);
    if (!users.isEmpty())
        text += QStringLiteral("\n\nThese rules name it and will no longer watch it: %1.")
                    .arg(users.join(QStringLiteral(", ")));
    auto* question = new QMessageBox(QMessageBox::Question, windowTitle(), text,
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("msgDeleteArea"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setDefaultButton(QMessageBox::No);
    question->setWindowModality(Qt::WindowModal);
    connect(question, &QMessageBox::finished, this, [this, id = area->id](int answer) {
        if (answer == QMessageBox::Yes)
            m_book.removeArea(id);
    });
    question->open();
}

// Projects the area's bounds to world units and zooms to their centre. The zoom starts at kMaxZoom
// and steps down until the area's pixel width and height both fit in 80% of the map. On a 1000×800
// map, for example, that means at most 800 by 640 pixels. The result is capped at 17.
void AreasWindow::zoomToSelected() {
    const Area* area = m_book.area(selectedArea());
    if (!area || !m_map)
        return;
    const Area::Bounds b = area->bounds();
    const QPointF nw = mercator::toWorld({b.north, b.west});
    const QPointF se = mercator::toWorld({b.south, b.east});
    const QPointF centre = (nw + se) / 2;
    // The nearest zoom at which the area fills at most four fifths of the map.
    const double width = std::max(se.x() - nw.x(), 1e-12);
    const double height = std::max(se.y() - nw.y(), 1e-12);
    int zoom = MapView::kMaxZoom;
    while (zoom > MapView::kMinZoom &&
           (mercator::worldPixels(zoom) * width > 0.8 * m_map->width() ||
            mercator::worldPixels(zoom) * height > 0.8 * m_map->height()))
        --zoom;
    m_map->setView(mercator::fromWorld(centre), std::min(zoom, 17));
}

// A chosen name filter decides the format. Otherwise the extension does, for example under the
// combined "Area files" filter: "Zones.KML" gives Kml, and any other name gives GeoJSON.
AreasWindow::FileFormat AreasWindow::formatFor(const QString& path, const QString& nameFilter) {
    if (nameFilter == kmlFilter())
        return FileFormat::Kml;
    if (nameFilter == geoJsonFilter())
        return FileFormat::GeoJson;
    return path.endsWith(QStringLiteral(".kml"), Qt::CaseInsensitive) ? FileFormat::Kml
                                                                      : FileFormat::GeoJson;
}

// Every change of m_busy goes through here, so the file buttons always follow it.
void AreasWindow::setBusy(bool busy) {
    m_busy = busy;
    updateButtons();
}

// Returns false without reading while another file job runs. The file is read on a worker, and the
// result is handled in the finished handler on the GUI thread. The watcher is owned by the window
// and is deleted after its result has been used.
bool AreasWindow::importFile(const QString& path) {
    if (m_busy)
        return false;
    setBusy(true);
    const QString shown = QDir::toNativeSeparators(path);
    m_note->setText(QStringLiteral("Reading %1...").arg(shown));
    auto* watcher = new QFutureWatcher<AreaFileRead>(this);
    connect(watcher, &QFutureWatcher<AreaFileRead>::finished, this, [this, watcher, shown] {
        watcher->deleteLater();
        setBusy(false);
        const AreaFileRead read = watcher->result();
        if (!read.error.isEmpty()) {
            const QString text = QStringLiteral("%1 could not be read: %2. Choose another file.")
                                     .arg(shown, read.error);
            m_note->setText(text);
            showProblems(QStringLiteral("The areas could not be imported"), {text});
            emit importEnded(0, {read.error});
            return;
        }
        int added = 0;
        QString last;
        // Each area is copied, so its id and name can be changed before it is stored.
        for (Area area : read.file.areas) {
            // An id taken already gets a new one: an import never replaces
            // an area without a word.
            if (area.id.isEmpty() || m_book.area(area.id))
                area.id = m_book.newAreaId();
            if (area.name.trimmed().isEmpty())
                area.name = QStringLiteral("Imported %1").arg(area.id);
            // putArea returns an empty id for an area the book does not take; such areas are not
            // counted and not selected.
            const QString id = m_book.putArea(area);
            if (!id.isEmpty()) {
                ++added;
                last = id;
            }
        }
        QStringList problems = read.file.problems;
        // A file that yields nothing and reports nothing still gets one problem line, so the user
        // is told why no area was added.
        if (added == 0 && problems.isEmpty())
            problems << QStringLiteral("the file holds no polygon and no point with a radius");
        QString text = QStringLiteral("%1 area(s) imported from %2.").arg(added).arg(shown);
        if (!problems.isEmpty())
            text += QStringLiteral(" Left out: %1.").arg(problems.size());
        m_note->setText(text);
        if (!last.isEmpty())
            selectArea(last);
        if (!problems.isEmpty())
            showProblems(QStringLiteral("Some of %1 was not imported").arg(shown), problems);
        emit importEnded(added, problems);
    });
    watcher->setFuture(QtConcurrent::run(readAreaFileOnWorker, path));
    return true;
}

// Returns false while another file job runs. count is taken at the same moment as the areas that
// are handed to the worker, so the message reports the number actually written.
bool AreasWindow::exportFile(const QString& path, FileFormat format) {
    if (m_busy)
        return false;
    setBusy(true);
    const QString shown = QDir::toNativeSeparators(path);
    m_note->setText(QStringLiteral("Writing %1...").arg(shown));
    auto* watcher = new QFutureWatcher<QString>(this);
    const int count = static_cast<int>(m_book.areas().size());
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, shown, count] {
        watcher->deleteLater();
        setBusy(false);
        const QString error = watcher->result();
        if (error.isEmpty()) {
            m_note->setText(QStringLiteral("%1 area(s) written to %2.").arg(count).arg(shown));
        } else {
            const QString text = QStringLiteral("%1 could not be written: %2. Choose a folder "
                                                "you may write to, on a disk with space free.")
                                     .arg(shown, error);
            m_note->setText(text);
            showProblems(QStringLiteral("The areas could not be exported"), {text});
        }
        emit exportEnded(error);
    });
    // QtConcurrent::run stores copies of its arguments, so the worker writes the areas as they
    // were at this call, even if the book changes meanwhile.
    watcher->setFuture(QtConcurrent::run(writeAreaFileOnWorker, m_book.areas(), path, format));
    return true;
}

// Lists at most twelve problems in the box: twenty problems, for example, give twelve lines and
// then "... and 8 more.".
void AreasWindow::showProblems(const QString& title, const QStringList& problems) {
    constexpr int kShown = 12;
    QString text = title + u'.';
    text += QStringLiteral("\n\n") + problems.mid(0, kShown).join(u'\n');
    if (problems.size() > kShown)
        text += QStringLiteral("\n... and %1 more.").arg(problems.size() - kShown);
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("msgAreaFileProblems"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Only an existing file can be chosen. The combined filter comes first, so by default the format
// is decided by the file's contents in AreaFiles::read, and not by the filter.
void AreasWindow::chooseImport() {
    auto* chooser = new QFileDialog(this, QStringLiteral("Import Areas"), QString(),
                                    QStringLiteral("Area files (*.geojson *.json *.kml);;") +
                                        geoJsonFilter() + QStringLiteral(";;") + kmlFilter());
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    connect(chooser, &QFileDialog::fileSelected, this,
            [this](const QString& path) { importFile(path); });
    chooser->open();
}

void AreasWindow::chooseExport() {
    auto* chooser =
        new QFileDialog(this, QStringLiteral("Export Areas"), QStringLiteral("areas.geojson"),
                        geoJsonFilter() + QStringLiteral(";;") + kmlFilter());
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    // Switching the filter changes the default suffix, so a name typed without an extension gets
    // the one that matches the chosen format.
    connect(chooser, &QFileDialog::filterSelected, chooser, [chooser](const QString& filter) {
        chooser->setDefaultSuffix(filter == kmlFilter() ? QStringLiteral("kml")
                                                        : QStringLiteral("geojson"));
    });
    chooser->setDefaultSuffix(QStringLiteral("geojson"));
    // The format comes from the filter that is still selected, and from the file's extension when
    // that filter is not one of the two known ones.
    connect(chooser, &QFileDialog::fileSelected, this, [this, chooser](const QString& path) {
        exportFile(path, formatFor(path, chooser->selectedNameFilter()));
    });
    chooser->open();
}

} // namespace mapvale
