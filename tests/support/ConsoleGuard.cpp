#include "tests/support/ConsoleGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/LastError.h"
#include "platform/PortNames.h"

namespace {

class TConsoleGuardedDriver : public platform::ISerialDriver {
 public:
  std::unique_ptr<platform::ISerialPort> Open(const std::string& Name) override {
    if (const auto path = platform::PortDevicePath(Name); path && platform::IsMachineSerialPort(*path)) {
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
