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
// or closes itself. One row per vehicle and kind, every emergency above
// every antenna fault and each newest first: vehicle,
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
    enum class Kind { Emergency, AntennaFault };
    // The vehicle ID of a row (any column).
    static constexpr int UnitRole = Qt::UserRole + 1;
    // The Kind of a row, as an int (any column).
    static constexpr int KindRole = Qt::UserRole + 2;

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
    bool contains(const QString& vehicleId, Kind kind) const;
    // The vehicle's location or name changed: its rows are repainted.
    void locationChanged(const QString& vehicleId);

    // Open alarms of the kind.
    int count(Kind kind) const;
    // The vehicle of the newest alarm of the kind; empty when none is open.
    QString newest(Kind kind) const;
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
    };
    static QString key(const QString& vehicleId, Kind kind);
    // Row of the entry; entries are kept oldest first, rows newest first.
    int rowOf(size_t entry) const { return static_cast<int>(m_entries.size() - 1 - entry); }
    const Entry& entryAt(int row) const;
    int findEntry(const QString& vehicleId, Kind kind) const;

    std::vector<Entry> m_entries; // oldest first
    QSet<QString> m_listed;       // key() of every entry
    int m_emergencies = 0;
    LocationLookup m_location;
    NameLookup m_name;
};

} // namespace mapvale
