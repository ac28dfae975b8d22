// Code protection and erasing on the emulated chip, across sessions as a tool's runs reach it:
// what a protected chip takes and ignores, and what each erase sequence clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "emulator/ChipEmulator.h"
#include "tests/sim/SimProgrammer.h"
#include "tests/support/EachChip.h"

using namespace sim_test;
using namespace std::chrono_literals;

namespace {

using TSession = std::vector<std::string>;  // its messages, each waiting out the cycle before it

const std::string Inc = Command(0x06);
std::string Word(unsigned Value) { return Command(0x02) + Frame(Value) + Command(0x08); }
std::string EepromByte(unsigned Value) { return Command(0x03) + Frame(Value) + Command(0x08); }

// Program word 0, EEPROM byte 0, ID word 0x2000, then the configuration word.
TSession Programmed(unsigned ProgramWord, unsigned Byte, unsigned Id, unsigned Config) {
  TSession out = {Word(ProgramWord), EepromByte(Byte), Command(0x00) + Frame(0), Word(Id)};
  out.insert(out.end(), 7, Inc);
  out.push_back(Word(Config));
  return out;
}

constexpr unsigned Unprotected = 0x3FF1;
// Protected on every chip: the 16F8x chips' protection is bits 13-4, the 16C84's bit 4 alone.
constexpr unsigned Protected = 0x000D;  // bits 13-4 all 0
constexpr unsigned OneBitProtected = 0x3FE1;  // bit 4 alone at 0

struct TRun {
  std::vector<TChipSession> Sessions;
  TChipMemory Memory;
};

// Each session opens, sends its messages paced by the chip's own line and cycle, and closes a
// cycle after the last one.
TRun RunSessions(const TWireModel& Wire, const TChipModel& Model, const std::vector<TSession>& Sessions) {
  TChipEmulator chip(Wire, Model);
  TRun run;
  TChipClock::time_point at = TChipClock::time_point{} + 1h;
  const std::chrono::nanoseconds cycle = std::max(chip.CycleTime(cyProgramWord), chip.CycleTime(cyChipErase));
  for (const auto& messages : Sessions) {
    chip.BeginSession();
    at = FeedPaced(chip, messages, at, cycle) + cycle;
    run.Sessions.push_back(chip.EndSession(at));
    at += 1s;
  }
  run.Memory = chip.Memory();
  return run;
}

class ChipErase : public ::testing::TestWithParam<const TChipModel*> {};
INSTANTIATE_TEST_SUITE_P(EachChip, ChipErase, ::testing::ValuesIn(EachChipModel()), ChipTestName);

TEST_P(ChipErase, ProtectionAndEraseSequences) {
  TSession disable = DisableProtectionMessages();
  struct TCase {
    const char* Name;
    unsigned Config;                // programmed in a first session, with 0x123, 0x55 and 0x0AB
    std::vector<TSession> Then;     // the sessions after it
    std::uint16_t Word0, Id0, ConfigAfter;
    std::uint8_t Byte0;
    std::size_t Ignored;            // over the later sessions
    std::vector<eChipCycle> Erases;
  };
  const std::vector<TCase> cases = {
      {"an unprotected chip takes every word", Unprotected, {Programmed(0x321, 0x66, 0x0BA, 0x3FFB)},
       0x321, 0x0BA, 0x3FFB, 0x66, 0, {}},
      {"a protected chip takes only the EEPROM byte", Protected, {Programmed(0x321, 0x66, 0x0BA, 0x3FFB)},
       0x123, 0x0AB, Protected, 0x66, 3, {}},
      {"one protection bit at 0 protects", OneBitProtected, {{Word(0x321)}}, 0x123, 0x0AB, OneBitProtected, 0x55, 1, {}},
      {"disable sequence on a protected chip erases all", Protected, {disable}, 0x3FFF, 0x3FFF, 0x3FFF, 0xFF, 0,
       {cyChipErase}},
      {"disable sequence on an unprotected chip keeps the EEPROM", Unprotected, {disable}, 0x3FFF, 0x3FFF, 0x3FFF, 0x55,
       0, {cyChipErase}},
      {"after the disable sequence the chip takes words again", Protected, {disable, {Word(0x321)}}, 0x321, 0x3FFF,
       0x3FFF, 0xFF, 0, {cyChipErase}},
      {"data EEPROM erase on a protected chip", Protected, {{EraseDataMessage()}}, 0x123, 0x0AB, Protected, 0xFF, 0,
       {cyDataErase}},
      {"data EEPROM erase on an unprotected chip", Unprotected, {{EraseDataMessage()}}, 0x123, 0x0AB, Unprotected, 0xFF,
       0, {cyDataErase}},
      {"program memory erase on an unprotected chip", Unprotected, {{EraseProgramMessage()}}, 0x3FFF, 0x0AB, Unprotected,
       0x55, 0, {cyProgramErase}},
      {"program memory erase does nothing on a protected chip", Protected, {{EraseProgramMessage()}}, 0x123, 0x0AB,
       Protected, 0x55, 1, {}},
  };
  for (const TWireModel& wire : {TWireModel::Instant(), TWireModel::Line1200_7N1()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (wire.CharacterTime.count() ? ", on the line" : ", instant"));
      std::vector<TSession> sessions = {Programmed(0x123, 0x55, 0x0AB, c.Config)};
      sessions.insert(sessions.end(), c.Then.begin(), c.Then.end());
      TRun run = RunSessions(wire, *GetParam(), sessions);
      std::size_t ignored = 0;
      std::vector<eChipCycle> erases;
      for (const auto& s : run.Sessions) {
        for (const auto& f : s.Faults) ADD_FAILURE() << f.Describe();
        ignored += s.IgnoredWrites;
        for (const auto& e : s.Erases) {
          erases.push_back(e.Kind);
          // Done once its Begin Programming's cycle has run.
          auto begin = std::find_if(s.Messages.begin(), s.Messages.end(),
                                    [&](const TChipMessage& m) { return m.Position == e.Position; });
          ASSERT_NE(begin, s.Messages.end());
          EXPECT_EQ(begin->Command, ccBeginProgramming);
          EXPECT_EQ(e.Done, begin->Completed + (wire.CyclesTakeTime ? GetParam()->EraseCycle : 0ns));
        }
      }
      EXPECT_EQ(run.Sessions[0].IgnoredWrites, 0u);
      EXPECT_EQ(run.Sessions[0].MemoryAtEnd.Protected(), c.Config != Unprotected);
      EXPECT_EQ(run.Memory.Program[0], c.Word0);
      EXPECT_EQ(run.Memory.Id[0], c.Id0);
      EXPECT_EQ(run.Memory.Config, c.ConfigAfter);
      EXPECT_EQ(run.Memory.Eeprom[0], c.Byte0);
      EXPECT_EQ(run.Memory.ProgramWritten[0], c.Word0 != family::ErasedWord);
      EXPECT_EQ(run.Memory.Protected(), c.ConfigAfter == Protected || c.ConfigAfter == OneBitProtected);
      EXPECT_EQ(ignored, c.Ignored);
      EXPECT_EQ(erases, c.Erases);
    }
  }
}

// Erase commands out of their order erase nothing and say why; the chip goes on as outside them.
TEST_P(ChipErase, EraseCommandsOutOfOrderAreFaults) {
  TSession disable = DisableProtectionMessages();
  TSession unclosed(disable.begin(), disable.end() - 1);
  TSession setupFar = {Command(0x01)};  // at 0x0000
  TSession setup2Alone = disable;
  setup2Alone[8] = Command(0x07) + Command(0x08);
  setup2Alone.pop_back();
  struct TCase {
    const char* Name;
    TSession Messages;
    std::uint16_t FaultValue;  // the command out of place, 0xFFFF for the close
    bool Erased;               // program memory
  };
  const std::vector<TCase> cases = {
      {"Erase Setup 1 away from 0x2007", setupFar, 0x01, false},
      {"Erase Setup 2 without Erase Setup 1", setup2Alone, 0x07, false},
      {"the sequence not closed: erased all the same", unclosed, 0xFFFF, true},
      {"bulk erase without all ones loaded", {Command(0x02) + Frame(0x3FFE) + Command(0x09) + Command(0x08)}, 0x09, false},
      {"bulk erase not followed by Begin Programming", {Command(0x02) + Frame(0x3FFF) + Command(0x09), Inc}, 0x06, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRun run = RunSessions(TWireModel::Line1200_7N1(), *GetParam(), {{Word(0x123)}, c.Messages});
    const TChipSession& s = run.Sessions[1];
    ASSERT_EQ(s.Faults.size(), 1u);
    EXPECT_EQ(s.Faults[0].Kind, cfEraseSequence) << s.Faults[0].Describe();
    EXPECT_EQ(s.Faults[0].Value, c.FaultValue) << s.Faults[0].Describe();
    EXPECT_EQ(run.Memory.ProgramWritten[0], !c.Erased);
    EXPECT_EQ(s.Erases.size(), c.Erased ? 1u : 0u);
  }
}

}  // namespace
