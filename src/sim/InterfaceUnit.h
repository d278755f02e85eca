#pragma once

#include "sim/ConsoleFrames.h"

#include <QMap>
#include <QString>

namespace mapvale::sim {

// The interface unit between the console and the radio, as far as the
// console can tell it anything: DLE commands set its options, "encode"
// starts the test tone and ESC stops it. It never answers; the console never
// expects it to.
//
//   start-up form       PTT=HI  COR=HI  CONSOLE=1  DELAY=0.5  SPEED=1200  trunk=n  valid=y
//   setup dialog form   PTT=LO  COR=LO  CON=A      delay5     SPD=24     trunk=y
class InterfaceUnit {
public:
    // Applies an InterfaceCommand or Escape frame; returns a line saying what
    // changed ("air rate 2400 bit/s"), or what was not understood.
    QString apply(const ConsoleFrame& frame);

    // The options as last set, by the command's name in its start-up form:
    // "PTT", "COR", "CONSOLE", "DELAY", "SPEED", "trunk", "valid".
    QString option(const QString& name) const { return m_options.value(name); }
    bool testTone() const { return m_testTone; }
    int commandsReceived() const { return m_commands; }

private:
    QMap<QString, QString> m_options;
    bool m_testTone = false;
    int m_commands = 0;
};

} // namespace mapvale::sim
