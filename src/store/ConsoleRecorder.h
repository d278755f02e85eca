#pragma once

#include "board/VehicleTable.h"
#include "core/OperatorInterface.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

namespace mapvale {

class Console;
class Store;

// Ties the console to its store: the vehicle table's rows come from the
// roster and every change to them goes back; the board is rebuilt from each
// vehicle's last state at start-up; what happens (reports with their raw
// frames, alarms and acknowledgements, notices, port state, writes, a
// cleared board, silent vehicles) goes into the history; emergencies still
// open when the console last stopped are raised again.
//
// It stands between the console and the front end as the operator, so
// notices and messages are recorded on their way to the operator.
class ConsoleRecorder final : public QObject,
                              public OperatorInterface,
                              private VehicleTable::Observer {
    Q_OBJECT
public:
    // Loads the roster into the console's vehicle table. Make it before the
    // front end, so an acknowledgement is committed before any face
    // confirms it.
    ConsoleRecorder(Console& console, Store& store, QObject* parent = nullptr);
    ~ConsoleRecorder() override;

    // Where the operator's messages go after being recorded.
    void setOperator(OperatorInterface* frontEnd) { m_operator = frontEnd; }
    // Puts the board back as it last stood (each row greyed until heard
    // again) and raises again, with their first time, the emergencies that
    // were open when the console last stopped. Call once, when the front end
    // and the operator are set.
    void restore();

    // A history entry from anywhere in the program (commands and their
    // outcomes, for one).
    void record(const QDateTime& time, const QString& unit, const QString& kind,
                const QJsonObject& details);

    void showMessage(const QString& text) override;
    void showNotice(const QString& caption, const QString& text) override;
    void raiseEmergency(const QString& unit, const QString& caption, const QString& text) override;
    void raiseAntennaAlarm(const QString& unit, const QString& caption,
                           const QString& text) override;

private:
    void vehicleChanged(const VehicleTable::Vehicle& vehicle) override;
    void vehicleRemoved(const QString& vehicleId) override;
    void lastStateChanged(const VehicleTable::Vehicle& vehicle) override;
    void loadRoster();
    void restoreBoard();
    QDateTime now() const;

    Console& m_console;
    Store& m_store;
    OperatorInterface* m_operator = nullptr;
    QString m_frameHex; // the frame being routed, in hexadecimal
    bool m_framePutRow = false;
    bool m_quiet = false; // putting back what was, not recording it again
};

} // namespace mapvale
