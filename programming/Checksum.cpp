/*
 * Sums an image held as sparse word maps, counting each absent word as erased, so a partly filled
 * image sums as if the rest were blank.
 */
#include "programming/Checksum.h"

uint16_t ImageChecksum(const TChipModel& Chip, const std::map<uint16_t, uint16_t>& ProgramWords,
                       const std::map<uint16_t, uint16_t>& IdWords, uint16_t ConfigWord) {
  uint32_t sum = ConfigWord & family::WordBits;
  if (Chip.Protected(ConfigWord)) {
    uint32_t nibbles = 0;
    for (int32_t i = 0; i < family::IdWords; ++i) {
      const auto id = IdWords.find(static_cast<uint16_t>(family::ConfigurationSpace + i));
      // Each ID's low nibble is shifted in after the ones before it: IDs 1, 2, 3 and 4 give
      // 0x1234.
      nibbles = nibbles << 4 | ((id == IdWords.end() ? family::ErasedWord : id->second) & 0xF);
    }
    return static_cast<uint16_t>(sum + nibbles);
  }
  for (int32_t word = 0; word < Chip.ProgramWords; ++word) {
    const auto it = ProgramWords.find(static_cast<uint16_t>(word));
    sum += it == ProgramWords.end() ? family::ErasedWord : it->second;
  }
  return static_cast<uint16_t>(sum);
}
