#include "platform/PortProblem.h"

#include <cerrno>

#include "platform/LastError.h"

namespace platform {

std::string DescribePortFailure(const std::string& Device, int Code) {
  switch (Code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return Device + " does not exist";
    case ENOTTY:
      return Device + " is not a serial port";
    case EBUSY:
      return Device + " is in use by another program";
    case EACCES:
    case EPERM:
      return Device + ": permission denied. Serial ports belong to the dialout group: "
                      "sudo adduser $USER dialout, then log in again";
    case EIO:
      return Device + " has gone (input/output error): was the adapter unplugged?";
    case ETIMEDOUT:
      return Device + " takes no more characters (the send timed out)";
    default:
      return Device + ": " + ErrorMessage(Code);
  }
}

std::string ShortPortFailure(int Code) {
  switch (Code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such port";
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
