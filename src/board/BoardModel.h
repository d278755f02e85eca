#pragma once

#include "rx/ReportSinks.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QStringList>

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

    void UpdateStatusBoard(const QString& rowText, const QString& vehicleId) override;
    void StoreBoardRowText(const QString& vehicleId, const QString& rowText);
    // The last row text of the vehicle; empty (null) when it has none.
    QString GetBoardRowText(const QString& vehicleId) const;

    // Empties the board; the row cache and the last unit stay.
    void clear();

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

    std::vector<Row> m_rows;
    QHash<QString, QString> m_rowCache;
    QSet<QString> m_openEmergencies;
    QString m_lastUnit;
};

} // namespace mapvale
