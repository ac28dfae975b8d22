#include "programming/PulseFrames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "programming/HexRecord.h"
#include "programming/RunPlan.h"
#include "tests/programming/MessageDecoder.h"

namespace {

// Characters written as the protocol bits they stand for, "1" 0x00 and "0" 0x7F, in sending order.
std::string Pulses(const std::string& Bits) {
  std::string Out;
  for (char b : Bits)
    if (b == '0' || b == '1') Out += b == '1' ? '\x00' : '\x7f';
  return Out;
}

bool OnlyPulses(const std::string& Message) {
  for (char Ch : Message)
    if (Ch != '\x00' && Ch != '\x7f') return false;
  return true;
}

// A one-word record holding Low, High at word 0.
std::string OneWordRecord(int Low, int High) {
  char Line[32];
  const int Sum = 2 + Low + High;
  std::snprintf(Line, sizeof Line, ":02000000%02X%02X%02X", Low, High, (0x100 - Sum % 0x100) & 0xFF);
  return Line;
}

TEST(PulseFrames, Commands) {
  EXPECT_EQ(LoadConfigurationCommand, Pulses("000000"));
  EXPECT_EQ(LoadDataCommand, Pulses("010000"));
  EXPECT_EQ(IncrementAddressCommand, Pulses("011000"));
  EXPECT_EQ(BeginProgrammingCommand, Pulses("000100"));
  EXPECT_EQ(IncrementMessage, IncrementAddressCommand);
  EXPECT_EQ(ConfigurationEntryMessage, std::string(22, '\x7f'));
}

TEST(PulseFrames, DataFramesOfValues) {
  EXPECT_EQ(ValueFrame(0x3FFF), Pulses("0 11111111111111 0"));
  EXPECT_EQ(ValueFrame(0x0000), std::string(16, '\x7f'));
  EXPECT_EQ(ValueFrame(0x008C), Pulses("0 0011 0001 0000 00 0"));
  EXPECT_EQ(ValueFrame(0x2001), Pulses("0 1000 0000 0000 01 0"));
  // A frame carries 14 bits: the start and stop bits stay 0 whatever the value.
  EXPECT_EQ(ValueFrame(0xFFFF), Pulses("0 11111111111111 0"));
}

// From the file's line to the chip: each word that fits, as the record gives it to the plan and
// the plan's message carries it; each that does not is refused before any message is made.
TEST(PulseFrames, EveryWordSurvivesTheRoundTrip) {
  for (int Word = 0; Word < 0x10000; Word += 1) {
    THexRecord R;
    const std::string Line = OneWordRecord(Word & 0xFF, Word >> 8);
    if (Word > 0x3FFF) {
      ASSERT_EQ(R.CheckHexRecord(Line), rcRejected) << Line;
      continue;
    }
    ASSERT_EQ(R.CheckHexRecord(Line), rcData) << Line;
    ASSERT_EQ(R.NextStep(), TRecordStep::Word);
    const std::string Message = WordMessage(ValueFrame(R.WordValue));
    ASSERT_EQ(Message.size(), 28u);
    TMessageDecoder Chip;
    ASSERT_TRUE(Chip.Feed(Message)) << Chip.Problem();
    ASSERT_EQ(Chip.ProgramWrites, (std::map<int, int>{{0, Word}})) << Word;
  }
}

// The configuration word's message, as the plan builds it from the fuses for each chip: the 16F8x
// chips' power-up timer bit is active low and their code protection bits 13-4; the 16C84's power-up
// timer bit is active high and its code protection bit 4 alone, the bits above it staying 1.
TEST(PulseFrames, ConfigurationWordOnEachChip) {
  for (const TChipModel& model : ChipModels) {
    const bool c84 = model.Name == "PIC16C84";
    TRunPlan plan;
    plan.Chip = &model;
    const TPlanStep step{eStep::ConfigurationWord, ePlanPhase::Configuration, 0x2007, 0};
    EXPECT_EQ(plan.Message(step, {0, false, false, false}), WordMessage(c84 ? Pulses("0 11 0 0 1111111111 0")     // 0x3FF3
                                                                             : Pulses("0 11 0 1 1111111111 0")))  // 0x3FFB
        << model.Name;
    for (int Osc = 0; Osc < 4; ++Osc) {
      for (int Fuses = 0; Fuses < 8; ++Fuses) {
        const bool CP = Fuses & 1, PWRT = Fuses & 2, WDT = Fuses & 4;
        SCOPED_TRACE(testing::Message() << model.Name << " osc " << Osc << " CP " << CP << " PWRT " << PWRT << " WDT " << WDT);
        const int Expected = c84 ? 0x3FE0 | (CP ? 0 : 0x10) | (PWRT ? 8 : 0) | (WDT ? 4 : 0) | (3 - Osc)
                                 : (CP ? 0 : 0x3FF0) | (PWRT ? 0 : 8) | (WDT ? 4 : 0) | (3 - Osc);
        TMessageDecoder Chip;
        ASSERT_TRUE(Chip.Feed(ConfigurationEntryMessage));
        for (int i = 0; i < 7; ++i) ASSERT_TRUE(Chip.Feed(IncrementMessage));
        const std::string Message = plan.Message(step, {Osc, CP, PWRT, WDT});
        EXPECT_EQ(Message.size(), 28u);
        EXPECT_TRUE(OnlyPulses(Message));
        ASSERT_TRUE(Chip.Feed(Message)) << Chip.Problem();
        EXPECT_EQ(Chip.ConfigWrites, (std::map<int, int>{{0x2007, Expected}}));
        EXPECT_TRUE(Chip.ProgramWrites.empty());
      }
    }
  }
}

TEST(PulseFrames, MessagesHoldOnlyPulseCharacters) {
  for (const std::string* M : {&LoadConfigurationCommand, &LoadDataCommand, &IncrementAddressCommand, &BeginProgrammingCommand,
                               &IncrementMessage, &ConfigurationEntryMessage})
    EXPECT_TRUE(OnlyPulses(*M));
  for (const uint16_t Value : {0x0000, 0x3FFF, 0x2AAA, 0xFFFF}) EXPECT_TRUE(OnlyPulses(WordMessage(ValueFrame(Value))));
}

}  // namespace
