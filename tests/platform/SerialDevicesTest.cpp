// The serial devices a user can choose, found in a /dev of the test's own: nothing is opened.
#include "platform/SerialDevices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The fake /dev holds empty regular files under device names, and none is opened. The expected
// list keeps ttyACM0, ttyUSB0 and ttyUSB1 and drops ttyS0, tty1 and null.
TEST(SerialDevices, ConvertersWithTheirStableNamesAndNothingElse) {
  TTempDir dev("velmora-dev");
  const fs::path root = dev.Path();
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "tty1", "null"}) {
    std::ofstream(root / name);
  }
  fs::create_directories(root / "serial" / "by-id");
  // Each relative target climbs from serial/by-id back to root, so the link resolves to a device
  // in the test's /dev.
  fs::create_symlink("../../ttyUSB1", root / "serial" / "by-id" / "usb-FTDI_FT232R_A50285BI-if00-port0");
  fs::create_symlink("../../ttyACM0", root / "serial" / "by-id" / "usb-Arduino_Uno_7543-if00");

  const std::string r = root.string();
  // The list is ordered by path. ttyUSB0 has no by-id link, so its stable name is empty.
  EXPECT_EQ(platform::ListSerialDevices(r), (std::vector<platform::TSerialDevice>{
                                                {r + "/ttyACM0", r + "/serial/by-id/usb-Arduino_Uno_7543-if00"},
                                                {r + "/ttyUSB0", ""},
                                                {r + "/ttyUSB1", r + "/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"},
                                            }));
  // A machine without any.
  TTempDir empty("velmora-dev");
  EXPECT_TRUE(platform::ListSerialDevices(empty.Path()).empty());
}

}  // namespace
