/*
 * Turns a hex image into the ordered steps of a programming run, builds each step's characters
 * when it is sent, and derives counts, checksum and timing from the steps. Of and Erase build
 * plans from scratch, and AfterErase puts the erase and a power cycle ahead of an existing plan.
 * NeedAfter and StepLength give each step's wait and line length; Characters, Cycles and Duration
 * sum them, so StepLength has to agree with what Message returns.
 */
#include "programming/RunPlan.h"

#include <algorithm>

#include <map>

#include "programming/Adapter.h"
#include "programming/Checksum.h"
#include "programming/PulseFrames.h"

// These kinds end with Begin Programming, so the chip runs a cycle after them; the run sets its
// CycleEnd only after these.
bool StartsCycle(eStep Kind) {
  switch (Kind) {
    case eStep::ProgramWord:
    case eStep::EepromByte:
    case eStep::IdWord:
    case eStep::ConfigurationWord:
    case eStep::EraseCycle:
      return true;
    default:
      return false;
  }
}

std::chrono::microseconds TRunPlan::NeedAfter(eStep Kind) const {
  if (Kind == eStep::PowerOff) return adapter::PowerDownTime;
  if (Kind == eStep::PowerOn) return adapter::SettlingTime;
  // The erase cycle has its own length; the power steps wait the adapter's times and take no
  // margin.
  if (Kind == eStep::EraseCycle) return Chip->EraseCycle + CycleMargin;
  return StartsCycle(Kind) ? Chip->ProgrammingCycle + CycleMargin : std::chrono::microseconds(0);
}

std::string TRunPlan::Message(const TPlanStep& Step, const TFuses& Fuses) const {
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
      // Built from Fuses at send time, so fuses changed during the run reach the chip; the step's
      // own Value is not used.
      return WordMessage(ValueFrame(ConfigurationWord(*Chip, Fuses)));
    case eStep::EraseEntry:
      return LoadConfigurationCommand + ValueFrame(family::ErasedWord);
    case eStep::EraseSetup1:
      return EraseSetup1Command;
    case eStep::EraseSetup2:
      return EraseSetup2Command;
    case eStep::EraseCycle:
      return BeginProgrammingCommand;
    case eStep::EraseDataOnes:
      return LoadDataMemoryCommand + ValueFrame(family::ErasedWord);
    case eStep::BulkEraseData:
      return BulkEraseDataCommand;
    case eStep::PowerOff:
    case eStep::PowerOn:
      // Power steps send nothing: the run turns them into PowerOff and PowerOn calls on the port
      // instead.
      return {};
  }
  return {};
}

std::size_t StepLength(eStep Kind) {
  switch (Kind) {
    case eStep::ProgramWord:
    case eStep::EepromByte:
    case eStep::IdWord:
    case eStep::ConfigurationWord:
      return WordMessageLength;
    case eStep::ConfigurationEntry:
    case eStep::EraseEntry:
    case eStep::EraseDataOnes:
      return ConfigurationEntryMessage.size();
    case eStep::PowerOff:
    case eStep::PowerOn:
      return 0;
    default:
      // Increment, both erase setups, the erase cycle and the bulk erase are six-character
      // commands.
      return IncrementMessage.size();  // a command alone
  }
}

TRunPlan TRunPlan::Of(const THexImage& Image, const TChipModel& Chip) {
  TRunPlan plan;
  plan.Chip = &Chip;
  std::vector<TPlanStep>& steps = plan.Steps;
  // The counter starts at word 0 and only ever goes up: each word is reached by increments.
  int32_t counter = 0;
  for (const auto& [address, value] : Image.ProgramWords) {
    // Words at 0 and 3 give ProgramWord 0, three increments, then ProgramWord 3; writing a word
    // does not move the counter.
    for (; counter < address; ++counter) steps.push_back({eStep::Increment, ePlanPhase::Program, 0, 0});
    steps.push_back({eStep::ProgramWord, ePlanPhase::Program, address, value});
  }
  // While the counter is still in user space: each data EEPROM byte at the address the counter's
  // low bits give, reached by increments only (user space wraps from its last word to word 0).
  for (const auto& [address, value] : Image.EepromBytes) {
    // With 64 EEPROM bytes the mask is 63, so a counter at 3 takes two increments to reach byte 5.
    while ((counter & (Chip.EepromBytes - 1)) != address) {
      counter = (counter + 1) & family::UserSpaceMask;
      steps.push_back({eStep::Increment, ePlanPhase::Eeprom, 0, 0});
    }
    steps.push_back({eStep::EepromByte, ePlanPhase::Eeprom, address, value});
  }
  // The entry puts the counter at 0x2000: the ID words, and increments up to 0x2007.
  steps.push_back({eStep::ConfigurationEntry, ePlanPhase::Configuration, static_cast<uint16_t>(family::ConfigurationSpace), 0});
  // Every slot gets an increment whether it holds an ID word or not, so the counter reaches the
  // configuration word even with no ID words.
  for (int32_t word = family::ConfigurationSpace; word < family::ConfigurationWordAddress; ++word) {
    if (const auto id = Image.IdWords.find(static_cast<uint16_t>(word)); id != Image.IdWords.end()) {
      steps.push_back({eStep::IdWord, ePlanPhase::Configuration, id->first, id->second});
    }
    steps.push_back({eStep::Increment, ePlanPhase::Configuration, 0, 0});
  }
  steps.push_back({eStep::ConfigurationWord, ePlanPhase::Configuration, static_cast<uint16_t>(family::ConfigurationWordAddress), 0});
  return plan;
}

TRunPlan TRunPlan::Erase(const TChipModel& Chip) {
  auto step = [](eStep Kind) { return TPlanStep{Kind, ePlanPhase::Erase, 0, 0}; };
  TRunPlan plan;
  plan.Chip = &Chip;
  plan.Steps.push_back(step(eStep::EraseEntry));
  for (int32_t word = family::ConfigurationSpace; word < family::ConfigurationWordAddress; ++word) {
    plan.Steps.push_back(step(eStep::Increment));
  }
  for (const eStep kind : {eStep::EraseSetup1, eStep::EraseSetup2, eStep::EraseCycle, eStep::EraseSetup1,
                           eStep::EraseSetup2, eStep::EraseDataOnes, eStep::BulkEraseData, eStep::EraseCycle}) {
    plan.Steps.push_back(step(kind));
  }
  return plan;
}

TRunPlan TRunPlan::AfterErase() const {
  TRunPlan plan = Erase(*Chip);
  // These are in the Erase phase, but the run's EraseLeft passes over power steps, so once only
  // these remain the erase counts as done.
  plan.Steps.push_back({eStep::PowerOff, ePlanPhase::Erase, 0, 0});
  plan.Steps.push_back({eStep::PowerOn, ePlanPhase::Erase, 0, 0});
  for (const TPlanStep& step : Steps) {
    const bool blank = (step.Kind == eStep::ProgramWord && step.Value == family::ErasedWord) ||
                       (step.Kind == eStep::EepromByte && step.Value == family::ErasedByte);
    // Increments are kept, so later addresses are still reached when a blank word is dropped; ID
    // words and the configuration word are always kept.
    if (!blank) plan.Steps.push_back(step);
  }
  return plan;
}

uint64_t TRunPlan::Characters() const {
  uint64_t characters = 0;
  for (const TPlanStep& step : Steps) characters += StepLength(step.Kind);
  return characters;
}

int32_t TRunPlan::Count(eStep Kind, std::size_t Until) const {
  int32_t count = 0;
  // An Until past the end is clamped to the plan's length, and each matching step adds one.
  for (std::size_t i = 0; i < std::min(Until, Steps.size()); ++i) count += Steps[i].Kind == Kind;
  return count;
}

uint16_t TRunPlan::Checksum(uint16_t ConfigWord) const {
  std::map<uint16_t, uint16_t> words, ids;
  for (const TPlanStep& step : Steps) {
    // Only program and ID words are summed, not EEPROM bytes; a later step at the same address
    // replaces an earlier one.
    if (step.Kind == eStep::ProgramWord) words[step.Address] = step.Value;
    if (step.Kind == eStep::IdWord) ids[step.Address] = step.Value;
  }
  return ImageChecksum(*Chip, words, ids, ConfigWord);
}

int32_t TRunPlan::ProgramWords() const { return Count(eStep::ProgramWord); }

int32_t TRunPlan::Cycles() const {
  int32_t cycles = 0;
  for (const TPlanStep& step : Steps) cycles += StartsCycle(step.Kind);
  return cycles;
}

std::chrono::microseconds TRunPlan::DurationFrom(std::size_t Next, std::chrono::nanoseconds CharacterTime) const {
  std::chrono::nanoseconds total{0};
  for (std::size_t i = Next; i < Steps.size(); ++i) {
    // With a 100 µs character, a program word takes 2.8 ms on the line plus the chip's programming
    // cycle and 2 ms of margin.
    total += CharacterTime * static_cast<int64_t>(StepLength(Steps[i].Kind)) + NeedAfter(Steps[i].Kind);
  }
  return std::chrono::ceil<std::chrono::microseconds>(total);
}

std::chrono::microseconds TRunPlan::Duration(std::chrono::nanoseconds CharacterTime) const {
  // Adds the settling wait that the run takes at Begin before its first step.
  return std::chrono::microseconds(adapter::SettlingTime) + DurationFrom(0, CharacterTime);
}
