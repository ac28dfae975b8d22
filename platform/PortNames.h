#pragma once
// Which device a port name such as "COM1" stands for on this machine, and where that came from.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

// Looks up an environment variable; nullptr when it is not set.
using TEnvLookup = std::function<const char*(const char*)>;
// This process's environment.
const char* ProcessEnvironment(const char* Variable);

// Devices the user chose, by COM number (1 to 9).
using TChosenDevices = std::map<int, std::string>;

// What a COM number stands for.
struct TPortDevice {
  enum eSource { None, Environment, Chosen, Default };
  std::string Path;         // the device; empty when there is none
  eSource Source = None;
  std::string Problem;      // why there is none: "VELMORA_COM1 is set but empty"
  std::string Variable;     // VELMORA_COMn, whatever the source
  explicit operator bool() const { return Source != None; }
  // Where the mapping came from, for a listing: "VELMORA_COM1", "chosen in the window", "default".
  std::string From() const;
};

// The mapping of COM1 ... COM9, in this order: the path in VELMORA_COM1 ... VELMORA_COM9 when that
// variable is set (a pty for tests and the simulated programmer, or a one-off adapter); the device
// chosen for it; else /dev/ttyS0 ... /dev/ttyS8. A variable set but empty names no device rather
// than letting another take its place. A value: whoever maps ports holds one.
class TPortMap {
 public:
  explicit TPortMap(TChosenDevices Chosen = {}, TEnvLookup GetEnv = ProcessEnvironment);

  TPortDevice Resolve(int Number) const;
  // "COM1" ... "COM9"; any other name is no port.
  TPortDevice Resolve(const std::string& Name) const;

  // An empty Path forgets the choice.
  void Choose(int Number, const std::string& Path);
  std::optional<std::string> Chosen(int Number) const;
  const TChosenDevices& ChosenDevices() const { return Devices; }

 private:
  TChosenDevices Devices;
  TEnvLookup GetEnv;
};

// --port's argument: "1" to "9" stand for COM1 to COM9 (the number; else 0), and anything else is
// the path of a device, relative ones too ("port", "./port").
int PortArgumentNumber(const std::string& Argument);
// Why Argument is no port at all (it is empty); empty when it will do.
std::string PortArgumentProblem(const std::string& Argument);
// What a missing device given as Argument points its user to: for a name that looks like a COM
// port, a device without its directory or a number ("COM1", "ttyUSB0", "10"), what was likely
// meant; always where the devices present are listed.
std::string MissingPortHint(const std::string& Argument);

// A serial port of the machine itself (/dev/ttyS*), named so or reached through a link: one of
// them may be its console, so nothing opens one just to see.
bool IsMachineSerialPort(const std::string& Path);

// How a holder of a map answers for a port name; ResolveFromEnvironment for those who hold none
// (the command line, which always passes a device path): the variables, then the default.
using TResolvePort = std::function<TPortDevice(const std::string& Name)>;
TPortDevice ResolveFromEnvironment(const std::string& Name);

}  // namespace platform
