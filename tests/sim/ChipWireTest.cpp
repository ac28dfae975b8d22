// The emulated chip on the 1200 baud 7N1 line, on a clock the test holds: when the chip acts on
// what arrives, what the port's close takes with it, and how every command must wait out the
// programming cycle before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "emulator/ChipEmulator.h"
#include "tests/sim/SimProgrammer.h"
#include "tests/support/EachChip.h"

using namespace sim_test;
using namespace std::chrono_literals;

namespace {

using TTime = TChipClock::time_point;

const TTime T0 = TTime{} + 1h;
constexpr auto CharTime = 7500us;

const std::string Inc = Command(0x06);
const std::string LoadConfig = Command(0x00) + Frame(0);
std::string Word(unsigned Value) { return Command(0x02) + Frame(Value) + Command(0x08); }
std::string EepromByte(unsigned Value) { return Command(0x03) + Frame(Value) + Command(0x08); }

std::vector<eChipFault> Kinds(const TChipSession& Session) {
  std::vector<eChipFault> kinds;
  for (const auto& f : Session.Faults) kinds.push_back(f.Kind);
  return kinds;
}

TEST(ChipWire, EachCharacterTakesItsLineTimeFromArrivalOrFromTheOneBefore) {
  struct TPiece {
    std::chrono::nanoseconds At;
    std::string Chars;
  };
  struct TCase {
    const char* Name;
    std::vector<TPiece> Pieces;
    std::vector<std::chrono::nanoseconds> Started, Completed;  // each message's, from T0
  };
  const std::vector<TCase> cases = {
      {"one command", {{0ms, Inc}}, {0ms}, {45ms}},
      {"back to back in one piece", {{0ms, Inc + Inc}}, {0ms, 45ms}, {45ms, 90ms}},
      {"the second half arrives while the first is on the line", {{0ms, Inc.substr(0, 3)}, {10ms, Inc.substr(3)}},
       {0ms}, {45ms}},
      {"the second half arrives after the line went idle", {{0ms, Inc.substr(0, 3)}, {50ms, Inc.substr(3)}},
       {0ms}, {72500us}},
      {"a command arrives while the load before is on the line", {{0ms, Command(0x02) + Frame(0x123)}, {50ms, Inc}},
       {0ms, 165ms}, {165ms, 210ms}},
      {"a command arrives after the line went idle", {{0ms, Inc}, {100ms, Inc}}, {0ms, 100ms}, {45ms, 145ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TChipEmulator chip;
    for (const auto& p : c.Pieces) chip.Feed(p.Chars, T0 + p.At);
    const TChipSession& s = chip.EndSession(T0 + 1s);
    EXPECT_EQ(Kinds(s), std::vector<eChipFault>{});
    ASSERT_EQ(s.Messages.size(), c.Started.size());
    for (std::size_t i = 0; i < s.Messages.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(s.Messages[i].Started, T0 + c.Started[i]);
      EXPECT_EQ(s.Messages[i].Completed, T0 + c.Completed[i]);
    }
  }
}

// The chip's own cycles: each chip's test runs its own model.
class ChipWireCycles : public ::testing::TestWithParam<const TChipModel*> {
 protected:
  const TChipModel& Model = *GetParam();
  // The 16F8x chips' erase takes as long as a word's programming, and so does the 16C84's.
  const std::chrono::nanoseconds Cycle = Model.ProgrammingCycle;
  TChipEmulator Chip() const { return TChipEmulator(TWireModel::Line1200_7N1(), Model); }
};
INSTANTIATE_TEST_SUITE_P(EachChip, ChipWireCycles, ::testing::ValuesIn(EachChipModel()), ChipTestName);

TEST_P(ChipWireCycles, TheCycleIsTheModels) {
  const std::vector<std::chrono::nanoseconds> cycles = {20ms, 8ms, 20ms, 10ms};  // PIC16F84, 16F84A, 16F83, 16C84
  EXPECT_EQ(Cycle, cycles[static_cast<std::size_t>(GetParam() - ChipModels)]);
  EXPECT_EQ(Model.EraseCycle, Cycle);
}

// Nothing acts before its last character is off the line, and Begin Programming's word is there
// only once its cycle has run; the chip says when it next acts by itself.
TEST_P(ChipWireCycles, ActsOnlyOnWhatIsWhollyOnTheLineAndWritesWhenTheCycleEnds) {
  TChipEmulator chip = Chip();
  chip.Feed(Word(0x123), T0);
  EXPECT_EQ(chip.NextChange(), T0 + 210ms);  // the end of the burst, not of each character
  chip.Advance(T0 + 165ms - 1ns);
  EXPECT_TRUE(chip.Session().Messages.empty());
  chip.Advance(T0 + 165ms);
  EXPECT_EQ(chip.Session().Transcript(), std::vector<std::string>{"Load Data 0x0123"});
  chip.Advance(T0 + 210ms);
  EXPECT_EQ(chip.Session().Transcript(), (std::vector<std::string>{"Load Data 0x0123", "Begin Programming"}));
  EXPECT_EQ(chip.NextChange(), T0 + 210ms + Cycle);
  chip.Advance(T0 + 210ms + Cycle - 1ns);
  EXPECT_TRUE(chip.Session().ProgramWords.empty());
  EXPECT_FALSE(chip.Memory().ProgramWritten[0]);
  chip.Advance(T0 + 210ms + Cycle);
  EXPECT_EQ(chip.Session().ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x123}}));
  EXPECT_EQ(chip.Memory().Program[0], 0x123);
  EXPECT_FALSE(chip.NextChange().has_value());
  EXPECT_TRUE(chip.EndSession(T0 + 210ms + Cycle).Faults.empty());
}

TEST(ChipWire, ThePortsCloseLosesWhatIsNotWhollyOnTheLine) {
  const std::string input = Inc + Word(0x123);  // 34 characters, each 7.5 ms
  struct TCase {
    const char* Name;
    std::chrono::nanoseconds Close;
    std::size_t Lost;
    std::vector<std::string> Transcript;
    bool Inside;  // the chip saw a command or frame begin and never end
  };
  const std::vector<TCase> cases = {
      {"inside the first command", 45ms - 1ns, 29, {}, true},
      {"as the first command ends", 45ms, 28, {"Increment Address"}, false},
      {"inside the frame", 45ms + 10 * CharTime, 18, {"Increment Address"}, true},
      {"one character short of the end", 255ms - 1ns, 1, {"Increment Address", "Load Data 0x0123"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TChipEmulator chip;
    chip.Feed(input, T0);
    const TChipSession& s = chip.EndSession(T0 + c.Close);
    EXPECT_EQ(s.Characters, input.size());
    EXPECT_EQ(s.CharactersLost, c.Lost);
    EXPECT_EQ(s.Transcript(), c.Transcript);
    EXPECT_TRUE(s.ProgramWords.empty());
    EXPECT_EQ(chip.Address(), c.Transcript.empty() ? 0u : 1u);
    std::vector<eChipFault> kinds = {cfLostAtClose};
    if (c.Inside) kinds.insert(kinds.begin(), cfIncomplete);
    ASSERT_EQ(Kinds(s), kinds);
    EXPECT_EQ(s.Faults.back().Position, input.size() - c.Lost);
    EXPECT_EQ(s.Faults.back().Value, c.Lost);
  }
}

// What each cycle leaves, for the rows below: true once it has run.
using TEffect = bool (*)(const TChipMemory&);

TEST_P(ChipWireCycles, ACloseInsideTheProgrammingCycleLeavesTheChipAsItWas) {
  struct TCase {
    const char* Name;
    std::string Before;  // a session of its own, run in full first
    std::vector<std::string> Messages;
    std::uint16_t Address;  // the counter at the last Begin Programming
    TEffect Done;
  };
  const std::vector<TCase> cases = {
      {"program word", "", {Inc, Word(0x123)}, 0x0001, [](const TChipMemory& m) { return m.ProgramWritten[1]; }},
      {"configuration word", "", ConfigWordMessages(0x3FFB), 0x2007, [](const TChipMemory& m) { return m.ConfigWritten; }},
      {"ID word", "", {LoadConfig, Inc, Word(0x123)}, 0x2001, [](const TChipMemory& m) { return m.IdWritten[1]; }},
      {"data EEPROM byte", "", {EepromByte(0x55)}, 0x0000, [](const TChipMemory& m) { return m.EepromWritten[0]; }},
      {"bulk erase of the data EEPROM", EepromByte(0x55), {EraseDataMessage()}, 0x0000,
       [](const TChipMemory& m) { return !m.EepromWritten[0]; }},
      {"bulk erase of program memory", Word(0x123), {EraseProgramMessage()}, 0x0000,
       [](const TChipMemory& m) { return !m.ProgramWritten[0]; }},
  };
  for (const auto& c : cases) {
    const std::vector<std::chrono::nanoseconds> closes = {Cycle - 1ms, Cycle - 1ns, Cycle, Cycle + 1ms};
    for (auto after : closes) {
      const bool cut = after < Cycle;
      SCOPED_TRACE(std::string(c.Name) + ", closed " + std::to_string(after.count()) + " ns after");
      TChipEmulator chip = Chip();
      if (!c.Before.empty()) {
        chip.Feed(c.Before, T0 - 10s);
        ASSERT_EQ(Kinds(chip.EndSession(T0 - 5s)), std::vector<eChipFault>{});
        chip.BeginSession();
      }
      TTime end = FeedPaced(chip, c.Messages, T0, Cycle);
      const TChipSession& s = chip.EndSession(end + after);
      EXPECT_EQ(s.CharactersLost, 0u);
      if (cut) {
        ASSERT_EQ(Kinds(s), std::vector<eChipFault>{cfCutCycle});
        EXPECT_EQ(s.Faults[0].Value, c.Address);
        EXPECT_EQ(s.Faults[0].Position, s.Messages.back().Position);
      } else {
        EXPECT_EQ(Kinds(s), std::vector<eChipFault>{}) << s.Faults[0].Describe();
      }
      EXPECT_EQ(c.Done(s.MemoryAtEnd), !cut);
      EXPECT_EQ(s.Erases.size(), !cut && c.Before.size() ? 1u : 0u);
    }
  }
}

// Any command, in any phase, must begin a whole cycle after the last Begin Programming left the
// line; Load Data, Load Configuration and Increment Address need no wait of their own.
TEST_P(ChipWireCycles, EveryCommandMustWaitOutTheCycleOfTheBeginProgrammingBeforeIt) {
  struct TCase {
    const char* Name;
    std::string Before;  // ends with a Begin Programming, sent back to back
    std::string Next;
  };
  std::vector<std::string> disable = DisableProtectionMessages();
  const std::string closing = disable.back();
  disable.pop_back();
  const std::vector<TCase> cases = {
      {"program word", Inc + Word(0x123), Inc},
      {"data EEPROM byte", EepromByte(0x55), Inc},
      {"ID word", LoadConfig + Word(0x123), Inc},
      {"configuration word", Joined(ConfigWordMessages(0x3FFB)), Inc},
      {"bulk erase of the data EEPROM", EraseDataMessage(), Inc},
      {"bulk erase of program memory", EraseProgramMessage(), LoadConfig},
      {"disable-code-protection erase", Joined(disable), closing},
  };
  const std::chrono::nanoseconds early = Cycle - 1ms;
  char began[32];
  std::snprintf(began, sizeof began, " began %.3f ms after", std::chrono::duration<double, std::milli>(early).count());
  for (const auto& c : cases) {
    for (const std::chrono::nanoseconds gap : {early, Cycle + 1ms}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(gap.count()) + " ns after");
      TChipEmulator chip = Chip();
      chip.Feed(c.Before, T0);
      TTime end = T0 + CharTime * static_cast<long>(c.Before.size());
      chip.Feed(c.Next, end + gap);
      const TChipSession& s = chip.EndSession(end + gap + CharTime * static_cast<long>(c.Next.size()) + Cycle);
      if (gap >= Cycle) {
        EXPECT_EQ(Kinds(s), std::vector<eChipFault>{}) << s.Faults[0].Describe();
        continue;
      }
      ASSERT_EQ(Kinds(s), std::vector<eChipFault>{cfTooSoon});
      const TChipFault& f = s.Faults[0];
      EXPECT_EQ(f.Value, std::chrono::duration_cast<std::chrono::microseconds>(early).count());
      EXPECT_EQ(f.Position, c.Before.size());
      auto next = std::find_if(s.Messages.begin(), s.Messages.end(), [&](const TChipMessage& m) { return m.Position == f.Position; });
      ASSERT_NE(next, s.Messages.end());
      EXPECT_EQ(f.Command, next->Command);
      // Names the command and the Begin Programming whose cycle it cut into.
      EXPECT_NE(f.Describe().find(ChipCommandName(f.Command) + began + " the Begin Programming at character " +
                                  std::to_string(c.Before.size() - 6)),
                std::string::npos)
          << f.Describe();
    }
  }
  // Messages without a Begin Programming between them may follow back to back.
  TChipEmulator chip = Chip();
  TTime end = FeedPaced(chip, ConfigWordMessages(0x3FF1), T0, 0ms);
  EXPECT_EQ(Kinds(chip.EndSession(end + Cycle)), std::vector<eChipFault>{});
}

// With no line time and no cycle, the close can take nothing with it and no message is too soon.
TEST(ChipWire, AnInstantLineActsOnEverythingTheMomentItArrives) {
  TChipEmulator chip(TWireModel::Instant());
  std::string stream = Word(0x123) + Joined(ConfigWordMessages(0x3FF1));
  chip.Feed(stream, T0);
  EXPECT_FALSE(chip.NextChange().has_value());
  EXPECT_EQ(chip.Memory().Config, 0x3FF1);
  const TChipSession& s = chip.EndSession(T0);
  EXPECT_EQ(Kinds(s), std::vector<eChipFault>{});
  EXPECT_EQ(s.CharactersLost, 0u);
  EXPECT_EQ(s.ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x123}}));
  EXPECT_EQ(s.ConfigWord, 0x3FF1);
  for (const auto& m : s.Messages) {
    EXPECT_EQ(m.Started, T0);
    EXPECT_EQ(m.Completed, T0);
  }
}

}  // namespace
