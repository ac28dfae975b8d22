#pragma once
// The PIC16F84's facts that the tool, its checks and the emulated chip all rely on: the memory
// map as the programming counter and HEX files see it, and how long the chip's cycles take.
#include <chrono>
#include <cstdint>

namespace chip {

// 1K words of program memory; user-space addresses up to 0x1FFF reach them again.
inline constexpr int32_t ProgramWords = 0x400;
inline constexpr int32_t UserSpaceMask = 0x1FFF;
// Configuration space: the ID locations, the configuration word, and (in HEX files only) the
// data EEPROM, one byte a word.
inline constexpr int32_t ConfigurationSpace = 0x2000;
inline constexpr int32_t IdWords = 4;
inline constexpr int32_t ConfigurationWordAddress = 0x2007;
inline constexpr int32_t EepromFileWord = 0x2100;
// The data EEPROM's bytes; the counter's low 6 bits address them.
inline constexpr int32_t EepromBytes = 64;

// What an erased chip holds.
inline constexpr uint16_t ErasedWord = 0x3FFF;
inline constexpr uint8_t ErasedByte = 0xFF;
// Configuration word bits 13 to 4: code protection, active low.
inline constexpr uint16_t CodeProtectionBits = 0x3FF0;

// Begin Programming starts an erase-and-write cycle: 20 ms on the 16F84 for a program word, an ID
// word, the configuration word and an EEPROM byte alike (8 ms on the 16F84A; the tool cannot tell
// which it has). Nothing may be clocked in, and the power must stay up, until it has run.
inline constexpr std::chrono::milliseconds ProgrammingCycle{20};
// After DTR and RTS rise, the adapter's programming voltage needs this long to settle.
inline constexpr std::chrono::milliseconds SettlingTime{60};
// Dropping DTR and RTS takes the adapter's supply away; this long lets it fall, so that the next
// opening enters programming mode afresh at word 0.
inline constexpr std::chrono::milliseconds PowerDownTime{200};

}  // namespace chip
