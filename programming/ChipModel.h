#pragma once
// The chips this tool programs, one row of data each: their memories, how long their cycles take,
// and their configuration word as the chip's gputils header names it. What the whole family shares
// is named once, beside them. The adapter cannot tell which chip is in the socket: the user says.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace family {

// The programming counter's user space wraps from 0x1FFF to 0; a chip's program memory takes the
// low bits of the address, so that addresses beyond it reach its words again.
inline constexpr int32_t UserSpaceMask = 0x1FFF;
// Configuration space: the ID locations, the configuration word, and (in HEX files only) the data
// EEPROM, one byte a word.
inline constexpr int32_t ConfigurationSpace = 0x2000;
inline constexpr int32_t IdWords = 4;
inline constexpr int32_t ConfigurationWordAddress = 0x2007;
inline constexpr int32_t EepromFileWord = 0x2100;
// A word's 14 bits, and what an erased chip holds.
inline constexpr uint16_t WordBits = 0x3FFF;
inline constexpr uint16_t ErasedWord = 0x3FFF;
inline constexpr uint8_t ErasedByte = 0xFF;
// RETLW k: returns with k in W. Firmware reads a table of bytes in program memory as these words,
// fetched by a computed call.
inline constexpr uint16_t RetlwOpcode = 0x3400;

}  // namespace family

// The oscillators a configuration word selects, in the order of the window's scroll bar and of
// TFuses::OscSelect. The four chips share them.
struct TOscillator {
  std::string_view Name;  // "XT"
  uint16_t Bits;          // its value in the word's oscillator bits
  std::string_view What;  // what it runs from
};
inline constexpr TOscillator Oscillators[] = {
    {"RC", 3, "a resistor and capacitor"},
    {"HS", 2, "a crystal or resonator above 4 MHz, up to 20 MHz"},
    {"XT", 1, "a crystal or resonator up to 4 MHz"},
    {"LP", 0, "a crystal up to 200 kHz"},
};

// The settings a configuration word holds, in the order its names are shown.
enum class eConfigField : uint8_t { Oscillator, Watchdog, PowerUpTimer, CodeProtection };

// A name that the chip's gputils header gives a setting, as __config takes it: its value is all
// ones but in the setting's bits, so that names joined by & make the word.
struct TConfigName {
  std::string_view Name;
  uint16_t Value;
  eConfigField Field;
};

struct TConfigurationLayout {
  uint16_t OscillatorMask;
  uint16_t WatchdogBit;       // set: the watchdog is on
  uint16_t PowerUpTimerBit;
  bool PowerUpTimerOnWhenSet;  // the 16C84's is active high, the others' active low
  // Code protection: all of these bits 0 is "on", all 1 "off"; the chip takes no program or ID
  // word while any of them is 0.
  uint16_t CodeProtectionMask;
  // Where two names give one setting, the first is the one shown.
  std::span<const TConfigName> Names;

  uint16_t Mask(eConfigField Field) const {
    switch (Field) {
      case eConfigField::Oscillator: return OscillatorMask;
      case eConfigField::Watchdog: return WatchdogBit;
      case eConfigField::PowerUpTimer: return PowerUpTimerBit;
      case eConfigField::CodeProtection: return CodeProtectionMask;
    }
    return 0;
  }
};

struct TChipModel {
  std::string_view Name;    // "PIC16F84A"
  std::string_view Header;  // gputils' header, whose names __config uses
  int32_t ProgramWords;     // from word 0; a power of two
  int32_t EepromBytes;      // addressed by the counter's low bits
  // Begin Programming's cycle for a program word, an ID word, the configuration word and an EEPROM
  // byte; and the cycle of each Begin Programming of the erase. Nothing may be clocked in, and
  // the power must stay up, until it has run.
  std::chrono::microseconds ProgrammingCycle;
  std::chrono::microseconds EraseCycle;
  TConfigurationLayout Configuration;

  bool operator==(const TChipModel& Other) const { return Name == Other.Name; }
  // Any of the code protection bits at 0: the chip takes no program or ID word.
  bool Protected(uint16_t ConfigWord) const {
    return (ConfigWord & Configuration.CodeProtectionMask) != Configuration.CodeProtectionMask;
  }
};

namespace chip_rows {

using enum eConfigField;

// p16f84.inc, p16f84a.inc and p16f83.inc name the same settings alike.
inline constexpr TConfigName Pic16F8xNames[] = {
    {"_RC_OSC", 0x3FFF, Oscillator},   {"_HS_OSC", 0x3FFE, Oscillator},   {"_XT_OSC", 0x3FFD, Oscillator},
    {"_LP_OSC", 0x3FFC, Oscillator},   {"_FOSC_EXTRC", 0x3FFF, Oscillator}, {"_FOSC_HS", 0x3FFE, Oscillator},
    {"_FOSC_XT", 0x3FFD, Oscillator},  {"_FOSC_LP", 0x3FFC, Oscillator},  {"_WDT_ON", 0x3FFF, Watchdog},
    {"_WDT_OFF", 0x3FFB, Watchdog},    {"_WDTE_ON", 0x3FFF, Watchdog},    {"_WDTE_OFF", 0x3FFB, Watchdog},
    {"_PWRTE_ON", 0x3FF7, PowerUpTimer}, {"_PWRTE_OFF", 0x3FFF, PowerUpTimer}, {"_CP_ON", 0x000F, CodeProtection},
    {"_CP_OFF", 0x3FFF, CodeProtection},
};
inline constexpr TConfigurationLayout Pic16F8xConfiguration{0x0003, 0x0004, 0x0008, false, 0x3FF0, Pic16F8xNames};

// The 16C84's power-up timer bit is active high, and its code protection is bit 4 alone.
inline constexpr TConfigName Pic16C84Names[] = {
    {"_RC_OSC", 0x3FFF, Oscillator},     {"_HS_OSC", 0x3FFE, Oscillator},      {"_XT_OSC", 0x3FFD, Oscillator},
    {"_LP_OSC", 0x3FFC, Oscillator},     {"_WDT_ON", 0x3FFF, Watchdog},        {"_WDT_OFF", 0x3FFB, Watchdog},
    {"_PWRTE_ON", 0x3FFF, PowerUpTimer}, {"_PWRTE_OFF", 0x3FF7, PowerUpTimer}, {"_CP_ON", 0x3FEF, CodeProtection},
    {"_CP_OFF", 0x3FFF, CodeProtection},
};
inline constexpr TConfigurationLayout Pic16C84Configuration{0x0003, 0x0004, 0x0008, true, 0x0010, Pic16C84Names};

}  // namespace chip_rows

// The first is the default. The 16F84A's cycle is 4 ms of erase and 4 of write.
inline constexpr TChipModel ChipModels[] = {
    {"PIC16F84", "p16f84.inc", 1024, 64, std::chrono::milliseconds(20), std::chrono::milliseconds(20),
     chip_rows::Pic16F8xConfiguration},
    {"PIC16F84A", "p16f84a.inc", 1024, 64, std::chrono::milliseconds(8), std::chrono::milliseconds(8),
     chip_rows::Pic16F8xConfiguration},
    {"PIC16F83", "p16f83.inc", 512, 64, std::chrono::milliseconds(20), std::chrono::milliseconds(20),
     chip_rows::Pic16F8xConfiguration},
    {"PIC16C84", "p16c84.inc", 1024, 64, std::chrono::milliseconds(10), std::chrono::milliseconds(10),
     chip_rows::Pic16C84Configuration},
};

inline const TChipModel& DefaultChip() { return ChipModels[0]; }

// "16F84A", "PIC16F84A" and "pic16f84a" alike; null for a chip this tool does not know.
inline const TChipModel* FindChip(std::string_view Name) {
  auto upper = [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; };
  auto same = [&](std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
      if (upper(A[i]) != upper(B[i])) return false;
    return true;
  };
  for (const TChipModel& chip : ChipModels) {
    if (same(Name, chip.Name) || same(Name, chip.Name.substr(3))) return &chip;
  }
  return nullptr;
}

// "PIC16F84, PIC16F84A, PIC16F83 or PIC16C84".
inline std::string ChipNames() {
  std::string text;
  constexpr std::size_t count = std::size(ChipModels);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? " or " : ", ";
    text += ChipModels[i].Name;
  }
  return text;
}
