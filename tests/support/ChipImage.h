#pragma once
// What a chip should hold after a run, checked word by word against the emulated chip's memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "emulator/ChipEmulator.h"

// The written program words, the ID locations, the EEPROM and the configuration word, with
// everything else as an erased chip reads.
struct TChipImage {
  std::map<std::uint16_t, std::uint16_t> Program, Ids;
  std::map<std::uint8_t, std::uint8_t> Eeprom;
  std::uint16_t Config = 0x3FFF;
};

inline void ExpectChipHolds(const TChipMemory& Chip, const TChipImage& Want) {
  for (std::size_t w = 0; w < Chip.Program.size(); ++w) {
    const auto it = Want.Program.find(static_cast<std::uint16_t>(w));
    ASSERT_EQ(Chip.Program[w], it == Want.Program.end() ? 0x3FFF : it->second) << "program word " << w;
  }
  for (std::size_t i = 0; i < Chip.Id.size(); ++i) {
    const auto it = Want.Ids.find(static_cast<std::uint16_t>(0x2000 + i));
    EXPECT_EQ(Chip.Id[i], it == Want.Ids.end() ? 0x3FFF : it->second) << "ID word " << i;
  }
  for (std::size_t b = 0; b < Chip.Eeprom.size(); ++b) {
    const auto it = Want.Eeprom.find(static_cast<std::uint8_t>(b));
    ASSERT_EQ(Chip.Eeprom[b], it == Want.Eeprom.end() ? 0xFF : it->second) << "EEPROM byte " << b;
  }
  EXPECT_EQ(Chip.Config, Want.Config);
}
