#include "platform/LineTime.h"

#include <algorithm>

namespace platform {

unsigned CharacterBits(const TLineSettings& Settings) {
  const unsigned parity = Settings.Parity == 0 ? 0 : 1;
  const unsigned stop = Settings.StopBits == 2 ? 2 : 1;
  return 1 + Settings.ByteSize + parity + stop;
}

std::chrono::nanoseconds CharacterTime(const TLineSettings& Settings) {
  if (Settings.BaudRate == 0) return std::chrono::nanoseconds{0};
  // Rounded up: a line time taken too short is the fault this exists to prevent.
  const uint64_t bitsNs = uint64_t{CharacterBits(Settings)} * 1'000'000'000u;
  return std::chrono::nanoseconds{(bitsNs + Settings.BaudRate - 1) / Settings.BaudRate};
}

TLineClock::time_point TWireTime::Sent(std::size_t Count, TLineClock::time_point At) {
  Idle = std::max(Idle, At) + CharacterTime * static_cast<int64_t>(Count);
  return Idle;
}

}  // namespace platform
