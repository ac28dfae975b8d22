#pragma once
// Which device a port name such as "COM1" stands for on this machine.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

// Looks up an environment variable; nullptr when it is not set.
using TEnvLookup = std::function<const char*(const char*)>;
// The device the user chose for COM<Number>; nullopt when none was chosen.
using TChosenLookup = std::function<std::optional<std::string>(int Number)>;

// "COM1" ... "COM9", in this order: the path in VELMORA_COM1 ... VELMORA_COM9 when that variable
// is set (a pty for tests and the simulated programmer, or a one-off adapter); the device chosen
// for it; else /dev/ttyS0 ... /dev/ttyS8. Any other name is no port (nullopt).
std::optional<std::string> PortDevicePath(const std::string& Name, const TEnvLookup& GetEnv,
                                          const TChosenLookup& Chosen = {});

// The same, looked up in this process's environment and its table of chosen devices.
std::optional<std::string> PortDevicePath(const std::string& Name);

// A serial port of the machine itself (/dev/ttyS*), named so or reached through a link: one of
// them may be its console, so nothing opens one just to see.
bool IsMachineSerialPort(const std::string& Path);

// The process's table of chosen devices, by COM number (1 to 9), filled from the user's settings
// at start-up and changed when the user chooses another. Safe to use from any thread.
using TChosenDevices = std::map<int, std::string>;
void SetChosenDevices(const TChosenDevices& Devices);
// An empty Path forgets the choice.
void SetChosenDevice(int Number, const std::string& Path);
std::optional<std::string> ChosenDevice(int Number);

}  // namespace platform
