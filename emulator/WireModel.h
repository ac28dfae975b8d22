#pragma once
// How the adapter's line and the chip take time. Every protocol bit is one serial character, so a
// message lasts as long as the line takes to carry its characters, and the chip acts on each one
// only once it is wholly on the line; a Begin Programming writes its word when its cycle has run.
#include <chrono>

#include "programming/Chip.h"

struct TWireModel {
  std::chrono::nanoseconds CharacterTime{0};    // one character on the line; 0 is an instant line
  std::chrono::nanoseconds ProgrammingTime{0};  // Begin Programming's erase and write cycle

  // 1200 baud, 7 data bits, no parity, 1 stop bit: 9 bits a character, 7.5 ms; the 16F84's cycle.
  static constexpr TWireModel Line1200_7N1() { return {std::chrono::microseconds(7500), chip::ProgrammingCycle}; }
  // Everything acts the moment it arrives.
  static constexpr TWireModel Instant() { return {}; }
};
