#pragma once

#include "events/Report.h"
#include "events/ReportSinks.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace mapvale {

// The status board (`List1`): one row per vehicle that has reported, in
// ascending numeric order of the vehicle ID (12 before 45 before 100). A
// report replaces its vehicle's row or adds one; rows leave only when the
// operator clears the board. Row identity is the first column, so a
// selection (a persistent index in the view) stays on its vehicle while
// other rows come and go.
//
// `BoardRowCache` is kept beside the rows: the last row text of every
// vehicle ever seen, surviving "Clear Vehicle Status Window". Unlike the
// fixed tables of old there is no cap: every unit that reports gets its row,
// and lookups are hashed.
class BoardModel final : public QAbstractTableModel, public StatusBoardSink {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 11;
    enum Column {
        VehicleId,
        Time,
        Date,
        EventStatus,
        Input1,
        Input2,
        Input3,
        Input4,
        Input5,
        Location,
        Speed
    };
    // True for the cells of the row of a vehicle whose emergency is not yet
    // acknowledged, whatever its later reports say; the windows paint such
    // rows red and mark their vehicle ID.
    static constexpr int EmergencyOpenRole = Qt::UserRole + 1;
    // The vehicle's roster name (empty when it has none), on every cell.
    static constexpr int VehicleNameRole = Qt::UserRole + 2;
    // When the vehicle was last heard (local QDateTime; invalid when never).
    static constexpr int LastHeardRole = Qt::UserRole + 3;
    // True for a row put back at start-up from the vehicle's last state and
    // not heard since.
    static constexpr int NotHeardSinceStartRole = Qt::UserRole + 4;
    // True while the vehicle is silent (see SilenceWatch).
    static constexpr int SilentRole = Qt::UserRole + 5;
    // The row's unit ("101"), whatever its Vehicle ID cell shows beside it;
    // what a selection, a menu and the map name the vehicle by. Named
    // "unit" in roleNames().
    static constexpr int UnitIdRole = Qt::UserRole + 6;
    // What the column sorts by, from the row's report rather than its text:
    // Vehicle ID the unit, Time and Date the report's instant (msecs since
    // the epoch; when the row has no report, when it was last heard), Speed
    // a list of the speed in mph and the heading's compass point (0 = N to
    // 7 = NW, -1 none). Invalid when the row has nothing to sort by there;
    // other columns have no key and sort by their text.
    static constexpr int SortKeyRole = Qt::UserRole + 7;
    // How many of the vehicle's rule alarms are open (an int, 0 for none).
    static constexpr int RuleAlarmsRole = Qt::UserRole + 8;

    static const QStringList& columnCaptions();
    // Design widths of the board's columns, in the list control's units.
    static int columnDesignWidth(int column);
    static const QString& emergencyStatusText();
    // The board's order of vehicle IDs: decimal unit numbers by value (12
    // before 45 before 100); anything else after them, by text.
    static bool vehicleIdLess(const QString& a, const QString& b);

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The default roles, VehicleNameRole as "name" (the board's filter
    // finds vehicles by it) and UnitIdRole as "unit".
    QHash<int, QByteArray> roleNames() const override;

    // The row's identity is the report's unit.
    void UpdateStatusBoard(const Report& report, const QStringList& columns) override;
    // The last row of the vehicle as one text, its columns joined by LF;
    // empty (null) when it has none.
    QString GetBoardRowText(const QString& vehicleId) const;
    // The last row's column texts; empty when it has none.
    QStringList columnsOf(const QString& vehicleId) const;
    // The last report that put the vehicle's row; none for a vehicle not
    // heard since start (a row put back from the last run has none).
    std::optional<Report> lastReport(const QString& vehicleId) const;

    // Empties the board; the row cache and the last unit stay.
    void clear();

    // Where the time a vehicle is heard comes from, and its roster name;
    // the console sets both. Without them no time is kept and names are
    // empty.
    void setTimeSource(std::function<QDateTime()> now) { m_now = std::move(now); }
    void setNameSource(std::function<QString(const QString&)> name) { m_name = std::move(name); }
    // Puts back a row as it last stood (start-up after a stop or a crash),
    // marked as not heard since this start until its next report; heard is
    // when it was last heard. Announced with rowPut like any other row.
    // A row put back from the last run; its last place, when known, becomes
    // the row's report (a report of that place alone, at `heard`).
    void restoreRow(const QString& vehicleId, const QStringList& columns, const QDateTime& heard,
                    const std::optional<GeoPoint>& position = std::nullopt);
    // Invalid when the vehicle has not been heard (nor restored).
    QDateTime lastHeard(const QString& vehicleId) const {
        return m_heard.value(vehicleId.trimmed());
    }
    const QHash<QString, QDateTime>& heardTimes() const { return m_heard; }
    bool isNotHeardSinceStart(const QString& vehicleId) const {
        return m_notHeard.contains(vehicleId.trimmed());
    }
    void setSilent(const QString& vehicleId, bool silent);
    bool isSilent(const QString& vehicleId) const { return m_silent.contains(vehicleId.trimmed()); }

    QString lastUnit() const { return m_lastUnit; }
    QString rowText(int row) const;
    QStringList rowColumns(int row) const;
    // Board position of the vehicle's row, -1 when it has none.
    int findRow(const QString& vehicleId) const;

    // An open (unacknowledged) emergency makes the vehicle's row stand out
    // from the emergency until it is acknowledged, across any number of
    // later reports.
    void setEmergencyOpen(const QString& vehicleId, bool open);
    bool isEmergencyOpen(const QString& vehicleId) const;
    // One more (open) or one fewer of the vehicle's rule alarms open: its
    // row is marked while any is.
    void noteRuleAlarm(const QString& vehicleId, bool open);

signals:
    // A row was put on the board (added or replaced).
    void rowPut(const QString& vehicleId, const QStringList& columns);
    void lastUnitChanged(const QString& vehicleId);

private:
    struct Row {
        QString id;
        QStringList columns;
    };
    int insertPosition(const QString& id) const;
    QVariant sortKey(const Row& row, int column) const;
    void putRow(const QString& rowId, const QStringList& columns);
    void rowChanged(const QString& id);

    std::vector<Row> m_rows;
    QHash<QString, QStringList> m_rowCache;
    QHash<QString, Report> m_reports;
    QSet<QString> m_openEmergencies;
    QHash<QString, int> m_ruleAlarms;
    QString m_lastUnit;
    std::function<QDateTime()> m_now;
    std::function<QString(const QString&)> m_name;
    QHash<QString, QDateTime> m_heard;
    QSet<QString> m_notHeard;
    QSet<QString> m_silent;
};

} // namespace mapvale
