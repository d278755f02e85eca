#pragma once

#include <QDialog>

class QLabel;
class QTableWidget;

namespace mapvale {

class RemoteHistory;

// "Vehicles" on a remote console (`frmRemoteVehicles`): the radio
// console's roster as it was last read through the broker, read only (it
// is edited on the radio console). Refresh reads it again; the line under
// the list says when it could not be read, and why.
class RemoteRosterWindow final : public QDialog {
    Q_OBJECT
public:
    explicit RemoteRosterWindow(RemoteHistory& source, QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }
    QLabel* note() const { return m_note; }

private:
    void showRoster();

    RemoteHistory& m_source;
    QTableWidget* m_table = nullptr;
    QLabel* m_note = nullptr;
};

} // namespace mapvale
