#pragma once
// How the adapter's line and the chip take time. Every protocol bit is one serial character, so a
// message lasts as long as the line takes to carry its characters, and the chip acts on each one
// only once it is wholly on the line; a Begin Programming writes its word when its cycle (as long
// as the chip's model says) has run.
#include <chrono>

struct TWireModel {
  std::chrono::nanoseconds CharacterTime{0};  // one character on the line; 0 is an instant line
  bool CyclesTakeTime = false;                // false: the chip's cycles are instant too
  // How much later than they were written the chip may see characters. A pty hands them to its
  // master through a kernel worker, which a loaded machine can hold up for several milliseconds:
  // a Begin Programming seen that late looks closer to what follows it than it was. A cycle is
  // taken as cut, or a command as too soon, only when it is so by more than this.
  std::chrono::nanoseconds ArrivalSlack{0};

  // 1200 baud, 7 data bits, no parity, 1 stop bit: 9 bits a character, 7.5 ms.
  static constexpr TWireModel Line1200_7N1() { return {std::chrono::microseconds(7500), true, {}}; }
  // The same line behind a pty (the simulated programmer and the tests' peer). A loaded machine,
  // sanitizers on two busy cores, has held a pty's characters back 17 ms, so the chip cannot time a
  // cycle to the millisecond from what it reads: it catches a tool that does not wait at all (such
  // a tool leaves 0 to 1 ms), and the tool's own timing to the whole cycle is checked on its own
  // clock, through a scripted driver.
  static constexpr TWireModel OverPty() { return {std::chrono::microseconds(7500), true, std::chrono::milliseconds(20)}; }
  // Everything acts the moment it arrives.
  static constexpr TWireModel Instant() { return {}; }
};
