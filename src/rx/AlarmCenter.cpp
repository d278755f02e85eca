#include "rx/AlarmCenter.h"

#include "core/OperatorInterface.h"
#include "rx/SoundPattern.h"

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

AlarmCenter::AlarmCenter(Clock& clock, QObject* parent) : QObject(parent) {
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
}

AlarmCenter::~AlarmCenter() = default;

void AlarmCenter::play(AlarmSound sound) {
    if (m_sound)
        m_sound->play(sound);
}

void AlarmCenter::EmergencyAlarm(const QString& vehicleId) {
    const QString unit = vehicleId.trimmed();
    if (m_open.contains(unit))
        return;
    m_open.append(unit);
    emit emergencyRaised(unit);
    if (m_operator)
        m_operator->raiseEmergency(unit, emergencyCaption(), emergencyText(unit));
    if (!m_emergencySound->isRunning())
        m_emergencySound->start();
}

void AlarmCenter::AntennaAlarm(const QString& vehicleId) {
    const QString unit = vehicleId.trimmed();
    if (m_operator)
        m_operator->raiseAntennaAlarm(unit, antennaCaption(), antennaText(unit));
    m_antennaSound->start();
}

void AlarmCenter::ShowOperatorMessage(const QString& text, const QString& caption) {
    if (m_operator)
        m_operator->showNotice(caption.isEmpty() ? defaultNoticeCaption() : caption, text);
    play(AlarmSound::Exclamation);
}

void AlarmCenter::Beep() {
    if (m_statusBeep)
        play(AlarmSound::DefaultBeep);
}

bool AlarmCenter::acknowledgeEmergency(const QString& vehicleId) {
    const QString unit = vehicleId.trimmed();
    if (!m_open.removeOne(unit))
        return false;
    if (m_open.isEmpty())
        m_emergencySound->stop();
    emit emergencyAcknowledged(unit);
    return true;
}

bool AlarmCenter::isEmergencyOpen(const QString& vehicleId) const {
    return m_open.contains(vehicleId.trimmed());
}

bool AlarmCenter::isEmergencySounding() const {
    return m_emergencySound->isRunning();
}

bool AlarmCenter::isAntennaSounding() const {
    return m_antennaSound->isRunning();
}

} // namespace mapvale
