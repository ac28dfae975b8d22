/*
 * Finds serial devices under Root in two passes: entries named ttyUSB* or ttyACM*, then the links
 * in serial/by-id, each followed to the device it names. A map keyed by device path merges both
 * passes, so a device listed both ways appears once, with ById set, and the result comes out
 * sorted by path. A directory that cannot be read makes its pass add nothing, without throwing.
 */
#include "platform/SerialDevices.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace platform {

std::vector<TSerialDevice> ListSerialDevices(const std::string& Root) {
  namespace fs = std::filesystem;
  std::map<std::string, TSerialDevice> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(Root, error)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) found[entry.path().string()].Path = entry.path().string();
  }
  // The by-id links are relative ("../../ttyUSB0"); what they point at is the device.
  const fs::path byId = fs::path(Root) / "serial" / "by-id";
  for (const auto& entry : fs::directory_iterator(byId, error)) {
    std::error_code ignored;
    // The link resolves against its own directory: ../../ttyUSB0 in Root/serial/by-id gives
    // Root/ttyUSB0.
    const fs::path target = fs::weakly_canonical(entry.path().parent_path() / fs::read_symlink(entry.path(), ignored), ignored);
    if (target.empty()) continue;
    TSerialDevice& device = found[target.string()];
    device.Path = target.string();
    device.ById = entry.path().string();
  }
  std::vector<TSerialDevice> devices;
  for (auto& [path, device] : found) devices.push_back(device);
  return devices;
}

}  // namespace platform
