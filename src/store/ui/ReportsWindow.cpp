/*
 * A dialog that asks a HistorySource for a fleet report over a chosen span and set of vehicles,
 * shows it in three tabs of tables and charts, and exports it as CSV, as PDF or to a printer.
 * run() starts a job and keeps its id in m_job; the progress, ready and failed signals are matched
 * against that id, so anything from a canceled or earlier job is dropped. A finished report is
 * kept together with the request and vehicles text it was made for, and both the screen and
 * document() build from that copy, not from the controls. An export draws its charts on the GUI
 * thread, one per event-loop turn, then writes on a pool thread and reports back through
 * onWritten; m_exporting keeps a second export from starting meanwhile.
 */
#include "store/ui/ReportsWindow.h"

#include "core/Clock.h"
#include "store/ui/ReportCharts.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace mapvale {

namespace ReportsWindowParts {

// One format for the span edits, the status text and the printed span, so all three read alike.
const QString kSpanFormat = QStringLiteral("yyyy-MM-dd HH:mm");
// The charts as printed: drawn at this size (a wide half page) and twice
// the pixels, so that they stay sharp on paper.
const QSize kPrintedChart(900, 430);

QTableWidget* grid(const QString& name, QWidget* parent) {
    auto* grid = new QTableWidget(parent);
    grid->setObjectName(name);
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setAlternatingRowColors(true);
    return grid;
}

QChartView* chartView(const QString& name, QWidget* parent) {
    auto* view = new QChartView(parent);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(320, 220);
    return view;
}

// Delete on a null pointer does nothing, so this also works when the view had no chart.
void setChart(QChartView* view, QChart* chart) {
    QChart* old = view->chart();
    view->setChart(chart);
    delete old; // the view lets go of it, it does not delete it
}

} // namespace ReportsWindowParts

ReportsWindow::ReportsWindow(HistorySource& source, Clock* clock, QWidget* parent)
    : QDialog(parent), m_source(source), m_clock(clock) {
    setObjectName(QStringLiteral("frmReports"));
    setWindowTitle(QStringLiteral("Reports"));

    m_from = new QDateTimeEdit(this);
    m_from->setObjectName(QStringLiteral("dtFrom"));
    m_to = new QDateTimeEdit(this);
    m_to->setObjectName(QStringLiteral("dtTo"));
    for (QDateTimeEdit* edit : {m_from, m_to}) {
        edit->setDisplayFormat(ReportsWindowParts::kSpanFormat);
        edit->setCalendarPopup(true);
    }
    auto* today = new QPushButton(QStringLiteral("&Today"), this);
    today->setObjectName(QStringLiteral("cmdToday"));
    auto* yesterday = new QPushButton(QStringLiteral("&Yesterday"), this);
    yesterday->setObjectName(QStringLiteral("cmdYesterday"));
    auto* week = new QPushButton(QStringLiteral("Last &7 days"), this);
    week->setObjectName(QStringLiteral("cmdLast7Days"));
    week->setToolTip(QStringLiteral("Today and the six days before it"));
    connect(today, &QPushButton::clicked, this, [this] { pickSpan(QuickPick::Today); });
    connect(yesterday, &QPushButton::clicked, this, [this] { pickSpan(QuickPick::Yesterday); });
    connect(week, &QPushButton::clicked, this, [this] { pickSpan(QuickPick::Last7Days); });

    m_vehicles = new QComboBox(this);
    m_vehicles->setObjectName(QStringLiteral("cboVehicles"));
    // Each choice carries its unit list as item data. The whole fleet carries an empty list, which
    // request() passes on as is and vehiclesText() turns into the plain label.
    m_vehicles->addItem(QStringLiteral("The whole fleet"), QStringList());
    const QList<RosterEntry> roster = source.roster();
    // std::map keeps the groups in key order, so they are listed alphabetically; entries with an
    // empty group appear only as single vehicles below.
    std::map<QString, QStringList> groups;
    for (const RosterEntry& entry : roster)
        if (!entry.group.isEmpty())
            groups[entry.group].append(entry.id);
    for (auto& [group, units] : groups) {
        units.sort();
        m_vehicles->addItem(QStringLiteral("Group %1 (%2 vehicles)").arg(group).arg(units.size()),
                            units);
    }
    QList<RosterEntry> byId = roster;
    // Ids that both parse as positive numbers sort by value, so "9" comes before "10"; every other
    // pair, including "07" against "7", falls back to string order.
    std::sort(byId.begin(), byId.end(), [](const RosterEntry& a, const RosterEntry& b) {
        const bool aNum = !a.id.isEmpty() && a.id.toLongLong() > 0;
        const bool bNum = !b.id.isEmpty() && b.id.toLongLong() > 0;
        if (aNum && bNum && a.id.toLongLong() != b.id.toLongLong())
            return a.id.toLongLong() < b.id.toLongLong();
        return a.id < b.id;
    });
    for (const RosterEntry& entry : byId)
        m_vehicles->addItem(
            entry.name.isEmpty() ? entry.id : QStringLiteral("%1 %2").arg(entry.id, entry.name),
            QStringList{entry.id});

    m_run = new QPushButton(QStringLiteral("&Run"), this);
    m_run->setObjectName(QStringLiteral("cmdRun"));
    // Default button, so Enter in the dialog runs the report.
    m_run->setDefault(true);
    connect(m_run, &QPushButton::clicked, this, &ReportsWindow::run);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("prgReport"));
    m_progress->setRange(0, 100);
    m_progress->hide();
    m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->hide();
    connect(m_cancel, &QPushButton::clicked, this, &ReportsWindow::cancel);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setText(QStringLiteral("Choose a span and the vehicles, then Run."));

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabReport"));
    // Daily: the table over its two charts.
    auto* dailyPage = new QSplitter(Qt::Vertical, m_tabs);
    m_daily = ReportsWindowParts::grid(QStringLiteral("grdDaily"), dailyPage);
    auto* dailyCharts = new QWidget(dailyPage);
    auto* dailyChartsBox = new QHBoxLayout(dailyCharts);
    dailyChartsBox->setContentsMargins(0, 0, 0, 0);
    m_distanceView = ReportsWindowParts::chartView(QStringLiteral("chtDistance"), dailyCharts);
    m_statusView = ReportsWindowParts::chartView(QStringLiteral("chtStatus"), dailyCharts);
    dailyChartsBox->addWidget(m_distanceView);
    dailyChartsBox->addWidget(m_statusView);
    dailyPage->addWidget(m_daily);
    dailyPage->addWidget(dailyCharts);
    dailyPage->setStretchFactor(0, 1);
    dailyPage->setStretchFactor(1, 1);
    m_tabs->addTab(dailyPage, QStringLiteral("&Daily"));
    // Alarms: each alarm over the acknowledgement times and their chart.
    auto* alarmPage = new QSplitter(Qt::Vertical, m_tabs);
    m_alarms = ReportsWindowParts::grid(QStringLiteral("grdAlarms"), alarmPage);
    auto* ackPart = new QSplitter(Qt::Horizontal, alarmPage);
    m_ackTimes = ReportsWindowParts::grid(QStringLiteral("grdAckTimes"), ackPart);
    m_ackView = ReportsWindowParts::chartView(QStringLiteral("chtAckTimes"), ackPart);
    ackPart->addWidget(m_ackTimes);
    ackPart->addWidget(m_ackView);
    // Only the chart gets a stretch factor, so extra width goes to it; showReport() sets the
    // table's minimum width.
    ackPart->setStretchFactor(1, 1);
    alarmPage->addWidget(m_alarms);
    alarmPage->addWidget(ackPart);
    m_tabs->addTab(alarmPage, QStringLiteral("&Alarms"));
    m_commands = ReportsWindowParts::grid(QStringLiteral("grdCommands"), m_tabs);
    m_tabs->addTab(m_commands, QStringLiteral("Co&mmands"));

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("lblDistanceNote"));
    m_note->setWordWrap(true);

    m_exportCsv = new QPushButton(QStringLiteral("Export &CSV..."), this);
    m_exportCsv->setObjectName(QStringLiteral("cmdExportCsv"));
    m_exportPdf = new QPushButton(QStringLiteral("Export &PDF..."), this);
    m_exportPdf->setObjectName(QStringLiteral("cmdExportPdf"));
    m_print = new QPushButton(QStringLiteral("Pri&nt..."), this);
    m_print->setObjectName(QStringLiteral("cmdPrint"));
    connect(m_exportCsv, &QPushButton::clicked, this, &ReportsWindow::chooseCsv);
    connect(m_exportPdf, &QPushButton::clicked, this, &ReportsWindow::choosePdf);
    connect(m_print, &QPushButton::clicked, this, &ReportsWindow::print);
    m_exportNote = new QLabel(this);
    m_exportNote->setObjectName(QStringLiteral("lblExport"));
    m_exportNote->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* span = new QGridLayout;
    span->addWidget(new QLabel(QStringLiteral("From"), this), 0, 0);
    span->addWidget(m_from, 0, 1);
    span->addWidget(new QLabel(QStringLiteral("To"), this), 0, 2);
    span->addWidget(m_to, 0, 3);
    auto* picks = new QHBoxLayout;
    picks->addWidget(today);
    picks->addWidget(yesterday);
    picks->addWidget(week);
    span->addLayout(picks, 0, 4);
    span->addWidget(new QLabel(QStringLiteral("Vehicles"), this), 1, 0);
    span->addWidget(m_vehicles, 1, 1, 1, 3);
    span->addWidget(m_run, 1, 4);
    span->setColumnStretch(1, 1);
    span->setColumnStretch(3, 1);
    auto* running = new QHBoxLayout;
    running->addWidget(m_status, 1);
    running->addWidget(m_progress);
    running->addWidget(m_cancel);
    auto* exports = new QHBoxLayout;
    exports->addWidget(m_exportNote, 1);
    exports->addWidget(m_exportCsv);
    exports->addWidget(m_exportPdf);
    exports->addWidget(m_print);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(span);
    layout->addLayout(running);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_note);
    layout->addLayout(exports);
    resize(1100, 760);

    connect(&source, &HistorySource::reportProgress, this, &ReportsWindow::onProgress);
    connect(&source, &HistorySource::reportReady, this, &ReportsWindow::onReady);
    connect(&source, &HistorySource::reportFailed, this, &ReportsWindow::onFailed);
    // The tables' headers and the charts' titles before the first report.
    const FleetReport none;
    fillTable(m_daily, dailyTable(none, {}));
    fillTable(m_alarms, alarmTable(none));
    fillTable(m_ackTimes, ackTable(none));
    fillTable(m_commands, commandTable(none, {}));
    for (QChartView* view : {m_distanceView, m_statusView, m_ackView}) {
        QChart* empty = view == m_distanceView ? distanceChart(none)
                        : view == m_statusView ? statusChart(none)
                                               : ackChart(none);
        // Keeps the title only up to the first colon; a title with no colon stays whole.
        empty->setTitle(empty->title().section(QLatin1Char(':'), 0, 0));
        ReportsWindowParts::setChart(view, empty);
    }
    // The span must be set before request() is read below.
    pickSpan(QuickPick::Today);
    // A null report gives the note without a jump count; the settings are those of a fresh
    // ReportRequest, since request() does not set them.
    m_note->setText(ReportText::distanceNote(nullptr, request().settings));
    // Hides progress and Cancel and disables every export, as there is no report yet.
    setRunning(false);
}

ReportsWindow::~ReportsWindow() {
    // Closing while a job runs tells the source the job is no longer wanted.
    if (m_job != 0)
        m_source.cancelReport(m_job);
}

void ReportsWindow::setCsvWriter(CsvWriter writer) {
    m_csvWriter = std::move(writer);
    // Reapplies the button state so the CSV button and its tooltip follow whether a writer is set.
    setRunning(isRunning());
}

QDateTime ReportsWindow::now() const {
    // The injected clock, when given, decides what Today and the made-at time mean.
    return m_clock ? m_clock->currentDateTime() : QDateTime::currentDateTime();
}

void ReportsWindow::setSpan(const QDateTime& from, const QDateTime& to) {
    m_from->setDateTime(from.toLocalTime());
    m_to->setDateTime(to.toLocalTime());
}

void ReportsWindow::pickSpan(QuickPick pick) {
    // Every pick runs midnight to midnight local time: Today is today 00:00 to tomorrow 00:00;
    // Last 7 Days starts six days back, so it covers seven calendar days, today included.
    const QDate today = now().toLocalTime().date();
    const auto midnight = [](const QDate& day) { return QDateTime(day, QTime(0, 0)); };
    switch (pick) {
    case QuickPick::Today:
        setSpan(midnight(today), midnight(today.addDays(1)));
        break;
    case QuickPick::Yesterday:
        setSpan(midnight(today.addDays(-1)), midnight(today));
        break;
    case QuickPick::Last7Days:
        setSpan(midnight(today.addDays(-6)), midnight(today.addDays(1)));
        break;
    }
}

ReportRequest ReportsWindow::request() const {
    ReportRequest request;
    // The edits hold local time; the request goes out in UTC.
    request.from = m_from->dateTime().toUTC();
    request.to = m_to->dateTime().toUTC();
    request.units = m_vehicles->currentData().toStringList();
    return request;
}

// The whole fleet gives its label alone; a group, or more than one unit, gives the label then the
// units, as "Group North (2 vehicles): 12, 15"; a single vehicle gives its label as listed.
QString ReportsWindow::vehiclesText() const {
    const QStringList units = m_vehicles->currentData().toStringList();
    if (units.isEmpty())
        return m_vehicles->currentText();
    if (m_vehicles->currentText().startsWith(QLatin1String("Group ")) || units.size() > 1)
        return QStringLiteral("%1: %2").arg(m_vehicles->currentText(),
                                            units.join(QStringLiteral(", ")));
    return m_vehicles->currentText();
}

bool ReportsWindow::run() {
    // Run while a job is running does nothing and still returns true; false is returned only when
    // the source refuses.
    if (m_job != 0)
        return true;
    const ReportRequest asked = request();
    // Equal From and To are refused as well.
    if (!(asked.from < asked.to)) {
        m_status->setText(QStringLiteral("The span ends before it begins: set To after From."));
        return true;
    }
    const quint64 job = m_source.requestReport(asked);
    // Job 0 means the source refused. Run stays disabled with the reason as its tooltip;
    // setRunning() leaves it disabled while that tooltip is set.
    if (job == 0) {
        const QString why = m_source.reportUnavailable();
        m_status->setText(why);
        m_run->setEnabled(false);
        m_run->setToolTip(why);
        return false;
    }
    m_job = job;
    // The request and the vehicles text are kept as they were when Run was pressed, so the report
    // that arrives is tied to them even if the controls change meanwhile.
    m_asked = asked;
    m_askedVehicles = vehiclesText();
    m_progress->setValue(0);
    m_status->setText(QStringLiteral("Reading the history of %1 to %2...")
                          .arg(m_from->dateTime().toString(ReportsWindowParts::kSpanFormat),
                               m_to->dateTime().toString(ReportsWindowParts::kSpanFormat)));
    setRunning(true);
    return true;
}

void ReportsWindow::cancel() {
    if (m_job == 0)
        return;
    m_source.cancelReport(m_job);
    // cancel() emits reportEnded itself, since the failure the source may still send will no
    // longer match m_job.
    m_job = 0; // what it still sends is not waited for
    setRunning(false);
    m_status->setText(QStringLiteral("Canceled: no report was made. Run makes it again."));
    emit reportEnded();
}

void ReportsWindow::onProgress(quint64 job, int percent) {
    // Out-of-range values are clamped: 120 shows as 100, -5 as 0.
    if (job == m_job && job != 0)
        m_progress->setValue(std::clamp(percent, 0, 100));
}

void ReportsWindow::onReady(quint64 job, const FleetReport& report) {
    // Drops answers for a canceled or earlier job, and anything sent while no job is running.
    if (job != m_job || job == 0)
        return;
    m_job = 0;
    m_report = report;
    // The shown request and vehicles text are replaced only now, so exports describe the report on
    // screen.
    m_shownRequest = m_asked;
    m_shownVehicles = m_askedVehicles;
    // The made-at time is when the report arrived, not when Run was pressed.
    m_madeAt = now();
    setRunning(false);
    showReport();
    emit reportShown();
}

void ReportsWindow::onFailed(quint64 job, const QString& why, bool canceled) {
    if (job != m_job || job == 0)
        return;
    m_job = 0;
    setRunning(false);
    m_status->setText(canceled ? QStringLiteral("Canceled: no report was made.")
                               : QStringLiteral("The report could not be made: %1. Try a "
                                                "shorter span, or Run again.")
                                     .arg(why));
    emit reportEnded();
}

void ReportsWindow::setRunning(bool running) {
    m_progress->setVisible(running);
    m_cancel->setVisible(running);
    // While a job runs Run is always disabled. Otherwise it is enabled only if no refusal tooltip
    // is set; after a refusal it stays disabled.
    if (m_run->toolTip().isEmpty() || running)
        m_run->setEnabled(!running);
    // Export needs a report on screen, no job running and no export under way; CSV also needs a
    // writer.
    const bool canExport = m_report.has_value() && !running && !m_exporting;
    m_exportPdf->setEnabled(canExport);
    m_print->setEnabled(canExport);
    m_exportCsv->setEnabled(canExport && m_csvWriter);
    m_exportCsv->setToolTip(m_csvWriter ? QString()
                                        : QStringLiteral("This console cannot write reports as "
                                                         "CSV: export a PDF instead."));
}

ReportText::Names ReportsWindow::names() const {
    ReportText::Names names;
    // Later roster entries with the same id replace earlier ones.
    for (const RosterEntry& entry : m_source.roster())
        names.insert(entry.id, entry.name);
    return names;
}

void ReportsWindow::fillTable(QTableWidget* grid, const ReportTable& table) {
    // clear() drops the old items and header labels. A row shorter than the headers leaves empty
    // cells, and cells beyond the last header are not shown.
    grid->clear();
    grid->setColumnCount(static_cast<int>(table.headers.size()));
    grid->setHorizontalHeaderLabels(table.headers);
    grid->setRowCount(static_cast<int>(table.rows.size()));
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0;
             c < std::min<int>(grid->columnCount(), static_cast<int>(table.rows[r].size())); ++c) {
            auto* item = new QTableWidgetItem(table.rows[r][c]);
            if (table.figureColumns.contains(c))
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->setItem(r, c, item);
        }
    grid->resizeColumnsToContents();
}

void ReportsWindow::showReport() {
    // Called only after m_report and m_shownRequest are set in onReady().
    const FleetReport& report = *m_report;
    const ReportText::Names roster = names();
    fillTable(m_daily, dailyTable(report, roster));
    fillTable(m_alarms, alarmTable(report));
    fillTable(m_ackTimes, ackTable(report));
    // The acknowledgement times whole beside their chart.
    m_ackTimes->setMinimumWidth(m_ackTimes->horizontalHeader()->length() +
                                2 * m_ackTimes->frameWidth() +
                                m_ackTimes->verticalScrollBar()->sizeHint().width());
    fillTable(m_commands, commandTable(report, roster));
    ReportsWindowParts::setChart(m_distanceView, distanceChart(report));
    ReportsWindowParts::setChart(m_statusView, statusChart(report));
    ReportsWindowParts::setChart(m_ackView,
                                 ackChart(report, m_shownRequest->from, m_shownRequest->to));
    m_note->setText(ReportText::distanceNote(&report, m_shownRequest->settings));
    QStringList units;
    // A new unit is counted each time it differs from the previous day's, so one unit's days must
    // be adjacent: days A, A, B give 2 vehicles on 3 vehicle-days.
    for (const VehicleDay& day : report.days)
        if (units.isEmpty() || units.last() != day.unit)
            units.append(day.unit);
    m_status->setText(
        units.isEmpty()
            ? QStringLiteral("No vehicle reported in this span: choose another span or vehicle.")
            : QStringLiteral("%1 vehicles reported on %2 vehicle-days; %3 alarms.")
                  .arg(units.size())
                  .arg(report.days.size())
                  .arg(report.alarms.size()));
}

ReportDocument ReportsWindow::document() const {
    ReportDocument doc;
    // With no report the document keeps only its default title.
    if (!m_report)
        return doc;
    const FleetReport& report = *m_report;
    const ReportText::Names roster = names();
    doc.span =
        QStringLiteral("%1 to %2")
            .arg(m_shownRequest->from.toLocalTime().toString(ReportsWindowParts::kSpanFormat),
                 m_shownRequest->to.toLocalTime().toString(ReportsWindowParts::kSpanFormat));
    doc.vehicles = m_shownVehicles;
    doc.made = m_madeAt;
    doc.note = ReportText::distanceNote(&report, m_shownRequest->settings);
    // The charts are left empty here; drawNextChart() adds them to section 0 (Daily) and section 1
    // (Alarms), so the order of these sections matters.
    doc.sections.append({QStringLiteral("Daily"), {dailyTable(report, roster)}, {}});
    doc.sections.append({QStringLiteral("Alarms"), {alarmTable(report), ackTable(report)}, {}});
    doc.sections.append({QStringLiteral("Commands"), {commandTable(report, roster)}, {}});
    return doc;
}

// Copies of the document and the report, so a new report arriving during export does not change
// what is written; also the painter, the label, the span the acknowledgement chart needs, and the
// next step.
struct ReportsWindow::PendingExport {
    ReportDocument doc;
    FleetReport report;
    std::function<QString(const ReportDocument&)> paint;
    QString what;
    QDateTime from;
    QDateTime to;
    int next = 0;
};

void ReportsWindow::drawChartsThen(std::function<QString(const ReportDocument&)> paint,
                                   const QString& what) {
    // Set first, so that setRunning() disables the export buttons while the charts are drawn.
    m_exporting = true;
    setRunning(false);
    m_exportNote->setText(QStringLiteral("Drawing the charts..."));
    m_longestChartStepMs = 0;
    // document() and *m_report require a report; each caller checks m_report before coming here.
    m_pending.reset(new PendingExport{document(), *m_report, std::move(paint), what,
                                      m_shownRequest->from, m_shownRequest->to, 0});
    // A zero timer returns to the event loop before the first chart is drawn.
    QTimer::singleShot(0, this, &ReportsWindow::drawNextChart);
}

// One chart per turn of the event loop, so that the window answers between
// them; then the pages are painted on a pool thread.
void ReportsWindow::drawNextChart() {
    if (!m_pending)
        return;
    PendingExport& p = *m_pending;
    QElapsedTimer timer;
    timer.start();
    const QSize size = ReportsWindowParts::kPrintedChart;
    // The chart's title becomes its caption on the page.
    const auto draw = [&p, size](int section, QChart* chart) {
        const QString caption = chart->title();
        // The title is cleared so that it is not drawn inside the image as well as under it as the
        // caption.
        chart->setTitle(QString());
        p.doc.sections[section].charts.append({caption, chartImage(chart, size)});
    };
    // Steps 0 and 1 draw the Daily charts, step 2 the Alarms chart, and step 3 hands the document
    // to the painter.
    switch (p.next++) {
    case 0:
        draw(0, distanceChart(p.report));
        break;
    case 1:
        draw(0, statusChart(p.report));
        break;
    case 2:
        draw(1, ackChart(p.report, p.from, p.to));
        break;
    default: {
        // Taking the pending export out of m_pending leaves none behind, and the document is moved
        // into the work, which then runs on another thread.
        const std::unique_ptr<PendingExport> done = std::move(m_pending);
        startWrite(
            [doc = std::move(done->doc), paint = std::move(done->paint)] { return paint(doc); },
            done->what);
        return;
    }
    }
    // Records the slowest single chart step of this export.
    m_longestChartStepMs = std::max(m_longestChartStepMs, timer.elapsed());
    QTimer::singleShot(0, this, &ReportsWindow::drawNextChart);
}

void ReportsWindow::startWrite(std::function<QString()> work, const QString& what) {
    m_exporting = true;
    // Keeps the report-job state as it is, while m_exporting now disables the export buttons.
    setRunning(isRunning());
    m_exportNote->setText(QStringLiteral("Working: %1...").arg(what));
    // QPointer lets the result be dropped if the window is destroyed before the pool thread
    // finishes.
    QPointer<ReportsWindow> guard(this);
    // The work runs on a pool thread, so it must not touch widgets; this is why the charts are
    // already images.
    QThreadPool::globalInstance()->start([work, what, guard] {
        QElapsedTimer timer;
        timer.start();
        const QString error = work();
        const qint64 ms = timer.elapsed();
        // Queued to the application object, which lives on the GUI thread, so onWritten() and the
        // guard check run there.
        QMetaObject::invokeMethod(
            qApp,
            [guard, what, error, ms] {
                if (guard)
                    guard->onWritten(what, error, ms);
            },
            Qt::QueuedConnection);
    });
}

void ReportsWindow::onWritten(const QString& what, const QString& error, qint64 ms) {
    m_exporting = false;
    setRunning(isRunning());
    // An empty error means success; the time shows in seconds, 1500 ms as "1.5 s".
    if (error.isEmpty()) {
        m_exportNote->setText(QStringLiteral("Done: %1 (%2 s).")
                                  .arg(what)
                                  .arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1));
    } else {
        m_exportNote->setText(QStringLiteral("Not done: %1.").arg(what));
        // Window-modal but opened without blocking, and deleted when closed.
        auto* box = new QMessageBox(
            QMessageBox::Warning, QStringLiteral("Reports"),
            QStringLiteral("The report could not be written (%1): %2.\n\nChoose a folder you "
                           "may write to, on a disk with space free, or check the printer, "
                           "and try again.")
                .arg(what, error),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("msgExportFailed"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    }
    // Emitted on success and on failure alike, with an empty error on success.
    emit exportEnded(error);
}

void ReportsWindow::exportPdf(const QString& path) {
    if (!m_report || m_exporting)
        return;
    // Charts are drawn first; writeReportPdf then runs on a pool thread with the path captured by
    // value.
    drawChartsThen([path](const ReportDocument& doc) { return writeReportPdf(doc, path); },
                   QStringLiteral("PDF to %1").arg(QDir::toNativeSeparators(path)));
}

void ReportsWindow::exportCsv(const QString& path) {
    if (!m_report || m_exporting || !m_csvWriter)
        return;
    // A CSV has no charts, so the write starts at once, with its own copies of the writer and the
    // report.
    startWrite([writer = m_csvWriter, report = *m_report, path] { return writer(report, path); },
               QStringLiteral("CSV to %1").arg(QDir::toNativeSeparators(path)));
}

void ReportsWindow::choosePdf() {
    // Opened without blocking; choosing a file starts the export, and the dialog deletes itself
    // when closed.
    auto* chooser =
        new QFileDialog(this, QStringLiteral("Export Report as PDF"),
                        QStringLiteral("fleet-report.pdf"), QStringLiteral("PDF files (*.pdf)"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setDefaultSuffix(QStringLiteral("pdf"));
    connect(chooser, &QFileDialog::fileSelected, this, &ReportsWindow::exportPdf);
    chooser->open();
}

void ReportsWindow::chooseCsv() {
    auto* chooser =
        new QFileDialog(this, QStringLiteral("Export Report as CSV"),
                        QStringLiteral("fleet-report.csv"), QStringLiteral("CSV files (*.csv)"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setDefaultSuffix(QStringLiteral("csv"));
    connect(chooser, &QFileDialog::fileSelected, this, &ReportsWindow::exportCsv);
    chooser->open();
}

void ReportsWindow::print() {
    if (!m_report || m_exporting)
        return;
    // The printer is shared with the lambdas below, so it lives on while the pool thread paints,
    // even if another Print replaces m_printer.
    m_printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    m_printer->setPageSize(QPageSize(QPageSize::A4));
    m_printer->setDocName(QStringLiteral("Fleet report"));
    auto* dialog = new QPrintDialog(m_printer.get(), this);
    dialog->setObjectName(QStringLiteral("dlgPrint"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, printer = m_printer] {
        drawChartsThen(
            [printer](const ReportDocument& doc) {
                // paintReport() returns 0 when it could not paint on the device; that becomes the
                // error text.
                return paintReport(*printer, doc) > 0
                           ? QString()
                           : QStringLiteral("the printer could not be started");
            },
            QStringLiteral("printing on %1").arg(printer->printerName()));
    });
    dialog->open();
}

} // namespace mapvale
