#pragma once
// The checksum that the chip maker's tools, and any reader, show for a chip's image: a write-only
// tool prints the same figure for what it wrote, so that its user can compare the two.
#include <cstdint>
#include <map>

#include "programming/ChipModel.h"

// The 16-bit sum of every word of Chip's program memory (one not in ProgramWords counts as
// erased, 0x3FFF) and of the configuration word's 14 bits. With code protection on, the program
// words are left out and the ID locations' low nibbles are added instead, as one value (ID0 in
// bits 15-12, ID3 in bits 3-0; one not in IdWords counts as erased).
uint16_t ImageChecksum(const TChipModel& Chip, const std::map<uint16_t, uint16_t>& ProgramWords,
                       const std::map<uint16_t, uint16_t>& IdWords, uint16_t ConfigWord);
