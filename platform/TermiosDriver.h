#pragma once
// The serial driver for real ttys (and ptys), over termios and ioctl.
#include "platform/SerialDriver.h"

namespace platform {

class TTermiosDriver final : public ISerialDriver {
 public:
  // Maps the name with PortDevicePath; a name that is no port fails with ENOENT.
  std::unique_ptr<ISerialPort> Open(const std::string& Name) override;
  // Opens a device by path, with the same checks and locking.
  std::unique_ptr<ISerialPort> OpenPath(const std::string& Path);
};

}  // namespace platform
