#include "board/BoardModel.h"

#include <algorithm>

namespace mapvale {

namespace {

QStringList splitRow(const QString& rowText) {
    QStringList columns = rowText.split(QLatin1Char('\n'));
    while (columns.size() < BoardModel::kColumnCount)
        columns.append(QString());
    return columns;
}

} // namespace

const QStringList& BoardModel::columnCaptions() {
    static const QStringList captions = {
        QStringLiteral("Vehicle ID"),     QStringLiteral("Time"),    QStringLiteral("Date"),
        QStringLiteral("Event / Status"), QStringLiteral("Input 1"), QStringLiteral("Input 2"),
        QStringLiteral("Input 3"),        QStringLiteral("Input 4"), QStringLiteral("Input 5"),
        QStringLiteral("Location"),       QStringLiteral("Speed")};
    return captions;
}

int BoardModel::columnDesignWidth(int column) {
    static constexpr int widths[kColumnCount] = {100, 75, 75, 125, 60, 60, 60, 60, 60, 275, 75};
    return column >= 0 && column < kColumnCount ? widths[column] : 0;
}

const QString& BoardModel::emergencyStatusText() {
    static const QString text = QStringLiteral("** EMERGENCY **");
    return text;
}

bool BoardModel::vehicleIdLess(const QString& a, const QString& b) {
    bool aNumeric = false;
    bool bNumeric = false;
    const qulonglong aValue = a.toULongLong(&aNumeric);
    const qulonglong bValue = b.toULongLong(&bNumeric);
    if (aNumeric && bNumeric)
        return aValue != bValue ? aValue < bValue : a < b;
    if (aNumeric != bNumeric)
        return aNumeric;
    return a < b;
}

int BoardModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BoardModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant BoardModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount)
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.columns.value(index.column());
    case EmergencyOpenRole:
        return m_openEmergencies.contains(row.id);
    case VehicleNameRole:
        return m_name ? m_name(row.id) : QString();
    case LastHeardRole:
        return m_heard.value(row.id);
    case NotHeardSinceStartRole:
        return m_notHeard.contains(row.id);
    case SilentRole:
        return m_silent.contains(row.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> BoardModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractTableModel::roleNames();
    names.insert(VehicleNameRole, QByteArrayLiteral("name"));
    return names;
}

QVariant BoardModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columnCaptions().value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void BoardModel::StoreBoardRowText(const QString& vehicleId, const QString& rowText) {
    m_rowCache.insert(vehicleId.trimmed(), rowText);
}

QString BoardModel::GetBoardRowText(const QString& vehicleId) const {
    return m_rowCache.value(vehicleId.trimmed());
}

int BoardModel::insertPosition(const QString& id) const {
    const auto it =
        std::lower_bound(m_rows.begin(), m_rows.end(), id, [](const Row& row, const QString& key) {
            return vehicleIdLess(row.id, key);
        });
    return static_cast<int>(it - m_rows.begin());
}

int BoardModel::findRow(const QString& vehicleId) const {
    const QString id = vehicleId.trimmed();
    const int pos = insertPosition(id);
    if (pos < rowCount() && m_rows[static_cast<size_t>(pos)].id == id)
        return pos;
    return -1;
}

void BoardModel::UpdateStatusBoard(const QString& rowText, const QString& vehicleId) {
    const QString id = vehicleId.trimmed();
    StoreBoardRowText(id, rowText);
    const QString stored = GetBoardRowText(id);

    m_lastUnit = id;
    emit lastUnitChanged(id);

    if (stored.isEmpty())
        return;
    const QStringList columns = splitRow(stored);
    // The row's identity is its first column.
    const QString rowId = columns.first().trimmed();
    if (m_now)
        m_heard.insert(rowId, m_now());
    m_notHeard.remove(rowId);
    m_silent.remove(rowId);
    putRow(rowId, columns);
}

void BoardModel::restoreRow(const QString& vehicleId, const QStringList& columns,
                            const QDateTime& heard) {
    const QString rowId = vehicleId.trimmed();
    if (rowId.isEmpty())
        return;
    const QStringList padded = splitRow(columns.join(QLatin1Char('\n')));
    m_rowCache.insert(rowId, padded.join(QLatin1Char('\n')));
    if (heard.isValid())
        m_heard.insert(rowId, heard);
    m_notHeard.insert(rowId);
    putRow(rowId, padded);
}

void BoardModel::putRow(const QString& rowId, const QStringList& columns) {
    const int existing = findRow(rowId);
    if (existing >= 0) {
        m_rows[static_cast<size_t>(existing)].columns = columns;
        emit dataChanged(index(existing, 0), index(existing, kColumnCount - 1));
    } else {
        const int pos = insertPosition(rowId);
        beginInsertRows({}, pos, pos);
        m_rows.insert(m_rows.begin() + pos, Row{rowId, columns});
        endInsertRows();
    }
    emit rowPut(rowId, columns);
}

void BoardModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QString BoardModel::rowText(int row) const {
    return rowColumns(row).join(QLatin1Char('\n'));
}

QStringList BoardModel::rowColumns(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    return m_rows[static_cast<size_t>(row)].columns;
}

void BoardModel::setEmergencyOpen(const QString& vehicleId, bool open) {
    const QString id = vehicleId.trimmed();
    if (open)
        m_openEmergencies.insert(id);
    else
        m_openEmergencies.remove(id);
    rowChanged(id);
}

void BoardModel::setSilent(const QString& vehicleId, bool silent) {
    const QString id = vehicleId.trimmed();
    if (silent)
        m_silent.insert(id);
    else
        m_silent.remove(id);
    rowChanged(id);
}

void BoardModel::rowChanged(const QString& id) {
    const int row = findRow(id);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

bool BoardModel::isEmergencyOpen(const QString& vehicleId) const {
    return m_openEmergencies.contains(vehicleId.trimmed());
}

} // namespace mapvale
