#pragma once
// The chip models as a test parameter, so that a suite runs once for each chip, named after it
// ("EachChip/ChipWire.ActsOnlyOnWhatIsWhollyOnTheLine/PIC16F84A").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programming/ChipModel.h"

inline std::vector<const TChipModel*> EachChipModel() {
  std::vector<const TChipModel*> models;
  for (const TChipModel& chip : ChipModels) models.push_back(&chip);
  return models;
}

inline std::string ChipTestName(const ::testing::TestParamInfo<const TChipModel*>& Info) {
  return std::string(Info.param->Name);
}

// gtest's own printer would show the pointer.
inline void PrintTo(const TChipModel* Chip, std::ostream* Out) { *Out << Chip->Name; }
