/*
 * Builds the three alarm tones as mono 16-bit PCM WAV data when it is constructed. Each tone is
 * written into the temporary folder and loaded into its own QSoundEffect. slot() gives every sound
 * one index, which is used for both m_files and m_effects. A tone whose file could not be written
 * leaves both of its entries empty. play() then sounds nothing for that tone, apart from the
 * desktop beep for the default beep. m_canPlay is decided once, here.
 */
#include "rx/ui/QtSound.h"

#include <QApplication>
#include <QAudioDevice>
#include <QFile>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mapvale {

Q_LOGGING_CATEGORY(lcSound, "mapvale.sound")

namespace {

// setLoud(true) raises every effect from this volume to 1.0.
constexpr float kUsualVolume = 0.8f;

// At 22050 Hz the fade is 22050 * 8 / 1000 = 176 samples, because the integer division drops the
// 0.4.
constexpr int kFadeMs = 8;

void appendLe16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendLe32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray QtSound::toneWav(std::initializer_list<Tone> tones) {
    QByteArray samples;
    for (const Tone& tone : tones) {
        // For example, a 180 ms tone gives 22050 * 180 / 1000 = 3969 samples.
        const int count = kSampleRate * tone.durationMs / 1000;
        const int fade = kSampleRate * kFadeMs / 1000;
        for (int i = 0; i < count; ++i) {
            // A short fade at each end keeps the tone from clicking.
            const double envelope = std::min(
                {1.0, static_cast<double>(i) / fade, static_cast<double>(count - i) / fade});
            const double value =
                0.5 * envelope *
                std::sin(2 * std::numbers::pi * tone.frequencyHz * i / kSampleRate);
            // Going through qint16 first keeps a negative sample's two's complement bit pattern in
            // the unsigned value.
            appendLe16(samples,
                       static_cast<quint16>(static_cast<qint16>(std::lround(value * 32767))));
        }
    }
    QByteArray wav;
    wav.append("RIFF", 4);
    // The RIFF size counts everything after this field: the 4 bytes of "WAVE", the 8 + 16 bytes of
    // the fmt chunk and the 8-byte data header make 36, and the samples come on top.
    appendLe32(wav, static_cast<quint32>(36 + samples.size()));
    wav.append("WAVEfmt ", 8);
    appendLe32(wav, 16);              // fmt chunk size
    appendLe16(wav, 1);               // PCM
    appendLe16(wav, 1);               // mono
    appendLe32(wav, kSampleRate);     // sample rate
    appendLe32(wav, kSampleRate * 2); // byte rate
    appendLe16(wav, 2);               // block align
    appendLe16(wav, 16);              // bits per sample
    wav.append("data", 4);
    appendLe32(wav, static_cast<quint32>(samples.size()));
    wav.append(samples);
    return wav;
}

// Any value not listed here falls through to the default beep's index, 2.
int QtSound::slot(AlarmSound sound) {
    switch (sound) {
    case AlarmSound::CriticalStop:
        return 0;
    case AlarmSound::Exclamation:
        return 1;
    case AlarmSound::DefaultBeep:
        break;
    }
    return 2;
}

QtSound::QtSound(QObject* parent) : QObject(parent) {
    if (!m_dir.isValid()) {
        qCWarning(lcSound) << "no folder for the alarm tones; only the desktop beep will sound";
        return;
    }
    // Critical-stop: a low falling two-tone. Exclamation: a higher two-tone.
    // Default beep: a short click of a beep.
    const std::array<QByteArray, 3> wavs = {
        toneWav({{440, 180}, {330, 260}}),
        toneWav({{880, 120}, {1175, 160}}),
        toneWav({{1000, 60}}),
    };
    const std::array<const char*, 3> names = {"critical-stop.wav", "exclamation.wav", "beep.wav"};
    for (size_t i = 0; i < wavs.size(); ++i) {
        const QString path = m_dir.filePath(QLatin1String(names[i]));
        QFile file(path);
        // A short write counts as a failure too: that sound keeps an empty file name and a null
        // effect.
        if (!file.open(QIODevice::WriteOnly) || file.write(wavs[i]) != wavs[i].size()) {
            qCWarning(lcSound).noquote() << "cannot write" << path << ":" << file.errorString();
            continue;
        }
        file.close();
        m_files[i] = path;
        auto* effect = new QSoundEffect(this);
        effect->setSource(QUrl::fromLocalFile(path));
        effect->setVolume(kUsualVolume);
        m_effects[i] = effect;
    }
    // The sounds count as playable only when there is an audio output and all three effects were
    // created.
    m_canPlay = !QMediaDevices::audioOutputs().isEmpty() &&
                std::all_of(m_effects.begin(), m_effects.end(),
                            [](const QSoundEffect* effect) { return effect != nullptr; });
    if (!m_canPlay)
        qCWarning(lcSound) << "no sound device: the alarms are silent";
}

QtSound::~QtSound() = default;

QString QtSound::toneFile(AlarmSound sound) const {
    return m_files[static_cast<size_t>(slot(sound))];
}

void QtSound::play(AlarmSound sound) {
    if (QSoundEffect* effect = m_effects[static_cast<size_t>(slot(sound))])
        effect->play();
    // The desktop beep sounds for the default beep even when the tone effect also plays, or when
    // there is no effect at all.
    if (sound == AlarmSound::DefaultBeep)
        QApplication::beep();
}

void QtSound::setLoud(bool on) {
    for (QSoundEffect* effect : m_effects)
        if (effect)
            effect->setVolume(on ? 1.0f : kUsualVolume);
}

} // namespace mapvale
