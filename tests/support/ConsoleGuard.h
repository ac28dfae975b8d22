#pragma once
// The system's serial driver for in-process windows, except that it refuses /dev/ttyS* (named
// or reached through a link) and fails the test that asked: on these machines one of them is the
// console, and a pty serves every test.
#include <memory>

#include "platform/PortNames.h"
#include "platform/SerialDriver.h"

// Names are resolved with Resolve, as the window's own driver resolves them with its port map.
std::shared_ptr<platform::ISerialDriver> ConsoleGuardedDriver(platform::TResolvePort Resolve);
