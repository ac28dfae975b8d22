#pragma once
// The serial devices present: USB serial converters and modems, with their stable names.
#include <string>
#include <vector>

namespace platform {

struct TSerialDevice {
  std::string Path;  // /dev/ttyUSB0
  std::string ById;  // /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, or empty
  bool operator==(const TSerialDevice&) const = default;
};

// /dev/ttyUSB* and /dev/ttyACM*, and whatever /dev/serial/by-id names, sorted by path. Nothing is
// opened. Root stands in for /dev in tests.
std::vector<TSerialDevice> ListSerialDevices(const std::string& Root = "/dev");

}  // namespace platform
