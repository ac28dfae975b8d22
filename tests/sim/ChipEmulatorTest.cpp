#include "emulator/ChipEmulator.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "emulator/ChipHex.h"
#include "tests/sim/SimProgrammer.h"
#include "tests/support/EachChip.h"

using namespace sim_test;
using namespace std::chrono_literals;

namespace {

// The decoder, the counter and the memory, apart from time: each input arrives whole and is acted
// on at once. How the line and the programming cycle take time is ChipWireTest.cpp's.
TChipEmulator InstantChip() { return TChipEmulator(TWireModel::Instant()); }

// Commands and frames written out bit by bit, in sending order (bit 0 first).
const std::string LoadConfig = Chars("000000");
const std::string LoadData = Chars("010000");
const std::string LoadDataMem = Chars("110000");
const std::string Inc = Chars("011000");
const std::string Begin = Chars("000100");
const std::string ReadData = Chars("001000");
const std::string EraseProgram = Chars("100100");
const std::string Frame0 = Chars("0 00000000000000 0");
const std::string Frame2A5 = Chars("0 10100101010000 0");  // 0x02A5
const std::string Frame3FFF = Chars("0 11111111111111 0");
const std::string Frame3FFB = Chars("0 11011111111111 0");
const std::string Frame55 = Chars("0 10101010000000 0");   // 0x0055
const std::string Frame123 = Chars("0 11000100100000 0");  // 0x0123

struct TCase {
  const char* Name;
  std::string Input;
  std::map<std::uint16_t, std::uint16_t> Words;
  std::optional<std::uint16_t> Config;
  std::map<std::uint16_t, std::uint16_t> Ids;
  std::map<std::uint8_t, std::uint8_t> Eeprom;
  std::uint16_t AddressAfter;
};

TEST(ChipEmulator, ExecutesMessagesAndKeepsTheAddressCounter) {
  const std::vector<TCase> cases = {
      {"word at 0", LoadData + Frame2A5 + Begin, {{0, 0x2A5}}, {}, {}, {}, 0},
      {"increments then word", Inc + Inc + Inc + LoadData + Frame3FFF + Begin, {{3, 0x3FFF}}, {}, {}, {}, 3},
      {"two words, one increment", LoadData + Frame2A5 + Begin + Inc + LoadData + Frame123 + Begin,
       {{0, 0x2A5}, {1, 0x123}}, {}, {}, {}, 1},
      {"user space wraps from 0x1FFF to 0", Repeat(Inc, 0x2000) + LoadData + Frame123 + Begin, {{0, 0x123}}, {}, {}, {}, 0},
      {"0x401 reaches word 1", Repeat(Inc, 0x401) + LoadData + Frame123 + Begin, {{1, 0x123}}, {}, {}, {}, 0x401},
      {"0x1FFF reaches word 0x3FF", Repeat(Inc, 0x1FFF) + LoadData + Frame55 + Begin, {{0x3FF, 0x55}}, {}, {}, {}, 0x1FFF},
      {"configuration word", LoadConfig + Frame0 + Repeat(Inc, 7) + LoadData + Frame3FFB + Begin, {}, 0x3FFB, {}, {}, 0x2007},
      {"configuration space wraps onto 0x2000", LoadConfig + Frame0 + Repeat(Inc, 0x2000 + 7) + LoadData + Frame3FFB + Begin,
       {}, 0x3FFB, {}, {}, 0x2007},
      {"Load Configuration restarts at 0x2000 from anywhere", Repeat(Inc, 5) + LoadConfig + Frame0 + Repeat(Inc, 7) +
       LoadData + Frame55 + Begin, {}, 0x55, {}, {}, 0x2007},
      {"ID location", LoadConfig + Frame0 + Inc + LoadData + Frame123 + Begin, {}, {}, {{0x2001, 0x123}}, {}, 0x2001},
      {"data EEPROM by the low 6 bits", Repeat(Inc, 0x42) + LoadDataMem + Frame55 + Begin, {}, {}, {}, {{2, 0x55}}, 0x42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TChipEmulator chip = InstantChip();
    chip.Feed(c.Input);
    const TChipSession& s = chip.EndSession();
    EXPECT_TRUE(s.Faults.empty()) << s.Faults[0].Describe();
    EXPECT_EQ(s.ProgramWords, c.Words);
    EXPECT_EQ(s.ConfigWritten, c.Config.has_value());
    EXPECT_EQ(s.ConfigWord, c.Config.value_or(family::ErasedWord));
    EXPECT_EQ(s.IdWords, c.Ids);
    EXPECT_EQ(s.EepromBytes, c.Eeprom);
    EXPECT_EQ(chip.Address(), c.AddressAfter);
    EXPECT_EQ(s.Characters, c.Input.size());
  }
}

TEST(ChipEmulator, RecordsFaultsWhereTheyHappen) {
  std::string badChar = LoadData + Frame2A5 + Begin;
  badChar[6 + 1] = 0x41;  // bit 0 of the frame's data: 0x41 stands for a 0
  std::string stopOne = LoadData + Chars("0 10100101010000 1") + Begin;
  std::string startOne = LoadData + Chars("1 10100101010000 0") + Begin;
  struct TFaultCase {
    const char* Name;
    std::string Input;
    eChipFault Kind;
    std::size_t Position;
    std::map<std::uint16_t, std::uint16_t> Words;  // the decoder stays in step after the fault
  };
  const std::vector<TFaultCase> cases = {
      {"character 0x41", badChar, cfBadCharacter, 7, {{0, 0x2A4}}},
      {"stop bit 1", stopOne, cfStopBit, 6, {{0, 0x2A5}}},
      {"start bit 1", startOne, cfStartBit, 6, {{0, 0x2A5}}},
      {"unknown command 0x3F", Chars("111111") + LoadData + Frame123 + Begin, cfUnknownCommand, 0, {{0, 0x123}}},
      {"unknown command 0x0A", Inc + Chars("010100") + LoadData + Frame123 + Begin, cfUnknownCommand, 6, {{1, 0x123}}},
      {"read on a write-only adapter", ReadData + Repeat(Chars("1"), 16) + LoadData + Frame123 + Begin, cfReadCommand, 0,
       {{0, 0x123}}},
      {"Begin Programming with nothing loaded", Inc + Begin, cfNothingLoaded, 6, {}},
      {"reserved configuration address", LoadConfig + Frame0 + Repeat(Inc, 4) + LoadData + Frame55 + Begin,
       cfReservedLocation, 22 + 24 + 22, {}},
      {"session ends inside a frame", LoadData + Frame2A5.substr(0, 9), cfIncomplete, 15, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TChipEmulator chip = InstantChip();
    chip.Feed(c.Input);
    const TChipSession& s = chip.EndSession();
    ASSERT_EQ(s.Faults.size(), 1u);
    EXPECT_EQ(s.Faults[0].Kind, c.Kind) << s.Faults[0].Describe();
    EXPECT_EQ(s.Faults[0].Position, c.Position) << s.Faults[0].Describe();
    EXPECT_EQ(s.ProgramWords, c.Words);
    EXPECT_FALSE(s.ConfigWritten);
  }
}

// A message's times are those of its first and last character on the line; on an instant line they
// are the times the characters arrived.
TEST(ChipEmulator, LogsEachCommandWithItsFrameCountAndTime) {
  const auto t0 = TChipClock::time_point{} + 1h;
  const auto t1 = t0 + 40ms;
  struct TTimes {
    const char* Name;
    TWireModel Wire;
    std::vector<TChipClock::time_point> Started, Completed;
  };
  const std::vector<TTimes> cases = {
      {"instant line", TWireModel::Instant(), {t0, t1, t1, t1}, {t1, t1, t1, t1}},
      // The second piece arrives while the first is still on the line and queues behind it.
      {"1200 7N1", TWireModel::Line1200_7N1(), {t0, t0 + 165ms, t0 + 210ms, t0 + 255ms},
       {t0 + 165ms, t0 + 210ms, t0 + 255ms, t0 + 420ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TChipEmulator chip(c.Wire);
    std::string input = LoadData + Frame2A5 + Begin + Inc + LoadConfig + Frame0;
    chip.Feed(input.data(), 10, t0);  // the word message arrives in two pieces
    chip.Feed(input.data() + 10, input.size() - 10, t1);
    const TChipSession& s = chip.EndSession(t0 + 1s);
    EXPECT_EQ(s.Transcript(), (std::vector<std::string>{"Load Data 0x02A5", "Begin Programming", "Increment Address",
                                                         "Load Configuration 0x0000"}));
    EXPECT_EQ(s.Count(ccLoadData), 1u);
    EXPECT_EQ(s.Count(ccBeginProgramming), 1u);
    EXPECT_EQ(s.Count(ccIncrementAddress), 1u);
    EXPECT_EQ(s.Count(ccLoadConfiguration), 1u);
    EXPECT_EQ(s.Count(ccBulkEraseProgram), 0u);
    ASSERT_EQ(s.Messages.size(), 4u);
    for (std::size_t i = 0; i < s.Messages.size(); ++i) {
      SCOPED_TRACE(s.Messages[i].Describe());
      EXPECT_EQ(s.Messages[i].Started, c.Started[i]);
      EXPECT_EQ(s.Messages[i].Completed, c.Completed[i]);
    }
    EXPECT_EQ(s.Messages[1].Position, 22u);
    EXPECT_EQ(s.Messages[2].Address, 0u);
    EXPECT_EQ(s.Messages[3].Address, 0x2000u);
  }
}

TEST(ChipEmulator, MemoryOutlivesTheSessionUntilErased) {
  TChipEmulator chip = InstantChip();
  chip.Feed(LoadData + Frame2A5 + Begin + Inc + LoadData + Frame123 + Begin);
  chip.EndSession();
  chip.BeginSession();  // back to address 0, as on re-entering programming mode
  chip.Feed(LoadData + Frame55 + Begin);
  const TChipSession& s = chip.EndSession();
  EXPECT_EQ(s.ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x55}}));
  EXPECT_EQ(chip.Memory().Program[0], 0x55);
  EXPECT_EQ(chip.Memory().Program[1], 0x123);
  EXPECT_EQ(s.MemoryAtEnd.Program[1], 0x123);
  EXPECT_EQ(chip.Memory().Program[2], family::ErasedWord);
  EXPECT_FALSE(chip.Memory().ProgramWritten[2]);

  chip.BeginSession();
  chip.Feed(LoadData + Frame3FFF + EraseProgram + Begin);
  EXPECT_EQ(chip.Memory().Program[0], family::ErasedWord);
  EXPECT_FALSE(chip.Memory().ProgramWritten[0]);
  EXPECT_EQ(chip.Session().Count(ccBulkEraseProgram), 1u);

  chip.Feed(LoadConfig + Frame0 + Repeat(Inc, 7) + LoadData + Frame3FFB + Begin);
  EXPECT_EQ(chip.Memory().Config, 0x3FFB);
  chip.Erase();
  EXPECT_EQ(chip.Memory().Config, family::ErasedWord);
  EXPECT_FALSE(chip.Memory().ConfigWritten);
}

// gpasm's file for a program with ID locations and data EEPROM, programmed in full, comes back
// record for record.
TEST(ChipEmulator, HoldsAGpasmFileAndWritesItBackAsHex) {
  std::string hex = ReadFile(VELMORA_EXAMPLES_DIR "/count.hex");
  ASSERT_FALSE(hex.empty());
  THexImage image = ReadHexImage(hex);
  ASSERT_FALSE(image.Id.empty());
  ASSERT_FALSE(image.Eeprom.empty());
  TChipEmulator chip = InstantChip();
  chip.Feed(ProgramMessages(image));
  const TChipSession& s = chip.EndSession();
  EXPECT_TRUE(s.Faults.empty());
  EXPECT_EQ(s.ProgramWords, image.Program);
  EXPECT_EQ(ChipMemoryHex(chip.Memory()), WithoutExtendedAddress(hex));
}

class ChipMemorySize : public ::testing::TestWithParam<const TChipModel*> {};
INSTANTIATE_TEST_SUITE_P(EachChip, ChipMemorySize, ::testing::ValuesIn(EachChipModel()), ChipTestName);

// A 1K image written word by word, each word 0x1000 + its address: on a chip of 1K words every
// word holds its own; on the 16F83's 512, addresses 0x200 and up land on words 0x000 and up and
// overwrite them, which the session shows. User space's last address reaches the chip's last word.
TEST_P(ChipMemorySize, AddressesBeyondTheMemoryReachItsWordsAgainOverWhatTheyHeld) {
  const TChipModel& model = *GetParam();
  const auto words = static_cast<unsigned>(model.ProgramWords);
  TChipEmulator chip(TWireModel::Instant(), model);
  std::string input;
  for (unsigned a = 0; a < 0x400; ++a) input += (a ? Inc : "") + LoadData + Frame(0x1000 | a) + Begin;
  chip.Feed(input);
  const TChipSession& s = chip.EndSession();
  EXPECT_TRUE(s.Faults.empty()) << s.Faults[0].Describe();
  ASSERT_EQ(chip.Memory().Program.size(), words);
  for (unsigned w = 0; w < words; ++w) ASSERT_EQ(chip.Memory().Program[w], 0x1000 | (w + 0x400 - words)) << w;
  EXPECT_EQ(s.AliasedWrites.size(), 0x400 - words);
  if (words < 0x400) {
    EXPECT_EQ(*s.AliasedWrites.begin(), (std::pair<const std::uint16_t, std::uint16_t>{0x200, 0x000}));
  }
  EXPECT_EQ(ChipMemoryHex(chip.Memory()).size(), (words / 8) * 44 + 12);  // 16 bytes a record, then the end record

  chip.BeginSession();
  chip.Feed(Repeat(Inc, 0x1FFF) + LoadData + Frame123 + Begin);
  EXPECT_EQ(chip.EndSession().ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{static_cast<std::uint16_t>(words - 1), 0x123}}));
}

TEST(ChipHex, ErasedChipIsTheEndRecordAlone) {
  EXPECT_EQ(ChipMemoryHex(TChipMemory{}), ":00000001FF\n");
}

}  // namespace
