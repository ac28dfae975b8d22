#pragma once
// Whether this process has a desktop session to show a window in, told before the toolkit is
// started: Qt ends a program it cannot connect with abort().
#include <string>

#include "platform/PortNames.h"

namespace platform {

// Why there is no display to be had, from the environment: empty when there may be one (a
// connection can still fail). QT_QPA_PLATFORM naming a platform that needs no server (offscreen,
// minimal, vnc, linuxfb, eglfs) counts as a display.
std::string NoDisplayReason(const TEnvLookup& GetEnv = ProcessEnvironment);

}  // namespace platform
