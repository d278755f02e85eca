#pragma once

#include "store/ui/ReportTables.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

class QPagedPaintDevice;

namespace mapvale {

// A chart drawn beforehand (charts are drawn on the GUI thread; the pages
// may be painted on any thread).
struct ReportChartImage {
    QString title;
    QImage image;
};

struct ReportSection {
    QString heading;
    QList<ReportTable> tables;
    QList<ReportChartImage> charts;
};

// The fleet report as a manager files it: a title, the span, the vehicles,
// when it was made, how distance is worked out, then its sections.
struct ReportDocument {
    QString title = QStringLiteral("Fleet report");
    QString span;
    QString vehicles;
    QDateTime made;
    QString note;
    QList<ReportSection> sections;
};

// Paints the document on device, page after page (A4 or whatever the
// device is set to): tables are split across pages with their header row
// repeated, charts are kept whole, and every page ends with "Page N of M".
// Returns the number of pages; 0 when the device could not be painted on.
// Safe on any thread for a QPdfWriter or a QPrinter.
int paintReport(QPagedPaintDevice& device, const ReportDocument& document);

// Writes the document to path as an A4 PDF. Empty when written, else why not.
QString writeReportPdf(const ReportDocument& document, const QString& path);

} // namespace mapvale
