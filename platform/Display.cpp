/*
 * Decides from environment variables alone whether a window can be shown: with QT_QPA_PLATFORM
 * unset either display variable will do, and with it set each listed platform is checked in turn.
 */
#include "platform/Display.h"

#include <algorithm>

namespace platform {

std::string NoDisplayReason(const TEnvLookup& GetEnv) {
  const auto set = [&](const char* Name) {
    const char* value = GetEnv ? GetEnv(Name) : nullptr;
    return value && *value ? std::string(value) : std::string();
  };
  const bool x = !set("DISPLAY").empty();
  const bool wayland = !set("WAYLAND_DISPLAY").empty();
  // "xcb", "wayland;xcb", "offscreen:fontengine=freetype": the first that starts is taken.
  const std::string platforms = set("QT_QPA_PLATFORM");
  // A variable set but empty counts as unset.
  if (platforms.empty()) return x || wayland ? "" : "neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::size_t from = 0;
  // '<=' lets the entry after the last ';' be read, and an empty one is passed over. With
  // "wayland;xcb" and only DISPLAY set, wayland fails and xcb returns "".
  while (from <= platforms.size()) {
    const std::size_t end = std::min(platforms.find(';', from), platforms.size());
    const std::string entry = platforms.substr(from, end - from);
    const std::string name = entry.substr(0, entry.find(':'));
    if (name == "xcb") {
      if (x) return "";
    } else if (name.rfind("wayland", 0) == 0) {
      if (wayland) return "";
    } else if (!name.empty()) {
      return "";
    }
    from = end + 1;
  }
  return "QT_QPA_PLATFORM=" + platforms + " needs a display that is not set";
}

}  // namespace platform
