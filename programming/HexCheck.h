#pragma once
// The whole HEX file, read once before the chip is touched, through the run's own reader and
// record rules: where a run would stop, and otherwise what the file holds and the run's plan,
// every message it sends.
#include <cstdint>
#include <string>
#include <vector>

#include "programming/HexFile.h"
#include "programming/HexImage.h"
#include "programming/RunPlan.h"

// The file's image (when Passed; what was read before the line it stops at otherwise), of which
// the plan is made.
struct THexCheck : THexImage {
  bool Passed = false;
  int Line = 0;        // the line a run would stop at, from 1; 0 for the file as a whole
  std::string Why;     // why, in words: "checksum does not match"
  std::string Reason;  // the same with its line: "line 37: checksum does not match"

  int Lines = 0;
  int32_t Words = 0;               // program words a run writes
  std::vector<TWordRange> Ranges;  // their addresses, rising
  TRunPlan Plan;                   // what a run sends, when Passed

  uint64_t Characters() const { return Plan.Characters(); }
};

// Reads File from where it stands to its end, for a run on Chip.
THexCheck CheckHexFile(THexFile& File, const TChipModel& Chip = DefaultChip());
// Opens Path and checks it; a file that cannot be opened fails with the system's reason.
THexCheck CheckHexFile(const std::string& Path, const TChipModel& Chip = DefaultChip());
