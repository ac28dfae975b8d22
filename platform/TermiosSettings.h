#pragma once
// The device control block as termios: what a tty is told for the component's line settings.
#include "platform/SerialDriver.h"
#include "platform/Termios2.h"

namespace platform {

// Rewrites Io, as read from the device, for Settings: raw 8-bit-clean input and output, the rate
// (standard rates by their Bnnn code, any other through BOTHER), data bits, parity, stop bits,
// parity checking and flow control. A pty slave carries 8 bits without parity whatever it is told
// (and rejects attempts to change that), so for one the size and parity bits stay as they are.
// False, Io untouched, when the settings ask for what no line can be (5 to 8 data bits, parity
// 0 to 4, stop bits 0 or 2, a rate above 0).
bool MakeTermios(const TLineSettings& Settings, bool PtySlave, TTermios2& Io);

}  // namespace platform
