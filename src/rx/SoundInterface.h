#pragma once

namespace mapvale {

// The sounds the alarms are made of. The values are the system sound codes
// the console has always used: 16 is the critical-stop sound, 48 the
// exclamation sound; the default beep has no code of its own.
enum class AlarmSound { CriticalStop = 16, Exclamation = 48, DefaultBeep = 0 };

// Plays one short sound. Implementations start the sound and return at once:
// the alarm logic times its patterns on its own timers and never waits for a
// sound to end. The windows front end plays real tones; the headless front
// end and the tests plug in something silent or recording.
class SoundInterface {
public:
    virtual ~SoundInterface() = default;
    virtual void play(AlarmSound sound) = 0;
    // False when there is nothing to play on (no sound device): the alarms
    // are then silent, and the windows say so.
    virtual bool canPlay() const { return true; }
    // Louder than usual while an alarm has been escalated (an emergency
    // left unacknowledged too long); back to the usual level when off.
    virtual void setLoud(bool on) { (void)on; }
};

} // namespace mapvale
