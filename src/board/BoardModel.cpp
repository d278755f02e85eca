/*
 * Backs the status board: one row per unit, kept sorted by vehicleIdLess. Beside the rows it keeps
 * per-unit hashes that outlive clear(): the last columns, the last report, the last heard time,
 * and the emergency, silence and rule-alarm marks. UpdateStatusBoard and restoreRow fill those
 * hashes and then call putRow. putRow replaces a row in place or inserts it at its sorted
 * position, so a selected row keeps its place while other rows come and go. The mark setters only
 * re-emit dataChanged for the row, and data() reads each mark from its hash by the row's id.
 */
#include "board/BoardModel.h"

#include <algorithm>

namespace mapvale {

namespace {

// Short column lists are padded to kColumnCount so that every row has a cell for each column.
QStringList padded(QStringList columns) {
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
    // One width per Column, in the same order; an out-of-range column gets 0.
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
    // Numeric ids compare by value, and equal values such as "007" and "7" fall back to text
    // order, so that the order stays strict.
    if (aNumeric && bNumeric)
        return aValue != bValue ? aValue < bValue : a < b;
    // Exactly one side is numeric: the numeric one sorts first.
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
    // A row or column index past the end gives an empty variant instead of reading outside m_rows.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount)
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // value() returns an empty string for a column missing from the list.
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
    case RuleAlarmsRole:
        return m_ruleAlarms.value(row.id);
    case UnitIdRole:
        return row.id;
    case SortKeyRole:
        return sortKey(row, index.column());
    default:
        return {};
    }
}

QHash<int, QByteArray> BoardModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractTableModel::roleNames();
    names.insert(VehicleNameRole, QByteArrayLiteral("name"));
    names.insert(UnitIdRole, QByteArrayLiteral("unit"));
    return names;
}

QVariant BoardModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columnCaptions().value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString BoardModel::GetBoardRowText(const QString& vehicleId) const {
    const auto it = m_rowCache.constFind(vehicleId.trimmed());
    return it == m_rowCache.constEnd() ? QString() : it->join(QLatin1Char('\n'));
}

QStringList BoardModel::columnsOf(const QString& vehicleId) const {
    return m_rowCache.value(vehicleId.trimmed());
}

std::optional<Report> BoardModel::lastReport(const QString& vehicleId) const {
    const auto it = m_reports.constFind(vehicleId.trimmed());
    if (it == m_reports.constEnd())
        return std::nullopt;
    return *it;
}

QVariant BoardModel::sortKey(const Row& row, int column) const {
    // The key comes from the stored report, so a row restored without a position has no report and
    // its Time and Date fall back to m_heard.
    const auto report = m_reports.constFind(row.id);
    const bool hasReport = report != m_reports.constEnd();
    switch (column) {
    case VehicleId:
        return row.id;
    case Time:
    case Date: {
        const QDateTime at = hasReport && report->at.isValid() ? report->at : m_heard.value(row.id);
        return at.isValid() ? QVariant(at.toMSecsSinceEpoch()) : QVariant();
    }
    case Speed: {
        if (!hasReport || !report->speedMph)
            return {};
        static const QStringList kPoints = {
            QStringLiteral("N"), QStringLiteral("NE"), QStringLiteral("E"), QStringLiteral("SE"),
            QStringLiteral("S"), QStringLiteral("SW"), QStringLiteral("W"), QStringLiteral("NW")};
        // Gives -1 when the heading is not one of the eight points.
        const int heading = static_cast<int>(kPoints.indexOf(report->heading.trimmed()));
        return QVariantList{*report->speedMph, heading};
    }
    default:
        return {};
    }
}

int BoardModel::insertPosition(const QString& id) const {
    // Binary search, which relies on m_rows staying sorted by vehicleIdLess; putRow inserts only
    // at this position to keep it so.
    const auto it =
        std::lower_bound(m_rows.begin(), m_rows.end(), id, [](const Row& row, const QString& key) {
            return vehicleIdLess(row.id, key);
        });
    return static_cast<int>(it - m_rows.begin());
}

int BoardModel::findRow(const QString& vehicleId) const {
    const QString id = vehicleId.trimmed();
    const int pos = insertPosition(id);
    // The lower bound is the row's index only when the id there is exactly equal; otherwise the
    // unit has no row.
    if (pos < rowCount() && m_rows[static_cast<size_t>(pos)].id == id)
        return pos;
    return -1;
}

void BoardModel::UpdateStatusBoard(const Report& report, const QStringList& columns) {
    // The row's identity is the report's unit, never a text in it.
    const QString rowId = report.unitId();
    const QStringList row = padded(columns);
    // The caches are updated before putRow, so handlers of dataChanged and rowPut already read the
    // new report and time.
    m_rowCache.insert(rowId, row);
    m_reports.insert(rowId, report);

    m_lastUnit = rowId;
    emit lastUnitChanged(rowId);

    if (m_now)
        m_heard.insert(rowId, m_now());
    // A new report ends both the restored-row mark and silence.
    m_notHeard.remove(rowId);
    m_silent.remove(rowId);
    putRow(rowId, row);
}

void BoardModel::restoreRow(const QString& vehicleId, const QStringList& columns,
                            const QDateTime& heard, const std::optional<GeoPoint>& position) {
    const QString rowId = vehicleId.trimmed();
    if (rowId.isEmpty())
        return;
    if (position) {
        Report last;
        // A non-numeric id becomes unit 0 here; the row itself stays keyed by rowId.
        last.unit = static_cast<quint16>(rowId.toUInt());
        last.at = heard.toUTC();
        last.receivedAt = last.at;
        last.position = position;
        m_reports.insert(rowId, last);
    }
    const QStringList row = padded(columns);
    m_rowCache.insert(rowId, row);
    if (heard.isValid())
        m_heard.insert(rowId, heard);
    // Unlike UpdateStatusBoard, m_silent is not touched here.
    m_notHeard.insert(rowId);
    putRow(rowId, row);
}

void BoardModel::putRow(const QString& rowId, const QStringList& columns) {
    const int existing = findRow(rowId);
    if (existing >= 0) {
        m_rows[static_cast<size_t>(existing)].columns = columns;
        // Replacing in place keeps the row's index, so persistent indexes and the selection stay
        // on the vehicle.
        emit dataChanged(index(existing, 0), index(existing, kColumnCount - 1));
    } else {
        const int pos = insertPosition(rowId);
        beginInsertRows({}, pos, pos);
        // Inserting at the lower-bound position keeps m_rows sorted for later lookups.
        m_rows.insert(m_rows.begin() + pos, Row{rowId, columns});
        endInsertRows();
    }
    emit rowPut(rowId, columns);
}

void BoardModel::clear() {
    beginResetModel();
    // Only the visible rows go; the caches, marks, heard times and the last unit stay, so
    // lastReport() and columnsOf() still answer for cleared units.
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

void BoardModel::noteRuleAlarm(const QString& vehicleId, bool open) {
    const QString id = vehicleId.trimmed();
    // A unit with no entry counts as 0, so closing an alarm that was never opened gives -1 and the
    // entry is removed instead of going negative.
    const int count = m_ruleAlarms.value(id) + (open ? 1 : -1);
    if (count > 0)
        m_ruleAlarms.insert(id, count);
    else
        m_ruleAlarms.remove(id);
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
    // Marks for a unit with no visible row are stored and appear once the unit's row is put back.
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

bool BoardModel::isEmergencyOpen(const QString& vehicleId) const {
    return m_openEmergencies.contains(vehicleId.trimmed());
}

} // namespace mapvale
