#pragma once
// A serial driver whose ports say "empty" as a 16550 UART, ftdi_sio or cp210x does: only once the
// line time of what was written has passed. Wraps the driver for real ttys, so that the window can
// be measured on a pty as if it had such a port.
#include <memory>

#include "platform/SerialDriver.h"

// Write returns, and EV_TXEMPTY can come, once the written characters have left the wire at the
// line settings last set, counted from when the kernel took them. A wait that holds back EV_TXEMPTY
// until then holds back whatever came with it.
std::shared_ptr<platform::ISerialDriver> UartLikeDriver();
