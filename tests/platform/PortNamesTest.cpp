#include "platform/PortNames.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>

#include "tests/support/TempDir.h"

namespace {

struct TCase {
  const char* Name;
  std::map<std::string, std::string> Env;
  std::map<int, std::string> Chosen;
  std::string Path;
  platform::TPortDevice::eSource Source;
  std::string Shown;  // what a listing says of it: where it came from, or what is wrong
};

// The mapping as strings only: nothing here opens a device (/dev/ttyS0 is the console here).
TEST(PortNames, MapsComNamesToTheVariableThenTheChosenDeviceThenTheSerialPort) {
  using enum platform::TPortDevice::eSource;
  const std::string window = "chosen in the window";
  const TCase cases[] = {
      {"COM1", {}, {}, "/dev/ttyS0", Default, "default"},
      {"COM9", {}, {}, "/dev/ttyS8", Default, "default"},
      {"COM3", {{"VELMORA_COM3", "/dev/ttyUSB0"}}, {}, "/dev/ttyUSB0", Environment, "VELMORA_COM3"},
      {"COM1", {{"VELMORA_COM2", "/dev/pts/7"}}, {}, "/dev/ttyS0", Default, "default"},  // another port's variable
      // Set means set: an empty value names no device, and nothing takes its place.
      {"COM4", {{"VELMORA_COM4", ""}}, {}, "", None, "VELMORA_COM4 is set but empty"},
      {"COM2", {{"VELMORA_COM2", ""}}, {{2, "/dev/ttyUSB0"}}, "", None, "VELMORA_COM2 is set but empty"},
      {"COM2", {}, {{2, "/dev/serial/by-id/usb-FTDI-if00"}}, "/dev/serial/by-id/usb-FTDI-if00", Chosen, window},
      {"COM2", {{"VELMORA_COM2", "/dev/pts/7"}}, {{2, "/dev/ttyUSB0"}}, "/dev/pts/7", Environment, "VELMORA_COM2"},
      {"COM3", {}, {{2, "/dev/ttyUSB0"}}, "/dev/ttyS2", Default, "default"},  // another port's choice
      {"COM9", {}, {{9, "/dev/ttyACM0"}}, "/dev/ttyACM0", Chosen, window},
      {"COM0", {}, {{0, "/dev/ttyUSB0"}}, "", None, "COM0 is no port: COM1 to COM9 are"},
      {"COM10", {{"VELMORA_COM10", "/dev/pts/7"}}, {{10, "/dev/ttyUSB0"}}, "", None, "COM10 is no port: COM1 to COM9 are"},
      {"com1", {}, {}, "", None, "com1 is no port: COM1 to COM9 are"},
      {"LPT1", {}, {}, "", None, "LPT1 is no port: COM1 to COM9 are"},
      {"", {}, {}, "", None, " is no port: COM1 to COM9 are"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + ::testing::PrintToString(c.Env) + " " + ::testing::PrintToString(c.Chosen));
    const platform::TPortMap map(c.Chosen, [&](const char* Variable) -> const char* {
      auto it = c.Env.find(Variable);
      return it == c.Env.end() ? nullptr : it->second.c_str();
    });
    const platform::TPortDevice device = map.Resolve(std::string(c.Name));
    EXPECT_EQ(device.Path, c.Path);
    EXPECT_EQ(device.Source, c.Source);
    EXPECT_EQ(device.From(), c.Shown);
  }
}

TEST(PortNames, AChoiceIsKeptInTheMapThatHoldsIt) {
  platform::TPortMap map({{5, "/dev/ttyUSB3"}}, [](const char*) -> const char* { return nullptr; });
  const platform::TPortMap before = map;
  map.Choose(5, "/dev/ttyUSB4");
  map.Choose(6, "/dev/ttyACM1");
  EXPECT_EQ(map.Resolve(5).Path, "/dev/ttyUSB4");
  EXPECT_EQ(before.Resolve(5).Path, "/dev/ttyUSB3");
  map.Choose(5, "");
  EXPECT_EQ(map.Resolve(5).Path, "/dev/ttyS4");
  EXPECT_EQ(map.ChosenDevices(), (platform::TChosenDevices{{6, "/dev/ttyACM1"}}));
}

// What --port takes: 1 to 9 as COM numbers, anything else as a device path; and for a device path
// that is missing, what was likely meant.
TEST(PortNames, APortArgumentIsANumberOrAPathAndAMissingOneSaysWhatWouldDo) {
  const struct {
    std::string Argument;
    int Number;
    std::string Hint;  // after "... does not exist; "
  } cases[] = {
      {"1", 1, ""},
      {"9", 9, ""},
      {"/dev/ttyUSB0", 0, ""},
      {"pts/7", 0, ""},
      {"port", 0, ""},
      {"COM1", 0, "use --port 1 for COM1, or a device path such as /dev/ttyUSB0; "},
      {"com3", 0, "use --port 3 for COM3, or a device path such as /dev/ttyUSB0; "},
      {"ttyUSB0", 0, "use a device path such as /dev/ttyUSB0, or --port 1 to 9 for COM1 to COM9; "},
      {"ttyACM1", 0, "use a device path such as /dev/ttyACM1, or --port 1 to 9 for COM1 to COM9; "},
      {"0", 0, "use --port 1 to 9 for COM1 to COM9, or a device path such as /dev/ttyUSB0; "},
      {"10", 0, "use --port 1 to 9 for COM1 to COM9, or a device path such as /dev/ttyUSB0; "},
      {"COM10", 0, "use --port 1 to 9 for COM1 to COM9, or a device path such as /dev/ttyUSB0; "},
      {"tty\x1b[2J", 0, "use a device path such as /dev/tty\\x1b[2J, or --port 1 to 9 for COM1 to COM9; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Argument);
    EXPECT_EQ(platform::PortArgumentNumber(c.Argument), c.Number);
    EXPECT_EQ(platform::PortArgumentProblem(c.Argument), "");
    EXPECT_EQ(platform::MissingPortHint(c.Argument), c.Hint + "'velmora ports' lists the serial devices present");
  }
  EXPECT_EQ(platform::PortArgumentNumber(""), 0);
  EXPECT_EQ(platform::PortArgumentProblem(""), "--port takes 1 to 9 for COM1 to COM9, or a device path");
}

// Named so or through a link; only the link is made, nothing is opened. A link that leads
// nowhere opens nothing either.
TEST(PortNames, TheMachinesSerialPortsAreKnownThroughLinks) {
  TTempDir dir("velmora-ports");
  const std::string link = dir.Path() + "/adapter";
  ASSERT_EQ(symlink("/dev/ttyS0", link.c_str()), 0);
  std::map<std::string, bool> cases = {{"/dev/ttyS0", true},  {"/dev/ttyS12", true},
                                       {"/dev/ttyUSB0", false}, {"/dev/pts/7", false},
                                       {dir.Path() + "/no-port", false}, {"", false}};
  if (access(link.c_str(), F_OK) == 0) cases[link] = true;
  for (const auto& [path, machine] : cases) EXPECT_EQ(platform::IsMachineSerialPort(path), machine) << path;
}

}  // namespace
