#pragma once
#include <cstdint>

namespace platform {
// Milliseconds since the program started, wrapping as a 32-bit counter.
uint32_t GetTickCount();
// Elapsed milliseconds from Earlier to Later as a signed 32-bit difference, so a wrap is harmless.
inline int32_t TickDifference(uint32_t Later, uint32_t Earlier) {
  return static_cast<int32_t>(Later - Earlier);
}
void Sleep(uint32_t Milliseconds);
}  // namespace platform
