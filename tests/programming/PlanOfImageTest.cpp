// The plan made from a file's image, on every program of the tree as gpasm writes it, for each
// chip: the check's plan is that plan, it walks the program words as the records do, and its
// messages write exactly the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "programming/HexCheck.h"
#include "tests/programming/PlanVersusWalk.h"

namespace {

std::vector<std::string> TreeFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(VELMORA_TREE_HEX_DIR))
    if (entry.path().extension() == ".hex") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(PlanOfImage, EveryProgramOfTheTreeOnEachChip) {
  const std::vector<std::string> files = TreeFiles();
  // Three formats of each program; a new one is picked up without a word here.
  ASSERT_GE(files.size(), 27u);
  int passed = 0;
  for (const TChipModel& chip : ChipModels) {
    for (const std::string& path : files) {
      SCOPED_TRACE(std::string(chip.Name) + " " + std::filesystem::path(path).filename().string());
      const THexCheck check = CheckHexFile(path, chip);
      if (!check.Passed) continue;
      ++passed;
      EXPECT_EQ(check.Plan.Steps, TRunPlan::Of(check, chip).Steps);
      EXPECT_EQ(PlanVersusWalk(path, check), "");
    }
  }
  // Only the data EEPROM words that no byte holds, and the 1K programs on the 512-word chip, are refused.
  EXPECT_GE(passed, static_cast<int>(files.size() * std::size(ChipModels) * 3 / 4));
}

}  // namespace
