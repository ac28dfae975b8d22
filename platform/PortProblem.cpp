/*
 * Turns a failed open or write of a serial port into words for the user, and tells a port slot
 * with no UART behind it from a real port. On a permission failure the device's owner, group and
 * mode come from stat and are set against two lists: the groups this process holds now, and the
 * groups the user database lists for the user today. A group only in the second list means the
 * user was added since logging in. DescribePortFailure gives the full sentence, ShortPortFailure
 * the same cases in a few words.
 */
#include "platform/PortProblem.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/LastError.h"
#include "platform/PrintableText.h"

namespace platform {
namespace {

// The 8250 driver's ttyS0 to ttyS191: major 4 from minor 64 on.
constexpr unsigned UartMajor = 4;
constexpr unsigned FirstUartMinor = 64;

std::optional<TDeviceAccess> AccessOf(const std::string& Device) {
  struct stat st {};
  if (stat(Device.c_str(), &st) != 0) return std::nullopt;
  // stat follows links, so these are the device's own; the mask keeps the permission bits and
  // drops the file type. A name stays empty when its lookup fails, and the numeric id is shown
  // instead.
  TDeviceAccess access{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), {}, {}};
  char buffer[4096];
  passwd pw{};
  passwd* foundUser = nullptr;
  if (getpwuid_r(st.st_uid, &pw, buffer, sizeof buffer, &foundUser) == 0 && foundUser) access.OwnerName = pw.pw_name;
  group gr{};
  group* foundGroup = nullptr;
  if (getgrgid_r(st.st_gid, &gr, buffer, sizeof buffer, &foundGroup) == 0 && foundGroup) access.GroupName = gr.gr_name;
  return access;
}

TUserGroups ThisUsersGroups() {
  TUserGroups user;
  user.Current.push_back(getegid());
  // Current is what this process holds: its effective group and its supplementary groups;
  // getgroups(0, nullptr) only counts them.
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    if (got > 0) user.Current.insert(user.Current.end(), groups.begin(), groups.begin() + got);
  }
  char buffer[4096];
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found) {
    int listed = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(listed));
    // getgrouplist reads the group database as it is now; when 64 slots are too few it fails and
    // sets listed to the number needed, so the list is fetched again at that size.
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &listed) < 0 && listed > 64) {
      groups.resize(static_cast<std::size_t>(listed));
      getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &listed);
    }
    // listed is the count actually filled in, so the vector is trimmed to it.
    groups.resize(static_cast<std::size_t>(std::max(listed, 0)));
    user.Listed = groups;
  }
  return user;
}

bool In(const std::vector<gid_t>& Groups, gid_t Group) {
  return std::find(Groups.begin(), Groups.end(), Group) != Groups.end();
}

}  // namespace

std::string PermissionAdvice(const std::string& Device, const std::optional<TDeviceAccess>& Access,
                             const TUserGroups& User) {
  const std::string shown = DisplayName(Device);
  // Without stat's answer the device's group is unknown, so the advice names dialout.
  if (!Access) return "serial ports belong to the dialout group: sudo adduser $USER dialout, then log in again";
  const auto name = [](const std::string& Name, unsigned Id) { return Name.empty() ? std::to_string(Id) : Name; };
  const std::string group = name(Access->GroupName, Access->Group);
  // 060 is read and write for the group; group 0 is root's, which no user is told to join.
  // Example: root:dialout 0660 with dialout only in Listed gives "log in again".
  const bool groupMayUse = (Access->Mode & 060) == 060;
  if (groupMayUse && Access->Group != 0 && !In(User.Current, Access->Group)) {
    if (In(User.Listed, Access->Group)) {
      return shown + " belongs to the " + group + " group, which you were added to since you logged in: log in again";
    }
    return shown + " belongs to the " + group + " group, which you are not in: sudo adduser $USER " + group +
           ", then log in again";
  }
  char mode[8];
  // Otherwise the facts are stated as they are: mode 0600 prints as "0600".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(Access->Mode));
  return shown + " belongs to " + name(Access->OwnerName, Access->Owner) + ":" + group + " with mode " + mode;
}

std::string PermissionAdvice(const std::string& Device) {
  return PermissionAdvice(Device, AccessOf(Device), ThisUsersGroups());
}

bool HasNoSerialHardware(const std::optional<serial_struct>& Info, dev_t Device) {
  // Only a port whose UART type is unknown can be without hardware; no serial_struct at all gives
  // false.
  if (!Info || Info->type != PORT_UNKNOWN) return false;
  // The 8250 driver's own slots, or any UART driver's port with an address or interrupt of its
  // own; a USB converter's driver fills in none of these.
  const bool uartSlot = major(Device) == UartMajor && minor(Device) >= FirstUartMinor;
  // /dev/ttyS0 is major 4, minor 64, so an unknown type there means no UART was found; elsewhere
  // an address or interrupt marks a UART driver's port.
  return uartSlot || Info->port != 0 || Info->iomem_base != nullptr || Info->irq != 0;
}

std::string DescribePortFailure(const std::string& Path, int Code, const std::string& DevicesHint) {
  const std::string shown = DisplayName(Path);
  switch (Code) {
    case ENOENT:
    case ENODEV:
      // The hint is appended only when given.
      return shown + " does not exist" + (DevicesHint.empty() ? "" : "; " + DevicesHint);
    case NoHardwareCode:
      return shown + " has no serial hardware behind it";
    case ENOTTY:
      return shown + " is not a serial port";
    case EBUSY:
      return shown + " is in use by another program";
    case EACCES:
    case EPERM:
      // The advice stats the device again and reads the groups at the time the message is made.
      return shown + ": permission denied: " + PermissionAdvice(Path);
    case EIO:
      return shown + " has gone (input/output error): was the adapter unplugged?";
    case ETIMEDOUT:
      return shown + " takes no more characters (the send timed out)";
    default:
      return shown + ": " + ErrorMessage(Code);
  }
}

std::string ShortPortFailure(int Code) {
  // The same cases as DescribePortFailure, in a few words and without the device's name.
  switch (Code) {
    case ENOENT:
    case ENODEV:
      return "no such port";
    case NoHardwareCode:
      return "no serial hardware";
    case ENOTTY:
      return "not a serial port";
    case EBUSY:
      return "port in use";
    case EACCES:
    case EPERM:
      return "no permission for the port";
    case EIO:
      return "adapter unplugged?";
    case ETIMEDOUT:
      return "adapter takes nothing";
    default:
      return ErrorMessage(Code);
  }
}

}  // namespace platform
