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
  std::optional<std::string> Path;
};

// The mapping as strings only: nothing here opens a device (/dev/ttyS0 is the console here).
TEST(PortNames, MapsComNamesToTheVariableThenTheChosenDeviceThenTheSerialPort) {
  const TCase cases[] = {
      {"COM1", {}, {}, "/dev/ttyS0"},
      {"COM9", {}, {}, "/dev/ttyS8"},
      {"COM3", {{"VELMORA_COM3", "/dev/ttyUSB0"}}, {}, "/dev/ttyUSB0"},
      {"COM1", {{"VELMORA_COM2", "/dev/pts/7"}}, {}, "/dev/ttyS0"},  // another port's variable
      {"COM4", {{"VELMORA_COM4", ""}}, {}, ""},                     // set means set: no fallback
      {"COM2", {}, {{2, "/dev/serial/by-id/usb-FTDI-if00"}}, "/dev/serial/by-id/usb-FTDI-if00"},
      {"COM2", {{"VELMORA_COM2", "/dev/pts/7"}}, {{2, "/dev/ttyUSB0"}}, "/dev/pts/7"},  // the variable wins
      {"COM2", {{"VELMORA_COM2", ""}}, {{2, "/dev/ttyUSB0"}}, ""},
      {"COM3", {}, {{2, "/dev/ttyUSB0"}}, "/dev/ttyS2"},  // another port's choice
      {"COM9", {}, {{9, "/dev/ttyACM0"}}, "/dev/ttyACM0"},
      {"COM0", {}, {{0, "/dev/ttyUSB0"}}, std::nullopt},
      {"COM10", {{"VELMORA_COM10", "/dev/pts/7"}}, {{10, "/dev/ttyUSB0"}}, std::nullopt},
      {"com1", {}, {}, std::nullopt},
      {"LPT1", {}, {}, std::nullopt},
      {"COM", {}, {}, std::nullopt},
      {"", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* Variable) -> const char* {
      auto it = c.Env.find(Variable);
      return it == c.Env.end() ? nullptr : it->second.c_str();
    };
    auto chosen = [&](int Number) -> std::optional<std::string> {
      auto it = c.Chosen.find(Number);
      return it == c.Chosen.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(platform::PortDevicePath(c.Name, env, chosen), c.Path)
        << c.Name << " " << ::testing::PrintToString(c.Env) << " " << ::testing::PrintToString(c.Chosen);
  }
}

// The process's own lookup goes through the table the settings fill.
TEST(PortNames, TheProcessTableIsWhatTheMappingUses) {
  if (std::getenv("VELMORA_COM5")) GTEST_SKIP() << "VELMORA_COM5 is set";
  platform::SetChosenDevices({{5, "/dev/ttyUSB3"}, {6, "/dev/ttyACM1"}});
  EXPECT_EQ(platform::PortDevicePath("COM5"), "/dev/ttyUSB3");
  platform::SetChosenDevice(5, "/dev/ttyUSB4");
  EXPECT_EQ(platform::PortDevicePath("COM5"), "/dev/ttyUSB4");
  platform::SetChosenDevice(5, "");
  EXPECT_EQ(platform::PortDevicePath("COM5"), "/dev/ttyS4");
  EXPECT_EQ(platform::ChosenDevice(6), "/dev/ttyACM1");
  platform::SetChosenDevices({});
  EXPECT_EQ(platform::ChosenDevice(6), std::nullopt);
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
