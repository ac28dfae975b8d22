/*
 * Tick counts measure steady-clock time from when this file's statics are initialised, so
 * wall-clock changes never shift them; Sleep blocks the calling thread.
 */
#include "TickCount.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {
const auto ProgramStart = std::chrono::steady_clock::now();
}

uint32_t GetTickCount() {
  auto elapsed = std::chrono::steady_clock::now() - ProgramStart;
  // Truncating to 32 bits wraps about every 49.7 days.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void Sleep(uint32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }
}  // namespace platform
