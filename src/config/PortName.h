#pragma once

#include <QString>

namespace mapvale {

// How serial devices are named on a platform: "COM3" on Windows, a device
// path such as "/dev/ttyS2" everywhere else.
enum class PortNaming { Windows, Posix };

// The naming of the platform this program was built for.
PortNaming nativePortNaming();

// Turns the "ComPort" setting into the device name the serial link opens.
// The setting is normally a port digit, "1" to "8": port n is "COMn" on
// Windows and "/dev/ttyS<n-1>" elsewhere ("1" -> "COM1" or "/dev/ttyS0").
// A full device name is used as given: "COM12" on Windows, an absolute path
// such as "/dev/ttyUSB0" or a symlink elsewhere. Blanks around the setting
// are ignored. Anything else (empty text, "0", "9", a bare "ttyUSB0", a
// Windows name on Linux) gives an empty string: there is no port to open.
QString resolvePortName(const QString& comPortSetting, PortNaming naming);
QString resolvePortName(const QString& comPortSetting);

} // namespace mapvale
