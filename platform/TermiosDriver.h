#pragma once
// The serial driver for real ttys (and ptys), over termios and ioctl.
#include <functional>

#include "platform/PortNames.h"
#include "platform/SerialDriver.h"

namespace platform {

// What Linux lacks, and what stands in for it:
// - queue sizes are only kept (the kernel's buffers are fixed); time-outs are only kept (reads
//   always return at once, Write takes its time-out from the caller);
// - DTR/DSR handshake, XonLim/XoffLim, the error and event characters (so no EV_RXFLAG) and
//   one and a half stop bits do not exist;
// - on a pty there are no modem lines, counters or line status: GetModemStatus, SetDtr and SetRts
//   fail, and CTS, DSR, RLSD, break, ring and line errors are never reported;
// - without TIOCGICOUNT, line changes come from comparing TIOCMGET levels every few ms (a change
//   and its undoing in between is missed; no break, no line errors).
class TTermiosDriver final : public ISerialDriver {
 public:
  // Names are mapped with Resolve, or from the environment alone when it is empty.
  using TResolve = std::function<TPortDevice(const std::string& Name)>;
  explicit TTermiosDriver(TResolve Resolve = {}) : Resolve(std::move(Resolve)) {}

  // A name that maps to no device fails with ENOENT.
  std::unique_ptr<ISerialPort> Open(const std::string& Name) override;
  // Opens a device by path, with the same checks and locking.
  // A tty with no serial hardware behind it (an unused /dev/ttyS*) fails with NoHardwareCode.
  std::unique_ptr<ISerialPort> OpenPath(const std::string& Path);

 private:
  TResolve Resolve;
};

// A driver whose every port name stands for the device at Path: the command line's --port.
std::shared_ptr<ISerialDriver> DeviceDriver(const std::string& Path);

}  // namespace platform
