#include "programming/HexRecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "programming/HexDigits.h"
#include "tests/programming/MessageDecoder.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/RunHarness.h"

namespace {

// A record with its count and checksum filled in.
std::string Rec(int Address, int Type, std::vector<int> Bytes) {
  std::vector<int> All = {static_cast<int>(Bytes.size()), Address >> 8, Address & 0xFF, Type};
  All.insert(All.end(), Bytes.begin(), Bytes.end());
  std::string Line = ":";
  int Sum = 0;
  char Hex[3];
  for (int b : All) {
    std::snprintf(Hex, sizeof Hex, "%02X", b);
    Line += Hex;
    Sum += b;
  }
  std::snprintf(Hex, sizeof Hex, "%02X", (0x100 - Sum % 0x100) & 0xFF);
  return Line + Hex;
}

std::string WrongChecksum(std::string Line) {
  Line.back() = Line.back() == '0' ? '1' : '0';
  return Line;
}

TRecordWords Words(const std::vector<uint16_t>& Values) {
  TRecordWords Out;
  for (uint16_t Value : Values) Out.Value[static_cast<std::size_t>(Out.Count++)] = Value;
  return Out;
}

using TWordsAfter = std::optional<std::vector<uint16_t>>;
const TWordsAfter Unchanged;
const std::vector<uint16_t> Marker = {0x1234, 0x0567};  // Words before each check, to see whether it was touched

struct TCheckCase {
  const char* Name;
  int32_t WordAddress, PendingIncrements;  // before
  std::string Line;
  int Result;
  int32_t WordAddressAfter, PendingAfter;
  TWordsAfter WordsAfter;  // the record's words afterwards, or Unchanged
};

void RunCases(const std::vector<TCheckCase>& Cases) {
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + ": \"" + C.Line + "\"");
    THexRecord R;
    R.WordAddress = C.WordAddress;
    R.PendingIncrements = C.PendingIncrements;
    R.Words = Words(Marker);
    R.DataPos = 1;
    EXPECT_EQ(R.CheckHexRecord(C.Line), C.Result);
    EXPECT_EQ(R.WordAddress, C.WordAddressAfter);
    EXPECT_EQ(R.PendingIncrements, C.PendingAfter);
    EXPECT_EQ(R.Words, Words(C.WordsAfter.value_or(Marker)));
    EXPECT_EQ(R.DataPos, C.WordsAfter ? 0 : 1) << "a new record starts at its first word";
  }
}

TEST(CheckHexRecord, LengthColonAndDigits) {
  RunCases({
      {"end record", 5, 1, ":00000001FF", 2, 5, 1, Unchanged},
      // Eleven characters are passed over only as a whole record without data: eleven spaces
      // are no record, and a data record cut to 11 characters would lose its words unseen.
      {"eleven spaces", 5, 1, "           ", 0, 5, 1, Unchanged},
      {"data record cut to 11", 5, 1, ":1000000002", 0, 5, 1, Unchanged},
      {"11 characters, wrong checksum", 5, 1, ":00000001FE", 0, 5, 1, Unchanged},
      {"type 00 without data, wrong checksum", 5, 1, ":0000100000", 0, 5, 1, Unchanged},
      {"type 00 without data, right checksum", 5, 1, ":00001000F0", 2, 5, 1, Unchanged},
      {"empty line", 5, 1, "", 0, 5, 1, Unchanged},
      {"one character", 5, 1, ":", 0, 5, 1, Unchanged},
      {"ten characters", 5, 1, ":00000001F", 0, 5, 1, Unchanged},
      {"no colon", 5, 1, ";0200100001020B", 0, 5, 1, Unchanged},
      {"trailing space", 0, 0, Rec(0x0010, 0, {1, 2}) + " ", 0, 0, 0, Unchanged},
      {"non-hex digit", 0, 0, ":02001000010G0B", 0, 0, 0, Unchanged},
      {"44 characters", 0, 0, Rec(0x0010, 0, std::vector<int>(16, 0)) + "0", 0, 0, 0, Unchanged},
      {"lower case digits", 0, 0, ":02000400ff3fbc", 1, 0, 2, {{0x3FFF}}},
  });
}

TEST(CheckHexRecord, CountChecksumAndLongestRecord) {
  std::vector<int> Sixteen, Seventeen;
  for (int i = 0; i < 16; ++i) Sixteen.push_back(i);
  Seventeen = Sixteen;
  Seventeen.push_back(16);
  RunCases({
      {"16 bytes in 43 characters", 0, 0, Rec(0x0010, 0, Sixteen), 1, 0, 8,
       {{0x0100, 0x0302, 0x0504, 0x0706, 0x0908, 0x0B0A, 0x0D0C, 0x0F0E}}},
      {"17 bytes", 0, 0, Rec(0x0010, 0, Seventeen), 0, 0, 0, Unchanged},
      // A rejected line has already moved PendingIncrements: the run ends on it anyway.
      {"wrong checksum", 5, 1, WrongChecksum(Rec(0x0010, 0, {1, 2})), 0, 5, 3, Unchanged},
      {"count does not match", 5, 1, ":03001000010200", 0, 5, 3, Unchanged},
      {"odd byte count", 5, 1, Rec(0x000C, 0, {0x34, 0x12, 0x56}), 0, 5, 1, Unchanged},
  });
}

TEST(CheckHexRecord, AddressAgainstTheCounter) {
  RunCases({
      {"going backwards", 5, 1, Rec(0x0008, 0, {1, 2}), 0, 5, 1, Unchanged},
      // The word at the counter has been written: a record there gives it a second value.
      {"at the counter", 5, 1, Rec(0x000A, 0, {1, 2}), 0, 5, 1, Unchanged},
      {"at the next word", 5, 1, Rec(0x000C, 0, {1, 2}), 1, 5, 1, {{0x0201}}},
      {"three words on", 5, 1, Rec(0x0010, 0, {1, 2}), 1, 5, 3, {{0x0201}}},
      // Its words would go wherever the counter stands, over another word.
      {"address 0 once the counter has left it", 5, 1, Rec(0x0000, 0, {1, 2}), 0, 5, 1, Unchanged},
      {"first record at 0", 0, 0, ":020000000528D1", 1, 0, 0, {{0x2805}}},
      {"word 0 again, once it is written", 0, 1, ":020000000528D1", 0, 0, 1, Unchanged},
  });
}

TEST(CheckHexRecord, OnlyDataRecordsCarryProgramWords) {
  RunCases({
      {"extended linear address 0", 0, 0, ":020000040000FA", 2, 0, 0, Unchanged},
      {"extended linear address 0, later", 5, 1, ":020000040000fa", 2, 5, 1, Unchanged},
      {"extended linear address 1", 5, 1, ":020000040001F9", 0, 5, 1, Unchanged},
      {"extended segment address 0", 5, 1, ":020000020000FC", 2, 5, 1, Unchanged},
      {"extended segment address 0x1000", 5, 1, ":020000021000EC", 0, 5, 1, Unchanged},
      {"end record with a byte", 5, 1, Rec(0x0000, 1, {0}), 0, 5, 1, Unchanged},
      {"start segment address", 5, 1, Rec(0x0000, 3, {0, 0, 0x12, 0x34}), 2, 5, 1, Unchanged},
      {"start linear address", 5, 1, Rec(0x0000, 5, {0, 0, 0x12, 0x34}), 2, 5, 1, Unchanged},
      {"other type ahead of the counter", 5, 1, Rec(0x0010, 0x05, {1, 2}), 2, 5, 1, Unchanged},
      {"other type behind the counter", 5, 1, Rec(0x0002, 0xFF, {1, 2}), 2, 5, 1, Unchanged},
      // Malformed lines are refused as they always were, whatever their type.
      {"extended address, wrong checksum", 0, 0, ":020000040000FB", 0, 0, 0, Unchanged},
      {"other type, wrong checksum", 5, 1, WrongChecksum(Rec(0x0010, 0x03, {1, 2})), 0, 5, 3, Unchanged},
      {"other type, bad digit", 5, 1, ":02001003010X00", 0, 5, 1, Unchanged},
      {"other type, wrong checksum, backwards", 5, 1, WrongChecksum(Rec(0x0002, 0x04, {0, 0})), 0, 5, 1, Unchanged},
  });
}

TEST(CheckHexRecord, OnlyWordsTheChipHas) {
  RunCases({
      // Configuration word, ID locations and data EEPROM as gpasm writes them.
      {"configuration word", 0x0D, 1, ":02400E00F13F80", 2, 0x0D, 1, Unchanged},
      {"ID locations", 0x0D, 1, ":084000000100020003000400AE", 2, 0x0D, 1, Unchanged},
      {"data EEPROM", 0x0D, 1, ":06420000010002000300B2", 2, 0x0D, 1, Unchanged},
      // From an odd byte address every byte would be taken as the wrong half of a word.
      {"configuration space at an odd address", 5, 1, Rec(0x4001, 0, {1, 2}), 0, 5, 1, Unchanged},
      {"program memory at an odd address", 5, 1, Rec(0x000B, 0, {1, 2}), 0, 5, 1, Unchanged},
      {"top of byte addresses", 5, 1, Rec(0xFFFE, 0, {1, 2}), 2, 5, 1, Unchanged},
      {"last word", 5, 1, Rec(0x07FE, 0, {1, 2}), 1, 5, 0x3FA, {{0x0201}}},
      {"runs past the last word", 5, 1, Rec(0x07FE, 0, {1, 2, 3, 4}), 0, 5, 1, Unchanged},
      {"half word past the last word", 5, 1, Rec(0x07FE, 0, {1, 2, 3}), 0, 5, 1, Unchanged},
      {"word 0x400", 5, 1, Rec(0x0800, 0, {1, 2}), 0, 5, 1, Unchanged},
      {"word 0x1FFF", 5, 1, Rec(0x3FFE, 0, {1, 2}), 0, 5, 1, Unchanged},
      {"from 0x1FFE into 0x2000", 5, 1, Rec(0x3FFC, 0, {1, 2, 3, 4, 5, 6}), 0, 5, 1, Unchanged},
      // Malformed: refused as always, after the counter step.
      {"configuration word, wrong checksum", 0x0D, 1, ":02400E00F13F81", 0, 0x0D, 0x2007 - 0x0D, Unchanged},
  });
}

// A word has 14 bits and takes two bytes of the file: a value is neither cut nor made up.
TEST(CheckHexRecord, OnlyWordsThatFit) {
  RunCases({
      {"0x3FFF", 0, 0, Rec(0x0000, 0, {0xFF, 0x3F}), 1, 0, 0, {{0x3FFF}}},
      {"0x4000", 0, 0, Rec(0x0000, 0, {0x00, 0x40}), 0, 0, 0, Unchanged},
      {"0xFFFF", 5, 1, Rec(0x0010, 0, {0xFF, 0xFF}), 0, 5, 1, Unchanged},
      {"0xC086 after two that fit", 5, 1, Rec(0x0010, 0, {1, 0, 2, 0, 0x86, 0xC0}), 0, 5, 1, Unchanged},
      {"a lone low byte", 0, 0, Rec(0x0000, 0, {0x05}), 0, 0, 0, Unchanged},
      {"half a word after three", 5, 1, Rec(0x0010, 0, {1, 0, 2, 0, 3, 0, 4}), 0, 5, 1, Unchanged},
      {"half a word at the last word", 5, 1, Rec(0x07FC, 0, {1, 2, 3}), 0, 5, 1, Unchanged},
  });
}

TEST(CheckHexRecord, SaysWhyALineIsRefused) {
  const struct {
    std::string Line;
    int32_t WordAddress;
    const char* Reason;
  } Cases[] = {
      {"", 0, "blank line"},
      {":00000001F", 0, "too short for a record"},
      {":11000000000102030405060708090A0B0C0D0E0F1067", 0, "too long: a record holds at most 16 data bytes here"},
      {";0200100001020B", 0, "no ':' at the start"},
      {":02001000010G0B", 0, "character 13 is not a hexadecimal digit"},
      {":0200100001020C", 0, "checksum does not match"},
      {":03001000010200", 0, "byte count does not match the line's length"},
      {":1000000002", 0, "byte count does not match the line's length"},
      {":020008000102F3", 5, "records out of order"},
      {":020000000102FB", 5, "records out of order"},
      {":020800000102F3", 0, "word 0x400 is beyond the PIC16F84's 1024 words"},
      {":020A00000102F1", 0, "word 0x500 is beyond the PIC16F84's 1024 words"},
      {":0407FE0001020304ED", 0, "word 0x400 is beyond the PIC16F84's 1024 words"},
      {":020000040001F9", 0, "extended address 0001 lies outside this chip"},
      {":020000040a00f0", 0, "extended address 0A00 lies outside this chip"},
      {":0100000100FE", 0, "end record with data: an end record carries none"},
      {Rec(0x0004, 0, {0xFF, 0xFF}), 0, "word 0x002 is 0xFFFF: a program word has 14 bits (0x3FFF at most)"},
      {Rec(0x0010, 0, {0, 0, 0x86, 0xC0}), 0, "word 0x009 is 0xC086: a program word has 14 bits (0x3FFF at most)"},
      {Rec(0x0010, 0, {0x34, 0x12, 0x56}), 0, "word 0x009 is half a word: the record ends after its low byte"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Line);
    THexRecord R;
    R.WordAddress = C.WordAddress;
    EXPECT_EQ(R.CheckHexRecord(C.Line), rcRejected);
    EXPECT_EQ(R.Rejection, C.Reason);
  }
}

TEST(HexDigits, CheckASCIIAndHexToDec) {
  const struct {
    char Ch, Checked;
    int Value;
  } Cases[] = {{'0', '0', 0}, {'9', '9', 9}, {'A', 'A', 10}, {'E', 'E', 14}, {'F', 'F', 15}, {'a', 'A', 15}, {'f', 'F', 15},
               {'G', '-', 15}, {'g', '-', 15}, {' ', '-', 15}, {'\0', '-', 15}, {':', '-', 15}, {'\xff', '-', 15}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(C.Ch)));
    EXPECT_EQ(CheckASCII(C.Ch), C.Checked);
    EXPECT_EQ(HexToDec(C.Ch), C.Value);
  }
}

// The lines of one file, in order, through a real run: the increments owed go before each
// record's first word, and a word after it follows one increment. Lines without program words
// send nothing, and leave no digits of the record before them behind.
TEST(NextStep, ARunSendsTheIncrementsOwedThenTheWords) {
  const std::string Lines[] = {
      ":020000040000FA",                   // nothing to program
      Rec(0x0000, 0, {1, 0, 2, 0, 3, 0}),  // W0 I W1 I W2
      Rec(0x0006, 0, {4, 0}),              // at the next word: I W3
      Rec(0x000E, 0, {5, 0, 6, 0}),        // a gap of 3 words: I I I I W7 I W8
      ":02400E00F13F80",                   // the file's configuration word
      ":00000001FF",
  };
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\r\n";
  TMemoryFile File;
  ASSERT_TRUE(File.Put(Text));
  TRunHarness H;
  H.CharacterUs = 0;
  ASSERT_TRUE(H.Start(File.Path()));
  ASSERT_TRUE(H.RunToEnd());

  TMessageDecoder Chip;
  std::string Transcript;
  for (const std::string& Message : H.Messages) Transcript += (Transcript.empty() ? "" : " ") + Chip.Token(Message);
  EXPECT_EQ(Transcript, "W0 I W1 I W2 I W3 I I I I W7 I W8 C I I I I I I I W8199") << Chip.Problem();
  EXPECT_EQ(Chip.ProgramWrites, (std::map<int, int>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {7, 5}, {8, 6}}));
  EXPECT_EQ(H.Statuses.back(), "Programming Complete");
}

}  // namespace
