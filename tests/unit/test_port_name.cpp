#include "config/PortName.h"

#include <gtest/gtest.h>

namespace mapvale {
namespace {

struct PortNameCase {
    const char* setting;
    PortNaming naming;
    const char* expected; // "" when there is no port to open
};

constexpr PortNaming Win = PortNaming::Windows;
constexpr PortNaming Posix = PortNaming::Posix;

// clang-format off
const PortNameCase kCases[] = {
    // The stored port digit, both ends of the range.
    {"1", Win, "COM1"},                {"1", Posix, "/dev/ttyS0"},
    {"3", Win, "COM3"},                {"3", Posix, "/dev/ttyS2"},
    {"8", Win, "COM8"},                {"8", Posix, "/dev/ttyS7"},
    // Blanks around a stored value do not change the port.
    {" 2 ", Win, "COM2"},              {"2\t", Posix, "/dev/ttyS1"},
    // Outside the digit range there is no port.
    {"0", Win, ""},                    {"0", Posix, ""},
    {"9", Win, ""},                    {"9", Posix, ""},
    {"10", Win, ""},                   {"-1", Posix, ""},
    {"01", Posix, ""},                 {"Com 1", Win, ""},
    // Full device names are used as given.
    {"COM12", Win, "COM12"},           {"com4", Win, "com4"},
    {"/dev/ttyUSB0", Posix, "/dev/ttyUSB0"},
    {"/dev/pts/7", Posix, "/dev/pts/7"},
    {"/dev/serial/by-id/usb-FTDI_0-if00-port0", Posix, "/dev/serial/by-id/usb-FTDI_0-if00-port0"},
    {"/tmp/console line", Posix, "/tmp/console line"},
    // ...but only where that platform can open them.
    {"COM12", Posix, ""},              {"/dev/ttyUSB0", Win, ""},
    {"COM0", Win, ""},                 {"COM", Win, ""},
    {"COM1x", Win, ""},
    // Nothing usable.
    {"", Win, ""},                     {"", Posix, ""},
    {"   ", Posix, ""},                {"ttyUSB0", Posix, ""},
    {"/", Posix, ""},                  {"/dev/", Posix, ""},
    {"/dev/tty\nS0", Posix, ""},       {"x", Win, ""},
};
// clang-format on

TEST(ResolvePortName, MapsSettingToDeviceName) {
    for (const PortNameCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "setting \"" << c.setting << "\" on "
                                        << (c.naming == PortNaming::Windows ? "Windows" : "Posix"));
        EXPECT_EQ(resolvePortName(QString::fromUtf8(c.setting), c.naming).toStdString(),
                  std::string(c.expected));
    }
}

TEST(ResolvePortName, DefaultsToThisPlatformsNaming) {
#ifdef Q_OS_WIN
    EXPECT_EQ(resolvePortName(QStringLiteral("1")), QStringLiteral("COM1"));
#else
    EXPECT_EQ(resolvePortName(QStringLiteral("1")), QStringLiteral("/dev/ttyS0"));
#endif
}

} // namespace
} // namespace mapvale
