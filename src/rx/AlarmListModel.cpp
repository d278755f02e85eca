/*
 * Keeps the open alarms in one vector, oldest first, with every emergency after every other entry,
 * and shows it reversed so row 0 is the newest emergency and the other kinds follow, newest first.
 * A set of string keys answers whether an alarm is listed without a scan. Two counters split the
 * vector into emergencies, rule alarms and, by remainder, antenna faults. Every insert and removal
 * is wrapped in the row notifications views rely on. Cell text is built only when asked for, from
 * lookups the owner sets.
 */
#include "rx/AlarmListModel.h"

#include <algorithm>

namespace mapvale {

const QStringList& AlarmListModel::columnCaptions() {
    static const QStringList captions = {QStringLiteral("Vehicle"), QStringLiteral("Alarm"),
                                         QStringLiteral("Raised"),
                                         QStringLiteral("Last known location")};
    return captions;
}

const QString& AlarmListModel::kindText(Kind kind) {
    static const QString emergency = QStringLiteral("EMERGENCY");
    static const QString antenna = QStringLiteral("GPS antenna fault");
    static const QString rule = QStringLiteral("Rule");
    return kind == Kind::Emergency ? emergency : kind == Kind::AntennaFault ? antenna : rule;
}

const QString& AlarmListModel::timeFormat() {
    static const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    return format;
}

// Emergencies get E and every other kind A; rule alarms use ruleKey() instead, so an R key never
// equals a vehicle key.
QString AlarmListModel::key(const QString& vehicleId, Kind kind) {
    return (kind == Kind::Emergency ? QLatin1Char('E') : QLatin1Char('A')) + vehicleId;
}

QString AlarmListModel::ruleKey(quint64 id) {
    return QLatin1Char('R') + QString::number(id);
}

// Counts from the back: with five entries, row 0 is entry 4 and row 4 is entry 0. Every caller
// checks the row against rowCount() first.
const AlarmListModel::Entry& AlarmListModel::entryAt(int row) const {
    return m_entries[m_entries.size() - 1 - static_cast<size_t>(row)];
}

// Returns an index into m_entries, not a row; the set check makes a miss cost no scan.
int AlarmListModel::findEntry(const QString& vehicleId, Kind kind) const {
    if (!m_listed.contains(key(vehicleId, kind)))
        return -1;
    // Newest first: the alarm dealt with is most often a recent one.
    for (size_t i = m_entries.size(); i-- > 0;)
        if (m_entries[i].kind == kind && m_entries[i].unit == vehicleId)
            return static_cast<int>(i);
    return -1;
}

void AlarmListModel::raise(const QString& vehicleId, Kind kind, const QDateTime& when) {
    if (kind == Kind::Rule)
        return; // raiseRule(): a rule's alarm is known by its id
    // Removing first makes a repeat move the alarm to the top with its new time instead of listing
    // it twice.
    remove(vehicleId, kind);
    // Every open emergency stands above every other alarm: the entries are
    // the others, then the emergencies, each oldest first, so a new
    // emergency is the top row and any other new alarm the first row below
    // the emergencies.
    const Entry entry{vehicleId, kind, when.toMSecsSinceEpoch(), 0, {}};
    // The end of the vector is row 0 under rowOf(), so the insert is announced as row 0.
    if (kind == Kind::Emergency) {
        beginInsertRows({}, 0, 0);
        m_entries.push_back(entry);
        ++m_emergencies;
        m_listed.insert(key(vehicleId, kind));
        endInsertRows();
    } else {
        m_listed.insert(key(vehicleId, kind));
        insertBelowEmergencies(entry);
    }
}

// The slot just before the emergencies is row m_emergencies. With 2 emergencies and 3 others, the
// entry goes to index 3 of 6, and rowOf(3) = 6 - 1 - 3 = 2.
void AlarmListModel::insertBelowEmergencies(const Entry& entry) {
    beginInsertRows({}, m_emergencies, m_emergencies);
    m_entries.insert(m_entries.end() - m_emergencies, entry);
    if (entry.kind == Kind::Rule)
        ++m_ruleAlarms;
    endInsertRows();
}

void AlarmListModel::raiseRule(quint64 id, const QString& vehicleId, const QString& text,
                               const QDateTime& when) {
    // A listed id keeps its first text and time.
    if (containsRule(id))
        return;
    Entry entry{vehicleId, Kind::Rule, when.toMSecsSinceEpoch(), id, text};
    m_listed.insert(ruleKey(id));
    insertBelowEmergencies(entry);
}

bool AlarmListModel::removeRule(quint64 id) {
    if (!m_listed.contains(ruleKey(id)))
        return false;
    for (size_t i = m_entries.size(); i-- > 0;) {
        if (m_entries[i].kind == Kind::Rule && m_entries[i].ruleId == id) {
            removeEntry(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

void AlarmListModel::removeEntry(int entry) {
    const Entry& gone = m_entries[static_cast<size_t>(entry)];
    // The row is taken before the erase, because rowOf() depends on the vector's size and
    // beginRemoveRows() must come before the change.
    const int row = rowOf(static_cast<size_t>(entry));
    beginRemoveRows({}, row, row);
    if (gone.kind == Kind::Emergency)
        --m_emergencies;
    else if (gone.kind == Kind::Rule)
        --m_ruleAlarms;
    m_listed.remove(gone.kind == Kind::Rule ? ruleKey(gone.ruleId) : key(gone.unit, gone.kind));
    m_entries.erase(m_entries.begin() + entry);
    endRemoveRows();
}

bool AlarmListModel::remove(const QString& vehicleId, Kind kind) {
    const int entry = findEntry(vehicleId, kind);
    if (entry < 0)
        return false;
    removeEntry(entry);
    return true;
}

bool AlarmListModel::contains(const QString& vehicleId, Kind kind) const {
    return m_listed.contains(key(vehicleId, kind));
}

// Repaints from Vehicle to Location on every row of the vehicle, since both the name and the
// location are looked up at paint time.
void AlarmListModel::locationChanged(const QString& vehicleId) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].unit != vehicleId)
            continue;
        const int row = rowOf(i);
        emit dataChanged(index(row, Vehicle), index(row, Location), {Qt::DisplayRole});
    }
}

int AlarmListModel::count(Kind kind) const {
    switch (kind) {
    case Kind::Emergency:
        return m_emergencies;
    case Kind::Rule:
        return m_ruleAlarms;
    case Kind::AntennaFault:
        break;
    }
    // Antenna faults are what remains: 7 entries with 2 emergencies and 1 rule alarm give 4.
    return static_cast<int>(m_entries.size()) - m_emergencies - m_ruleAlarms;
}

// Each group keeps insertion order, so the last entry of a kind in the vector is its newest.
int AlarmListModel::newestRow(Kind kind) const {
    for (size_t i = m_entries.size(); i-- > 0;)
        if (m_entries[i].kind == kind)
            return rowOf(i);
    return -1;
}

// Out-of-range rows give 0 here, an empty text or unit, an invalid time, or Emergency from
// kindAt().
quint64 AlarmListModel::ruleIdAt(int row) const {
    return row >= 0 && row < rowCount() ? entryAt(row).ruleId : 0;
}

QString AlarmListModel::textAt(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    const Entry& entry = entryAt(row);
    return entry.kind == Kind::Rule ? entry.text : kindText(entry.kind);
}

QString AlarmListModel::newest(Kind kind) const {
    const auto it = std::find_if(m_entries.rbegin(), m_entries.rend(),
                                 [kind](const Entry& entry) { return entry.kind == kind; });
    return it == m_entries.rend() ? QString() : it->unit;
}

QString AlarmListModel::unitAt(int row) const {
    return row >= 0 && row < rowCount() ? entryAt(row).unit : QString();
}

QDateTime AlarmListModel::raisedAt(int row) const {
    return row >= 0 && row < rowCount() ? QDateTime::fromMSecsSinceEpoch(entryAt(row).raisedMs)
                                        : QDateTime();
}

AlarmListModel::Kind AlarmListModel::kindAt(int row) const {
    return row >= 0 && row < rowCount() ? entryAt(row).kind : Kind::Emergency;
}

int AlarmListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int AlarmListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant AlarmListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Entry& entry = entryAt(index.row());
    switch (role) {
    case UnitRole:
        return entry.unit;
    case KindRole:
        return static_cast<int>(entry.kind);
    case RuleAlarmRole:
        return static_cast<qulonglong>(entry.ruleId);
    case Qt::ToolTipRole:
        return index.column() == What && entry.kind == Kind::Rule ? QVariant(entry.text)
                                                                  : QVariant();
    case Qt::DisplayRole:
        switch (index.column()) {
        case Vehicle: {
            // With a name, the ID and name are joined by a space, so "4660" and "Truck 12" give
            // "4660 Truck 12"; without a lookup or with an empty name the cell is the bare ID.
            const QString name = m_name ? m_name(entry.unit) : QString();
            return name.isEmpty() ? entry.unit : entry.unit + u' ' + name;
        }
        case What:
            return entry.kind == Kind::Rule ? entry.text : kindText(entry.kind);
        case Raised:
            return QDateTime::fromMSecsSinceEpoch(entry.raisedMs).toString(timeFormat());
        case Location:
            // Looked up on each paint, so the cell follows the vehicle's latest position without
            // the entry storing it.
            return m_location ? m_location(entry.unit) : QString();
        default:
            return {};
        }
    default:
        return {};
    }
}

QVariant AlarmListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumnCount)
        return columnCaptions().at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace mapvale
