#include "platform/PortNames.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace platform {
namespace {
std::mutex ChosenMutex;
TChosenDevices& Chosen() {
  static TChosenDevices devices;
  return devices;
}
}  // namespace

std::optional<std::string> PortDevicePath(const std::string& Name, const TEnvLookup& GetEnv,
                                          const TChosenLookup& Chosen) {
  if (Name.size() != 4 || Name.compare(0, 3, "COM") != 0 || Name[3] < '1' || Name[3] > '9') return std::nullopt;
  const int number = Name[3] - '0';
  const std::string variable = "VELMORA_" + Name;
  // Set means set: an empty value names no device rather than falling back to a real port.
  if (const char* path = GetEnv ? GetEnv(variable.c_str()) : nullptr) return std::string(path);
  if (Chosen) {
    if (std::optional<std::string> path = Chosen(number)) return path;
  }
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::optional<std::string> PortDevicePath(const std::string& Name) {
  return PortDevicePath(
      Name, [](const char* Variable) -> const char* { return std::getenv(Variable); }, ChosenDevice);
}

bool IsMachineSerialPort(const std::string& Path) {
  auto machine = [](const std::string& P) { return P.rfind("/dev/ttyS", 0) == 0; };
  std::error_code ignored;
  return machine(Path) || machine(std::filesystem::weakly_canonical(Path, ignored).string());
}

void SetChosenDevices(const TChosenDevices& Devices) {
  std::lock_guard lock(ChosenMutex);
  Chosen() = Devices;
}

void SetChosenDevice(int Number, const std::string& Path) {
  std::lock_guard lock(ChosenMutex);
  if (Path.empty()) {
    Chosen().erase(Number);
  } else {
    Chosen()[Number] = Path;
  }
}

std::optional<std::string> ChosenDevice(int Number) {
  std::lock_guard lock(ChosenMutex);
  auto it = Chosen().find(Number);
  if (it == Chosen().end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
