/*
 * Turns the console's interface-unit frames into stored options and a test-tone flag, returning a
 * line of text for each. Escape and InterfaceCommand frames are counted; other kinds return an
 * empty string and are not counted. A command takes the first matching prefix in kPrefixes. Its
 * setup-dialog value is rewritten into the start-up form and stored under the start-up option
 * name.
 */
#include "sim/InterfaceUnit.h"

namespace mapvale::sim {

namespace {

struct Prefix {
    const char* prefix;
    const char* option;
};

// Longest prefixes first: "CONSOLE=" before "CON=".
constexpr Prefix kPrefixes[] = {
    {"CONSOLE=", "CONSOLE"}, {"CON=", "CONSOLE"}, {"PTT=", "PTT"},     {"COR=", "COR"},
    {"DELAY=", "DELAY"},     {"delay", "DELAY"},  {"SPEED=", "SPEED"}, {"SPD=", "SPEED"},
    {"trunk=", "trunk"},     {"valid=", "valid"},
};

} // namespace

QString InterfaceUnit::apply(const ConsoleFrame& frame) {
    if (frame.kind == ConsoleFrame::Kind::Escape) {
        ++m_commands;
        const bool wasOn = m_testTone;
        m_testTone = false;
        return wasOn ? QStringLiteral("test tone off") : QStringLiteral("stop (no test tone on)");
    }
    if (frame.kind != ConsoleFrame::Kind::InterfaceCommand)
        return {};
    ++m_commands;
    const QString text = QString::fromLatin1(frame.text);
    if (text == QLatin1String("encode")) {
        m_testTone = true;
        return QStringLiteral("test tone on");
    }
    for (const Prefix& entry : kPrefixes) {
        const QLatin1String prefix(entry.prefix);
        if (!text.startsWith(prefix))
            continue;
        QString value = text.mid(prefix.size());
        const QString option = QString::fromLatin1(entry.option);
        // The setup dialog's forms: console in hexadecimal, delay in
        // tenths, speed as its first two digits.
        if (prefix == QLatin1String("CON=")) {
            // For example, "CON=A" stores CONSOLE as 10, "delay5" stores DELAY as 0.5 and "SPD=24"
            // stores SPEED as 2400; a value that does not parse is kept as written.
            bool ok = false;
            const int number = value.toInt(&ok, 16);
            value = ok ? QString::number(number) : value;
        } else if (prefix == QLatin1String("delay")) {
            bool ok = false;
            const int tenths = value.toInt(&ok);
            value = ok ? QString::number(tenths / 10.0, 'f', 1) : value;
        } else if (prefix == QLatin1String("SPD=")) {
            value += QStringLiteral("00");
        }
        // A later command for the same option replaces the earlier value.
        m_options.insert(option, value);
        return QStringLiteral("%1 set to %2")
            .arg(option, value.isEmpty() ? QStringLiteral("(empty)") : value);
    }
    return QStringLiteral("not understood: %1").arg(text);
}

} // namespace mapvale::sim
