#pragma once
// What a HEX file holds for the chip, location by location, once it has been checked: the one
// thing a run's plan is made from, so that a number placed into it is written like the file.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct TWordRange {
  int32_t First = 0;
  int32_t Last = 0;
  bool operator==(const TWordRange&) const = default;
};

struct THexImage {
  std::map<uint16_t, uint16_t> ProgramWords;  // word address within the chip's memory -> 14-bit value
  std::map<uint16_t, uint16_t> IdWords;       // word 0x2000 to 0x2003 -> value
  std::map<uint8_t, uint8_t> EepromBytes;     // EEPROM address 0 to 63 -> value
  // The file's own; the fuses may give the one written.
  std::optional<uint16_t> ConfigWord;
  bool operator==(const THexImage&) const = default;
};

// The program words' addresses as runs of neighbours, rising.
inline std::vector<TWordRange> WordRanges(const THexImage& Image) {
  std::vector<TWordRange> ranges;
  for (const auto& [address, value] : Image.ProgramWords) {
    if (!ranges.empty() && ranges.back().Last + 1 == address) ranges.back().Last = address;
    else ranges.push_back({address, address});
  }
  return ranges;
}
