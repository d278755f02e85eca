/*
 * Shows RemoteHistory's roster in a read-only six-column table, with a note line and Refresh and
 * Close buttons. showRoster() redraws the whole table each time the source emits rosterChanged.
 * The note then gives either the count or the last read problem. Refresh only starts a read, and
 * sets the note to say so or to say why it could not be asked. When the window opens with an empty
 * roster, a read starts at once.
 */
#include "app/RemoteRosterWindow.h"

#include "app/RemoteHistory.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mapvale {

RemoteRosterWindow::RemoteRosterWindow(RemoteHistory& source, QWidget* parent)
    : QDialog(parent), m_source(source) {
    setObjectName(QStringLiteral("frmRemoteVehicles"));
    setWindowTitle(QStringLiteral("Vehicles (the radio console's roster)"));
    m_table = new QTableWidget(0, 6, this);
    m_table->setObjectName(QStringLiteral("tblVehicles"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Vehicle ID"), QStringLiteral("Name"),
                                        QStringLiteral("Group"), QStringLiteral("Type"),
                                        QStringLiteral("Last heard"), QStringLiteral("Notes")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("lblRosterNote"));
    m_note->setWordWrap(true);
    auto* refresh = new QPushButton(QStringLiteral("&Refresh"), this);
    refresh->setObjectName(QStringLiteral("cmdRefresh"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(refresh, &QPushButton::clicked, this, [this] {
        QString why;
        // A refused ask never emits rosterChanged, so the note set here stays until a later read
        // ends.
        if (!m_source.refreshRoster(&why))
            m_note->setText(QStringLiteral("The roster cannot be read now (%1).").arg(why));
        else
            m_note->setText(QStringLiteral("Reading the roster..."));
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_note, 1);
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    resize(720, 480);
    connect(&source, &RemoteHistory::rosterChanged, this, &RemoteRosterWindow::showRoster);
    showRoster();
    // This runs after showRoster(), so the note set by the click replaces the count of zero.
    if (source.roster().isEmpty())
        refresh->click();
}

void RemoteRosterWindow::showRoster() {
    const QList<RosterEntry> roster = m_source.roster();
    // Setting the row count first drops the rows of a longer earlier roster. Each cell then gets a
    // new item, which the table owns.
    m_table->setRowCount(static_cast<int>(roster.size()));
    for (int row = 0; row < roster.size(); ++row) {
        const RosterEntry& entry = roster[row];
        const QString cells[] = {
            entry.id,
            entry.name,
            entry.group,
            entry.type,
            entry.lastHeard.isValid()
                ? entry.lastHeard.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                : QString(),
            entry.notes};
        for (int column = 0; column < 6; ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    const QString problem = m_source.rosterProblem();
    // A problem is shown instead of the count, even though the earlier roster stays in the table.
    m_note->setText(problem.isEmpty()
                        ? QStringLiteral("%1 vehicles, read from the radio console; they are "
                                         "edited there.")
                              .arg(roster.size())
                        : QStringLiteral("The roster could not be read (%1): what is shown may "
                                         "be out of date.")
                              .arg(problem));
}

} // namespace mapvale
