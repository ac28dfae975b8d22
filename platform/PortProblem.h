#pragma once
// What a port's failure means to a user, in plain words, with the device named and what would help.
#include <linux/serial.h>
#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// "/dev/ttyUSB0 does not exist", "/dev/null is not a serial port", "/dev/ttyUSB0 is in use by
// another program", "/dev/ttyS1 has no serial hardware behind it"; for a permission denied, what
// the device's owner, group and mode allow. DevicesHint is added where a device is missing: where
// the face the user sees lists those present (PortsCommandHint for the command line).
std::string DescribePortFailure(const std::string& Device, int Code, const std::string& DevicesHint = {});
inline const std::string PortsCommandHint = "'velmora ports' lists the serial devices present";
// The same in a few words, for a line with little room: "no such port", "port in use".
std::string ShortPortFailure(int Code);

// Who may open a device, as stat tells.
struct TDeviceAccess {
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;  // the permission bits
  std::string OwnerName, GroupName;
};
// The groups this process runs with (effective and supplementary), and those the group database
// lists the user in now: one the user was added to since logging in is in Listed only.
struct TUserGroups {
  std::vector<gid_t> Current;
  std::vector<gid_t> Listed;
};
// The way in to a device that refused this user: joining its group where that group may read and
// write it (and is not root's), else the owner, group and mode it has. Access is nullopt when stat
// failed. "/dev/ttyUSB0 belongs to the dialout group, which you are not in: sudo adduser ...".
std::string PermissionAdvice(const std::string& Device, const std::optional<TDeviceAccess>& Access,
                             const TUserGroups& User);
// The same for this process's user and what stat says of Device now.
std::string PermissionAdvice(const std::string& Device);

// The error code for a tty with no serial hardware behind it.
inline constexpr int NoHardwareCode = ENXIO;
// Whether a tty that opened has no UART behind it: a /dev/ttyS* slot the kernel lists where no
// chip answered (type PORT_UNKNOWN). A USB converter answers PORT_UNKNOWN too, but from a driver
// of its own; Info is nullopt where the driver has no TIOCGSERIAL (a pty). Device is the tty's
// device number.
bool HasNoSerialHardware(const std::optional<serial_struct>& Info, dev_t Device);

}  // namespace platform
