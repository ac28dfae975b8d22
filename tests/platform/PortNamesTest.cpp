#include "platform/PortNames.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct TCase {
  const char* Name;
  std::map<std::string, std::string> Env;
  std::optional<std::string> Path;
};

// The mapping as strings only: nothing here opens a device (/dev/ttyS0 is the console here).
TEST(PortNames, MapsComNamesToDevices) {
  const TCase cases[] = {
      {"COM1", {}, "/dev/ttyS0"},
      {"COM9", {}, "/dev/ttyS8"},
      {"COM3", {{"VELMORA_COM3", "/dev/ttyUSB0"}}, "/dev/ttyUSB0"},
      {"COM1", {{"VELMORA_COM2", "/dev/pts/7"}}, "/dev/ttyS0"},  // another port's variable
      {"COM4", {{"VELMORA_COM4", ""}}, ""},                     // set means set: no fallback
      {"COM0", {}, std::nullopt},
      {"COM10", {{"VELMORA_COM10", "/dev/pts/7"}}, std::nullopt},
      {"com1", {}, std::nullopt},
      {"LPT1", {}, std::nullopt},
      {"COM", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const char* Variable) -> const char* {
      auto it = c.Env.find(Variable);
      return it == c.Env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(platform::PortDevicePath(c.Name, lookup), c.Path) << c.Name;
  }
}

}  // namespace
