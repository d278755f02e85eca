// The Reports window over a history source that answers with a report built
// from events made here: the span and vehicles asked for, progress, the
// tables, cancel, a source that cannot make reports, the PDF and the menu item.

#include "core/ManualClock.h"
#include "store/HistorySource.h"
#include "store/ui/ReportDocument.h"
#include "store/ui/ReportsWindow.h"
#include "store/ui/StoreMenus.h"
#include "unit/QStringPrinter.h"

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// Local times, so that days and shifts do not depend on the zone the tests
// run in.
QDateTime at(int hour, int minute, int second = 0, int day = 14) {
    // No time spec is given, so the times are local, as the comment above requires. The day
    // defaults to the 14th.
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second));
}

// Builds a position report. The heading and details are left at their defaults.
HistoryEvent report(const QString& unit, const QDateTime& time, GeoPoint place, double mph,
                    const QString& status) {
    HistoryEvent e;
    e.time = time;
    e.unit = unit;
    e.kind = u"report"_s;
    e.position = place;
    e.speedMph = mph;
    e.status = status;
    return e;
}

// Builds a non-report event, such as an alarm, an acknowledgement or a command, with optional
// details.
HistoryEvent event(const QString& unit, const QDateTime& time, const QString& kind,
                   const QJsonObject& details = {}) {
    HistoryEvent e;
    e.time = time;
    e.unit = unit;
    e.kind = kind;
    e.details = details;
    return e;
}

// A morning of two vehicles: 101 drives ten minutes north (0.01 degree a
// minute: 11.1 km), stands ten minutes, is silent forty minutes and is heard
// once more; 4660 drives two minutes (2.2 km) with a bad fix far away in
// between (two jumps left out), raises an emergency acknowledged after 2:30
// by Desk 2; 101's antenna fault is never acknowledged; 101 answers one
// poll and misses another.
QList<HistoryEvent> morning() {
    // 101 moves 0.01° north a minute from minute 0 to 10, which is 0.1° of latitude, or 11.1 km.
    // It reports 40 mph except at minute 10, where it has stopped.
    QList<HistoryEvent> events;
    for (int m = 0; m <= 10; ++m)
        events << report(u"101"_s, at(10, m), GeoPoint{39.0 + 0.01 * m, -105.0}, m < 10 ? 40 : 0,
                         u"Status 2"_s);
    // Standing at the end point from 10:11 to 10:20 under Status 4: ten minutes still.
    for (int m = 11; m <= 20; ++m)
        events << report(u"101"_s, at(10, m), GeoPoint{39.1, -105.0}, 0, u"Status 4"_s);
    // Heard again at 11:00, forty minutes after its 10:20 report. That is the "0:40" of its daily
    // row.
    events << report(u"101"_s, at(11, 0), GeoPoint{39.1, -105.0}, 0, u"Status 4"_s);
    // 0.02° over 12:00 to 12:02 gives the 2.2 km of 4660's daily row.
    for (int m = 0; m <= 2; ++m)
        events << report(u"4660"_s, at(12, m), GeoPoint{40.0 + 0.01 * m, -105.0}, 30,
                         u"Status 2"_s);
    // A fix ten degrees away between two close ones. The jump out and the jump back are the two
    // left out of the distance.
    events << report(u"4660"_s, at(12, 2, 30), GeoPoint{50.0, -105.0}, 30, u"Status 2"_s);
    events << report(u"4660"_s, at(12, 3), GeoPoint{40.02, -105.0}, 0, u"Status 2"_s);
    events << event(u"4660"_s, at(12, 0), u"emergency"_s);
    // Acknowledged 150 s after the 12:00 raise: the "2:30" in the alarm and ack tables.
    events << event(u"4660"_s, at(12, 2, 30), u"ack"_s, {{u"by"_s, u"Desk 2"_s}});
    events << event(u"101"_s, at(10, 5), u"antenna"_s);
    events << event(u"101"_s, at(10, 6), u"command"_s,
                    {{u"state"_s, u"answered"_s}, {u"kind"_s, u"poll"_s}, {u"type"_s, 2}});
    // Carries no type, unlike the answered poll above. The poll's two outcomes fill the commands
    // row.
    events << event(u"101"_s, at(10, 30), u"command"_s,
                    {{u"state"_s, u"not-responding"_s}, {u"kind"_s, u"poll"_s}});
    return events;
}

RosterEntry rosterEntry(const QString& id, const QString& name, const QString& group) {
    RosterEntry entry;
    entry.id = id;
    entry.name = name;
    entry.group = group;
    return entry;
}

// A history source that makes reports when the test says so.
class FakeReportSource final : public HistorySource {
public:
    // History, export and kinds calls give nothing. Only roster lookups and reports are exercised
    // here.
    quint64 requestHistory(const HistoryFilter&) override { return 0; }
    QStringList historyKinds() const override { return {}; }
    QList<RosterEntry> roster() const override { return entries; }
    std::optional<RosterEntry> vehicle(const QString& id) const override {
        for (const RosterEntry& entry : entries)
            if (entry.id == id)
                return entry;
        return std::nullopt;
    }
    quint64 exportHistory(const HistoryFilter&, const QString&) override { return 0; }
    void cancelExport(quint64) override {}
    // Returns 0 when reports cannot be made, which run() treats as refusal. Otherwise it keeps the
    // request and hands out job ids 1, 2, 3 and so on.
    quint64 requestReport(const ReportRequest& request) override {
        if (!canReport)
            return 0;
        asked.append(request);
        return ++lastJob;
    }
    // Records each canceled id, so the tests can check which job was canceled and in what order.
    void cancelReport(quint64 job) override { canceled.append(job); }
    QString reportUnavailable() const override {
        return u"Reports are made on the radio console: open Reports there."_s;
    }

    // Emits reportReady for any job id given, which lets the tests answer stale or foreign jobs.
    void answer(quint64 job, const QList<HistoryEvent>& events) {
        emit reportReady(job, FleetReport::build(events));
    }

    // Two vehicles in North and one in South, giving the group entries of the vehicle combo.
    QList<RosterEntry> entries{rosterEntry(u"4660"_s, u"Truck 12"_s, u"North"_s),
                               rosterEntry(u"101"_s, u"Van 1"_s, u"North"_s),
                               rosterEntry(u"77"_s, u"Car 7"_s, u"South"_s)};
    bool canReport = true;
    QList<ReportRequest> asked;
    QList<quint64> canceled;
    quint64 lastJob = 0;
};

// A cell with no item reads as an empty string, so blank columns compare equal to QString().
QStringList rowOf(const QTableWidget* grid, int row) {
    QStringList cells;
    for (int c = 0; c < grid->columnCount(); ++c)
        cells << (grid->item(row, c) ? grid->item(row, c)->text() : QString());
    return cells;
}

class ReportsWindowTest : public ::testing::Test {
protected:
    // Reports the missing name through EXPECT and still returns the pointer.
    template <typename T> T* find(const char* name) {
        T* child = window.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // Runs the report of 14 March over the fleet and answers it.
    void runMorning() {
        // All of 14 March: midnight to the next midnight.
        window.setSpan(at(0, 0), at(0, 0, 0, 15));
        ASSERT_TRUE(window.run());
        // Answers the job run() has just asked for, which is always the latest id.
        source.answer(source.lastJob, morning());
        ASSERT_TRUE(window.report().has_value());
    }
    // Writes the PDF and waits for it.
    QString writePdf(const QString& name) {
        const QString path = dir.filePath(name);
        // The spy is made before exportPdf, so a signal sent before the wait is still caught.
        QSignalSpy ended(&window, &ReportsWindow::exportEnded);
        window.exportPdf(path);
        EXPECT_TRUE(ended.wait(30000));
        // The first argument of exportEnded is the error text. It is empty when writing succeeded.
        EXPECT_EQ(ended.value(0).value(0).toString(), QString());
        return path;
    }

    QTemporaryDir dir;
    // Wednesday 18 March 2026, 15:30. The quick span picks and the PDF's "Made" line are reckoned
    // from it.
    ManualClock clock{QDateTime(QDate(2026, 3, 18), QTime(15, 30))};
    FakeReportSource source;
    // Declared last, so the window is destroyed before the source it may still cancel jobs on.
    ReportsWindow window{source, &clock};
};

TEST_F(ReportsWindowTest, RunShowsProgressThenTheTables) {
    window.setSpan(at(0, 0), at(0, 0, 0, 15));
    ASSERT_TRUE(window.run());
    ASSERT_EQ(source.asked.size(), 1);
    EXPECT_EQ(source.asked[0].from, at(0, 0));
    EXPECT_EQ(source.asked[0].to, at(0, 0, 0, 15));
    EXPECT_TRUE(source.asked[0].units.isEmpty()); // the whole fleet
    auto* progress = find<QProgressBar>("prgReport");
    auto* run = find<QPushButton>("cmdRun");
    EXPECT_FALSE(progress->isHidden());
    EXPECT_FALSE(find<QPushButton>("cmdCancel")->isHidden());
    EXPECT_FALSE(run->isEnabled());
    EXPECT_FALSE(find<QPushButton>("cmdExportPdf")->isEnabled());

    emit source.reportProgress(source.lastJob, 40);
    EXPECT_EQ(progress->value(), 40);
    // Another job's signals are not this window's.
    emit source.reportProgress(source.lastJob + 7, 90);
    source.answer(source.lastJob + 7, {});
    EXPECT_EQ(progress->value(), 40);
    EXPECT_TRUE(window.isRunning());

    QSignalSpy shown(&window, &ReportsWindow::reportShown);
    source.answer(source.lastJob, morning());
    EXPECT_EQ(shown.size(), 1);
    EXPECT_TRUE(progress->isHidden());
    EXPECT_TRUE(run->isEnabled());
    EXPECT_TRUE(find<QPushButton>("cmdExportPdf")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("cmdPrint")->isEnabled());

    auto* daily = find<QTableWidget>("grdDaily");
    // One row per vehicle and day, with 101 before 4660. The times are 101's first and last
    // reports, 10:00 and 11:00.
    ASSERT_EQ(daily->rowCount(), 2);
    const QString day = QDate(2026, 3, 14).toString(u"yyyy-MM-dd ddd"_s);
    EXPECT_EQ(rowOf(daily, 0),
              (QStringList{u"101"_s, u"Van 1"_s, day, u"11.1"_s, u"0:10"_s, u"0:10"_s, u"0:40"_s,
                           u"1"_s, u"10:00:00"_s, u"11:00:00"_s}));
    EXPECT_EQ(rowOf(daily, 1).mid(0, 4), (QStringList{u"4660"_s, u"Truck 12"_s, day, u"2.2"_s}));

    auto* alarms = find<QTableWidget>("grdAlarms");
    ASSERT_EQ(alarms->rowCount(), 2);
    // The antenna fault has no acknowledgement, so the ack time says so and the desk and duration
    // are blank or "-".
    EXPECT_EQ(rowOf(alarms, 0), (QStringList{u"101"_s, u"Antenna fault"_s, u"2026-03-14 10:05:00"_s,
                                             u"not acknowledged"_s, QString(), u"-"_s}));
    EXPECT_EQ(rowOf(alarms, 1), (QStringList{u"4660"_s, u"Emergency"_s, u"2026-03-14 12:00:00"_s,
                                             u"2026-03-14 12:02:30"_s, u"Desk 2"_s, u"2:30"_s}));
    auto* acks = find<QTableWidget>("grdAckTimes");
    ASSERT_EQ(acks->rowCount(), 2);
    // Acknowledgement times grouped by desk and by shift. 12:02:30 falls in the 06:00-14:00 shift.
    EXPECT_EQ(rowOf(acks, 0),
              (QStringList{u"Console"_s, u"Desk 2"_s, u"1"_s, u"2:30"_s, u"2:30"_s}));
    EXPECT_EQ(rowOf(acks, 1),
              (QStringList{u"Shift"_s, u"06:00-14:00"_s, u"1"_s, u"2:30"_s, u"2:30"_s}));

    auto* commands = find<QTableWidget>("grdCommands");
    ASSERT_EQ(commands->rowCount(), 1);
    EXPECT_EQ(rowOf(commands, 0), (QStringList{u"101"_s, u"Van 1"_s, u"poll"_s, u"1"_s, u"0"_s,
                                               u"0"_s, u"1"_s, u"0"_s}));
    // The note explains the distance method and counts the jumps removed at 4660's bad fix.
    const QString note = find<QLabel>("lblDistanceNote")->text();
    EXPECT_TRUE(note.contains(u"great-circle")) << note.toStdString();
    EXPECT_TRUE(note.contains(u"2 such jumps were left out")) << note.toStdString();
}

TEST_F(ReportsWindowTest, SpanPicksAndVehiclesAskedFor) {
    // Wednesday 18 March 2026, 15:30.
    struct Case {
        ReportsWindow::QuickPick pick;
        QDateTime from;
        QDateTime to;
    };
    // Last7Days runs from the 12th to midnight after today, the 18th: seven whole days including
    // today.
    const Case cases[] = {
        {ReportsWindow::QuickPick::Today, at(0, 0, 0, 18), at(0, 0, 0, 19)},
        {ReportsWindow::QuickPick::Yesterday, at(0, 0, 0, 17), at(0, 0, 0, 18)},
        {ReportsWindow::QuickPick::Last7Days, at(0, 0, 0, 12), at(0, 0, 0, 19)},
    };
    for (const Case& c : cases) {
        window.pickSpan(c.pick);
        EXPECT_EQ(window.request().from, c.from);
        EXPECT_EQ(window.request().to, c.to);
    }
    // The Yesterday button sets the same span as the Yesterday pick.
    find<QPushButton>("cmdYesterday")->click();
    EXPECT_EQ(window.request().from, at(0, 0, 0, 17));

    // The fleet, the groups, then each vehicle by number.
    auto* vehicles = find<QComboBox>("cboVehicles");
    // Six entries: the fleet, two groups and three vehicles. The vehicles sort by number, 77, 101,
    // 4660, rather than as text.
    ASSERT_EQ(vehicles->count(), 6);
    EXPECT_EQ(vehicles->itemText(1), u"Group North (2 vehicles)");
    EXPECT_EQ(vehicles->itemText(2), u"Group South (1 vehicles)");
    EXPECT_EQ(vehicles->itemText(3), u"77 Car 7");
    EXPECT_EQ(vehicles->itemText(5), u"4660 Truck 12");
    vehicles->setCurrentIndex(1);
    EXPECT_EQ(window.request().units, (QStringList{u"101"_s, u"4660"_s}));
    vehicles->setCurrentIndex(5);
    EXPECT_EQ(window.request().units, QStringList{u"4660"_s});

    // A span that ends before it begins is not asked for.
    window.setSpan(at(12, 0), at(11, 0));
    window.run();
    EXPECT_TRUE(source.asked.isEmpty());
    EXPECT_TRUE(find<QLabel>("lblStatus")->text().contains(u"set To after From"));
}

TEST_F(ReportsWindowTest, CancelAndFailure) {
    window.setSpan(at(0, 0), at(0, 0, 0, 15));
    ASSERT_TRUE(window.run());
    const quint64 first = source.lastJob;
    QSignalSpy ended(&window, &ReportsWindow::reportEnded);
    find<QPushButton>("cmdCancel")->click();
    // Cancel passes the running job's id to the source and ends the run at once, sending
    // reportEnded once.
    EXPECT_EQ(source.canceled, QList<quint64>{first});
    EXPECT_EQ(ended.size(), 1);
    EXPECT_FALSE(window.isRunning());
    EXPECT_TRUE(find<QProgressBar>("prgReport")->isHidden());
    EXPECT_TRUE(find<QPushButton>("cmdRun")->isEnabled());
    EXPECT_TRUE(find<QLabel>("lblStatus")->text().startsWith(u"Canceled"));
    // What the canceled job still sends is let go.
    source.answer(first, morning());
    EXPECT_FALSE(window.report().has_value());
    EXPECT_EQ(find<QTableWidget>("grdDaily")->rowCount(), 0);

    // A report that fails says why.
    ASSERT_TRUE(window.run());
    emit source.reportFailed(source.lastJob, u"disk I/O error"_s, false);
    EXPECT_EQ(ended.size(), 2);
    EXPECT_FALSE(window.isRunning());
    EXPECT_TRUE(find<QLabel>("lblStatus")->text().contains(u"disk I/O error"));

    // A window closed while its report runs cancels it.
    {
        ReportsWindow other(source, &clock);
        ASSERT_TRUE(other.run());
    }
    EXPECT_EQ(source.canceled.last(), source.lastJob);
}

TEST_F(ReportsWindowTest, SourceThatCannotMakeReportsSaysWhy) {
    // With canReport false, requestReport returns 0, so run() fails. The button is disabled with
    // the source's reason.
    source.canReport = false;
    EXPECT_FALSE(window.run());
    auto* run = find<QPushButton>("cmdRun");
    EXPECT_FALSE(run->isEnabled());
    EXPECT_EQ(run->toolTip(), source.reportUnavailable());
    EXPECT_EQ(find<QLabel>("lblStatus")->text(), source.reportUnavailable());
    EXPECT_FALSE(window.isRunning());
    EXPECT_FALSE(find<QPushButton>("cmdExportPdf")->isEnabled());
}

TEST_F(ReportsWindowTest, CsvGoesThroughTheWriterOffTheGuiThread) {
    runMorning();
    auto* csv = find<QPushButton>("cmdExportCsv");
    // The CSV button stays disabled until a writer is set.
    EXPECT_FALSE(csv->isEnabled()); // no writer
    QThread* writtenOn = nullptr;
    int days = -1;
    QString writtenTo;
    // The writer records its thread, the number of days and the path. It fails only for a path
    // ending in bad.csv. The captured locals are read only after exportEnded.
    window.setCsvWriter([&](const FleetReport& report, const QString& path) {
        writtenOn = QThread::currentThread();
        days = static_cast<int>(report.days.size());
        writtenTo = path;
        return path.endsWith(u"bad.csv") ? u"No space left on device"_s : QString();
    });
    EXPECT_TRUE(csv->isEnabled());
    QSignalSpy ended(&window, &ReportsWindow::exportEnded);
    window.exportCsv(dir.filePath(u"report.csv"_s));
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(ended.value(0).value(0).toString(), QString());
    EXPECT_EQ(writtenTo, dir.filePath(u"report.csv"_s));
    // Two day rows in the morning's report: 101 and 4660 on the 14th.
    EXPECT_EQ(days, 2);
    EXPECT_NE(writtenOn, QThread::currentThread());
    EXPECT_TRUE(find<QLabel>("lblExport")->text().startsWith(u"Done"))
        << find<QLabel>("lblExport")->text().toStdString();

    // A writer's failure is put to the dispatcher with what to do.
    window.exportCsv(dir.filePath(u"bad.csv"_s));
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(ended.value(1).value(0).toString(), u"No space left on device");
    // The failure is shown in a box named msgExportFailed, giving the reason and the next step.
    auto* box = window.findChild<QMessageBox*>(u"msgExportFailed"_s);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(u"No space left on device"));
    EXPECT_TRUE(box->text().contains(u"Choose a folder"));
}

// What pdftotext reads on page (0: all pages).
QString pdfText(const QString& tool, const QString& path, int page = 0) {
    QProcess p;
    QStringList args{u"-layout"_s};
    if (page > 0)
        args << u"-f"_s << QString::number(page) << u"-l"_s << QString::number(page);
    p.start(tool, args << path << u"-"_s);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Reads the page count from the "Pages:" line of pdfinfo, or -1 when there is none.
int pdfPages(const QString& path) {
    QProcess p;
    p.start(u"pdfinfo"_s, {path});
    p.waitForFinished(30000);
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
        if (line.startsWith(u"Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

TEST_F(ReportsWindowTest, PdfOfTheReport) {
    const QString pdftotext = QStandardPaths::findExecutable(u"pdftotext"_s);
    // Both tools are needed to read the PDF back, so the test is skipped without them.
    if (pdftotext.isEmpty() || QStandardPaths::findExecutable(u"pdfinfo"_s).isEmpty())
        GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
    runMorning();
    const QString path = writePdf(u"report.pdf"_s);
    EXPECT_EQ(pdfPages(path), 2);
    const QString text = pdfText(pdftotext, path);
    EXPECT_TRUE(text.contains(u"Fleet report")) << text.toStdString();
    EXPECT_TRUE(text.contains(u"2026-03-14 00:00 to 2026-03-15 00:00"));
    EXPECT_TRUE(text.contains(u"The whole fleet"));
    // The "Made" line comes from the window's clock, not the real time.
    EXPECT_TRUE(text.contains(u"Made: 2026-03-18 15:30"));
    EXPECT_TRUE(text.contains(u"great-circle"));
    const QString first = pdfText(pdftotext, path, 1);
    EXPECT_TRUE(first.contains(u"Van 1")) << first.toStdString();
    EXPECT_TRUE(first.contains(u"11.1"));
    EXPECT_TRUE(first.contains(u"Page 1 of 2"));
    const QString second = pdfText(pdftotext, path, 2);
    EXPECT_TRUE(second.contains(u"Page 2 of 2")) << second.toStdString();
    EXPECT_TRUE(second.contains(u"Desk 2"));
    // The chart is drawn in steps, none of which may take five seconds.
    EXPECT_LT(window.longestChartStepMs(), 5000); // a step, not a hang
}

TEST_F(ReportsWindowTest, PdfTableRunsOverPagesWithItsHeader) {
    const QString pdftotext = QStandardPaths::findExecutable(u"pdftotext"_s);
    if (pdftotext.isEmpty() || QStandardPaths::findExecutable(u"pdfinfo"_s).isEmpty())
        GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
    // Three vehicles heard twice a day for forty days: 120 rows.
    QList<HistoryEvent> events;
    // Forty days from 1 February reach 12 March. February 2026 has 28 days. That gives 40 × 3 =
    // 120 daily rows.
    for (int d = 0; d < 40; ++d)
        for (const QString& unit : {u"101"_s, u"4660"_s, u"77"_s}) {
            const QDateTime day(QDate(2026, 2, 1).addDays(d), QTime(9, 0));
            events << report(unit, day, GeoPoint{39.0, -105.0}, 0, u"Status 1"_s);
            events << report(unit, day.addSecs(300), GeoPoint{39.01, -105.0}, 20, u"Status 1"_s);
        }
    // The span ends at midnight of the 13th, so the 12th is the last day covered.
    window.setSpan(QDateTime(QDate(2026, 2, 1), QTime(0, 0)),
                   QDateTime(QDate(2026, 3, 13), QTime(0, 0)));
    ASSERT_TRUE(window.run());
    source.answer(source.lastJob, events);
    ASSERT_EQ(find<QTableWidget>("grdDaily")->rowCount(), 120);
    const QString path = writePdf(u"long.pdf"_s);
    const int pages = pdfPages(path);
    ASSERT_GE(pages, 3);
    for (int page = 1; page <= pages; ++page) {
        const QString text = pdfText(pdftotext, path, page);
        // Every page carries its own "Page n of m" footer.
        EXPECT_TRUE(text.contains(u"Page %1 of %2"_s.arg(page).arg(pages))) << page;
    }
    // The daily table's header row at the top of the page it runs over to.
    EXPECT_TRUE(pdfText(pdftotext, path, 2).contains(u"Distance km"));
    const QString all = pdfText(pdftotext, path);
    EXPECT_TRUE(all.contains(QDate(2026, 3, 12).toString(u"yyyy-MM-dd ddd"_s))); // the last day
}

TEST_F(ReportsWindowTest, PdfThatCannotBeWrittenSaysWhy) {
    runMorning();
    QSignalSpy ended(&window, &ReportsWindow::exportEnded);
    // The folder does not exist, so writing fails.
    window.exportPdf(dir.filePath(u"no/such/folder/report.pdf"_s));
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_FALSE(ended.value(0).value(0).toString().isEmpty());
    EXPECT_NE(window.findChild<QMessageBox*>(u"msgExportFailed"_s), nullptr);
    // After a failure the window is not exporting and the PDF button is enabled again.
    EXPECT_FALSE(window.isExporting());
    EXPECT_TRUE(find<QPushButton>("cmdExportPdf")->isEnabled());
}

TEST(ReportsMenu, ItemOpensTheWindowOnce) {
    FakeReportSource source;
    QMainWindow main;
    QMenu* configure = main.menuBar()->addMenu(u"&Configure"_s);
    addReportsItem(configure, main, source);
    auto* item = main.findChild<QAction*>(u"mnuReports"_s);
    ASSERT_NE(item, nullptr);
    // Triggered twice, yet only one ReportsWindow named frmReports is made, and it is shown.
    item->trigger();
    item->trigger();
    const auto windows = main.findChildren<ReportsWindow*>(u"frmReports"_s);
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
    windows[0]->close();
}

} // namespace
