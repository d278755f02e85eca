#include "store/ui/VehiclesWindow.h"

#include "store/Roster.h"
#include "store/Store.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mapvale {

namespace {

enum Column { Id, Name, Terminal, Group, Notes, ColumnCount };

} // namespace

VehiclesWindow::VehiclesWindow(Store& store, VehicleTable& table, QWidget* parent)
    : QDialog(parent), m_store(store), m_table(table) {
    setObjectName(QStringLiteral("VehiclesWindow"));
    setWindowTitle(QStringLiteral("Vehicles"));
    m_grid = new QTableWidget(0, ColumnCount, this);
    m_grid->setObjectName(QStringLiteral("grdVehicles"));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name"),
                                       QStringLiteral("Terminal"), QStringLiteral("Group"),
                                       QStringLiteral("Notes")});
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("lblProblems"));
    m_problems->setWordWrap(true);

    auto* add = new QPushButton(QStringLiteral("&Add"), this);
    add->setObjectName(QStringLiteral("cmdAdd"));
    auto* remove = new QPushButton(QStringLiteral("&Remove"), this);
    remove->setObjectName(QStringLiteral("cmdRemove"));
    auto* import = new QPushButton(QStringLiteral("&Import CSV..."), this);
    import->setObjectName(QStringLiteral("cmdImport"));
    auto* exportButton = new QPushButton(QStringLiteral("&Export CSV..."), this);
    exportButton->setObjectName(QStringLiteral("cmdExport"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("cmdClose"));

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {add, remove, import, exportButton})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid);
    layout->addWidget(m_problems);
    layout->addLayout(buttons);
    resize(720, 420);

    connect(m_grid, &QTableWidget::cellChanged, this, &VehiclesWindow::cellEdited);
    connect(add, &QPushButton::clicked, this, &VehiclesWindow::addRow);
    connect(remove, &QPushButton::clicked, this, &VehiclesWindow::removeSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // File choosers are opened, never waited on.
    connect(import, &QPushButton::clicked, this, [this] {
        auto* chooser = new QFileDialog(this, QStringLiteral("Import Vehicles"), QString(),
                                        QStringLiteral("CSV files (*.csv);;All files (*)"));
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setFileMode(QFileDialog::ExistingFile);
        connect(chooser, &QFileDialog::fileSelected, this, &VehiclesWindow::importFile);
        chooser->open();
    });
    connect(exportButton, &QPushButton::clicked, this, [this] {
        auto* chooser =
            new QFileDialog(this, QStringLiteral("Export Vehicles"), QStringLiteral("vehicles.csv"),
                            QStringLiteral("CSV files (*.csv)"));
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setAcceptMode(QFileDialog::AcceptSave);
        connect(chooser, &QFileDialog::fileSelected, this,
                [this](const QString& path) { exportFile(path); });
        chooser->open();
    });
    reload();
}

void VehiclesWindow::reload() {
    m_loading = true;
    const QList<RosterEntry> roster = m_store.roster();
    m_grid->setRowCount(static_cast<int>(roster.size()));
    for (int row = 0; row < roster.size(); ++row) {
        const RosterEntry& entry = roster.at(row);
        const QString values[ColumnCount] = {entry.id, entry.name, entry.terminal, entry.group,
                                             entry.notes};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(values[column]);
            if (column == Id)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            m_grid->setItem(row, column, item);
        }
    }
    m_loading = false;
}

void VehiclesWindow::cellEdited(int row, int column) {
    if (m_loading)
        return;
    auto text = [this, row](int c) {
        const QTableWidgetItem* item = m_grid->item(row, c);
        return item ? item->text().trimmed() : QString();
    };
    const QString id = text(Id);
    if (id.isEmpty())
        return;
    // A field over its limit is cut, and said: a board row and a broker
    // message carry a name whole only up to its limit.
    QStringList cut;
    auto limited = [&](int c, qsizetype limit, const QString& what) {
        QString value = text(c);
        if (value.size() <= limit)
            return value;
        value.truncate(value.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
        cut << QStringLiteral("The %1 of %2 was cut to %3 characters, as many as fit.")
                   .arg(what, id)
                   .arg(value.size());
        m_loading = true;
        m_grid->item(row, c)->setText(value);
        m_loading = false;
        return value;
    };
    RosterEntry entry = m_store.vehicle(id).value_or(RosterEntry{});
    entry.id = id;
    entry.name = limited(Name, vehicle_csv::kMaxNameLength, QStringLiteral("name"));
    entry.terminal = text(Terminal);
    entry.group = limited(Group, vehicle_csv::kMaxGroupLength, QStringLiteral("group"));
    entry.notes = limited(Notes, vehicle_csv::kMaxNotesLength, QStringLiteral("notes"));
    m_problems->setText(cut.join(u'\n'));
    applyRosterEntry(m_store, m_table, entry);
    if (column == Id) {
        // The ID is fixed once saved.
        m_loading = true;
        if (QTableWidgetItem* item = m_grid->item(row, Id))
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        m_loading = false;
    }
}

void VehiclesWindow::addRow() {
    const int row = m_grid->rowCount();
    m_loading = true;
    m_grid->insertRow(row);
    for (int column = 0; column < ColumnCount; ++column)
        m_grid->setItem(row, column, new QTableWidgetItem);
    m_loading = false;
    m_grid->setCurrentCell(row, Id);
    m_grid->editItem(m_grid->item(row, Id));
}

void VehiclesWindow::removeSelected() {
    QList<int> rows;
    for (const QModelIndex& index : m_grid->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows) {
        if (const QTableWidgetItem* item = m_grid->item(row, Id))
            removeRosterEntry(m_store, m_table, item->text());
        m_grid->removeRow(row);
    }
}

void VehiclesWindow::importFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_problems->setText(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        return;
    }
    const VehicleCsvResult result = importRosterCsv(m_store, m_table, file);
    const QString heading = result.refused ? QStringLiteral("%1 was not imported:\n").arg(path)
                                           : QStringLiteral("Left out:\n");
    m_problems->setText(result.problems.isEmpty() ? QString()
                                                  : heading + result.problems.join(u'\n'));
    reload();
}

bool VehiclesWindow::exportFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(exportRosterCsv(m_store)) < 0) {
        m_problems->setText(
            QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace mapvale
