#pragma once
// Which device a port name such as "COM1" stands for on this machine.
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Looks up an environment variable; nullptr when it is not set.
using TEnvLookup = std::function<const char*(const char*)>;

// "COM1" ... "COM9": the path in VELMORA_COM1 ... VELMORA_COM9 when that variable is set
// (a USB adapter, or a pty for tests and the simulated programmer), else /dev/ttyS0 ... /dev/ttyS8.
// Any other name is no port (nullopt).
std::optional<std::string> PortDevicePath(const std::string& Name, const TEnvLookup& GetEnv);

// The same, looked up in this process's environment.
std::optional<std::string> PortDevicePath(const std::string& Name);

}  // namespace platform
