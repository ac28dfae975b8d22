/*
 * Turns COM port names and --port arguments into device paths and explains names that lead
 * nowhere. A TPortMap answers for COM1 to COM9 from a VELMORA_COMn variable, then the device
 * chosen in the window, then /dev/ttyS, and its TPortDevice tells which source won or why none
 * did. The free functions read --port, hint at what a missing device's name likely meant, and spot
 * the machine's own serial ports.
 */
#include "platform/PortNames.h"

#include <cstdlib>
#include <filesystem>

#include "platform/PrintableText.h"

namespace platform {
namespace {
// "COM1" ... "COM9" as its number; 0 for any other name.
int ComNumber(const std::string& Name) {
  // Exactly four characters in upper case: "COM10", "COM0" and "com1" all give 0.
  if (Name.size() != 4 || Name.compare(0, 3, "COM") != 0 || Name[3] < '1' || Name[3] > '9') return 0;
  return Name[3] - '0';
}
}  // namespace

const char* ProcessEnvironment(const char* Variable) { return std::getenv(Variable); }

std::string TPortDevice::From() const {
  switch (Source) {
    case Environment: return Variable;
    case Chosen: return "chosen in the window";
    case Default: return "default";
    case None: break;
  }
  return Problem;
}

TPortMap::TPortMap(TChosenDevices Chosen, TEnvLookup Env) : Devices(std::move(Chosen)), GetEnv(std::move(Env)) {}

TPortDevice TPortMap::Resolve(int Number) const {
  TPortDevice device;
  // Source stays None, so the device tests false and From() returns this Problem.
  if (Number < 1 || Number > 9) {
    device.Problem = "COM" + std::to_string(Number) + " is no port: COM1 to COM9 are";
    return device;
  }
  device.Variable = "VELMORA_COM" + std::to_string(Number);
  if (const char* path = GetEnv ? GetEnv(device.Variable.c_str()) : nullptr) {
    // Source stays None here too, so an empty variable is never passed over for a chosen or
    // default device.
    if (*path == '\0') {
      device.Problem = device.Variable + " is set but empty";
      return device;
    }
    device.Path = path;
    device.Source = TPortDevice::Environment;
  } else if (const auto chosen = Chosen(Number)) {
    device.Path = *chosen;
    device.Source = TPortDevice::Chosen;
  } else {
    // COM numbers start at 1 and ttyS at 0: COM1 is /dev/ttyS0, COM9 is /dev/ttyS8.
    device.Path = "/dev/ttyS" + std::to_string(Number - 1);
    device.Source = TPortDevice::Default;
  }
  return device;
}

TPortDevice TPortMap::Resolve(const std::string& Name) const {
  if (const int number = ComNumber(Name)) return Resolve(number);
  TPortDevice device;
  device.Problem = Name + " is no port: COM1 to COM9 are";
  return device;
}

void TPortMap::Choose(int Number, const std::string& Path) {
  // Erasing an absent number does nothing.
  if (Path.empty()) {
    Devices.erase(Number);
  } else {
    Devices[Number] = Path;
  }
}

std::optional<std::string> TPortMap::Chosen(int Number) const {
  const auto it = Devices.find(Number);
  if (it == Devices.end()) return std::nullopt;
  return it->second;
}

int PortArgumentNumber(const std::string& Argument) {
  return Argument.size() == 1 && Argument[0] >= '1' && Argument[0] <= '9' ? Argument[0] - '0' : 0;
}

std::string PortArgumentProblem(const std::string& Argument) {
  return Argument.empty() ? "--port takes 1 to 9 for COM1 to COM9, or a device path" : "";
}

std::string MissingPortHint(const std::string& Argument) {
  const std::string listing = "'velmora ports' lists the serial devices present";
  // A single digit or a path with a '/' was meant as such, so only the listing is offered.
  if (PortArgumentNumber(Argument) || Argument.find('/') != std::string::npos) return listing;
  std::string upper;
  // Upper-cased for the checks, so "com3" gives "use --port 3 for COM3"; the tty case still shows
  // the argument as typed, "ttyUSB0" pointing to /dev/ttyUSB0.
  for (char c : Argument) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const bool digits = !Argument.empty() && Argument.find_first_not_of("0123456789") == std::string::npos;
  if (const int number = ComNumber(upper)) {
    return "use --port " + std::to_string(number) + " for " + upper + ", or a device path such as /dev/ttyUSB0; " + listing;
  }
  if (upper.rfind("TTY", 0) == 0) {
    return "use a device path such as /dev/" + DisplayName(Argument) + ", or --port 1 to 9 for COM1 to COM9; " + listing;
  }
  // "10" or "COM10" is beyond COM1 to COM9.
  if (digits || upper.rfind("COM", 0) == 0) {
    return "use --port 1 to 9 for COM1 to COM9, or a device path such as /dev/ttyUSB0; " + listing;
  }
  return listing;
}

bool IsMachineSerialPort(const std::string& Path) {
  auto machine = [](const std::string& P) { return P.rfind("/dev/ttyS", 0) == 0; };
  std::error_code ignored;
  // weakly_canonical follows a link to its target; on error it gives an empty path, which fails
  // the prefix test.
  return machine(Path) || machine(std::filesystem::weakly_canonical(Path, ignored).string());
}

// A map with no chosen devices: the variable, then the default.
TPortDevice ResolveFromEnvironment(const std::string& Name) { return TPortMap().Resolve(Name); }

}  // namespace platform
