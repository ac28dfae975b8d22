#include "platform/ProcessIdentity.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::optional<uint64_t> ProcessStartTime(pid_t Pid) {
  if (Pid <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(Pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in brackets may hold spaces and brackets itself: the fields follow its last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  // A zombie or a dead task has run its course: whatever it held is no longer held.
  if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
  // starttime is field 22; the state was field 3.
  std::string field;
  for (int n = 4; n < 22 && fields >> field; ++n) {
  }
  uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

}  // namespace platform
