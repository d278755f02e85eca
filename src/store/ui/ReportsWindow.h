#pragma once

#include "store/FleetReport.h"
#include "store/HistorySource.h"
#include "store/ui/ReportDocument.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPrinter;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace mapvale {

class Clock;

// "Reports" (Configure menu): the manager's report over a span of history
// for one vehicle, a group or the whole fleet. Run asks the history source
// for it; the source reads the span away from the GUI thread while the
// window shows its progress (Cancel stops it), then the report fills three
// tabs: Daily (per vehicle and day, with the distance and status charts),
// Alarms (each emergency and antenna fault, acknowledgement times per
// console and shift, and their chart) and Commands (what became of each
// kind of command per vehicle).
//
// The report is exported as CSV (by the writer the wiring sets), as an A4
// PDF, or printed; the PDF and the print are painted by the same code
// (store/ui/ReportDocument.h). The charts are drawn on the GUI thread, one
// per turn of the event loop; the pages are painted and written on a pool
// thread. Where reports cannot be made (a remote console), Run says why and
// is disabled.
class ReportsWindow final : public QDialog {
    Q_OBJECT
public:
    // Writes report to path as CSV; empty when written, else why not. Runs
    // on a pool thread.
    using CsvWriter = std::function<QString(const FleetReport& report, const QString& path)>;

    // clock gives "now" for the quick picks and the date on the report
    // (none: the system's).
    explicit ReportsWindow(HistorySource& source, Clock* clock = nullptr,
                           QWidget* parent = nullptr);
    ~ReportsWindow() override;

    void setCsvWriter(CsvWriter writer);

    // The span and vehicles as set. The quick picks: today, yesterday and
    // the last 7 days (today and the six before), whole local days.
    void setSpan(const QDateTime& from, const QDateTime& to);
    enum class QuickPick { Today, Yesterday, Last7Days };
    void pickSpan(QuickPick pick);
    ReportRequest request() const;

    // Asks for the report as set; false when the source cannot make one
    // (the window then says why and Run is disabled).
    bool run();
    void cancel();
    bool isRunning() const { return m_job != 0; }
    const std::optional<FleetReport>& report() const { return m_report; }

    // The buttons' work without the file chooser or print dialog;
    // exportEnded() when the file is written or could not be.
    void exportCsv(const QString& path);
    void exportPdf(const QString& path);
    bool isExporting() const { return m_exporting; }
    // The longest the GUI thread spent on one chart of the last export.
    qint64 longestChartStepMs() const { return m_longestChartStepMs; }
    // The report as it is printed (title, span, vehicles, tables; the
    // charts are added when it is written).
    ReportDocument document() const;

signals:
    // A report asked for arrived and is shown.
    void reportShown();
    // A report ended without one (failed or canceled).
    void reportEnded();
    // An export or a print ended: error is empty when it was done.
    void exportEnded(const QString& error);

private:
    void onProgress(quint64 job, int percent);
    void onReady(quint64 job, const FleetReport& report);
    void onFailed(quint64 job, const QString& why, bool canceled);
    void setRunning(bool running);
    void showReport();
    void fillTable(QTableWidget* grid, const ReportTable& table);
    // Draws the charts one per event-loop turn, then runs paint on a pool
    // thread with the finished document.
    void drawChartsThen(std::function<QString(const ReportDocument&)> paint, const QString& what);
    void drawNextChart();
    void startWrite(std::function<QString()> work, const QString& what);
    void onWritten(const QString& what, const QString& error, qint64 ms);
    void choosePdf();
    void chooseCsv();
    void print();
    ReportText::Names names() const;
    QString vehiclesText() const;
    QDateTime now() const;

    HistorySource& m_source;
    Clock* m_clock;
    CsvWriter m_csvWriter;
    QDateTimeEdit* m_from;
    QDateTimeEdit* m_to;
    QComboBox* m_vehicles;
    QPushButton* m_run;
    QProgressBar* m_progress;
    QPushButton* m_cancel;
    QLabel* m_status;
    QTabWidget* m_tabs;
    QTableWidget* m_daily;
    QTableWidget* m_alarms;
    QTableWidget* m_ackTimes;
    QTableWidget* m_commands;
    QChartView* m_distanceView;
    QChartView* m_statusView;
    QChartView* m_ackView;
    QLabel* m_note;
    QPushButton* m_exportCsv;
    QPushButton* m_exportPdf;
    QPushButton* m_print;
    QLabel* m_exportNote;

    quint64 m_job = 0;
    // The request running and the one shown (optional: gcc 12 misreads an
    // inlined default ReportSettings as uninitialized).
    std::optional<ReportRequest> m_asked;
    QString m_askedVehicles;
    std::optional<FleetReport> m_report;
    std::optional<ReportRequest> m_shownRequest;
    QString m_shownVehicles;
    QDateTime m_madeAt;
    bool m_exporting = false;
    std::shared_ptr<QPrinter> m_printer;
    // The export whose charts are being drawn.
    struct PendingExport;
    std::unique_ptr<PendingExport> m_pending;
    qint64 m_longestChartStepMs = 0;
};

} // namespace mapvale
