#pragma once
// The configuration word: oscillator, watchdog, power-up timer and code protection, as the fuse
// controls set them and as a HEX file's __config asks for them.
#include <cstdint>
#include <optional>
#include <string>

// The fuse settings, read when the configuration word is built.
struct TFuses {
  int OscSelect = 0;  // 0 RC, 1 HS, 2 XT, 3 LP
  bool CP = false;    // code protection on
  bool PWRT = false;  // power-up timer on
  bool WDT = false;   // watchdog on
  bool operator==(const TFuses&) const = default;
};

// The 14-bit word the fuses make (nothing set, RC: 0x3FFB).
uint16_t ConfigurationWord(const TFuses& Fuses);
// The fuses that make Word, if the controls can show it: code protection all on or all off.
std::optional<TFuses> FusesOf(uint16_t Word);
// "XT, watchdog off, power-up timer on, code protection off"; code protection on part of the
// memory only is "code protection partial".
std::string DescribeConfiguration(uint16_t Word);
// In a few words, what the word turns on: "XT, PWRT", "RC, WDT, PWRT, CP".
std::string ShortConfiguration(uint16_t Word);
// The word with its description: "0x3FF1 (XT, watchdog off, power-up timer on, code protection off)".
std::string ConfigurationText(uint16_t Word);
// "RC", "HS", "XT", "LP" for 0 to 3; only the low two bits count.
const char* OscillatorName(int OscSelect);
