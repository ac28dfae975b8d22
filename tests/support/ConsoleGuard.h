#pragma once
// The system's serial driver for in-process windows, except that it refuses /dev/ttyS* (named
// or reached through a link) and fails the test that asked: on these machines one of them is the
// console, and a pty serves every test.
#include <memory>

#include "platform/SerialDriver.h"

std::shared_ptr<platform::ISerialDriver> ConsoleGuardedDriver();
