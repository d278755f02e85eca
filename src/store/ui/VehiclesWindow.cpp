/*
 * Shows the store's roster in an editable grid and writes each edit back through
 * applyRosterEntry(); adding, removing, importing and exporting go through the store and the
 * vehicle table. A row's saved ID lives in its ID cell under kSavedIdRole. That role tells a saved
 * vehicle, whose ID cell is locked, from a row still being added. m_loading is raised around every
 * change the code itself makes to the grid, so cellChanged does not take it for an operator's
 * edit. Results and problems go to the label under the grid through say().
 */
#include "store/ui/VehiclesWindow.h"

#include "board/VehicleId.h"
#include "store/Roster.h"
#include "store/Store.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mapvale {

namespace {

// The columns are in the order of the header labels, which is also the order in which reload()
// fills each row.
enum Column { Id, Name, Terminal, Group, Notes, ColumnCount };

// The ID cell of a saved vehicle holds its ID here; a row being added has
// none until it is saved.
constexpr int kSavedIdRole = Qt::UserRole + 1;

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
        // The chooser is opened with open(), not exec(), so this window keeps running.
        // WA_DeleteOnClose frees the chooser when it closes, and a chosen file goes to
        // importFile().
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
        // exportFile() reports its outcome through say() itself, so its return value is not needed
        // here.
        connect(chooser, &QFileDialog::fileSelected, this,
                [this](const QString& path) { exportFile(path); });
        chooser->open();
    });
    reload();
    // The store's roster notes are shown as soon as the window opens.
    say(store.rosterNotes());
}

void VehiclesWindow::reload() {
    // Filling the cells raises cellChanged for each one; with m_loading set, cellEdited() ignores
    // them instead of saving every vehicle back.
    m_loading = true;
    const QList<RosterEntry> roster = m_store.roster();
    // setRowCount() drops surplus rows and adds missing ones, and setItem() replaces every cell,
    // so after each reload the grid matches the roster row for row.
    m_grid->setRowCount(static_cast<int>(roster.size()));
    for (int row = 0; row < roster.size(); ++row) {
        const RosterEntry& entry = roster.at(row);
        const QString values[ColumnCount] = {entry.id, entry.name, entry.terminal, entry.group,
                                             entry.notes};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(values[column]);
            if (column == Id) {
                // A saved ID is fixed: its cell is read-only, and the ID is also kept in
                // kSavedIdRole, apart from the cell's text.
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                item->setData(kSavedIdRole, entry.id);
            }
            m_grid->setItem(row, column, item);
        }
    }
    m_loading = false;
}

void VehiclesWindow::say(const QStringList& lines) {
    m_problems->setText(lines.join(u'\n'));
}

void VehiclesWindow::cellEdited(int row, int column) {
    // This change was made by the code, not by the operator.
    if (m_loading)
        return;
    auto text = [this, row](int c) {
        const QTableWidgetItem* item = m_grid->item(row, c);
        return item ? item->text().trimmed() : QString();
    };
    QTableWidgetItem* idItem = m_grid->item(row, Id);
    if (!idItem)
        return;
    const QString saved = idItem->data(kSavedIdRole).toString();
    // For a saved row the stored ID counts even if the cell text differs. For a new row the typed,
    // trimmed ID is used. While that is empty nothing is saved, and edits to the other cells wait
    // for it.
    const QString id = saved.isEmpty() ? text(Id) : saved;
    if (id.isEmpty())
        return;
    // Only a new row is checked against the ID rule and for duplicates; a saved ID already passed
    // both when it was added.
    if (saved.isEmpty()) {
        // A row being added: its ID must be new and keep the rule.
        if (const QString wrong = vehicleIdProblem(id); !wrong.isEmpty()) {
            say({wrong + QStringLiteral(" The vehicle was not added.")});
            return;
        }
        // A typed ID that is already on the roster is refused, and the row stays unsaved.
        if (m_store.vehicle(id)) {
            say({QStringLiteral("Vehicle %1 is already on the roster; change it in its own row. "
                                "The vehicle was not added again.")
                     .arg(id)});
            return;
        }
    }
    // A field over its limit is cut, and said: a board row and a broker
    // message carry a name whole only up to its limit.
    QStringList said;
    auto limited = [&](int c, qsizetype limit, const QString& what) {
        QString value = text(c);
        if (value.size() <= limit)
            return value;
        // Cutting must not split a surrogate pair. Example: with limit 3 and "ab" followed by an
        // emoji, the emoji's high surrogate sits at index 2, so the text is cut to 2 characters,
        // "ab", rather than 3.
        value.truncate(value.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
        said << QStringLiteral("The %1 of %2 was cut to %3 characters, as many as fit.")
                    .arg(what, id)
                    .arg(value.size());
        // The shortened text goes back into the cell under m_loading, so this write does not
        // re-enter cellEdited().
        m_loading = true;
        m_grid->item(row, c)->setText(value);
        m_loading = false;
        return value;
    };
    const std::optional<RosterEntry> old = m_store.vehicle(id);
    RosterEntry entry = old.value_or(RosterEntry{});
    entry.id = id;
    entry.name = limited(Name, vehicle_csv::kMaxNameLength, QStringLiteral("name"));
    // Terminal gets no length cut here; a refusal of it from applyRosterEntry() is handled below.
    entry.terminal = text(Terminal);
    entry.group = limited(Group, vehicle_csv::kMaxGroupLength, QStringLiteral("group"));
    entry.notes = limited(Notes, vehicle_csv::kMaxNotesLength, QStringLiteral("notes"));
    // Any cut notices gathered above are shown together with the refusal.
    if (const QString wrong = applyRosterEntry(m_store, m_table, entry); !wrong.isEmpty()) {
        said << wrong;
        // Only a refused terminal of a saved vehicle is put back in its cell; other refused cells
        // keep what was typed.
        if (old && column == Terminal) {
            // Back to what is kept.
            m_loading = true;
            m_grid->item(row, Terminal)->setText(old->terminal);
            m_loading = false;
        }
        say(said);
        return;
    }
    say(said);
    // After its first successful save the row becomes a saved one: the trimmed ID is written back
    // into the cell, stored in kSavedIdRole and locked.
    if (saved.isEmpty()) {
        // The ID is fixed once saved.
        m_loading = true;
        idItem->setText(id);
        idItem->setData(kSavedIdRole, id);
        idItem->setFlags(idItem->flags() & ~Qt::ItemIsEditable);
        m_loading = false;
    }
}

void VehiclesWindow::addRow() {
    // New rows go to the bottom. Their cells are filled with empty items under m_loading, so
    // cellEdited() finds an ID item to read and no save is attempted.
    const int row = m_grid->rowCount();
    m_loading = true;
    m_grid->insertRow(row);
    for (int column = 0; column < ColumnCount; ++column)
        m_grid->setItem(row, column, new QTableWidgetItem);
    m_loading = false;
    m_grid->setCurrentCell(row, Id);
    // Editing starts in the ID cell, since no other cell is saved until the ID is there.
    m_grid->editItem(m_grid->item(row, Id));
}

void VehiclesWindow::removeSelected() {
    QList<int> rows;
    for (const QModelIndex& index : m_grid->selectionModel()->selectedRows())
        rows << index.row();
    // Working from the highest row down keeps the numbers of the rows still to visit valid as rows
    // are removed.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // Rows being added and never saved go at once; saved vehicles after
    // the operator says so.
    QStringList ids;
    QStringList named;
    for (int row : std::as_const(rows)) {
        const QTableWidgetItem* item = m_grid->item(row, Id);
        const QString saved = item ? item->data(kSavedIdRole).toString() : QString();
        // A row that was never saved has nothing on the roster, so it goes without asking.
        if (saved.isEmpty()) {
            m_grid->removeRow(row);
            continue;
        }
        // Rows are visited bottom-up, so prepending puts the IDs and names back in top-to-bottom
        // order.
        ids.prepend(saved);
        const QTableWidgetItem* name = m_grid->item(row, Name);
        named.prepend(name && !name->text().trimmed().isEmpty()
                          ? QStringLiteral("%1 (%2)").arg(saved, name->text().trimmed())
                          : saved);
    }
    if (ids.isEmpty())
        return;
    // Long selections are summarized. Example: with 23 saved vehicles selected, the first 20 are
    // named and " and 3 more" is appended.
    constexpr int kNamedAtMost = 20;
    QString list = named.mid(0, kNamedAtMost).join(QStringLiteral(", "));
    if (named.size() > kNamedAtMost)
        list += QStringLiteral(" and %1 more").arg(named.size() - kNamedAtMost);
    const QString question =
        ids.size() == 1
            ? QStringLiteral("Remove vehicle %1 from the roster?\n\nIts name, group and notes "
                             "are forgotten; its history stays.")
                  .arg(list)
            : QStringLiteral("Remove these %1 vehicles from the roster: %2?\n\nTheir names, "
                             "groups and notes are forgotten; their history stays.")
                  .arg(ids.size())
                  .arg(list);
    // WindowModal with open() rather than exec(): the question blocks only this window, and the
    // answer arrives through finished(). The IDs are captured by value because the selection may
    // change meanwhile.
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Remove Vehicles"), question,
                                QMessageBox::Yes | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("msgRemove"));
    // Cancel is the default, so pressing Enter removes nothing.
    box->setDefaultButton(QMessageBox::Cancel);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("&Remove"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, ids](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        // Each vehicle is taken off through removeRosterEntry(). Its rows are then found again by
        // saved ID rather than by row number, since the grid may have changed while the question
        // was open. The search walks up from the last row so that removals do not shift rows still
        // to check.
        for (const QString& id : ids)
            removeRosterEntry(m_store, m_table, id);
        // Rows being added stay as they are.
        for (int row = m_grid->rowCount() - 1; row >= 0; --row) {
            const QTableWidgetItem* item = m_grid->item(row, Id);
            if (item && ids.contains(item->data(kSavedIdRole).toString()))
                m_grid->removeRow(row);
        }
        say({QStringLiteral("Removed %1 from the roster.")
                 .arg(ids.size() == 1 ? QStringLiteral("vehicle ") + ids.first()
                                      : QStringLiteral("%1 vehicles").arg(ids.size()))});
    });
    box->open();
}

void VehiclesWindow::importFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_problems->setText(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        return;
    }
    const VehicleCsvResult result = importRosterCsv(m_store, m_table, file);
    // When the whole file is refused, the problems say why. Otherwise they list the rows left out
    // while the rest were imported.
    const QString heading = result.refused ? QStringLiteral("%1 was not imported:\n").arg(path)
                                           : QStringLiteral("Left out:\n");
    // With no problems, only the number of rows imported is reported.
    m_problems->setText(result.problems.isEmpty() ? QStringLiteral("Imported %1 vehicles from %2.")
                                                        .arg(result.rows.size())
                                                        .arg(QDir::toNativeSeparators(path))
                                                  : heading + result.problems.join(u'\n'));
    // The grid is reloaded whatever the outcome, so it shows the roster as the import left it.
    reload();
}

bool VehiclesWindow::exportFile(const QString& path) {
    const RosterExport exported = exportRosterCsv(m_store);
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit(), so a failed export leaves any earlier file
    // intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(exported.csv) < 0 || !file.commit()) {
        say({QStringLiteral("%1 cannot be written: %2. Choose a folder you may write to and "
                            "export again.")
                 .arg(QDir::toNativeSeparators(path), file.errorString())});
        return false;
    }
    // The count excludes the vehicles exportRosterCsv() left out. Example: a roster of 12 with 2
    // left out reports 10.
    QStringList said{QStringLiteral("Exported %1 vehicles to %2.")
                         .arg(m_store.roster().size() - exported.leftOut.size())
                         .arg(QDir::toNativeSeparators(path))};
    if (!exported.leftOut.isEmpty())
        said << QStringLiteral("Left out, as no import takes them (%1): %2. Remove them and "
                               "add the vehicles again by number.")
                    .arg(kVehicleIdRule, exported.leftOut.join(QStringLiteral(", ")));
    say(said);
    return true;
}

} // namespace mapvale
