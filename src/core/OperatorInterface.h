#pragma once

#include <QString>

namespace mapvale {

// How the console logic speaks to the operator. The widgets front end shows
// windows; the headless front end writes JSON lines. Nothing the console
// must tell the operator goes any other way.
class OperatorInterface {
public:
    virtual ~OperatorInterface() = default;

    // A message box with an OK button and the program's title.
    virtual void showMessage(const QString& text) = 0;
    // A self-closing notice window (60 s) with one warning sound.
    virtual void showNotice(const QString& caption, const QString& text) = 0;
    // An emergency from a vehicle: stays and sounds until acknowledged.
    virtual void raiseEmergency(const QString& unit, const QString& caption,
                                const QString& text) = 0;
    // A GPS antenna fault: a picture window with its sound pattern.
    virtual void raiseAntennaAlarm(const QString& unit, const QString& caption,
                                   const QString& text) = 0;
    // A rule's alarm (or notice) is in the alarm list. An escalation (an
    // emergency left unacknowledged too long) brings the alarms to the front
    // of everything. Faces that show the alarm list as it changes need
    // nothing more.
    virtual void raiseRuleAlarm(const QString& unit, const QString& text, bool escalation) {
        (void)unit;
        (void)text;
        (void)escalation;
    }
};

} // namespace mapvale
