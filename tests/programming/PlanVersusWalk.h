#pragma once
// A checked file's plan held against two readings made apart from the plan's own making: its
// program phase against the steps the record state gives as the file's records are walked, and
// every message, read as the chip reads them, against the check's image. Plain C++, so that the
// fuzzer can use it too.
#include <map>
#include <string>
#include <vector>

#include "programming/HexCheck.h"
#include "programming/HexFile.h"
#include "programming/HexRecord.h"
#include "tests/programming/MessageDecoder.h"

// Empty when the plan of Check (which passed the file at Path) is the walk's step for step and
// writes exactly the image; otherwise what differs.
inline std::string PlanVersusWalk(const std::string& Path, const THexCheck& Check) {
  const TRunPlan& Plan = Check.Plan;
  THexFile File;
  if (!File.Open(Path)) return "the file cannot be opened again";
  THexRecord Record;
  Record.Chip = Plan.Chip;
  std::vector<TPlanStep> Walked;
  while (!File.AtEnd()) {
    std::string Line;
    if (!File.ReadLine(Line)) return "the file cannot be read again";
    const eRecordCheck Result = Record.CheckHexRecord(Line);
    if (Result == rcRejected) return "the walk refuses a line the check passed: " + Record.Rejection;
    if (Result != rcData) continue;
    for (;;) {
      const int32_t Address = Record.WordAddress;
      const TRecordStep Step = Record.NextStep();
      if (Step == TRecordStep::UsedUp) break;
      if (Step == TRecordStep::Increment) Walked.push_back({eStep::Increment, ePlanPhase::Program, 0, 0});
      else Walked.push_back({eStep::ProgramWord, ePlanPhase::Program, static_cast<uint16_t>(Address), Record.WordValue});
    }
  }
  std::vector<TPlanStep> Program;
  for (const TPlanStep& Step : Plan.Steps)
    if (Step.Phase == ePlanPhase::Program) Program.push_back(Step);
  if (Program != Walked) {
    std::size_t At = 0;
    while (At < Program.size() && At < Walked.size() && Program[At] == Walked[At]) ++At;
    return "the program phase differs from the records' walk at step " + std::to_string(At) + " of " +
           std::to_string(Program.size()) + " (the walk has " + std::to_string(Walked.size()) + ")";
  }

  TMessageDecoder Chip;
  const TFuses Fuses;
  for (const TPlanStep& Step : Plan.Steps)
    if (!Chip.Feed(Plan.Message(Step, Fuses))) return "a message the chip does not take: " + Chip.Problem();
  std::map<int, int> Words(Check.ProgramWords.begin(), Check.ProgramWords.end());
  std::map<int, int> Eeprom(Check.EepromBytes.begin(), Check.EepromBytes.end());
  std::map<int, int> Configuration(Check.IdWords.begin(), Check.IdWords.end());
  Configuration[family::ConfigurationWordAddress] = ConfigurationWord(*Plan.Chip, Fuses);
  if (Chip.ProgramWrites != Words) return "the messages write other program words than the image holds";
  if (Chip.EepromWrites != Eeprom) return "the messages write other EEPROM bytes than the image holds";
  if (Chip.ConfigWrites != Configuration) return "the messages write other ID or configuration words than the image holds";
  return "";
}
