/*
 * Keeps the newest commands as a table model over a deque that holds them newest first, with ids
 * strictly falling. apply either finds a command's row by binary search and updates it in place,
 * or pushes the new command on top and trims the bottom row once capacity is passed, telling views
 * about each insert and removal. data turns each column into text and answers RefusedByUnitRole
 * for the row highlight.
 */
#include "tx/CommandLogModel.h"
#include "tx/CommandKinds.h"

#include <algorithm>

namespace mapvale {

// A zero or negative capacity is clamped to 1, so the newest command is always kept.
CommandLogModel::CommandLogModel(int capacity, QObject* parent)
    : QAbstractTableModel(parent), m_capacity(std::max(1, capacity)) {}

// The table is flat: any valid parent has no children.
int CommandLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CommandLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString CommandLogModel::stateCaption(CommandState::State state) {
    switch (state) {
    case CommandState::State::Queued:
        return QStringLiteral("Queued");
    case CommandState::State::Sent:
        return QStringLiteral("Sent");
    case CommandState::State::Answered:
        return QStringLiteral("Answered");
    case CommandState::State::NotResponding:
        return QStringLiteral("Not responding");
    case CommandState::State::Refused:
        return QStringLiteral("Refused");
    }
    return {};
}

namespace {

// An answered command's Detail names the message type that answered rather than the command's
// text.
QString detailText(const CommandState& command) {
    if (command.state == CommandState::State::Answered)
        return QStringLiteral("Message type %1").arg(command.answeredBy);
    return command.text;
}

// Only an answer of message type 3 counts as the unit refusing.
bool refusedByUnit(const CommandState& command) {
    return command.state == CommandState::State::Answered && command.answeredBy == 3;
}

} // namespace

QVariant CommandLogModel::data(const QModelIndex& index, int role) const {
    // Indexes past the last row, such as a view's stale index, yield no data.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CommandState& command = m_rows[static_cast<size_t>(index.row())];
    // The refusal role is answered for every column, before display-only filtering, so a whole row
    // can be coloured.
    if (role == RefusedByUnitRole)
        return refusedByUnit(command);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Id:
        return QString::number(command.id);
    case Time:
        return command.at.toString(QStringLiteral("HH:mm:ss"));
    case Unit:
        return command.unit;
    case Kind:
        return CommandKindCaption(command.kind);
    case State: {
        // A non-empty outcome from CommandOutcome wins; otherwise the plain state caption is
        // shown.
        const QString outcome = CommandOutcome(command);
        return outcome.isEmpty() ? stateCaption(command.state) : outcome;
    }
    // Shown as "2 of 3" only when both counts are positive; otherwise the cell is blank.
    case Try:
        return command.tries > 0 && command.tryNumber > 0
                   ? QStringLiteral("%1 of %2").arg(command.tryNumber).arg(command.tries)
                   : QString();
    case Detail:
        return detailText(command);
    default:
        return {};
    }
}

QVariant CommandLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList captions = {QStringLiteral("No."),     QStringLiteral("Time"),
                                         QStringLiteral("Vehicle"), QStringLiteral("Command"),
                                         QStringLiteral("State"),   QStringLiteral("Try"),
                                         QStringLiteral("Detail")};
    // value() gives an empty string for a section outside the seven captions.
    return captions.value(section);
}

int CommandLogModel::rowOf(quint64 id) const {
    // The rows fall in id, so "row.id > key" makes lower_bound stop at the first row whose id is
    // not above the key. With ids 9, 7, 4, id 7 gives row 1, while id 5 lands on 4 and so gives
    // -1.
    const auto it =
        std::lower_bound(m_rows.begin(), m_rows.end(), id,
                         [](const CommandState& row, quint64 key) { return row.id > key; });
    if (it == m_rows.end() || it->id != id)
        return -1;
    return static_cast<int>(it - m_rows.begin());
}

void CommandLogModel::apply(const CommandState& change) {
    if (const int row = rowOf(change.id); row >= 0) {
        m_rows[static_cast<size_t>(row)] = change;
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
    // Ids count up, so a command not listed is new unless it is older than
    // the newest row: then it has left the list already.
    if (!m_rows.empty() && change.id < m_rows.front().id)
        return;
    // Reaching here means the id is above the top row's, since an equal id would have been found.
    // Pushing in front therefore keeps ids strictly falling.
    beginInsertRows({}, 0, 0);
    m_rows.push_front(change);
    endInsertRows();
    // Each apply adds at most one row, so removing the single bottom row is enough to get back to
    // capacity.
    if (static_cast<int>(m_rows.size()) > m_capacity) {
        const int last = static_cast<int>(m_rows.size()) - 1;
        beginRemoveRows({}, last, last);
        m_rows.pop_back();
        endRemoveRows();
    }
}

} // namespace mapvale
