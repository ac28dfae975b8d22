// Whether the window can be tried, from the environment alone.
#include "platform/Display.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(Display, TheEnvironmentSaysWhetherThereIsADisplayToTry) {
  // Each case pairs an environment with whether a display should be tried. Offscreen, minimal and
  // vnc platforms need nothing else, xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY, a semicolon
  // list passes if any entry does, and an empty QT_QPA_PLATFORM falls back to the display
  // variables.
  const std::pair<std::map<std::string, std::string>, bool> cases[] = {
      {{}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},  // set but empty names none
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"QT_QPA_PLATFORM", "minimal"}}, true},
      {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}}, false},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "wayland-1"}}, true},
      {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":1"}}, true},
  };
  for (const auto& [env, display] : cases) {
    // The lookup returns nullptr for unset names, so a variable set but empty stays distinct from
    // one that is absent.
    const std::string reason = platform::NoDisplayReason([&](const char* Name) -> const char* {
      const auto it = env.find(Name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
    // An empty reason means a display can be tried.
    EXPECT_EQ(reason.empty(), display) << ::testing::PrintToString(env) << ": " << reason;
  }
}

}  // namespace
