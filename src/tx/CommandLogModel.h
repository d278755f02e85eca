#pragma once

#include "events/CommandState.h"

#include <QAbstractTableModel>

#include <deque>

namespace mapvale {

// The commands of this run as a table, newest first: one row per command,
// kept up to date from the console's commandChanged. It holds the newest
// `capacity` commands; older ones leave from the bottom, so a long run costs
// bounded memory. A change of a command that has already left is ignored.
class CommandLogModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kDefaultCapacity = 5000;
    enum Column { Id, Time, Unit, Kind, State, Try, Detail, ColumnCount };
    // True on every cell of a command the unit refused (a negative
    // acknowledgement): the window shows such rows in amber.
    static constexpr int RefusedByUnitRole = Qt::UserRole + 1;

    explicit CommandLogModel(int capacity = kDefaultCapacity, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A new command becomes the top row; a known one has its row updated.
    void apply(const CommandState& change);

    // The command shown in the row (row 0 is the newest).
    const CommandState& command(int row) const { return m_rows.at(static_cast<size_t>(row)); }
    // The row of the command, -1 when it is not (or no longer) listed.
    int rowOf(quint64 id) const;

    // "Sent", "Not responding", ... as the window shows a state.
    static QString stateCaption(CommandState::State state);

private:
    int m_capacity;
    std::deque<CommandState> m_rows; // ids strictly falling
};

} // namespace mapvale
