#include "programming/RunPlan.h"

#include "programming/Chip.h"
#include "programming/PulseFrames.h"

bool StartsCycle(eStep Kind) {
  switch (Kind) {
    case eStep::ProgramWord:
    case eStep::EepromByte:
    case eStep::IdWord:
    case eStep::ConfigurationWord:
      return true;
    case eStep::Increment:
    case eStep::ConfigurationEntry:
      return false;
  }
  return false;
}

std::chrono::microseconds NeedAfter(eStep Kind) {
  return StartsCycle(Kind) ? std::chrono::microseconds(chip::ProgrammingCycle) + CycleMargin : std::chrono::microseconds(0);
}

std::string StepMessage(const TPlanStep& Step, const TFuses& Fuses) {
  switch (Step.Kind) {
    case eStep::Increment:
      return IncrementMessage;
    case eStep::ProgramWord:
    case eStep::IdWord:
      return WordMessage(ValueFrame(Step.Value));
    case eStep::EepromByte:
      return EepromByteMessage(static_cast<uint8_t>(Step.Value));
    case eStep::ConfigurationEntry:
      return ConfigurationEntryMessage;
    case eStep::ConfigurationWord:
      return ConfigurationWordMessage(Fuses.OscSelect, Fuses.CP, Fuses.PWRT, Fuses.WDT);
  }
  return {};
}

std::size_t StepLength(eStep Kind) {
  switch (Kind) {
    case eStep::Increment:
      return IncrementMessage.size();
    case eStep::ConfigurationEntry:
      return ConfigurationEntryMessage.size();
    default:
      return WordMessageLength;
  }
}

uint64_t TRunPlan::Characters() const {
  uint64_t characters = 0;
  for (const TPlanStep& step : Steps) characters += StepLength(step.Kind);
  return characters;
}

int32_t TRunPlan::ProgramWords() const {
  int32_t words = 0;
  for (const TPlanStep& step : Steps) words += step.Kind == eStep::ProgramWord;
  return words;
}

int32_t TRunPlan::Cycles() const {
  int32_t cycles = 0;
  for (const TPlanStep& step : Steps) cycles += StartsCycle(step.Kind);
  return cycles;
}

std::chrono::microseconds TRunPlan::DurationFrom(std::size_t Next, std::chrono::nanoseconds CharacterTime) const {
  std::chrono::nanoseconds total{0};
  for (std::size_t i = Next; i < Steps.size(); ++i) {
    total += CharacterTime * static_cast<int64_t>(StepLength(Steps[i].Kind)) + NeedAfter(Steps[i].Kind);
  }
  return std::chrono::ceil<std::chrono::microseconds>(total);
}

std::chrono::microseconds TRunPlan::Duration(std::chrono::nanoseconds CharacterTime) const {
  return std::chrono::microseconds(chip::SettlingTime) + DurationFrom(0, CharacterTime);
}
