#include "bench/PlanFigures.h"

#include <chrono>

#include "app/ProgrammerSession.h"
#include "programming/Chip.h"
#include "programming/HexCheck.h"

std::optional<TPlanFigures> PlanFigures(const std::string& HexPath) {
  const THexCheck check = CheckHexFile(HexPath);
  if (!check.Passed) return std::nullopt;
  using Seconds = std::chrono::duration<double>;
  TPlanFigures figures;
  figures.Lines = check.Lines;
  figures.Words = check.Words;
  figures.Characters = static_cast<int64_t>(check.Characters());
  figures.Messages = static_cast<int>(check.Plan.Steps.size());
  figures.Cycles = check.Plan.Cycles();
  figures.LineSeconds = Seconds(TProgrammerSession::CharacterTime() * figures.Characters).count();
  figures.ChipFloor = figures.LineSeconds + Seconds(chip::ProgrammingCycle * figures.Cycles).count();
  figures.Estimate = Seconds(check.Plan.Duration(TProgrammerSession::CharacterTime())).count();
  return figures;
}
