/*
 * Maps the "ComPort" setting to a device name. The text is trimmed, and text holding a control
 * character is refused. A single digit 1 to 8 is turned into the platform's name for that port;
 * anything else is kept only if it already has the shape of a device name for the chosen naming.
 */
#include "config/PortName.h"

#include <QRegularExpression>

namespace mapvale {
namespace {

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// "COM1" and up; Windows does not mind the case of "com12".
bool isWindowsPortName(const QString& name) {
    // Accepts COM1 to COM999 in any letter case; "COM0" and "COM01" fail because the first digit
    // must be 1 to 9.
    static const QRegularExpression pattern(QStringLiteral("^COM[1-9][0-9]{0,2}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

// An absolute path that names a file, not a directory: "/dev/ttyUSB0",
// "/dev/serial/by-id/usb-...-port0", "/tmp/console-line".
bool isPosixDevicePath(const QString& name) {
    // A bare "/" and any path ending in "/" are rejected as directories.
    return name.size() > 1 && name.startsWith(u'/') && !name.endsWith(u'/');
}

} // namespace

PortNaming nativePortNaming() {
#ifdef Q_OS_WIN
    return PortNaming::Windows;
#else
    return PortNaming::Posix;
#endif
}

QString resolvePortName(const QString& comPortSetting, PortNaming naming) {
    const QString setting = comPortSetting.trimmed();
    if (setting.isEmpty() || hasControlCharacter(setting))
        return {};

    // "3" gives "COM3" on Windows and "/dev/ttyS2" elsewhere; "0" and "9" fall through and match
    // neither full-name check, so they give an empty string.
    if (setting.size() == 1 && setting.at(0) >= u'1' && setting.at(0) <= u'8') {
        const int port = setting.at(0).unicode() - u'0';
        return naming == PortNaming::Windows ? QStringLiteral("COM%1").arg(port)
                                             : QStringLiteral("/dev/ttyS%1").arg(port - 1);
    }

    if (naming == PortNaming::Windows)
        return isWindowsPortName(setting) ? setting : QString();
    return isPosixDevicePath(setting) ? setting : QString();
}

QString resolvePortName(const QString& comPortSetting) {
    return resolvePortName(comPortSetting, nativePortNaming());
}

} // namespace mapvale
