// What a port's failure tells the user: a permission denied by who may open the device, a tty with
// nothing behind it, a device that is missing. Nothing here opens a device.
#include "platform/PortProblem.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// These are plain numeric ids; Dialout and Uucp serve as device groups, and Ana is the user's own
// group.
constexpr gid_t Root = 0, Dialout = 20, Uucp = 14, Ana = 1000, Plugdev = 46;
constexpr uid_t RootUser = 0, AnaUser = 1000;

// The advice is to join the group only when that group may write, is not root's, and the user is
// not already in it. Otherwise it reports owner, group and mode, using numbers where names are
// empty.
TEST(PortProblem, APermissionDeniedSaysWhatTheDevicesOwnerGroupAndModeAllow) {
  const std::string join = "/dev/ttyUSB0 belongs to the dialout group, which you are not in: sudo adduser $USER dialout, "
                           "then log in again";
  // User holds two group lists. As the "added since logging in" case shows, the second holds the
  // account's groups now and the first holds those of the session.
  const struct {
    const char* Name;
    std::optional<platform::TDeviceAccess> Access;
    platform::TUserGroups User;
    std::string Advice;
  } cases[] = {
      {"the usual: a converter of the dialout group", platform::TDeviceAccess{RootUser, Dialout, 0660, "root", "dialout"},
       {{Ana, Plugdev}, {Ana, Plugdev}}, join},
      {"added since logging in", platform::TDeviceAccess{RootUser, Dialout, 0660, "root", "dialout"},
       {{Ana}, {Ana, Dialout}},
       "/dev/ttyUSB0 belongs to the dialout group, which you were added to since you logged in: log in again"},
      {"another distribution's group", platform::TDeviceAccess{RootUser, Uucp, 0660, "root", "uucp"}, {{Ana}, {Ana}},
       "/dev/ttyUSB0 belongs to the uucp group, which you are not in: sudo adduser $USER uucp, then log in again"},
      {"a group without a name", platform::TDeviceAccess{RootUser, 777, 0660, "root", ""}, {{Ana}, {Ana}},
       "/dev/ttyUSB0 belongs to the 777 group, which you are not in: sudo adduser $USER 777, then log in again"},
      // Joining would not help: the group may not write, or is root's, or the user is in it.
      {"owner only", platform::TDeviceAccess{RootUser, Root, 0600, "root", "root"}, {{Ana}, {Ana}},
       "/dev/ttyUSB0 belongs to root:root with mode 0600"},
      {"root's group may write", platform::TDeviceAccess{RootUser, Root, 0660, "root", "root"}, {{Ana}, {Ana}},
       "/dev/ttyUSB0 belongs to root:root with mode 0660"},
      {"the group may only read", platform::TDeviceAccess{RootUser, Dialout, 0640, "root", "dialout"}, {{Ana}, {Ana}},
       "/dev/ttyUSB0 belongs to root:dialout with mode 0640"},
      {"in the group already", platform::TDeviceAccess{RootUser, Dialout, 0600, "root", "dialout"},
       {{Ana, Dialout}, {Ana, Dialout}}, "/dev/ttyUSB0 belongs to root:dialout with mode 0600"},
      {"another user's", platform::TDeviceAccess{AnaUser + 1, Ana + 1, 0600, "", ""}, {{Ana}, {Ana}},
       "/dev/ttyUSB0 belongs to 1001:1001 with mode 0600"},
      {"stat failed", std::nullopt, {{Ana}, {Ana}},
       "serial ports belong to the dialout group: sudo adduser $USER dialout, then log in again"},
  };
  // A missing Access, where stat failed, gets the generic dialout advice.
  for (const auto& c : cases) EXPECT_EQ(platform::PermissionAdvice("/dev/ttyUSB0", c.Access, c.User), c.Advice) << c.Name;
}

// Only the fields the cases vary are set, plus fixed close_delay and closing_wait values;
// value-initialisation leaves everything else zero.
serial_struct Answer(int Type, unsigned Port, int Irq, int BaudBase = 0) {
  serial_struct info{};
  info.type = Type;
  info.port = Port;
  info.irq = Irq;
  info.baud_base = BaudBase;
  info.close_delay = 50;
  info.closing_wait = 3000;
  return info;
}

// Devices use Linux numbering: major 4 is ttyS, 188 ttyUSB, 166 ttyACM, 204 ttyAMA, 136 pts. Only
// ttyS and ttyAMA devices answering PORT_UNKNOWN count as having no hardware. Converters and ACM
// modems answer unknown normally, and no answer never refuses.
TEST(PortProblem, ATtyWithNoUartBehindItIsToldFromTheKernelsAnswer) {
  const dev_t ttyS0 = makedev(4, 64), ttyS1 = makedev(4, 65), ttyS4 = makedev(4, 68);
  const dev_t ttyUSB0 = makedev(188, 0), ttyACM0 = makedev(166, 0), ttyAMA0 = makedev(204, 64), pts = makedev(136, 3);
  const struct {
    const char* Name;
    std::optional<serial_struct> Info;
    dev_t Device;
    bool Refused;
  } cases[] = {
      {"a 16550A at 0x3f8", Answer(PORT_16550A, 0x3f8, 4, 115200), ttyS0, false},
      {"a legacy slot where no chip answered", Answer(PORT_UNKNOWN, 0x2f8, 3, 115200), ttyS1, true},
      {"one of the driver's spare slots", Answer(PORT_UNKNOWN, 0, 0), ttyS4, true},
      {"a board's UART found at an address", [] { auto a = Answer(PORT_UNKNOWN, 0, 0); a.iomem_base = reinterpret_cast<unsigned char*>(0x1000); return a; }(), ttyAMA0, true},
      // USB converters answer with the type left unknown: their driver knows no UART.
      {"an FTDI converter", Answer(PORT_UNKNOWN, 0, 0, 24000000), ttyUSB0, false},
      {"a converter with the generic answer", Answer(PORT_UNKNOWN, 0, 0), ttyUSB0, false},
      {"a CDC ACM modem", Answer(PORT_UNKNOWN, 0, 0), ttyACM0, false},
      {"a pty: no TIOCGSERIAL", std::nullopt, pts, false},
      {"TIOCGSERIAL unsupported on a spare slot", std::nullopt, ttyS4, false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::HasNoSerialHardware(c.Info, c.Device), c.Refused) << c.Name;
}

// The hint is added only to the ENOENT text in these cases; EBUSY drops it.
TEST(PortProblem, EachFailureNamesTheDeviceAndWhatWouldHelp) {
  const struct {
    int Code;
    std::string Hint;
    std::string Text;
  } cases[] = {
      {ENOENT, "", "/dev/ttyUSB9 does not exist"},
      {ENOENT, platform::PortsCommandHint,
       "/dev/ttyUSB9 does not exist; 'velmora ports' lists the serial devices present"},
      {platform::NoHardwareCode, "", "/dev/ttyUSB9 has no serial hardware behind it"},
      {EBUSY, platform::PortsCommandHint, "/dev/ttyUSB9 is in use by another program"},
      {ENOTTY, "", "/dev/ttyUSB9 is not a serial port"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::DescribePortFailure("/dev/ttyUSB9", c.Code, c.Hint), c.Text);
  // Control characters in the path are escaped, so a newline shows as \n.
  EXPECT_EQ(platform::DescribePortFailure("/tmp/a\nb", ENOENT), "/tmp/a\\nb does not exist");
  // ShortPortFailure gives the brief form without the device.
  EXPECT_EQ(platform::ShortPortFailure(platform::NoHardwareCode), "no serial hardware");
}

}  // namespace
