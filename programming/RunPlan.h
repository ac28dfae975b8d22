#pragma once
// A programming run's plan for one chip: every message it sends, in sending order, with what the
// view shows when it goes and what the chip needs after it. Made from a file's image; the run
// plays it.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "programming/ChipModel.h"
#include "programming/Configuration.h"
#include "programming/HexImage.h"

enum class eStep : uint8_t {
  Increment,           // Increment Address
  ProgramWord,         // Load Data, the word, Begin Programming
  EepromByte,          // Load Data for Data Memory, the byte, Begin Programming
  ConfigurationEntry,  // Load Configuration: the counter goes to 0x2000
  IdWord,              // an ID location, as a program word
  ConfigurationWord,   // the word the fuses make, built when it is sent
  // The erase: Load Configuration with all ones, seven increments to 0x2007, Erase Setup 1 and 2,
  // its cycle, Erase Setup 1 and 2 again; then all ones for the data EEPROM, its bulk erase and
  // that cycle.
  EraseEntry,          // Load Configuration with 0x3FFF
  EraseSetup1,         // command 0x01
  EraseSetup2,         // command 0x07
  EraseCycle,          // Begin Programming alone
  EraseDataOnes,       // Load Data for Data Memory with 0x3FFF
  BulkEraseData,       // command 0x0B
  // Not messages: the port closes, so that the adapter's supply falls and the chip leaves
  // programming mode (the erase leaves its counter in configuration space), and opens again.
  PowerOff,
  PowerOn,
};

// Which status line goes with a message.
enum class ePlanPhase : uint8_t { Erase, Program, Eeprom, Configuration };

struct TPlanStep {
  eStep Kind = eStep::Increment;
  ePlanPhase Phase = ePlanPhase::Program;
  uint16_t Address = 0;  // the word's, or the EEPROM byte's (0 to 63)
  uint16_t Value = 0;    // the 14-bit word or the byte written
  bool operator==(const TPlanStep&) const = default;
};

// Begin Programming ends the message: the chip's cycle runs after it.
bool StartsCycle(eStep Kind);
// The chip's cycle is counted from when the send returned, which on our line clock is when the
// last character left the wire; a USB converter puts it there a millisecond or so later, hence
// the margin.
inline constexpr std::chrono::microseconds CycleMargin{2000};
std::size_t StepLength(eStep Kind);

struct TRunPlan {
  const TChipModel* Chip = &DefaultChip();  // one of ChipModels
  std::vector<TPlanStep> Steps;
  // What writes Image to Chip, whose memories hold all of it: the program words in rising address
  // order, reached by increments from word 0, then the data EEPROM bytes, then the ID words and
  // the configuration word.
  static TRunPlan Of(const THexImage& Image, const TChipModel& Chip);
  // The erase alone, every part of the chip (protected or not).
  static TRunPlan Erase(const TChipModel& Chip);
  // The erase, the power cycle after it, and this plan, passing over what an erased chip already
  // holds: program words of 0x3FFF and EEPROM bytes of 0xFF.
  TRunPlan AfterErase() const;
  // No real file comes near this (1K words, 64 EEPROM bytes, 4 ID words and their increments
  // make about 2,300); it bounds what a run may hold in memory.
  static constexpr std::size_t MaxSteps = 4096;

  // How long the chip needs after the message before anything else may be clocked in.
  std::chrono::microseconds NeedAfter(eStep Kind) const;
  // The message's characters; the configuration word's from Fuses.
  std::string Message(const TPlanStep& Step, const TFuses& Fuses) const;
  // The checksum of what the plan writes over a blank chip, with ConfigWord as its configuration word.
  uint16_t Checksum(uint16_t ConfigWord) const;
  // The plan begins with the erase.
  bool ErasesFirst() const { return !Steps.empty() && Steps.front().Kind == eStep::EraseEntry; }

  uint64_t Characters() const;
  int32_t ProgramWords() const;
  int32_t Count(eStep Kind) const { return Count(Kind, Steps.size()); }
  // Among the first Until steps: what a run has sent of them.
  int32_t Count(eStep Kind, std::size_t Until) const;
  int32_t Cycles() const;
  // How long a run of the plan takes: the settling time, every character's line time and every
  // cycle's need.
  std::chrono::microseconds Duration(std::chrono::nanoseconds CharacterTime) const;
  // The same for the steps from Next on (a run in progress).
  std::chrono::microseconds DurationFrom(std::size_t Next, std::chrono::nanoseconds CharacterTime) const;
};
