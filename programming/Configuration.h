#pragma once
// A chip's configuration word: built from the fuse controls, read back into them, and named as
// the chip's gputils header names it, in the & form that __config takes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "programming/ChipModel.h"

// The fuse settings, read when the configuration word is built. They mean the same on every chip
// (PWRT: the power-up timer is on), whatever the chip's bits for them.
struct TFuses {
  int OscSelect = 0;  // an index of Oscillators: 0 RC, 1 HS, 2 XT, 3 LP; only the low two bits count
  bool CP = false;    // code protection on
  bool PWRT = false;  // power-up timer on
  bool WDT = false;   // watchdog on
  bool operator==(const TFuses&) const = default;
};

// The 14-bit word the fuses make on Chip (nothing set, RC: 0x3FFB on a PIC16F84, 0x3FF3 on a PIC16C84).
uint16_t ConfigurationWord(const TChipModel& Chip, const TFuses& Fuses);
// The fuses that make exactly Word on Chip, if the controls can show it.
std::optional<TFuses> FusesOf(const TChipModel& Chip, uint16_t Word);
// "_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF": a name for each setting, and, for bits that no name
// gives (code protection on part of the memory, say), a number after them ("& 0x3F3F"), so that
// the & of it all is Word.
std::string ConfigurationNames(const TChipModel& Chip, uint16_t Word);
// The word with its names: "0x3FF1 (_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF)".
std::string ConfigurationText(const TChipModel& Chip, uint16_t Word);
// In words: "XT, watchdog off, power-up timer on, code protection off"; code protection on part
// of the memory only is "code protection partial".
std::string DescribeConfiguration(const TChipModel& Chip, uint16_t Word);

// What an expression as __config takes gives: the names of the chip's header and numbers (0x3FF1,
// or decimal) joined by &. Either Word, or why not in words.
struct TParsedConfiguration {
  std::optional<uint16_t> Word;
  std::string Problem;
};
TParsedConfiguration ParseConfiguration(const TChipModel& Chip, std::string_view Expression);

// "RC", "HS", "XT", "LP" for 0 to 3; only the low two bits count.
std::string_view OscillatorName(int OscSelect);
// The OscSelect of "XT" (or "xt"); -1 for a name that is none.
int OscillatorIndex(std::string_view Name);
