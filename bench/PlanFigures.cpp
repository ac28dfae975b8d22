/*
 * Derives a benchmark's reference figures from the HEX check's own plan for a chip: counts, line
 * time, chip floor and the plan's estimate; a refused file gives none.
 */
#include "bench/PlanFigures.h"

#include <chrono>

#include "app/ProgrammerSession.h"
#include "programming/HexCheck.h"

std::optional<TPlanFigures> PlanFigures(const std::string& HexPath, const TChipModel& Chip) {
  const THexCheck check = CheckHexFile(HexPath, Chip);
  if (!check.Passed) return std::nullopt;
  using Seconds = std::chrono::duration<double>;
  TPlanFigures figures;
  figures.Lines = check.Lines;
  figures.Words = check.Words;
  figures.Characters = static_cast<int64_t>(check.Characters());
  figures.Messages = static_cast<int>(check.Plan.Steps.size());
  figures.Cycles = check.Plan.Cycles();
  figures.LineSeconds = Seconds(TProgrammerSession::CharacterTime() * figures.Characters).count();
  figures.CycleSeconds = Seconds(Chip.ProgrammingCycle).count();
  // The floor is every character's line time plus one chip cycle per Begin Programming: a 1 s line
  // and two 10 ms cycles give 1.02 s.
  figures.ChipFloor = figures.LineSeconds + figures.CycleSeconds * figures.Cycles;
  figures.Estimate = Seconds(check.Plan.Duration(TProgrammerSession::CharacterTime())).count();
  return figures;
}
