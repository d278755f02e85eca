#pragma once

#include "events/ReportSinks.h"
#include "rx/AlarmListModel.h"
#include "rx/SoundInterface.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace mapvale {

class Clock;
class OperatorInterface;
class SoundPattern;
class Timer;

// What the operator must not miss: emergencies, GPS antenna faults and
// notices. It decides which emergencies are open, what sounds when, and
// what has been acknowledged; the front ends only show what it tells them
// through the OperatorInterface and hand back the operator's acknowledge.
//
// Nothing here waits. EmergencyAlarm returns at once, so the report that
// raised it reaches the board at once and later reports keep flowing. Each
// vehicle's emergency stays open until it is acknowledged on its own; a
// repeat from a vehicle whose emergency is still open adds nothing. The
// emergency sound (critical-stop, 1 s, exclamation, 1 s, default beep, and
// again) keeps going while any emergency is open. Notices and antenna
// alarms never close or silence an emergency.
//
// Every open emergency and antenna fault is listed in alarmList(), newest
// first. An antenna fault stays listed until it is acknowledged or for
// kAntennaListedMs; a second vehicle's fault never takes the first one's
// place.
// A rule's alarm as the alarm list keeps it.
struct ListedRuleAlarm {
    quint64 id = 0;
    QString unit;
    QString rule;
    QString text;
    // An alarm sounds (the antenna pattern) and must be acknowledged; a
    // notice is listed without a sound.
    bool sounds = true;
    // An emergency left unacknowledged too long: the emergency sound goes
    // louder and the alarms come to the front until it is dealt with.
    bool escalation = false;
    QDateTime raised;
};

class AlarmCenter final : public QObject, public AlarmSink {
    Q_OBJECT
public:
    static const QString& emergencyCaption();
    static QString emergencyText(const QString& vehicleId);
    static const QString& antennaCaption();
    static QString antennaText(const QString& vehicleId);
    // The caption of a notice whose caller gives none.
    static const QString& defaultNoticeCaption();

    // Pauses of the sound patterns.
    static constexpr int kEmergencyPauseMs = 1000;
    static constexpr int kAntennaPauseMs = 250;
    // How long an antenna fault stays listed unless acknowledged.
    static constexpr int kAntennaListedMs = 60000;

    explicit AlarmCenter(Clock& clock, QObject* parent = nullptr);
    ~AlarmCenter() override;

    // Where alarms and notices are shown; nothing is shown while null.
    void setOperator(OperatorInterface* frontEnd) { m_operator = frontEnd; }
    // What plays the sounds; silent while null.
    void setSound(SoundInterface* sound);
    // False when no sound is set or the one set cannot play (no sound
    // device): the alarms are then seen, not heard.
    bool soundAvailable() const;

    void EmergencyAlarm(const QString& vehicleId) override;
    // Raises again an emergency that was still open when the console last
    // stopped, with the time it was first raised; sounds like any other.
    void reraiseEmergency(const QString& vehicleId, const QDateTime& raisedAt);
    // When the vehicle's open emergency was raised; invalid when none is open.
    QDateTime emergencyRaisedAt(const QString& vehicleId) const;
    // Shows the antenna window and plays 16, 48, 48, 16, 48, 48, 250 ms
    // apart; a second antenna alarm starts the pattern over.
    void AntennaAlarm(const QString& vehicleId) override;
    // Raises again an antenna fault that was still listed when the console
    // last stopped: listed with the time it was raised, for a whole
    // kAntennaListedMs from now, shown and sounding like a new one.
    void reraiseAntennaFault(const QString& vehicleId, const QDateTime& raisedAt);
    // One exclamation sound; an empty caption becomes "Mapvale".
    void ShowOperatorMessage(const QString& text, const QString& caption) override;
    // The beep of a plain status report; silent while the operator has
    // turned it off (setStatusBeep). Alarms and notices always sound.
    void Beep() override;
    void setStatusBeep(bool on) { m_statusBeep = on; }
    bool statusBeep() const { return m_statusBeep; }

    // The operator has seen the vehicle's emergency. False when the vehicle
    // has no open emergency. The sound stops with the last open emergency.
    // by names who acknowledged: another console's name, or empty for this
    // one.
    bool acknowledgeEmergency(const QString& vehicleId, const QString& by = QString());
    // Whether acknowledgements given at this desk are allowed now: the
    // reason they are not, or none. Unset (the default) they always are.
    using DeskGate = std::function<std::optional<QString>()>;
    void setDeskGate(DeskGate gate) { m_deskGate = std::move(gate); }
    // What the desk gate says may have changed (another operator).
    void noteDeskGateChanged() { emit deskGateChanged(); }
    std::optional<QString> deskRefusal() const;
    // An acknowledgement given at this desk: refused when the desk gate
    // says so (the operator is told why and false is returned), else as
    // acknowledgeEmergency() / acknowledgeAntennaFault().
    bool acknowledgeEmergencyHere(const QString& vehicleId);
    bool acknowledgeAntennaFaultHere(const QString& vehicleId);
    bool acknowledgeRuleAlarmHere(quint64 id);
    // Vehicles with an open emergency, oldest first.
    const QStringList& openEmergencies() const { return m_open; }
    bool isEmergencyOpen(const QString& vehicleId) const;
    // The operator has seen the vehicle's antenna fault: it leaves the list.
    // False when none of that vehicle is listed.
    bool acknowledgeAntennaFault(const QString& vehicleId);
    // When the vehicle's listed antenna fault was raised; invalid when none is.
    QDateTime antennaFaultRaisedAt(const QString& vehicleId) const;
    bool isAntennaFaultListed(const QString& vehicleId) const;
    // Lists a rule's alarm (one already listed with its id stays as it is),
    // tells the operator, and sounds it unless it is a notice.
    void raiseRuleAlarm(const ListedRuleAlarm& alarm);
    // False when no rule alarm of that id is listed. by as for
    // acknowledgeEmergency.
    bool acknowledgeRuleAlarm(quint64 id, const QString& by = QString());
    // Null when none of that id is listed.
    const ListedRuleAlarm* ruleAlarm(quint64 id) const;
    // Oldest first.
    QList<ListedRuleAlarm> openRuleAlarms() const;
    // An escalation of the vehicle's emergency is open.
    bool isEscalated(const QString& vehicleId) const;

    // The open emergencies, antenna faults and rule alarms, newest first.
    AlarmListModel& alarmList() { return m_list; }
    const AlarmListModel& alarmList() const { return m_list; }
    bool isEmergencySounding() const;
    bool isAntennaSounding() const;

signals:
    void emergencyRaised(const QString& vehicleId);
    // raised: when the emergency was raised (invalid when not known).
    void emergencyAcknowledged(const QString& vehicleId, const QString& by,
                               const QDateTime& raised);
    // The vehicle's antenna fault left the list (acknowledged or timed out).
    void antennaFaultCleared(const QString& vehicleId);
    // Before antennaFaultCleared() when the operator acknowledged it.
    void antennaFaultAcknowledged(const QString& vehicleId, const QDateTime& raised);
    void soundChanged();
    // After the operator was told.
    void ruleAlarmRaised(const mapvale::ListedRuleAlarm& alarm);
    void ruleAlarmAcknowledged(const mapvale::ListedRuleAlarm& alarm, const QString& by);
    void deskGateChanged();
    void antennaAlarmRaised(const QString& vehicleId);

private:
    void play(AlarmSound sound);
    void expireAntennaFaults();
    void listAntennaFault(const QString& unit, const QDateTime& raisedAt);
    void scheduleAntennaExpiry();
    void raise(const QString& unit, const QDateTime& raisedAt);
    void updateLoudness();

    Clock& m_clock;
    OperatorInterface* m_operator = nullptr;
    DeskGate m_deskGate;
    SoundInterface* m_sound = nullptr;
    QStringList m_open;
    QHash<QString, QDateTime> m_raisedAt;
    std::unique_ptr<SoundPattern> m_emergencySound;
    bool m_statusBeep = true;
    std::unique_ptr<SoundPattern> m_antennaSound;
    AlarmListModel m_list;
    // Listed antenna faults and when each leaves the list (monotonic ms),
    // soonest first.
    std::deque<std::pair<QString, qint64>> m_antennaExpiry;
    QHash<QString, QDateTime> m_antennaRaisedAt;
    std::unique_ptr<Timer> m_antennaTimer;
    // Listed rule alarms by id, and their ids oldest first.
    QHash<quint64, ListedRuleAlarm> m_ruleAlarms;
    QList<quint64> m_ruleOrder;
    bool m_loud = false;
};

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::ListedRuleAlarm)
