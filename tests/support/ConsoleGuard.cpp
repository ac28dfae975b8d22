#include "tests/support/ConsoleGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/LastError.h"
#include "platform/PortNames.h"

namespace {

bool IsMachineSerialPort(const std::string& Path) {
  auto machine = [](const std::string& P) { return P.rfind("/dev/ttyS", 0) == 0; };
  if (machine(Path)) return true;
  char real[PATH_MAX];
  return realpath(Path.c_str(), real) != nullptr && machine(real);
}

class TConsoleGuardedDriver : public platform::ISerialDriver {
 public:
  std::unique_ptr<platform::ISerialPort> Open(const std::string& Name) override {
    if (const auto path = platform::PortDevicePath(Name); path && IsMachineSerialPort(*path)) {
      ADD_FAILURE() << Name << " is " << *path << ": a test may not open the machine's serial ports";
      platform::SetLastError(EACCES);
      return nullptr;
    }
    return System->Open(Name);
  }

 private:
  std::shared_ptr<platform::ISerialDriver> System = platform::SystemSerialDriver();
};

}  // namespace

std::shared_ptr<platform::ISerialDriver> ConsoleGuardedDriver() { return std::make_shared<TConsoleGuardedDriver>(); }
