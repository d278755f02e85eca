#pragma once

#include "board/VehicleTable.h"
#include "events/ConsoleEvent.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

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
// It hears the console's published events, after the operator has been
// shown them: an emergency is raised, shown and sounding before the store
// is given it, and nothing here waits for the disk. When history cannot be
// written the operator is told once, and once more when it is written again.
class ConsoleRecorder final : public QObject, private VehicleTable::Observer {
    Q_OBJECT
public:
    // Loads the roster into the console's vehicle table.
    ConsoleRecorder(Console& console, Store& store, QObject* parent = nullptr);
    ~ConsoleRecorder() override;

    // Puts the board back as it last stood (each row greyed until heard
    // again) and raises again, with their first time, the emergencies that
    // were open when the console last stopped. Call once, when the front end
    // and the operator are set.
    void restore();
    // Runs raise with nothing recorded of the alarms it raises (alarms of
    // the last run that the store holds open already).
    void quietly(const std::function<void()>& raise);

    // A history entry from anywhere in the program (commands and their
    // outcomes, for one).
    void record(const QDateTime& time, const QString& unit, const QString& kind,
                const QJsonObject& details);

private:
    void vehicleChanged(const VehicleTable::Vehicle& vehicle) override;
    void vehicleRemoved(const QString& vehicleId) override;
    void lastStateChanged(const VehicleTable::Vehicle& vehicle) override;
    void onEvent(const ConsoleEvent& event);
    void loadRoster();
    void restoreBoard();
    QDateTime now() const;

    Console& m_console;
    Store& m_store;
    QByteArray m_frameRaw; // the frame being routed: header characters 1..6 and text
    bool m_framePutRow = false;
    bool m_quiet = false; // putting back what was, not recording it again
};

} // namespace mapvale
