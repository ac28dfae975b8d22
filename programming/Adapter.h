#pragma once
// The programming adapter's own times, whatever chip is in its socket.
#include <chrono>

namespace adapter {

// After DTR and RTS rise, the adapter's programming voltage needs this long to settle.
inline constexpr std::chrono::milliseconds SettlingTime{60};
// Dropping DTR and RTS takes the adapter's supply away; this long lets it fall, so that the next
// opening enters programming mode afresh at word 0.
inline constexpr std::chrono::milliseconds PowerDownTime{200};

}  // namespace adapter
