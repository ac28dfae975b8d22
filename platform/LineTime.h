#pragma once
// How long characters take on a serial line, and when a line that is being written goes idle.
// On a USB serial converter the kernel's empty queue says nothing of the converter's own buffer;
// the line time of what was written is the one bound that holds on every adapter.
#include <algorithm>
#include <chrono>
#include <cstddef>

#include "platform/SerialDriver.h"

namespace platform {

using TLineClock = std::chrono::steady_clock;

// Bits one character takes on the line: start bit, data bits, parity bit (if any), stop bits.
unsigned CharacterBits(const TLineSettings& Settings);
// The line time of one character at the settings' rate.
std::chrono::nanoseconds CharacterTime(const TLineSettings& Settings);

// When the line goes idle: characters go out one after the other, each no earlier than the kernel
// took it. Times come in as arguments, so that the rule is tested with a clock of the test's own.
class TWireTime {
 public:
  // Characters written from now on take CharTime each.
  void SetCharacterTime(std::chrono::nanoseconds CharTime) { CharacterTime = CharTime; }
  // Nothing is on the line.
  void Reset() { Idle = TLineClock::time_point{}; }
  // Count characters taken at At; returns when the last of them will have left the wire.
  TLineClock::time_point Sent(std::size_t Count, TLineClock::time_point At);
  // The driver reports the line busy until At: what is written later follows from then.
  void BusyUntil(TLineClock::time_point At) { Idle = std::max(Idle, At); }
  TLineClock::time_point IdleAt() const { return Idle; }

 private:
  std::chrono::nanoseconds CharacterTime{0};
  TLineClock::time_point Idle{};
};

}  // namespace platform
