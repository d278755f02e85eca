#pragma once

#include "config/PortName.h"
#include "console/InterfaceUnit.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mapvale {

class Console;

// Which of a pair of option buttons ("High", "Low") is selected.
enum class OptionSelection { None, High, Low };

// What the communications setup window shows when it opens: the entries of
// each list and the text or state of each control.
struct CommSetupView {
    QStringList comPortEntries, baudEntries, typeEntries, speedEntries, consoleEntries,
        pttDelayEntries;
    QString comPort, baud, type, speed, console, pttDelay, retry;
    OptionSelection air = OptionSelection::None;
    OptionSelection cor = OptionSelection::None;
    bool validate = false;
};

// The controls whose values the Save resend reads, each at the moment its
// command goes out.
struct CommSetupControls {
    QString pttDelay, speed, type, console;
    OptionSelection cor = OptionSelection::None;
    OptionSelection air = OptionSelection::None;
};

// The logic of the communications setup window `frmComm`, without widgets.
// The window acts at once: each choice sends its command to the interface
// unit and stores its setting in the same step. Every write that fails tells
// the operator the port error, and the action still goes on (a failed
// "PTT=HI" still stores "AIR"). One CommSetup lives as long as one opening
// of the window: the PTT delay it formed last is part of its state.
//
// The dialog's command forms differ from the start-up set: "CON=" takes the
// console number in hexadecimal, "delay" tenths of a second, "SPD=" the
// first two digits of the speed.
class CommSetup {
public:
    static const QString& caption();           // "Modem Parameters"
    static const QString& retryRangeMessage(); // "Number of Retries Must Be Between 0 and 15"

    static QStringList baudEntries();     // "9600,N,8,1"
    static QStringList typeEntries();     // "Trunking", "Conv."
    static QStringList speedEntries();    // "1200", "2400"
    static QStringList consoleEntries();  // "1" to "15"
    static QStringList pttDelayEntries(); // "0.1" to "2.5"
    // "Com 1" to "Com 8", then the ports this computer has, each once: one
    // that a numbered entry opens ("/dev/ttyS0" is "Com 1") is not repeated.
    static QStringList comPortEntries(const QStringList& systemPorts,
                                      PortNaming naming = nativePortNaming());
    // The "ComPort" setting for a Com Port entry: "Com 3" gives "3"; a
    // device name or path, or a bare digit, is kept as typed.
    static QString comPortSetting(const QString& entry);
    // "CON=" value: the decimal console number in upper-case hexadecimal,
    // nothing when the text is not a whole number from 0 up.
    static std::optional<QString> consoleHex(const QString& consoleText);
    // "delay" value in tenths, from the first and last characters of the
    // PTT Delay text ("0.9" gives "9", "1.0" gives "10"); nothing when the
    // first character is not 0, 1 or 2.
    static std::optional<QString> delayTenths(const QString& pttDelayText);
    // Whether the Number of Retries text is a number at all: whole and
    // decimal ("3", " 12 ", "-1"); "1.5", "1e1", "nan" are not.
    static bool isNumber(const QString& text);
    static std::optional<int> wholeNumber(const QString& text);

    explicit CommSetup(Console& console);
    CommSetup(const CommSetup&) = delete;
    CommSetup& operator=(const CommSetup&) = delete;

    // Opening: opens the port if it is closed, re-reads "ConsoleNum",
    // "PTTDealy", "Speed", "ComPort", "AIR", "COR", "Trunking", "Retry" and
    // "TimeOut" from the store, then selects the stored COR and On Air
    // options and the Validate box as a click would: so a first opening sends
    // "COR=HI", "PTT=HI" and "valid=y" and stores them again. Filling the
    // lists chooses nothing and sends nothing else.
    CommSetupView open();

    // The control actions. Each returns false when its write failed (the
    // port error has then been shown).
    bool airHigh();
    bool airLow();
    bool corHigh();
    bool corLow();
    bool validateChanged(bool checked);
    bool consoleChosen(const QString& text);
    bool pttDelayChosen(const QString& text);
    bool speedChosen(const QString& text);
    bool typeChosen(const QString& text);
    // Closes the port and reopens it on the chosen entry; the setting is
    // stored even when the port does not open. No command goes to the unit.
    bool comPortChosen(const QString& entry);
    bool encodeMsk(); // "encode": the unit starts the MSK test tone
    bool stopMsk();   // ESC: the tone stops

    enum class SaveResult {
        Close,     // nothing more to do: close the window
        Refused,   // the retry count is out of range; the window stays open
        Resending, // the resend is under way; done() tells how it ended
    };
    // Save. When "ConnectTypeS" is 1: checks and stores the retry count
    // (and "TimeOut" unchanged), then resends ESC, "delay", "SPD=",
    // "trunk=", "CON=", "COR=" and "PTT=" with kUnitCommandPauseMs pauses,
    // each from the control's value at that moment. done(true): close the
    // window; done(false): a write failed, the port error was shown once and
    // the window stays open. Otherwise Save stores and sends nothing.
    SaveResult save(const QString& retryText, std::function<CommSetupControls()> controls,
                    std::function<void(bool completed)> done);
    bool isSaving() const { return m_resend.isRunning(); }
    // Cancel: stops a resend; sends ESC when "ConnectTypeS" is 1, ignoring
    // any failure. Values already stored stay stored.
    void cancel();

private:
    bool send(const QString& text, UnitTerminator terminator);
    bool sendBytes(const QByteArray& bytes);
    void store(const QString& key, const QString& value);
    bool corAction(OptionSelection selection);
    bool airAction(OptionSelection selection);

    Console& m_console;
    UnitCommandSequence m_resend;
    // The "delay" value formed last, used again for a text it cannot form.
    QString m_lastTenths;
};

} // namespace mapvale
