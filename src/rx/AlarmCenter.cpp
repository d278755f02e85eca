/*
 * Keeps three kinds of open alarm in one AlarmListModel: emergencies, antenna faults and rule
 * alarms. It drives sound patterns and operator-interface calls as they are raised and
 * acknowledged. An emergency stays until acknowledged, and its pattern runs while m_open holds any
 * unit. Antenna faults also leave the list by themselves after kAntennaListedMs, through a
 * single-shot timer over a deque kept in expiry order. Rule alarms are kept in a map plus an order
 * list; escalation alarms make the sound loud and are acknowledged together with their unit's
 * emergency. The methods ending in Here first ask the desk gate whether this desk may acknowledge.
 */
#include "rx/AlarmCenter.h"

#include "core/Clock.h"
#include "core/OperatorInterface.h"
#include "rx/SoundPattern.h"

#include <algorithm>

namespace mapvale {

const QString& AlarmCenter::emergencyCaption() {
    static const QString text = QStringLiteral("Emergency");
    return text;
}

QString AlarmCenter::emergencyText(const QString& vehicleId) {
    return vehicleId + QStringLiteral(" has an EMERGENCY");
}

const QString& AlarmCenter::antennaCaption() {
    static const QString text = QStringLiteral("GPS Antenna Disconnection or Fault!");
    return text;
}

QString AlarmCenter::antennaText(const QString& vehicleId) {
    return vehicleId + QStringLiteral(" has a disconnected or faulty GPS antenna.  Please verify "
                                      "the antenna is connected to the unit.");
}

const QString& AlarmCenter::defaultNoticeCaption() {
    static const QString text = QStringLiteral("Mapvale");
    return text;
}

AlarmCenter::AlarmCenter(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {
    // Both patterns play through play(), so a later setSound or a null sound takes effect on their
    // next step.
    const auto player = [this](AlarmSound sound) { play(sound); };
    using enum AlarmSound;
    m_emergencySound = std::make_unique<SoundPattern>(
        clock,
        std::vector<SoundStep>{
            {CriticalStop, kEmergencyPauseMs}, {Exclamation, kEmergencyPauseMs}, {DefaultBeep, 0}},
        true, player);
    m_antennaSound =
        std::make_unique<SoundPattern>(clock,
                                       std::vector<SoundStep>{{CriticalStop, kAntennaPauseMs},
                                                              {Exclamation, kAntennaPauseMs},
                                                              {Exclamation, kAntennaPauseMs},
                                                              {CriticalStop, kAntennaPauseMs},
                                                              {Exclamation, kAntennaPauseMs},
                                                              {Exclamation, kAntennaPauseMs}},
                                       false, player);
    // A single-shot timer. scheduleAntennaExpiry re-arms it for the earliest listed antenna fault.
    m_antennaTimer = clock.createTimer();
    m_antennaTimer->setSingleShot(true);
    m_antennaTimer->setCallback([this] { expireAntennaFaults(); });
}

AlarmCenter::~AlarmCenter() = default;

// A newly set sound is told the current loudness, so an escalation already open stays loud. A null
// sound is allowed; play then does nothing.
void AlarmCenter::setSound(SoundInterface* sound) {
    m_sound = sound;
    if (m_sound && m_loud)
        m_sound->setLoud(true);
    emit soundChanged();
}

bool AlarmCenter::soundAvailable() const {
    return m_sound && m_sound->canPlay();
}

void AlarmCenter::play(AlarmSound sound) {
    if (m_sound)
        m_sound->play(sound);
}

// Ids are trimmed everywhere, so " 101" and "101" name the same unit.
void AlarmCenter::EmergencyAlarm(const QString& vehicleId) {
    raise(vehicleId.trimmed(), m_clock.currentDateTime());
}

// Lists an emergency with a given raise time rather than now, for example one carried over from
// elsewhere.
void AlarmCenter::reraiseEmergency(const QString& vehicleId, const QDateTime& raisedAt) {
    raise(vehicleId.trimmed(), raisedAt);
}

QDateTime AlarmCenter::emergencyRaisedAt(const QString& vehicleId) const {
    return m_raisedAt.value(vehicleId.trimmed());
}

// A second emergency for a unit already listed is ignored: no new entry, call or signal. The
// pattern is started only if it isn't running, so a second vehicle doesn't restart it.
void AlarmCenter::raise(const QString& unit, const QDateTime& raisedAt) {
    if (m_list.contains(unit, AlarmListModel::Kind::Emergency))
        return;
    m_open.append(unit);
    m_raisedAt.insert(unit, raisedAt);
    m_list.raise(unit, AlarmListModel::Kind::Emergency, raisedAt);
    emit emergencyRaised(unit);
    if (m_operator)
        m_operator->raiseEmergency(unit, emergencyCaption(), emergencyText(unit));
    if (!m_emergencySound->isRunning())
        m_emergencySound->start();
}

void AlarmCenter::AntennaAlarm(const QString& vehicleId) {
    listAntennaFault(vehicleId.trimmed(), m_clock.currentDateTime());
}

void AlarmCenter::reraiseAntennaFault(const QString& vehicleId, const QDateTime& raisedAt) {
    listAntennaFault(vehicleId.trimmed(), raisedAt);
}

QDateTime AlarmCenter::antennaFaultRaisedAt(const QString& vehicleId) const {
    return m_antennaRaisedAt.value(vehicleId.trimmed());
}

void AlarmCenter::listAntennaFault(const QString& unit, const QDateTime& raisedAt) {
    // A repeat moves the vehicle's fault to the top with a new minute.
    std::erase_if(m_antennaExpiry, [&unit](const auto& listed) { return listed.first == unit; });
    // Each entry gets the same span added to the monotonic clock, so appending keeps the deque in
    // expiry order and only the front needs watching.
    m_antennaExpiry.emplace_back(unit, m_clock.monotonicMs() + kAntennaListedMs);
    m_antennaRaisedAt.insert(unit, raisedAt);
    m_list.raise(unit, AlarmListModel::Kind::AntennaFault, raisedAt);
    scheduleAntennaExpiry();
    if (m_operator)
        m_operator->raiseAntennaAlarm(unit, antennaCaption(), antennaText(unit));
    m_antennaSound->start();
    emit antennaAlarmRaised(unit);
}

// The gate returns a refusal text or nullopt. With no gate set, nothing is refused.
std::optional<QString> AlarmCenter::deskRefusal() const {
    return m_deskGate ? m_deskGate() : std::nullopt;
}

// When refused, the reason is shown to the operator and nothing is acknowledged.
bool AlarmCenter::acknowledgeEmergencyHere(const QString& vehicleId) {
    if (const std::optional<QString> refusal = deskRefusal()) {
        if (m_operator)
            m_operator->showMessage(*refusal);
        return false;
    }
    return acknowledgeEmergency(vehicleId);
}

bool AlarmCenter::acknowledgeAntennaFaultHere(const QString& vehicleId) {
    if (const std::optional<QString> refusal = deskRefusal()) {
        if (m_operator)
            m_operator->showMessage(*refusal);
        return false;
    }
    return acknowledgeAntennaFault(vehicleId);
}

bool AlarmCenter::acknowledgeRuleAlarmHere(quint64 id) {
    if (const std::optional<QString> refusal = deskRefusal()) {
        if (m_operator)
            m_operator->showMessage(*refusal);
        return false;
    }
    return acknowledgeRuleAlarm(id);
}

// The removal from the list is also the check: a unit with no listed fault returns false. The
// fault's expiry entry is dropped and the timer re-armed. The acknowledged signal carries the
// raise time, and cleared follows as it does for an expiry.
bool AlarmCenter::acknowledgeAntennaFault(const QString& vehicleId) {
    const QString unit = vehicleId.trimmed();
    if (!m_list.remove(unit, AlarmListModel::Kind::AntennaFault))
        return false;
    std::erase_if(m_antennaExpiry, [&unit](const auto& listed) { return listed.first == unit; });
    scheduleAntennaExpiry();
    emit antennaFaultAcknowledged(unit, m_antennaRaisedAt.take(unit));
    emit antennaFaultCleared(unit);
    return true;
}

bool AlarmCenter::isAntennaFaultListed(const QString& vehicleId) const {
    return m_list.contains(vehicleId.trimmed(), AlarmListModel::Kind::AntennaFault);
}

// Removes every fault due by now. Example: the timer fires at 5000 ms with entries due at 5000 and
// 8000; the first is cleared and the timer is re-armed for 3000 ms.
void AlarmCenter::expireAntennaFaults() {
    const qint64 now = m_clock.monotonicMs();
    while (!m_antennaExpiry.empty() && m_antennaExpiry.front().second <= now) {
        const QString unit = m_antennaExpiry.front().first;
        m_antennaExpiry.pop_front();
        m_list.remove(unit, AlarmListModel::Kind::AntennaFault);
        m_antennaRaisedAt.remove(unit);
        emit antennaFaultCleared(unit);
    }
    scheduleAntennaExpiry();
}

void AlarmCenter::scheduleAntennaExpiry() {
    if (m_antennaExpiry.empty()) {
        m_antennaTimer->stop();
        return;
    }
    // A negative wait, when the timer ran late, is clamped to 0, so a due entry fires at once.
    const qint64 wait = std::max<qint64>(0, m_antennaExpiry.front().second - m_clock.monotonicMs());
    m_antennaTimer->start(static_cast<int>(wait));
}

// An empty caption gets the default caption. The exclamation sound plays even when no operator
// interface is set.
void AlarmCenter::ShowOperatorMessage(const QString& text, const QString& caption) {
    if (m_operator)
        m_operator->showNotice(caption.isEmpty() ? defaultNoticeCaption() : caption, text);
    play(AlarmSound::Exclamation);
}

void AlarmCenter::Beep() {
    if (m_statusBeep)
        play(AlarmSound::DefaultBeep);
}

// The emergency pattern stops only when no emergency is left open.
bool AlarmCenter::acknowledgeEmergency(const QString& vehicleId, const QString& by) {
    const QString unit = vehicleId.trimmed();
    if (!m_list.remove(unit, AlarmListModel::Kind::Emergency))
        return false;
    // Most often the newest: search from the end.
    m_open.removeAt(m_open.lastIndexOf(unit));
    const QDateTime raised = m_raisedAt.take(unit);
    if (m_open.isEmpty())
        m_emergencySound->stop();
    emit emergencyAcknowledged(unit, by, raised);
    // The emergency is dealt with, and with it whatever escalated it.
    const QList<quint64> order = m_ruleOrder;
    for (const quint64 id : order) {
        const auto it = m_ruleAlarms.constFind(id);
        if (it != m_ruleAlarms.constEnd() && it->escalation && it->unit == unit)
            acknowledgeRuleAlarm(id, by);
    }
    return true;
}

// An id of 0 and an id already open are ignored. Loudness is updated before the operator is told.
// A sounding alarm that isn't an escalation uses the antenna pattern.
void AlarmCenter::raiseRuleAlarm(const ListedRuleAlarm& alarm) {
    if (alarm.id == 0 || m_ruleAlarms.contains(alarm.id))
        return;
    ListedRuleAlarm listed = alarm;
    listed.unit = alarm.unit.trimmed();
    m_ruleAlarms.insert(listed.id, listed);
    m_ruleOrder.append(listed.id);
    m_list.raiseRule(listed.id, listed.unit, listed.text, listed.raised);
    if (listed.escalation)
        updateLoudness();
    if (m_operator)
        m_operator->raiseRuleAlarm(listed.unit, listed.text, listed.escalation);
    if (listed.escalation) {
        // Louder, and the emergency's own pattern going again if it stopped.
        if (!m_open.isEmpty() && !m_emergencySound->isRunning())
            m_emergencySound->start();
    } else if (listed.sounds) {
        m_antennaSound->start();
    }
    emit ruleAlarmRaised(listed);
}

// The alarm is copied before it is erased, so the signal can still carry it.
bool AlarmCenter::acknowledgeRuleAlarm(quint64 id, const QString& by) {
    const auto it = m_ruleAlarms.constFind(id);
    if (it == m_ruleAlarms.constEnd())
        return false;
    const ListedRuleAlarm alarm = *it;
    m_ruleAlarms.erase(it);
    m_ruleOrder.removeOne(id);
    m_list.removeRule(id);
    if (alarm.escalation)
        updateLoudness();
    emit ruleAlarmAcknowledged(alarm, by);
    return true;
}

const ListedRuleAlarm* AlarmCenter::ruleAlarm(quint64 id) const {
    const auto it = m_ruleAlarms.constFind(id);
    return it == m_ruleAlarms.constEnd() ? nullptr : &*it;
}

// Returns the alarms in the order they were raised, which m_ruleOrder keeps alongside the map.
QList<ListedRuleAlarm> AlarmCenter::openRuleAlarms() const {
    QList<ListedRuleAlarm> alarms;
    alarms.reserve(m_ruleOrder.size());
    for (const quint64 id : m_ruleOrder)
        alarms.append(m_ruleAlarms.value(id));
    return alarms;
}

bool AlarmCenter::isEscalated(const QString& vehicleId) const {
    const QString unit = vehicleId.trimmed();
    return std::any_of(
        m_ruleAlarms.cbegin(), m_ruleAlarms.cend(),
        [&unit](const ListedRuleAlarm& alarm) { return alarm.escalation && alarm.unit == unit; });
}

// The sound is loud while any escalation rule alarm is open. setLoud is called only when that
// changes.
void AlarmCenter::updateLoudness() {
    const bool loud = std::any_of(m_ruleAlarms.cbegin(), m_ruleAlarms.cend(),
                                  [](const ListedRuleAlarm& alarm) { return alarm.escalation; });
    if (loud == m_loud)
        return;
    m_loud = loud;
    if (m_sound)
        m_sound->setLoud(loud);
}

bool AlarmCenter::isEmergencyOpen(const QString& vehicleId) const {
    return m_list.contains(vehicleId.trimmed(), AlarmListModel::Kind::Emergency);
}

bool AlarmCenter::isEmergencySounding() const {
    return m_emergencySound->isRunning();
}

bool AlarmCenter::isAntennaSounding() const {
    return m_antennaSound->isRunning();
}

} // namespace mapvale
