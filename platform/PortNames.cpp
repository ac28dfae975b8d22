#include "platform/PortNames.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> PortDevicePath(const std::string& Name, const TEnvLookup& GetEnv) {
  if (Name.size() != 4 || Name.compare(0, 3, "COM") != 0 || Name[3] < '1' || Name[3] > '9') return std::nullopt;
  const int number = Name[3] - '0';
  const std::string variable = "VELMORA_" + Name;
  // Set means set: an empty value names no device rather than falling back to a real port.
  if (const char* path = GetEnv ? GetEnv(variable.c_str()) : nullptr) return std::string(path);
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::optional<std::string> PortDevicePath(const std::string& Name) {
  return PortDevicePath(Name, [](const char* Variable) -> const char* { return std::getenv(Variable); });
}

}  // namespace platform
