#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

namespace mapvale {

class Store;
class VehicleTable;

// "Vehicles" (Configure menu): the roster as a table. A cell edited is
// saved at once; Add puts an empty row to fill in, saved once it has an ID
// that keeps the rule of board/VehicleId.h and is not on the roster yet
// (else the window says why). Remove asks, naming the vehicles, before it
// takes the selected ones off the roster. Import and Export read
// and write CSV files (ID, Name, Terminal, Group, Notes; see
// board/VehicleCsv.h); rows an import leaves out are listed under the table
// with their line numbers, and so is why a file was refused whole. A name,
// group or notes typed longer than its limit is cut to it, and said. A
// vehicle kept before the ID rule that matches no radio is said when the
// window opens, and left out of an export.
class VehiclesWindow final : public QDialog {
    Q_OBJECT
public:
    VehiclesWindow(Store& store, VehicleTable& table, QWidget* parent = nullptr);

    // The buttons' work, without the file choosers.
    void importFile(const QString& path);
    bool exportFile(const QString& path);
    void reload();

private:
    void cellEdited(int row, int column);
    void addRow();
    void removeSelected();
    void say(const QStringList& lines);

    Store& m_store;
    VehicleTable& m_table;
    QTableWidget* m_grid;
    QLabel* m_problems;
    bool m_loading = false;
};

} // namespace mapvale
