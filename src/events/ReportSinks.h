#pragma once

#include "events/Report.h"

#include <QString>
#include <QStringList>

namespace mapvale {

// Where the report decoders send what they find. Each is implemented by the
// part of the console that owns the matter: the alarm logic, the transmit
// queue, the status board. Keeping them as interfaces lets the decoders be
// tested alone, and keeps the receive path from depending on the others.

class AlarmSink {
public:
    virtual ~AlarmSink() = default;
    // Emergency from a vehicle: "Emergency" / "<id> has an EMERGENCY".
    virtual void EmergencyAlarm(const QString& vehicleId) = 0;
    // GPS antenna fault of a vehicle.
    virtual void AntennaAlarm(const QString& vehicleId) = 0;
    // Self-closing notice; an empty caption means the default caption.
    virtual void ShowOperatorMessage(const QString& text, const QString& caption) = 0;
    // The system's default beep (a plain status report without position).
    virtual void Beep() = 0;
};

class QueueAnswerSink {
public:
    virtual ~QueueAnswerSink() = default;
    // A unit answered (message types 2, 3, 5; messageType says which): its
    // most recent pending command leaves the transmit queue.
    virtual void QueueRemoveUnit(const QString& unit, int messageType) = 0;
};

class StatusBoardSink {
public:
    virtual ~StatusBoardSink() = default;
    // Puts the vehicle's row on the board (replacing its old row) and
    // shows the vehicle as the last unit heard: the report as data, and the
    // eleven column texts made from it for display.
    virtual void UpdateStatusBoard(const Report& report, const QStringList& columns) = 0;
};

// Until something owns the answers (or in tests), answers go nowhere.
class NoQueueAnswers final : public QueueAnswerSink {
public:
    void QueueRemoveUnit(const QString&, int) override {}
};

} // namespace mapvale
