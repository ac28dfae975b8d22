/*
 * Prints the ports listing. First comes each serial device present, with its by-id name when it
 * has one. Then come COM1 to COM9 as the port map resolves them, each with where the mapping came
 * from and whether the device opens. Both sections pad the path column to its widest entry in
 * display columns.
 */
#include "app/PortsCommand.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "platform/LastError.h"
#include "platform/PortProblem.h"
#include "platform/SerialDevices.h"
#include "platform/TermiosDriver.h"
#include "platform/PrintableText.h"

namespace {

// Opening a port raises DTR and RTS for a moment, and /dev/ttyS* may be the machine's console.
std::string Openable(const platform::TPortDevice& Device) {
  // A port that resolves to no device gets an empty result, and its row then ends after where it
  // came from.
  if (!Device) return "";
  // Such a port is reported as not tried and is never opened here.
  if (platform::IsMachineSerialPort(Device.Path)) return "not tried";
  if (platform::TTermiosDriver().OpenPath(Device.Path)) return "can be opened";
  const int code = platform::GetLastError();
  std::string text = "cannot be opened: " + platform::ShortPortFailure(code);
  // Permission failures add advice on gaining access to that path.
  if (code == EACCES || code == EPERM) text += " (" + platform::PermissionAdvice(Device.Path) + ")";
  return text;
}

std::string Padded(const std::string& Text, std::size_t Width) {
  const std::size_t columns = platform::DisplayWidth(Text);
  // Text already as wide as Width, or wider, is returned without padding.
  return Text + std::string(Width > columns ? Width - columns : 0, ' ');
}

}  // namespace

int ListPorts(const platform::TPortMap& Map) {
  std::printf("Serial devices:\n");
  const auto devices = platform::ListSerialDevices();
  if (devices.empty()) std::printf("  none found\n");
  std::size_t pathWidth = 0;
  for (const auto& d : devices) pathWidth = std::max(pathWidth, platform::DisplayWidth(platform::DisplayName(d.Path)));
  for (const auto& d : devices) {
    const std::string path = platform::DisplayName(d.Path);
    if (d.ById.empty()) {
      std::printf("  %s\n", path.c_str());
    } else {
      std::printf("  %s  %s\n", Padded(path, pathWidth).c_str(), platform::DisplayName(d.ById).c_str());
    }
  }
  std::printf("Ports:\n");
  struct TRow {
    std::string Name, Path, From, Openable;
  };
  std::vector<TRow> rows;
  std::size_t widths[2] = {0, 0};
  for (int n = 1; n <= 9; ++n) {
    const platform::TPortDevice device = Map.Resolve(n);
    TRow row{"COM" + std::to_string(n), platform::DisplayName(device.Path), "(" + device.From() + ")",
             Openable(device)};
    // The path and source columns are measured over all nine rows before any row is printed.
    widths[0] = std::max(widths[0], platform::DisplayWidth(row.Path));
    widths[1] = std::max(widths[1], platform::DisplayWidth(row.From));
    rows.push_back(row);
  }
  for (const TRow& r : rows) {
    std::string line = "  " + r.Name + "  " + Padded(r.Path, widths[0]) + "  " +
                       (r.Openable.empty() ? r.From : Padded(r.From, widths[1]) + "  " + r.Openable);
    std::printf("%s\n", line.c_str());
  }
  return ExitComplete;
}

