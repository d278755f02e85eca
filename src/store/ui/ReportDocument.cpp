/*
 * Lays out a report onto a paged device such as a PDF: a title block, then each section's heading,
 * tables and chart images, with a footer and "Page n of m" on every page. paintReport runs the
 * same layout twice with one painter. The first pass is given 0 pages: it only measures and counts
 * page breaks. The second pass is given that count and paints. Flow keeps a cursor m_y down the
 * body area and starts a new page when the next piece does not fit. Both passes make the same
 * break decisions, so the count matches the pages painted. writeReportPdf sets up an A4 writer and
 * returns an error text, or an empty string on success.
 */
#include "store/ui/ReportDocument.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace mapvale {

namespace ReportPages {

// Lays out and paints one pass over the document. The first pass only
// counts the pages; the second paints them knowing how many there are.
class Flow {
public:
    Flow(QPainter& painter, QPagedPaintDevice& device, int pages)
        : m_painter(painter), m_device(device), m_pages(pages), m_paint(pages > 0) {
        // m_mm is device units per millimetre; at the writer's 300 dpi it is about 11.8. The
        // bottom 8 mm of the page is kept out of the body for the footer, which takes the last 5
        // mm plus a rule 1 mm above it.
        const qreal dpi = device.logicalDpiY();
        m_mm = dpi / 25.4;
        m_page = QRectF(0, 0, device.width(), device.height());
        m_body = m_page;
        m_body.setBottom(m_page.bottom() - 8 * m_mm); // the footer's line
        m_text = font(9);
        m_bold = m_text;
        m_bold.setBold(true);
        m_cell = m_text;
        m_cellBold = m_bold;
        m_y = m_body.top();
    }

    int page() const { return m_number; }

    void title(const ReportDocument& doc) {
        QFont big = font(18);
        big.setBold(true);
        line(doc.title, big, 2 * m_mm);
        line(QStringLiteral("Span: %1").arg(doc.span), m_text, 0);
        line(QStringLiteral("Vehicles: %1").arg(doc.vehicles), m_text, 0);
        line(QStringLiteral("Made: %1")
                 .arg(doc.made.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
             m_text, 3 * m_mm);
        QFont small = font(8);
        small.setItalic(true);
        paragraph(doc.note, small, 5 * m_mm);
    }

    void section(const ReportSection& section) {
        QFont heading = font(13);
        heading.setBold(true);
        const QFontMetricsF fm(heading, &m_device);
        // A heading is never left alone at the foot of a page.
        room(fm.height() + 3 * rowHeight());
        line(section.heading, heading, 2 * m_mm);
        for (const ReportTable& table : section.tables)
            this->table(table);
        for (const ReportChartImage& chart : section.charts)
            this->chart(chart);
    }

    // newPage draws the footer of each page it leaves, and finish draws the last page's footer, so
    // every page gets exactly one.
    void finish() { footer(); }

private:
    static QFont font(qreal points) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSizeF(points);
        // No ligatures: "fl" stays two letters for whoever searches or
        // copies the PDF's text (any letter spacing turns them off).
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.02);
        return f;
    }
    // The row height follows m_cell, so it changes once widths() picks a smaller font for a wide
    // table.
    qreal rowHeight() const { return QFontMetricsF(m_cell, &m_device).height() * 1.5; }

    void newPage() {
        footer();
        if (m_paint)
            m_device.newPage();
        ++m_number;
        m_y = m_body.top();
    }
    void room(qreal height) {
        // A page break happens only when something is already on the page. A piece taller than the
        // whole body, met at the top of a page, is placed there anyway, since a new page would not
        // help.
        if (m_y + height > m_body.bottom() && m_y > m_body.top())
            newPage();
    }
    void footer() {
        // In the counting pass m_pages is 0, so there is nothing to draw yet.
        if (!m_paint)
            return;
        m_painter.setFont(font(8));
        m_painter.setPen(Qt::darkGray);
        const QRectF foot(m_page.left(), m_page.bottom() - 5 * m_mm, m_page.width(), 5 * m_mm);
        m_painter.drawLine(QPointF(foot.left(), foot.top() - m_mm),
                           QPointF(foot.right(), foot.top() - m_mm));
        m_painter.drawText(foot, Qt::AlignLeft | Qt::AlignBottom, m_footerLeft);
        m_painter.drawText(foot, Qt::AlignRight | Qt::AlignBottom,
                           QStringLiteral("Page %1 of %2").arg(m_number).arg(m_pages));
        m_painter.setPen(Qt::black);
    }

public:
    void setFooter(const QString& text) { m_footerLeft = text; }

private:
    void line(const QString& text, const QFont& f, qreal after) {
        const QFontMetricsF fm(f, &m_device);
        room(fm.height());
        if (m_paint) {
            m_painter.setFont(f);
            // Text is cut with "…" to the body width, so a line always takes one line's height,
            // the same height in both passes.
            m_painter.drawText(QRectF(m_body.left(), m_y, m_body.width(), fm.height()),
                               Qt::AlignLeft | Qt::AlignVCenter,
                               fm.elidedText(text, Qt::ElideRight, m_body.width()));
        }
        m_y += fm.height() + after;
    }
    void paragraph(const QString& text, const QFont& f, qreal after) {
        const QFontMetricsF fm(f, &m_device);
        // Measured inside a box a million units tall, so the wrapped height is never cut short.
        const QRectF bounds =
            fm.boundingRect(QRectF(m_body.left(), 0, m_body.width(), 1e6), Qt::TextWordWrap, text);
        room(bounds.height());
        if (m_paint) {
            m_painter.setFont(f);
            m_painter.drawText(QRectF(m_body.left(), m_y, m_body.width(), bounds.height()),
                               Qt::TextWordWrap, text);
        }
        m_y += bounds.height() + after;
    }

    // Each column as wide as its widest text, widened in proportion to fill
    // the page; a table too wide for the page gets a smaller font instead.
    QList<qreal> widths(const ReportTable& table) {
        const auto natural = [&](qreal points) {
            // Calling this sets m_cell and m_cellBold as a side effect, so row() and rowHeight()
            // use the font chosen for this table. Columns come from the headers; row cells beyond
            // the header count are ignored.
            m_cell = font(points);
            m_cellBold = m_cell;
            m_cellBold.setBold(true);
            const QFontMetricsF fm(m_cell, &m_device);
            const QFontMetricsF bold(m_cellBold, &m_device);
            QList<qreal> w;
            for (const QString& header : table.headers)
                w.append(bold.horizontalAdvance(header) + 3 * m_mm);
            for (const QStringList& row : table.rows)
                for (qsizetype c = 0; c < row.size() && c < w.size(); ++c)
                    w[c] = std::max(w[c], fm.horizontalAdvance(row[c]) + 3 * m_mm);
            return w;
        };
        const auto sum = [](const QList<qreal>& w) {
            qreal total = 0;
            for (qreal x : w)
                total += x;
            // The floor of 1 keeps the divisions below away from zero when a table has no headers.
            return std::max<qreal>(total, 1);
        };
        QList<qreal> w = natural(9);
        if (sum(w) > m_body.width())
            w = natural(std::max(6.0, 9 * m_body.width() / sum(w) * 0.97));
        // The scale stretches or squeezes the columns to exactly the body width. A table still too
        // wide at 6 points is squeezed, and row() cuts its cells with "…".
        const qreal scale = m_body.width() / sum(w);
        for (qreal& x : w)
            x *= scale;
        return w;
    }

    void row(const ReportTable& table, const QStringList& cells, const QList<qreal>& w, bool header,
             bool shaded) {
        const qreal h = rowHeight();
        if (m_paint) {
            const QRectF band(m_body.left(), m_y, m_body.width(), h);
            if (header)
                m_painter.fillRect(band, QColor(220, 226, 235));
            else if (shaded)
                m_painter.fillRect(band, QColor(244, 246, 249));
            const QFont& f = header ? m_cellBold : m_cell;
            m_painter.setFont(f);
            const QFontMetricsF fm(f, &m_device);
            qreal x = m_body.left();
            for (int c = 0; c < w.size(); ++c) {
                // Each cell is inset 1 mm from its column's left edge and 0.5 mm from its right.
                // Columns listed in figureColumns are right-aligned, and missing cells are drawn
                // blank.
                const QRectF cell(x + m_mm, m_y, w[c] - 1.5 * m_mm, h);
                const Qt::Alignment align =
                    table.figureColumns.contains(c) ? Qt::AlignRight : Qt::AlignLeft;
                const QString text = c < cells.size() ? cells[c] : QString();
                m_painter.drawText(cell, align | Qt::AlignVCenter,
                                   fm.elidedText(text, Qt::ElideRight, cell.width()));
                x += w[c];
            }
        }
        m_y += h;
    }

    void table(const ReportTable& table) {
        // The widths come first because they set the cell font that rowHeight() uses in the room
        // check below.
        const QList<qreal> w = widths(table);
        const QFontMetricsF fm(m_bold, &m_device);
        room(fm.height() + 3 * rowHeight());
        line(table.title, m_bold, m_mm);
        row(table, table.headers, w, true, false);
        if (table.rows.isEmpty()) {
            QFont none = m_text;
            none.setItalic(true);
            line(QStringLiteral("None in this span."), none, 0);
        }
        for (qsizetype i = 0; i < table.rows.size(); ++i) {
            // When a row would overrun the page, it breaks and repeats the header row at the top
            // of the new page.
            if (m_y + rowHeight() > m_body.bottom()) {
                newPage();
                row(table, table.headers, w, true, false); // the header again
            }
            row(table, table.rows[i], w, false, i % 2 == 1);
        }
        m_y += 4 * m_mm;
    }

    void chart(const ReportChartImage& chart) {
        if (chart.image.isNull())
            return;
        const QSizeF size = chart.image.deviceIndependentSize();
        const qreal width = m_body.width();
        // The image fills the body width and keeps its proportions. deviceIndependentSize divides
        // out the pixel ratio, so chartImage's scale changes sharpness, not printed size.
        const qreal height = width * size.height() / std::max<qreal>(size.width(), 1);
        const QFontMetricsF fm(m_bold, &m_device);
        // The title and image are kept together on one page.
        room(fm.height() + m_mm + height);
        line(chart.title, m_bold, m_mm);
        if (m_paint)
            m_painter.drawImage(QRectF(m_body.left(), m_y, width, height), chart.image);
        m_y += height + 5 * m_mm;
    }

    QPainter& m_painter;
    QPagedPaintDevice& m_device;
    int m_pages;
    bool m_paint;
    qreal m_mm = 1;
    QRectF m_page;
    QRectF m_body;
    QFont m_text;
    QFont m_bold;
    QFont m_cell; // the table's, which may be smaller on a wide table
    QFont m_cellBold;
    qreal m_y = 0;
    int m_number = 1;
    QString m_footerLeft;
};

// Runs one pass and returns the number of the last page, which is the page count.
int flow(QPainter& painter, QPagedPaintDevice& device, const ReportDocument& doc, int pages) {
    Flow flow(painter, device, pages);
    flow.setFooter(QStringLiteral("%1, %2").arg(doc.title, doc.span));
    flow.title(doc);
    for (const ReportSection& section : doc.sections)
        flow.section(section);
    flow.finish();
    return flow.page();
}

} // namespace ReportPages

int paintReport(QPagedPaintDevice& device, const ReportDocument& document) {
    QPainter painter;
    // Returns 0 when the device cannot be painted on; otherwise at least one page is counted.
    if (!painter.begin(&device))
        return 0;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Both passes share the painter and device, so the metrics used when counting match the ones
    // used when painting.
    const int pages = ReportPages::flow(painter, device, document, 0);
    ReportPages::flow(painter, device, document, pages);
    painter.end();
    return pages;
}

QString writeReportPdf(const ReportDocument& document, const QString& path) {
    {
        // QPdfWriter says nothing of a file it cannot open: try it first.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
    }
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // The margins are 15 mm on the left, top and right and 12 mm at the bottom; the device's width
    // and height in Flow are the area inside them.
    writer.setPageMargins(QMarginsF(15, 15, 15, 12), QPageLayout::Millimeter);
    writer.setResolution(300);
    writer.setTitle(document.title);
    writer.setCreator(QStringLiteral("Mapvale"));
    if (paintReport(writer, document) == 0)
        return QStringLiteral("the PDF could not be started");
    return {};
}

} // namespace mapvale
