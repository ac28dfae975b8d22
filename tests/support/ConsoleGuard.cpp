/*
 * Wraps the system's termios driver so that each name is resolved first: one that leads to a
 * machine serial port fails the test and gets nullptr with EACCES as its last error, and anything
 * else is opened by the system driver.
 */
#include "tests/support/ConsoleGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/LastError.h"
#include "platform/TermiosDriver.h"

namespace {

class TConsoleGuardedDriver : public platform::ISerialDriver {
 public:
  explicit TConsoleGuardedDriver(platform::TResolvePort R) : Resolve(std::move(R)), System(Resolve) {}

  std::unique_ptr<platform::ISerialPort> Open(const std::string& Name) override {
    if (const platform::TPortDevice device = Resolve(Name); device && platform::IsMachineSerialPort(device.Path)) {
      ADD_FAILURE() << Name << " is " << device.Path << ": a test may not open the machine's serial ports";
      platform::SetLastError(EACCES);
      return nullptr;
    }
    return System.Open(Name);
  }

 private:
  // Declared before System, so it is set before System is built from it.
  const platform::TResolvePort Resolve;
  platform::TTermiosDriver System;
};

}  // namespace

std::shared_ptr<platform::ISerialDriver> ConsoleGuardedDriver(platform::TResolvePort Resolve) {
  return std::make_shared<TConsoleGuardedDriver>(std::move(Resolve));
}
