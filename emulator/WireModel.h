#pragma once
// How the adapter's line and the chip take time. Every protocol bit is one serial character, so a
// message lasts as long as the line takes to carry its characters, and the chip acts on each one
// only once it is wholly on the line; a Begin Programming writes its word when its cycle has run.
#include <chrono>

#include "programming/Chip.h"

struct TWireModel {
  std::chrono::nanoseconds CharacterTime{0};    // one character on the line; 0 is an instant line
  std::chrono::nanoseconds ProgrammingTime{0};  // Begin Programming's erase and write cycle
  // How much later than they were written the chip may see characters. A pty hands them to its
  // master through a kernel worker, which a loaded machine can hold up for several milliseconds:
  // a Begin Programming seen that late looks closer to what follows it than it was. A cycle is
  // taken as cut, or a command as too soon, only when it is so by more than this.
  std::chrono::nanoseconds ArrivalSlack{0};

  // 1200 baud, 7 data bits, no parity, 1 stop bit: 9 bits a character, 7.5 ms; the 16F84's cycle.
  static constexpr TWireModel Line1200_7N1() { return {std::chrono::microseconds(7500), chip::ProgrammingCycle, {}}; }
  // The same line behind a pty (the simulated programmer and the tests' peer). The slack still
  // catches a tool that does not wait for the cycle (such a tool leaves 0 to 8 ms); the tool's own
  // timing to the full 20 ms is checked on its own clock, through a scripted driver.
  static constexpr TWireModel OverPty() {
    return {std::chrono::microseconds(7500), chip::ProgrammingCycle, std::chrono::milliseconds(8)};
  }
  // Everything acts the moment it arrives.
  static constexpr TWireModel Instant() { return {}; }
};
