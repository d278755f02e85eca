#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace mapvale {

// Every open alarm the operator has not dealt with yet: the emergencies
// until each is acknowledged, the antenna faults until each is acknowledged
// or closes itself, the rules' alarms until each is acknowledged. One row
// per vehicle and kind (per alarm for the rules' alarms, known by their
// id), every emergency above every other alarm and each newest first: vehicle,
// what, time raised, last known location. The vehicle is shown with its
// roster name beside the ID, as on the board ("4660 Truck 12").
//
// The alarm center keeps it; the windows show it as a table. A row costs a
// few dozen bytes, so thousands of open alarms stay cheap. The location is
// looked up when shown, so a row shows the vehicle's latest known place
// (locationChanged() repaints it).
class AlarmListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Vehicle, What, Raised, Location, kColumnCount };
    enum class Kind { Emergency, AntennaFault, Rule };
    // The vehicle ID of a row (any column).
    static constexpr int UnitRole = Qt::UserRole + 1;
    // The Kind of a row, as an int (any column).
    static constexpr int KindRole = Qt::UserRole + 2;
    // The id of a rule's alarm (0 for the other kinds), as a qulonglong.
    static constexpr int RuleAlarmRole = Qt::UserRole + 3;

    static const QStringList& columnCaptions();
    static const QString& kindText(Kind kind);
    // How the time raised is shown.
    static const QString& timeFormat();

    using LocationLookup = std::function<QString(const QString& vehicleId)>;
    using NameLookup = std::function<QString(const QString& vehicleId)>;

    using QAbstractTableModel::QAbstractTableModel;

    // Where the last known location of a vehicle comes from; empty while
    // none is set.
    void setLocationLookup(LocationLookup lookup) { m_location = std::move(lookup); }
    // Where a vehicle's roster name comes from (empty: none).
    void setNameLookup(NameLookup lookup) { m_name = std::move(lookup); }

    // Puts the vehicle's alarm of that kind on top. One already listed moves
    // to the top with its new time.
    void raise(const QString& vehicleId, Kind kind, const QDateTime& when);
    // False when it was not listed.
    bool remove(const QString& vehicleId, Kind kind);
    // A rule's alarm: listed below the emergencies with its own text (what
    // the Alarm column shows). One already listed keeps its place.
    void raiseRule(quint64 id, const QString& vehicleId, const QString& text,
                   const QDateTime& when);
    bool removeRule(quint64 id);
    bool containsRule(quint64 id) const { return m_listed.contains(ruleKey(id)); }
    // The rule alarm's id of a row; 0 for a row of another kind.
    quint64 ruleIdAt(int row) const;
    QString textAt(int row) const;
    bool contains(const QString& vehicleId, Kind kind) const;
    // The vehicle's location or name changed: its rows are repainted.
    void locationChanged(const QString& vehicleId);

    // Open alarms of the kind.
    int count(Kind kind) const;
    // The vehicle of the newest alarm of the kind; empty when none is open.
    QString newest(Kind kind) const;
    // The row of the newest alarm of the kind; -1 when none is open.
    int newestRow(Kind kind) const;
    QString unitAt(int row) const;
    Kind kindAt(int row) const;
    // When the row's alarm was raised; invalid for no row.
    QDateTime raisedAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Entry {
        QString unit;
        Kind kind;
        qint64 raisedMs; // since the epoch
        quint64 ruleId = 0;
        QString text; // a rule's alarm: what it says
    };
    static QString key(const QString& vehicleId, Kind kind);
    static QString ruleKey(quint64 id);
    void insertBelowEmergencies(const Entry& entry);
    void removeEntry(int entry);
    // Row of the entry; entries are kept oldest first, rows newest first.
    int rowOf(size_t entry) const { return static_cast<int>(m_entries.size() - 1 - entry); }
    const Entry& entryAt(int row) const;
    int findEntry(const QString& vehicleId, Kind kind) const;

    std::vector<Entry> m_entries; // oldest first
    QSet<QString> m_listed;       // key() of every entry
    int m_emergencies = 0;
    int m_ruleAlarms = 0;
    LocationLookup m_location;
    NameLookup m_name;
};

} // namespace mapvale
