/*
 * Shows the store's history in a dialog, filtered by vehicle, kind and an optional From/To span, a
 * page of kPageSize events at a time, and starts CSV or single-vehicle track exports. Reads are
 * asynchronous: ask() keeps the id requestHistory() returns in m_request, and only the reply
 * carrying that id is shown; historyFailed only records a reason in m_readProblem, which onHistory
 * reports on the matching reply instead of changing the page. Paging keeps m_pageStarts, a stack
 * of the "after" event each page in view was asked with, so Newer can step back. Each export keeps
 * its job id in m_export or m_trackExport and ignores progress and finish signals for other ids,
 * while both share m_exportNote, m_exportPath and the cancel button. pageShown and exportEnded are
 * emitted when a read or an export attempt has settled.
 */
#include "store/ui/HistoryWindow.h"

#include "store/HistoryText.h"
#include "store/Roster.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace mapvale {

namespace {

// The grid's time column; the same pattern as the From/To edits' display format.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Order must match the header labels and the values array in showEvents; HistoryColumnCount sizes
// the grid and that array.
enum HistoryColumn { TimeColumn, VehicleColumn, KindColumn, EventColumn, HistoryColumnCount };

} // namespace

// Builds and wires every widget, then sets the export buttons and runs a first search; the From/To
// boxes start unchecked, so that first search is unbounded in time.
HistoryWindow::HistoryWindow(HistorySource& store, QWidget* parent)
    : QDialog(parent), m_store(store) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    m_unit = new QLineEdit(this);
    m_unit->setObjectName(QStringLiteral("txtUnit"));
    m_unit->setPlaceholderText(
        QStringLiteral("all vehicles (or a number, part of a name, a group)"));
    m_unit->setToolTip(QStringLiteral("A vehicle number, part of a vehicle's name or the name of "
                                      "a group; empty for every vehicle"));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("cboKind"));
    // The "(all)" entry carries an empty string as its data, which filter() passes on as the kind;
    // the other entries show a caption but carry the store's own kind value.
    m_kind->addItem(QStringLiteral("(all)"), QString());
    for (const QString& kind : store.historyKinds())
        m_kind->addItem(HistoryText::kindCaption(kind), kind);
    m_useFrom = new QCheckBox(QStringLiteral("From"), this);
    m_useFrom->setObjectName(QStringLiteral("chkFrom"));
    m_useTo = new QCheckBox(QStringLiteral("To"), this);
    m_useTo->setObjectName(QStringLiteral("chkTo"));
    // A day back to now is only a starting value: the span applies only when From or To is
    // checked.
    const QDateTime now = QDateTime::currentDateTime();
    m_from = new QDateTimeEdit(now.addDays(-1), this);
    m_from->setObjectName(QStringLiteral("dtFrom"));
    m_to = new QDateTimeEdit(now, this);
    m_to->setObjectName(QStringLiteral("dtTo"));
    for (QDateTimeEdit* edit : {m_from, m_to}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        edit->setCalendarPopup(true);
    }
    auto* searchButton = new QPushButton(QStringLiteral("&Search"), this);
    searchButton->setObjectName(QStringLiteral("cmdSearch"));
    searchButton->setDefault(true);
    m_filterNote = new QLabel(this);
    m_filterNote->setObjectName(QStringLiteral("lblFilter"));
    m_filterNote->setWordWrap(true);
    m_filterNote->hide();
    m_newer = new QPushButton(QStringLiteral("< &Newer"), this);
    m_newer->setObjectName(QStringLiteral("cmdNewer"));
    m_older = new QPushButton(QStringLiteral("&Older >"), this);
    m_older->setObjectName(QStringLiteral("cmdOlder"));
    m_exportButton = new QPushButton(QStringLiteral("&Export CSV..."), this);
    m_exportButton->setObjectName(QStringLiteral("cmdExport"));
    m_exportButton->setToolTip(QStringLiteral("Every event the filter finds, not only this page"));
    // A store that cannot export keeps the button disabled with the reason as its tooltip;
    // updateExportButtons checks the same condition again.
    if (const QString why = store.exportUnavailable(); !why.isEmpty()) {
        m_exportButton->setEnabled(false);
        m_exportButton->setToolTip(why);
    }
    m_trackButton = new QPushButton(QStringLiteral("Export &Track..."), this);
    m_trackButton->setObjectName(QStringLiteral("cmdExportTrack"));
    m_cancelExport = new QPushButton(QStringLiteral("&Cancel Export"), this);
    m_cancelExport->setObjectName(QStringLiteral("cmdCancelExport"));
    // Shown only while an export is running, by the start functions, and hidden again by the
    // finish handlers.
    m_cancelExport->hide();
    m_exportNote = new QLabel(this);
    m_exportNote->setObjectName(QStringLiteral("lblExport"));
    m_exportNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // On a line of its own: a long path wraps rather than being cut off.
    m_exportNote->setWordWrap(true);
    m_pageLabel = new QLabel(this);
    m_pageLabel->setObjectName(QStringLiteral("lblPage"));

    m_grid = new QTableWidget(0, HistoryColumnCount, this);
    m_grid->setObjectName(QStringLiteral("grdHistory"));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Vehicle"),
                                       QStringLiteral("Kind"), QStringLiteral("Event")});
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setColumnWidth(TimeColumn, 150);
    m_grid->setColumnWidth(VehicleColumn, 140);
    m_grid->setColumnWidth(KindColumn, 110);
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // Opens only over a row of the current page and only when addRowAction registered something;
    // the row is selected first so the details pane follows the menu.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = m_grid->rowAt(pos.y());
        if (row < 0 || row >= m_shown.size() || m_rowActions.isEmpty())
            return;
        m_grid->selectRow(row);
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("mnuHistoryRow"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // A copy of the event, so each action still gets it if the page changes before the menu
        // item is triggered.
        const HistoryEvent event = m_shown.at(row);
        for (const RowAction& action : std::as_const(m_rowActions)) {
            QAction* item = menu->addAction(action.caption);
            item->setObjectName(action.objectName);
            // The action's callable and the event are captured by value; the menu deletes itself
            // on close and takes these connections with it.
            connect(item, &QAction::triggered, this, [act = action.act, event] { act(event); });
        }
        menu->popup(m_grid->viewport()->mapToGlobal(pos));
    });
    // showDetails reads only the first selected item, which single selection makes the only row.
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("txtDetails"));
    m_details->setReadOnly(true);
    m_details->setPlaceholderText(
        QStringLiteral("Select an event to see everything recorded with it and its frame."));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_grid);
    split->addWidget(m_details);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);

    auto* filters = new QGridLayout;
    filters->addWidget(new QLabel(QStringLiteral("Vehicle"), this), 0, 0);
    filters->addWidget(m_unit, 0, 1);
    filters->addWidget(new QLabel(QStringLiteral("Kind"), this), 0, 2);
    filters->addWidget(m_kind, 0, 3);
    filters->addWidget(m_useFrom, 1, 0);
    filters->addWidget(m_from, 1, 1);
    filters->addWidget(m_useTo, 1, 2);
    filters->addWidget(m_to, 1, 3);
    filters->addWidget(searchButton, 0, 4);
    filters->setColumnStretch(1, 1);
    auto* paging = new QHBoxLayout;
    paging->addWidget(m_newer);
    paging->addWidget(m_older);
    paging->addWidget(m_pageLabel);
    paging->addStretch();
    paging->addWidget(m_cancelExport);
    paging->addWidget(m_exportButton);
    paging->addWidget(m_trackButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_filterNote);
    layout->addWidget(split, 1);
    layout->addWidget(m_exportNote);
    layout->addLayout(paging);
    resize(960, 600);

    connect(&store, &HistorySource::historyRead, this, &HistoryWindow::onHistory);
    connect(&store, &HistorySource::historyFailed, this,
            [this](quint64 request, const QString& why) {
                // A failure for a request that is no longer current is dropped; a current one is
                // only noted here and shown when onHistory receives that request's reply.
                if (request == m_request)
                    m_readProblem = QStringLiteral("The history could not be read: %1.").arg(why);
            });
    connect(&store, &HistorySource::exportProgress, this, [this](quint64 job, qint64 written) {
        if (job == m_export)
            m_exportNote->setText(QStringLiteral("Exporting: %L1 events written...").arg(written));
    });
    connect(&store, &HistorySource::exportFinished, this, &HistoryWindow::onExportFinished);
    connect(&store, &HistorySource::trackExportProgress, this, [this](quint64 job, qint64 points) {
        if (job == m_trackExport)
            m_exportNote->setText(
                QStringLiteral("Exporting the track: %L1 points written...").arg(points));
    });
    connect(&store, &HistorySource::trackExportFinished, this,
            &HistoryWindow::onTrackExportFinished);
    // The track button depends only on how many vehicles the Vehicle field matches, so it is
    // rechecked on every edit of that field.
    connect(m_unit, &QLineEdit::textChanged, this, &HistoryWindow::updateExportButtons);
    connect(m_trackButton, &QPushButton::clicked, this, &HistoryWindow::chooseTrackFile);
    connect(searchButton, &QPushButton::clicked, this, &HistoryWindow::search);
    connect(m_older, &QPushButton::clicked, this, &HistoryWindow::olderPage);
    connect(m_newer, &QPushButton::clicked, this, &HistoryWindow::newerPage);
    connect(m_grid, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::showDetails);
    connect(m_cancelExport, &QPushButton::clicked, this, &HistoryWindow::cancelExport);
    // A non-blocking dialog that deletes itself on close; choosing a file hands the path to
    // startExport.
    connect(m_exportButton, &QPushButton::clicked, this, [this] {
        auto* chooser =
            new QFileDialog(this, QStringLiteral("Export History"), QStringLiteral("history.csv"),
                            QStringLiteral("CSV files (*.csv)"));
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setAcceptMode(QFileDialog::AcceptSave);
        chooser->setDefaultSuffix(QStringLiteral("csv"));
        connect(chooser, &QFileDialog::fileSelected, this, &HistoryWindow::startExport);
        chooser->open();
    });
    updateExportButtons();
    search();
}

// The one vehicle the Vehicle field matches, or nothing when it matches none or several; an empty
// field gives an empty unit list, so it yields nothing too.
std::optional<QString> HistoryWindow::trackVehicle() const {
    const std::optional<HistoryFilter> chosen = filter();
    if (!chosen || chosen->units.size() != 1)
        return std::nullopt;
    return chosen->units.first();
}

// An empty result means a track can be exported; the store's own reason comes first, then an empty
// field, no match, then several matches. For example, a field matching 7 vehicles lists the first
// 5 followed by ", ...".
QString HistoryWindow::trackProblem() const {
    if (const QString why = m_store.trackExportUnavailable(); !why.isEmpty())
        return why;
    if (m_unit->text().trimmed().isEmpty())
        return QStringLiteral("A track is one vehicle's: type its number or name in the Vehicle "
                              "field.");
    const std::optional<HistoryFilter> chosen = filter();
    if (!chosen)
        return QStringLiteral("The Vehicle field matches no vehicle: type one vehicle's number or "
                              "name to export its track.");
    if (chosen->units.size() != 1)
        return QStringLiteral("The Vehicle field matches %1 vehicles (%2): type one vehicle's "
                              "number to export its track.")
            .arg(chosen->units.size())
            .arg(chosen->units.mid(0, 5).join(QStringLiteral(", ")) +
                 (chosen->units.size() > 5 ? QStringLiteral(", ...") : QString()));
    return QString();
}

// Both buttons stay disabled while any export runs; the track button's tooltip is either the
// reason it is disabled or a description naming the vehicle.
void HistoryWindow::updateExportButtons() {
    const bool idle = !isExporting();
    m_exportButton->setEnabled(idle && m_store.exportUnavailable().isEmpty());
    const QString problem = trackProblem();
    m_trackButton->setEnabled(idle && problem.isEmpty());
    if (!problem.isEmpty()) {
        m_trackButton->setToolTip(problem);
        return;
    }
    // Cannot be empty here: an empty trackProblem() means filter() matched exactly one unit, and
    // trackVehicle() builds the same filter.
    QString vehicle = *trackVehicle();
    if (const std::optional<RosterEntry> known = m_store.vehicle(vehicle);
        known && !known->name.isEmpty())
        vehicle += u' ' + known->name;
    m_trackButton->setToolTip(
        QStringLiteral("The track of %1 over the From/To span (every report with a position), "
                       "as GPX, KML or GeoJSON")
            .arg(vehicle));
}

// Does nothing unless the field names exactly one vehicle; the proposed name is "track-<unit>",
// with "-yyyyMMdd-HHmm" of the From time appended when From is checked.
void HistoryWindow::chooseTrackFile() {
    const std::optional<QString> unit = trackVehicle();
    if (!unit)
        return;
    // formats and filters are parallel by index: the name filter at position i is the format at
    // position i.
    const TrackFormat formats[] = {TrackFormat::Gpx, TrackFormat::Kml, TrackFormat::GeoJson};
    const QStringList filters{QStringLiteral("GPX files (*.gpx)"),
                              QStringLiteral("KML files (*.kml)"),
                              QStringLiteral("GeoJSON files (*.geojson *.json)")};
    QString stem = QStringLiteral("track-") + *unit;
    if (m_useFrom->isChecked())
        stem += m_from->dateTime().toString(QStringLiteral("-yyyyMMdd-HHmm"));
    // The name without its suffix: the type chosen adds its own.
    auto* chooser = new QFileDialog(this, QStringLiteral("Export Track"), stem,
                                    filters.join(QStringLiteral(";;")));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setDefaultSuffix(trackFormatSuffix(TrackFormat::Gpx));
    // A name filter not in the list gives index -1, which max raises to 0, so it falls back to
    // GPX.
    const auto formatOf = [filters, formats](const QString& nameFilter) {
        return formats[std::max<qsizetype>(filters.indexOf(nameFilter), 0)];
    };
    // Keeps the default suffix in step with the chosen type, so a name typed without a suffix gets
    // that format's; the connection's context is the dialog, so it ends with it.
    connect(chooser, &QFileDialog::filterSelected, chooser,
            [chooser, formatOf](const QString& nameFilter) {
                chooser->setDefaultSuffix(trackFormatSuffix(formatOf(nameFilter)));
            });
    // A typed suffix wins: "a.kml" saved under the GPX type is written as KML, while "a.txt" takes
    // the type chosen in the dialog.
    connect(chooser, &QFileDialog::fileSelected, this,
            [this, chooser, formatOf](const QString& path) {
                // A suffix of one of the formats typed by hand says which; else the
                // type chosen in the dialog.
                const TrackFormat format = trackFormatForSuffix(QFileInfo(path).suffix())
                                               .value_or(formatOf(chooser->selectedNameFilter()));
                startTrackExport(path, format);
            });
    chooser->open();
}

// Checks the vehicle again because the field may have changed while the file dialog was open; a
// refusal is written to the export note.
void HistoryWindow::startTrackExport(const QString& path, TrackFormat format) {
    if (isExporting() || path.isEmpty())
        return;
    const std::optional<QString> unit = trackVehicle();
    if (const QString why = trackProblem(); !why.isEmpty() || !unit) {
        m_exportNote->setText(QStringLiteral("No track exported: %1").arg(why));
        emit exportEnded();
        return;
    }
    TrackRequest request;
    request.unit = *unit;
    // An unchecked box leaves its end as a default, invalid QDateTime, which the request treats as
    // no bound.
    if (m_useFrom->isChecked())
        request.from = m_from->dateTime();
    if (m_useTo->isChecked())
        request.to = m_to->dateTime();
    request.format = format;
    request.path = path;
    // Kept for the messages: the path in native separators and the vehicle as it was when the
    // export began, whatever the field holds later.
    m_exportPath = QDir::toNativeSeparators(path);
    m_trackUnit = *unit;
    m_trackExport = m_store.exportTrack(request);
    // A job id of 0 means the store refused; its reason for refusing tracks is shown instead.
    if (m_trackExport == 0) {
        m_exportNote->setText(m_store.trackExportUnavailable());
        emit exportEnded();
        return;
    }
    m_exportNote->setText(QStringLiteral("Exporting the track of %1...").arg(*unit));
    // Called after m_trackExport is set so both buttons turn disabled while the export runs.
    updateExportButtons();
    m_cancelExport->show();
}

// Reports only the job this window started; the id is cleared before updateExportButtons so the
// buttons come back. Cancellation is reported before any error, and zero points still means a file
// was written.
void HistoryWindow::onTrackExportFinished(quint64 job, qint64 points, bool canceled,
                                          const QString& error) {
    if (job != m_trackExport)
        return;
    m_trackExport = 0;
    updateExportButtons();
    m_cancelExport->hide();
    if (canceled) {
        m_exportNote->setText(
            QStringLiteral("Track export canceled; %1 was not written.").arg(m_exportPath));
    } else if (!error.isEmpty()) {
        m_exportNote->setText(QStringLiteral("Track export failed; see the message."));
        showExportFailure(QStringLiteral("Export Track"),
                          QStringLiteral("The track of %1").arg(m_trackUnit), error);
    } else if (points == 0) {
        m_exportNote->setText(
            QStringLiteral("No report of %1 in the span had a position; wrote an empty track to %2")
                .arg(m_trackUnit, m_exportPath));
    } else {
        m_exportNote->setText(QStringLiteral("Wrote the track of %1, %L2 points, to %3")
                                  .arg(m_trackUnit)
                                  .arg(points)
                                  .arg(m_exportPath));
    }
    emit exportEnded();
}

// A window-modal box that does not block and deletes itself on close; it names m_exportPath, so it
// must be shown before another export replaces that path.
void HistoryWindow::showExportFailure(const QString& title, const QString& what,
                                      const QString& error) {
    auto* box = new QMessageBox(
        QMessageBox::Warning, title,
        QStringLiteral("%1 could not be written to %2: %3.\n\nChoose a folder "
                       "you may write to, on a disk with space free, and export again.")
            .arg(what, m_exportPath, error),
        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("msgExportFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Empty when the filter can be used; otherwise quotes the trimmed field text.
QString HistoryWindow::filterProblem() const {
    if (filter())
        return QString();
    return QStringLiteral("No vehicle on the roster is numbered \"%1\", has it in its name or "
                          "belongs to a group of that name. Type a vehicle number, part of a "
                          "name or a group's name, or clear the field for every vehicle.")
        .arg(m_unit->text().trimmed());
}

// Returns nothing only when a non-empty Vehicle field matches no roster unit, so callers can tell
// "matches nothing" apart from an empty field, which leaves units empty for every vehicle. The
// limit is always one page.
std::optional<HistoryFilter> HistoryWindow::filter() const {
    HistoryFilter filter;
    if (!m_unit->text().trimmed().isEmpty()) {
        filter.units = rosterUnitsMatching(m_store, m_unit->text());
        if (filter.units.isEmpty())
            return std::nullopt;
    }
    filter.kind = m_kind->currentData().toString();
    if (m_useFrom->isChecked())
        filter.from = m_from->dateTime();
    if (m_useTo->isChecked())
        filter.to = m_to->dateTime();
    filter.limit = kPageSize;
    return filter;
}

// Remembers the paging direction and the "after" key for onHistory; the new request id replaces
// any read still outstanding, so that read's reply is then ignored.
void HistoryWindow::ask(const HistoryFilter& page, Paging paging) {
    m_paging = paging;
    m_askedAfter = page.after;
    m_request = m_store.requestHistory(page);
}

// Starts again from the first page, showing why the filter matched nothing when it did.
void HistoryWindow::search() {
    const std::optional<HistoryFilter> first = filter();
    m_filterNote->setText(filterProblem());
    m_filterNote->setVisible(!first);
    if (!first) {
        // Nothing to ask the store: nothing can match.
        m_request = 0;
        m_pageStarts.assign(1, std::nullopt);
        showEvents({});
        emit pageShown();
        return;
    }
    ask(*first, Paging::First);
}

// A page shorter than kPageSize is the last, so Older asks only after a full one and when no read
// is pending; the next page starts after the last event shown.
void HistoryWindow::olderPage() {
    std::optional<HistoryFilter> next = filter();
    if (!next || m_shown.size() < kPageSize || isReading())
        return;
    next->after = m_shown.last();
    ask(*next, Paging::Older);
}

// The stack's top is this page's start and the entry below it is the previous page's. With [none,
// e1, e2] on page 3, Newer asks after e1, and onHistory pops back to [none, e1].
void HistoryWindow::newerPage() {
    std::optional<HistoryFilter> page = filter();
    if (!page || m_pageStarts.size() <= 1 || isReading())
        return;
    page->after = m_pageStarts.at(m_pageStarts.size() - 2);
    ask(*page, Paging::Newer);
}

// The id is cleared on receipt whether the read succeeded or failed; after a failure the page and
// the page stack are left unchanged.
void HistoryWindow::onHistory(quint64 request, const QList<HistoryEvent>& events) {
    if (request != m_request)
        return;
    m_request = 0;
    if (!m_readProblem.isEmpty()) {
        // Nothing could be read: what is shown stays, and the reason is said.
        m_filterNote->setText(std::exchange(m_readProblem, QString()));
        m_filterNote->show();
        emit pageShown();
        return;
    }
    switch (m_paging) {
    case Paging::First:
        m_pageStarts.clear();
        m_pageStarts.push_back(std::nullopt);
        break;
    case Paging::Older:
        // A full last page makes Older come back empty; the page in view is kept and no page is
        // pushed.
        if (events.isEmpty()) {
            emit pageShown();
            return;
        }
        // Pushed only once the older page has arrived, so the stack never counts a page that was
        // not shown.
        m_pageStarts.push_back(m_askedAfter);
        break;
    case Paging::Newer:
        m_pageStarts.pop_back();
        break;
    }
    showEvents(events);
    emit pageShown();
}

// Replaces the grid with this page and labels it with the stack depth as its page number; Newer is
// enabled when the stack holds more than one page, and Older when the page is full.
void HistoryWindow::showEvents(const QList<HistoryEvent>& events) {
    m_shown = events;
    m_grid->clearSelection();
    m_grid->setRowCount(static_cast<int>(events.size()));
    for (int row = 0; row < events.size(); ++row) {
        const HistoryEvent& event = events.at(row);
        QString vehicle = event.unit;
        // Events without a unit show an empty vehicle; known vehicles with a name show "<unit>
        // <name>".
        if (!event.unit.isEmpty()) {
            if (const std::optional<RosterEntry> known = m_store.vehicle(event.unit);
                known && !known->name.isEmpty())
                vehicle += u' ' + known->name;
        }
        const QString values[HistoryColumnCount] = {event.time.toString(kTimeFormat), vehicle,
                                                    HistoryText::kindCaption(event.kind),
                                                    HistoryText::sentence(event)};
        for (int column = 0; column < HistoryColumnCount; ++column) {
            auto* item = new QTableWidgetItem(values[column]);
            // The event sentence can be longer than its column, so it is also shown as a tooltip.
            if (column == EventColumn)
                item->setToolTip(values[column]);
            m_grid->setItem(row, column, item);
        }
    }
    m_details->clear();
    m_pageLabel->setText(
        QStringLiteral("Page %1, %2 events").arg(m_pageStarts.size()).arg(events.size()));
    m_newer->setEnabled(m_pageStarts.size() > 1);
    m_older->setEnabled(events.size() >= kPageSize);
}

// Actions appear in the row menu in the order they were added; each is called with a copy of the
// row's event.
void HistoryWindow::addRowAction(const QString& objectName, const QString& caption,
                                 std::function<void(const HistoryEvent& event)> act) {
    m_rowActions.append({objectName, caption, std::move(act)});
}

// Clears the pane when nothing is selected or the row lies outside the page kept in m_shown.
void HistoryWindow::showDetails() {
    const QList<QTableWidgetItem*> selected = m_grid->selectedItems();
    const int row = selected.isEmpty() ? -1 : selected.first()->row();
    if (row < 0 || row >= m_shown.size()) {
        m_details->clear();
        return;
    }
    m_details->setPlainText(HistoryText::details(m_shown.at(row)));
}

// Exports with the whole current filter, kind and span included; a vehicle field that matches
// nothing is reported in both notes instead.
void HistoryWindow::startExport(const QString& path) {
    if (isExporting() || path.isEmpty())
        return;
    const std::optional<HistoryFilter> all = filter();
    if (!all) {
        m_filterNote->setText(filterProblem());
        m_filterNote->show();
        m_exportNote->setText(QStringLiteral("Nothing exported: the vehicle filter matches no "
                                             "vehicle."));
        emit exportEnded();
        return;
    }
    if (const QString why = m_store.exportUnavailable(); !why.isEmpty()) {
        m_exportNote->setText(why);
        emit exportEnded();
        return;
    }
    // Kept in native separators for the finish and failure messages.
    m_exportPath = QDir::toNativeSeparators(path);
    m_export = m_store.exportHistory(*all, path);
    m_exportNote->setText(QStringLiteral("Exporting..."));
    updateExportButtons();
    m_cancelExport->show();
}

// Cancels whichever export is running; the finish handlers receive the canceled flag, hide the
// button and report it.
void HistoryWindow::cancelExport() {
    if (m_export != 0)
        m_store.cancelExport(m_export);
    if (m_trackExport != 0)
        m_store.cancelTrackExport(m_trackExport);
}

// Handles only this window's CSV job, reporting cancellation, then success with the count of
// events written, then failure with a message box.
void HistoryWindow::onExportFinished(quint64 job, qint64 written, bool canceled,
                                     const QString& error) {
    if (job != m_export)
        return;
    m_export = 0;
    updateExportButtons();
    m_cancelExport->hide();
    if (canceled) {
        m_exportNote->setText(
            QStringLiteral("Export canceled; %1 was not written.").arg(m_exportPath));
    } else if (error.isEmpty()) {
        m_exportNote->setText(
            QStringLiteral("Wrote %L1 events to %2").arg(written).arg(m_exportPath));
    } else {
        m_exportNote->setText(QStringLiteral("Export failed; see the message."));
        showExportFailure(QStringLiteral("Export History"), QStringLiteral("The history"), error);
    }
    emit exportEnded();
}

} // namespace mapvale
