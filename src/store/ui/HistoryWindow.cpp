#include "store/ui/HistoryWindow.h"

#include "board/VehicleCsv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mapvale {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// A spreadsheet opens the file: a field that would be a formula (a status
// text from the air, a negative latitude) is shown as text.
QString csvField(const QString& value) {
    return spreadsheetSafeCsvField(value);
}

// The typed values first, then the rest.
QString detailsText(const HistoryEvent& event) {
    QStringList parts;
    if (!event.status.isEmpty())
        parts << event.status;
    if (event.position)
        parts << QStringLiteral("%1, %2")
                     .arg(event.position->latitude, 0, 'f', 6)
                     .arg(event.position->longitude, 0, 'f', 6);
    if (event.speedMph)
        parts << QStringLiteral("%1 mph").arg(*event.speedMph, 0, 'f', 1);
    if (!event.heading.trimmed().isEmpty())
        parts << event.heading.trimmed();
    if (!event.details.isEmpty())
        parts << QString::fromUtf8(QJsonDocument(event.details).toJson(QJsonDocument::Compact));
    if (!event.raw.isEmpty())
        parts << QString::fromLatin1(event.raw.toHex(' ').toUpper());
    return parts.join(QStringLiteral("  "));
}

} // namespace

HistoryWindow::HistoryWindow(Store& store, QWidget* parent) : QDialog(parent), m_store(store) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    m_unit = new QLineEdit(this);
    m_unit->setObjectName(QStringLiteral("txtUnit"));
    m_unit->setPlaceholderText(QStringLiteral("all vehicles"));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("cboKind"));
    m_kind->addItem(QStringLiteral("(all)"), QString());
    for (const QString& kind : store.historyKinds())
        m_kind->addItem(kind, kind);
    m_useFrom = new QCheckBox(QStringLiteral("From"), this);
    m_useFrom->setObjectName(QStringLiteral("chkFrom"));
    m_useTo = new QCheckBox(QStringLiteral("To"), this);
    m_useTo->setObjectName(QStringLiteral("chkTo"));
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
    m_newer = new QPushButton(QStringLiteral("< &Newer"), this);
    m_newer->setObjectName(QStringLiteral("cmdNewer"));
    m_older = new QPushButton(QStringLiteral("&Older >"), this);
    m_older->setObjectName(QStringLiteral("cmdOlder"));
    auto* exportButton = new QPushButton(QStringLiteral("&Export CSV..."), this);
    exportButton->setObjectName(QStringLiteral("cmdExport"));
    m_pageLabel = new QLabel(this);
    m_pageLabel->setObjectName(QStringLiteral("lblPage"));

    m_grid = new QTableWidget(0, 4, this);
    m_grid->setObjectName(QStringLiteral("grdHistory"));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Vehicle"),
                                       QStringLiteral("Kind"), QStringLiteral("Details")});
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);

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
    auto* paging = new QHBoxLayout;
    paging->addWidget(m_newer);
    paging->addWidget(m_older);
    paging->addWidget(m_pageLabel);
    paging->addStretch();
    paging->addWidget(exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_grid);
    layout->addLayout(paging);
    resize(900, 520);

    connect(&store, &Store::historyRead, this, &HistoryWindow::onHistory);
    connect(searchButton, &QPushButton::clicked, this, &HistoryWindow::search);
    connect(m_older, &QPushButton::clicked, this, &HistoryWindow::olderPage);
    connect(m_newer, &QPushButton::clicked, this, &HistoryWindow::newerPage);
    connect(exportButton, &QPushButton::clicked, this, [this] {
        auto* chooser =
            new QFileDialog(this, QStringLiteral("Export History"), QStringLiteral("history.csv"),
                            QStringLiteral("CSV files (*.csv)"));
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setAcceptMode(QFileDialog::AcceptSave);
        connect(chooser, &QFileDialog::fileSelected, this,
                [this](const QString& path) { exportFile(path); });
        chooser->open();
    });
    search();
}

HistoryFilter HistoryWindow::filter() const {
    HistoryFilter filter;
    filter.unit = m_unit->text().trimmed();
    filter.kind = m_kind->currentData().toString();
    if (m_kind->isEditable() || filter.kind.isEmpty())
        filter.kind = m_kind->currentIndex() == 0 ? QString() : m_kind->currentText();
    if (m_useFrom->isChecked())
        filter.from = m_from->dateTime();
    if (m_useTo->isChecked())
        filter.to = m_to->dateTime();
    filter.limit = kPageSize;
    return filter;
}

void HistoryWindow::ask(const HistoryFilter& page, Paging paging) {
    m_paging = paging;
    m_askedAfter = page.after;
    m_request = m_store.requestHistory(page);
}

void HistoryWindow::search() {
    ask(filter(), Paging::First);
}

void HistoryWindow::olderPage() {
    if (m_shown.size() < kPageSize || isReading())
        return;
    HistoryFilter next = filter();
    next.after = m_shown.last();
    ask(next, Paging::Older);
}

void HistoryWindow::newerPage() {
    if (m_pageStarts.size() <= 1 || isReading())
        return;
    HistoryFilter page = filter();
    page.after = m_pageStarts.at(m_pageStarts.size() - 2);
    ask(page, Paging::Newer);
}

void HistoryWindow::onHistory(quint64 request, const QList<HistoryEvent>& events) {
    if (request != m_request)
        return;
    m_request = 0;
    switch (m_paging) {
    case Paging::First:
        m_pageStarts.clear();
        m_pageStarts.push_back(std::nullopt);
        break;
    case Paging::Older:
        if (events.isEmpty()) {
            emit pageShown();
            return;
        }
        m_pageStarts.push_back(m_askedAfter);
        break;
    case Paging::Newer:
        m_pageStarts.pop_back();
        break;
    }
    showEvents(events);
    emit pageShown();
}

void HistoryWindow::showEvents(const QList<HistoryEvent>& events) {
    m_shown = events;
    m_grid->setRowCount(static_cast<int>(events.size()));
    for (int row = 0; row < events.size(); ++row) {
        const HistoryEvent& event = events.at(row);
        const QString values[] = {event.time.toString(kTimeFormat), event.unit, event.kind,
                                  detailsText(event)};
        for (int column = 0; column < 4; ++column)
            m_grid->setItem(row, column, new QTableWidgetItem(values[column]));
    }
    m_pageLabel->setText(
        QStringLiteral("Page %1, %2 events").arg(m_pageStarts.size()).arg(events.size()));
    m_newer->setEnabled(m_pageStarts.size() > 1);
    m_older->setEnabled(events.size() >= kPageSize);
}

bool HistoryWindow::exportFile(const QString& path) const {
    QString text = QStringLiteral("Time,Vehicle,Kind,Details\r\n");
    for (const HistoryEvent& event : m_shown) {
        text += QStringList{csvField(event.time.toString(kTimeFormat)), csvField(event.unit),
                            csvField(event.kind), csvField(detailsText(event))}
                    .join(u',') +
                QStringLiteral("\r\n");
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

} // namespace mapvale
