#pragma once

#include "rx/SoundInterface.h"

#include <QObject>
#include <QTemporaryDir>

#include <array>
#include <memory>

class QSoundEffect;

namespace mapvale {

// The windows' sounds: short tones the program writes itself as PCM WAV
// files into a temporary folder when it starts, played with QSoundEffect,
// plus the desktop's own beep for the default beep.
//
// play() only starts a sound and returns. On a machine without an audio
// device QSoundEffect stays "playing" forever; nothing here waits for it or
// looks at it, so such a machine is silent, never stuck. canPlay() tells
// whether there is an audio output at all, so the windows can say that the
// alarms are silent.
class QtSound final : public QObject, public SoundInterface {
    Q_OBJECT
public:
    explicit QtSound(QObject* parent = nullptr);
    ~QtSound() override;

    void play(AlarmSound sound) override;
    // False when the machine has no audio output (or the tones could not be
    // written), as found when the program started.
    bool canPlay() const override { return m_canPlay; }
    // Full volume instead of the usual 0.8 while an alarm is escalated.
    void setLoud(bool on) override;

    // The tone file of a sound; empty when it could not be written.
    QString toneFile(AlarmSound sound) const;

    // A mono 16-bit PCM WAV file of tones played one after the other.
    struct Tone {
        double frequencyHz;
        int durationMs;
    };
    static QByteArray toneWav(std::initializer_list<Tone> tones);
    static constexpr int kSampleRate = 22050;

private:
    static int slot(AlarmSound sound);

    QTemporaryDir m_dir;
    std::array<QString, 3> m_files;
    std::array<QSoundEffect*, 3> m_effects{};
    bool m_canPlay = false;
};

} // namespace mapvale
