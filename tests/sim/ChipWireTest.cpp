// The emulated chip on the 1200 baud 7N1 line, on a clock the test holds: when the chip acts on
// what arrives, what the port's close takes with it, and how the configuration phase must be paced.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "emulator/ChipEmulator.h"
#include "tests/sim/SimProgrammer.h"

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

// The nine messages that write the configuration word, in the order a tool sends them.
std::vector<std::string> ConfigMessages(unsigned Value) {
  std::vector<std::string> out = {LoadConfig};
  out.insert(out.end(), 7, Inc);
  out.push_back(Word(Value));
  return out;
}

// Feeds each message Gap after the one before it has left the line, as a tool that waits for the
// line does. Returns when the last one is wholly on the line.
TTime FeedPaced(TChipEmulator& Chip, const std::vector<std::string>& Messages, TTime Start, std::chrono::nanoseconds Gap) {
  TTime at = Start;
  for (const auto& m : Messages) {
    Chip.Feed(m, at);
    at += CharTime * static_cast<long>(m.size()) + Gap;
  }
  return at - Gap;
}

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
      {"a command arrives while the word before is on the line", {{0ms, Word(0x123)}, {50ms, Inc}},
       {0ms, 165ms, 210ms}, {165ms, 210ms, 255ms}},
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

// Nothing acts before its last character is off the line, and Begin Programming's word is there
// only once its cycle has run; the chip says when it next acts by itself.
TEST(ChipWire, ActsOnlyOnWhatIsWhollyOnTheLineAndWritesWhenTheCycleEnds) {
  TChipEmulator chip;
  chip.Feed(Word(0x123), T0);
  EXPECT_EQ(chip.NextChange(), T0 + 210ms);  // the end of the burst, not of each character
  chip.Advance(T0 + 165ms - 1ns);
  EXPECT_TRUE(chip.Session().Messages.empty());
  chip.Advance(T0 + 165ms);
  EXPECT_EQ(chip.Session().Transcript(), std::vector<std::string>{"Load Data 0x0123"});
  chip.Advance(T0 + 210ms);
  EXPECT_EQ(chip.Session().Transcript(), (std::vector<std::string>{"Load Data 0x0123", "Begin Programming"}));
  EXPECT_EQ(chip.NextChange(), T0 + 220ms);
  chip.Advance(T0 + 220ms - 1ns);
  EXPECT_TRUE(chip.Session().ProgramWords.empty());
  EXPECT_FALSE(chip.Memory().ProgramWritten[0]);
  chip.Advance(T0 + 220ms);
  EXPECT_EQ(chip.Session().ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x123}}));
  EXPECT_EQ(chip.Memory().Program[0], 0x123);
  EXPECT_FALSE(chip.NextChange().has_value());
  EXPECT_TRUE(chip.EndSession(T0 + 220ms).Faults.empty());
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

TEST(ChipWire, ACloseInsideTheProgrammingCycleLeavesTheWordUnwritten) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Messages;
    std::uint16_t Address;
  };
  const std::vector<TCase> cases = {
      {"program word", {Inc, Word(0x123)}, 0x0001},
      {"configuration word", ConfigMessages(0x3FFB), 0x2007},
      {"data EEPROM byte", {EepromByte(0x55)}, 0x0000},
  };
  for (const auto& c : cases) {
    for (auto after : {std::chrono::nanoseconds(10ms - 1ns), std::chrono::nanoseconds(10ms)}) {
      const bool cut = after < 10ms;
      SCOPED_TRACE(std::string(c.Name) + (cut ? ", closed inside the cycle" : ", closed as it ends"));
      TChipEmulator chip;
      TTime end = FeedPaced(chip, c.Messages, T0, 10ms);
      const TChipSession& s = chip.EndSession(end + after);
      EXPECT_EQ(s.CharactersLost, 0u);
      if (cut) {
        ASSERT_EQ(Kinds(s), std::vector<eChipFault>{cfCutCycle});
        EXPECT_EQ(s.Faults[0].Value, c.Address);
        EXPECT_EQ(s.Faults[0].Position, s.Messages.back().Position);
      } else {
        EXPECT_EQ(Kinds(s), std::vector<eChipFault>{});
      }
      EXPECT_EQ(s.ProgramWords.size(), !cut && c.Address == 0x0001 ? 1u : 0u);
      EXPECT_EQ(s.MemoryAtEnd.ProgramWritten[1], !cut && c.Address == 0x0001);
      EXPECT_EQ(s.ConfigWritten, !cut && c.Address == 0x2007);
      EXPECT_EQ(s.MemoryAtEnd.ConfigWritten, !cut && c.Address == 0x2007);
      EXPECT_EQ(s.EepromBytes.size(), !cut && c.Address == 0x0000 ? 1u : 0u);
      EXPECT_EQ(s.MemoryAtEnd.EepromWritten[0], !cut && c.Address == 0x0000);
    }
  }
}

// From Load Configuration on, each message must begin a full cycle after the one before it left
// the line; a Begin Programming is part of the message of the command before it.
TEST(ChipWire, ConfigurationMessagesMustWaitOutTheCycle) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Messages;
    std::chrono::nanoseconds Gap;
    std::size_t TooSoon;  // faults, each with the gap in microseconds
  };
  std::vector<std::string> wordThenConfig = {Word(0x123), Inc, Word(0x124)};
  for (const auto& m : ConfigMessages(0x3FF1)) wordThenConfig.push_back(m);
  const std::vector<TCase> cases = {
      {"10 ms apart", ConfigMessages(0x3FF1), 10ms, 0},
      {"9 ms apart", ConfigMessages(0x3FF1), 9ms, 8},
      {"queued back to back", ConfigMessages(0x3FF1), 0ms, 8},
      {"program words back to back, then Load Configuration at once", wordThenConfig, 0ms, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TChipEmulator chip;
    TTime end = FeedPaced(chip, c.Messages, T0, c.Gap);
    const TChipSession& s = chip.EndSession(end + 10ms);
    EXPECT_EQ(Kinds(s), std::vector<eChipFault>(c.TooSoon, cfTooSoon));
    for (const auto& f : s.Faults) {
      EXPECT_EQ(f.Value, std::chrono::duration_cast<std::chrono::microseconds>(c.Gap).count()) << f.Describe();
    }
    EXPECT_TRUE(s.ConfigWritten);  // the chip still acts; the fault is the report
    EXPECT_EQ(s.ConfigWord, 0x3FF1);
  }
}

// With no line time and no cycle, the close can take nothing with it and no message is too soon.
TEST(ChipWire, AnInstantLineActsOnEverythingTheMomentItArrives) {
  TChipEmulator chip(TWireModel::Instant());
  std::string stream = Word(0x123);
  for (const auto& m : ConfigMessages(0x3FF1)) stream += m;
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
