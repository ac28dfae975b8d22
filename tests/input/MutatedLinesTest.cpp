// Many thousands of lines made from valid records and then damaged the ways files get damaged.
// On every one the checker must agree with record_model (a line is taken only if its digits are
// hexadecimal, its count matches, its checksum is right and its type and address allow it), and a
// real run of the line in a file must write exactly the words record_model reads from it, at its
// addresses, and end as record_model says, and its plan must walk the words as the records do.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "programming/HexRecord.h"
#include "tests/input/RecordModel.h"
#include "tests/input/RunVersusModel.h"
#include "tests/programming/PlanVersusWalk.h"
#include "tests/support/MemoryFile.h"

namespace {

// splitmix64: the same lines on every machine and library.
class TRandom {
 public:
  explicit TRandom(uint64_t Seed) : State(Seed) {}
  uint64_t Next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int N) { return static_cast<int>(Next() % static_cast<uint64_t>(N)); }
  int Between(int Low, int High) { return Low + Below(High - Low + 1); }
  bool Percent(int P) { return Below(100) < P; }

 private:
  uint64_t State;
};

std::string Hex2(int Value) {
  char Out[3];
  std::snprintf(Out, sizeof Out, "%02X", Value & 0xFF);
  return Out;
}

// A well-formed record: count and checksum made to fit.
std::string Record(int Address, int Type, const std::vector<int>& Data) {
  std::vector<int> Bytes = {static_cast<int>(Data.size()), Address >> 8, Address & 0xFF, Type};
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  int Sum = 0;
  std::string Line = ":";
  for (int b : Bytes) {
    Line += Hex2(b);
    Sum += b;
  }
  return Line + Hex2(-Sum);
}

// A well-formed record of the kinds HEX files hold, mostly data for this chip, most of it whole
// words of 14 bits (EEPROM bytes of 8).
std::string ValidRecord(TRandom& R) {
  int Type = 0, Address = 0, Count = R.Between(1, 16);
  const int Kind = R.Below(100);
  if (Kind < 65) {  // data in program memory, most of it fitting
    Address = 2 * R.Between(0, 0x3FF);
    if (R.Percent(70)) Count = std::min(Count, 2 * (0x400 - Address / 2));
  } else if (Kind < 74) {  // configuration word, ID locations, data EEPROM
    const int Starts[] = {0x400E, 0x4000, 0x4200, 0x4210};
    Address = Starts[R.Below(4)] + R.Below(4);
  } else if (Kind < 80) {  // for a larger chip, or anywhere at all
    Address = R.Percent(50) ? R.Between(0x800, 0x3FFF) : R.Between(0, 0xFFFF);
  } else if (Kind < 84) {
    Type = 0x01;
    Count = R.Percent(50) ? 0 : Count;
  } else if (Kind < 94) {  // extended addresses, mostly 0 as gpasm writes them
    Type = R.Percent(50) ? 0x04 : 0x02;
    Count = R.Percent(80) ? 2 : Count;
  } else {
    Type = R.Percent(50) ? 0x03 : 0x05;
    Count = R.Percent(80) ? 4 : Count;
  }
  // Words that fit, and in half of them low bytes small enough that a high byte swapped or
  // repaired into their place still fits as often as not.
  const bool Fits = Type == 0x00 && R.Percent(95);
  if (Fits) Count += Count % 2;
  const int HighBits = Address >= 0x4200 ? 0x00 : 0x3F, LowBits = R.Percent(50) ? 0x3F : 0xFF;
  std::vector<int> Data;
  for (int i = 0; i < Count; ++i) {
    const bool Zero = Type == 0x02 || Type == 0x04 ? R.Percent(70) : R.Percent(10);
    Data.push_back(Zero ? 0 : R.Below(256) & (!Fits ? 0xFF : i % 2 == 1 ? HighBits : LowBits));
  }
  return Record(Address, Type, Data);
}

// What a run leaves behind a record of up to eight words that ends at word A: the counter at A,
// one increment owed, and the record's words still in Words.
std::string RecordEndingAt(int32_t A) {
  const int32_t First = std::max(0, A - 7);
  std::vector<int> Data;
  for (int32_t Word = First; Word <= A; ++Word) {
    Data.push_back((Word * 7 + 0x35) & 0xFF);
    Data.push_back((Word * 3 + 0x12) & 0x3F);
  }
  return Record(2 * First, 0x00, Data);
}

enum eMutation {
  mtNone,
  mtFlipDigit,      // one digit becomes another hex digit
  mtNonHex,         // one character becomes something that is no hex digit
  mtCut,            // the line ends early
  mtExtend,         // characters are added at the end
  mtSwapFields,     // two 2-digit fields change places
  mtWrongCount,     // the count says another length
  mtWrongChecksum,  // the checksum is off
  mtLowerCase,      // letters in lower case: still a valid record
  mtNoColon,        // the colon is something else
  mtDropChar,       // one character is missing
  mtRepeatChar,     // one character is doubled
  mtRepaired,       // a data digit changed and the checksum made to fit again: valid
  mtJunk,           // random bytes of any length
  mtCombined,       // two or three of the above
  mtKinds
};

const char* const MutationNames[] = {"none", "flip digit", "non-hex", "cut", "extend", "swap fields", "wrong count",
                                     "wrong checksum", "lower case", "no colon", "drop char", "repeat char",
                                     "repaired", "junk", "combined"};

char HexDigit(int Value) { return "0123456789ABCDEF"[Value & 15]; }

void Mutate(std::string& Line, eMutation Kind, TRandom& R) {
  const int L = static_cast<int>(Line.size());
  switch (Kind) {
    case mtNone: break;
    case mtFlipDigit: {
      const int At = R.Between(1, L - 1);
      Line[At] = HexDigit(record_model::DigitValue(Line[At]) + R.Between(1, 15));
      break;
    }
    case mtNonHex: {
      const char Others[] = {'G', 'g', 'x', 'Z', ' ', '-', ':', '\t', '\0', '\x7F', '\xFF', '\x80', '.', '@', '`'};
      Line[R.Between(0, L - 1)] = Others[R.Below(sizeof Others)];
      break;
    }
    case mtCut: Line.resize(R.Between(0, L - 1)); break;
    case mtExtend: {
      const int More = R.Between(1, 6);
      for (int i = 0; i < More; ++i) Line += R.Percent(70) ? HexDigit(R.Below(16)) : ' ';
      break;
    }
    case mtSwapFields: {
      // Byte fields start at odd positions: count 1, address 3 and 5, type 7, data, checksum L-2.
      const int Fields = (L - 1) / 2;
      const int A = 1 + 2 * R.Below(Fields), B = 1 + 2 * R.Below(Fields);
      std::swap(Line[A], Line[B]);
      std::swap(Line[A + 1], Line[B + 1]);
      break;
    }
    case mtWrongCount: {
      const int Count = record_model::DigitValue(Line[1]) * 16 + record_model::DigitValue(Line[2]);
      const std::string New = Hex2(Count + (R.Percent(50) ? R.Between(1, 3) : -R.Between(1, 3)));
      Line.replace(1, 2, New);
      break;
    }
    case mtWrongChecksum: {
      const int Sum = record_model::DigitValue(Line[L - 2]) * 16 + record_model::DigitValue(Line[L - 1]);
      Line.replace(static_cast<std::size_t>(L - 2), 2, Hex2(Sum + R.Between(1, 255)));
      break;
    }
    case mtLowerCase:
      for (char& Ch : Line)
        if (Ch >= 'A' && Ch <= 'F' && R.Percent(70)) Ch = static_cast<char>(Ch - 'A' + 'a');
      break;
    case mtNoColon: {
      const char Others[] = {';', ' ', '0', '\0', '=', '\xFF'};
      Line[0] = Others[R.Below(sizeof Others)];
      break;
    }
    case mtDropChar: Line.erase(static_cast<std::size_t>(R.Below(L)), 1); break;
    case mtRepeatChar: {
      const auto At = static_cast<std::size_t>(R.Below(L));
      Line.insert(At, 1, Line[At]);
      break;
    }
    case mtRepaired: {
      if (L < 13) break;
      const int At = R.Between(9, L - 3);
      const int Old = record_model::DigitValue(Line[At]), New = (Old + R.Between(1, 15)) & 15;
      Line[At] = HexDigit(New);
      const int Weight = (At % 2 == 1) ? 16 : 1;  // high or low digit of its byte
      const int Sum = record_model::DigitValue(Line[L - 2]) * 16 + record_model::DigitValue(Line[L - 1]);
      Line.replace(static_cast<std::size_t>(L - 2), 2, Hex2(Sum - (New - Old) * Weight));
      break;
    }
    case mtJunk: {
      Line.clear();
      const int Length = R.Percent(50) ? R.Between(0, 60) : R.Between(10, 45);
      for (int i = 0; i < Length; ++i) Line += static_cast<char>(R.Percent(30) ? R.Below(256) : HexDigit(R.Below(16)));
      if (R.Percent(50) && !Line.empty()) Line[0] = ':';
      break;
    }
    case mtCombined:
    case mtKinds: break;
  }
}

std::string Printable(const std::string& Line) {
  std::string Out;
  char Hex[5];
  for (unsigned char Ch : Line) {
    if (Ch >= 32 && Ch < 127) {
      Out += static_cast<char>(Ch);
    } else {
      std::snprintf(Hex, sizeof Hex, "\\x%02X", Ch);
      Out += Hex;
    }
  }
  return Out;
}

TEST(MutatedLines, CheckerAndRunAgreeWithTheRecordFormat) {
  TRandom R(20240605);
  constexpr int Lines = 200000;
  std::map<int, std::array<int, 3>> Outcomes;  // by mutation: how often 0, 1, 2
  int Failures = 0;
  int Planned = 0;  // files passed, whose plan was held against the records' walk
  TMemoryFile File;
  auto Fail = [&Failures](const std::string& What) {
    if (++Failures <= 10) ADD_FAILURE() << What;
  };

  for (int n = 0; n < Lines; ++n) {
    std::string Line = ValidRecord(R);
    const auto Kind = static_cast<eMutation>(R.Below(mtKinds));
    if (Kind == mtCombined) {
      for (int k = R.Between(2, 3); k > 0; --k) {
        if (Line.size() < 11) break;  // the position-based damage needs a line to work on
        Mutate(Line, static_cast<eMutation>(R.Between(mtFlipDigit, mtRepaired)), R);
      }
    } else {
      Mutate(Line, Kind, R);
    }

    // The state a run may be in: the counter somewhere in program memory, 0 or 1 increment owed,
    // and the words of an earlier record still in Words.
    THexRecord Record;
    Record.WordAddress = R.Percent(50) ? 0 : R.Between(0, 0x3FF);
    Record.PendingIncrements = R.Below(2);
    Record.Words.Count = 8;
    for (std::size_t i = 0; i < 8; ++i) Record.Words.Value[i] = static_cast<uint16_t>(0x1111 * i);
    const THexRecord Before = Record;

    const record_model::TExpected Want = record_model::Expect(Line, Record.WordAddress, Record.PendingIncrements);
    const int Result = Record.CheckHexRecord(Line);
    ++Outcomes[Kind][static_cast<std::size_t>(Result)];
    const std::string Where = "line \"" + Printable(Line) + "\" (" + MutationNames[Kind] + ") at word " +
                              std::to_string(Before.WordAddress) + " with " + std::to_string(Before.PendingIncrements) +
                              " owed: ";

    if (Result != Want.Result) {
      Fail(Where + "result " + std::to_string(Result) + ", the format says " + std::to_string(Want.Result));
      continue;
    }
    if (Result == 1) {
      const record_model::TParsed P = record_model::Parse(Line);
      if (!(P.Digits && P.CountMatches && P.ChecksumRight)) Fail(Where + "accepted, but it is no valid record");
    }
    if (Record.WordAddress != Before.WordAddress) Fail(Where + "the check moved WordAddress");
    if (Result != 1 && Record.Words != Before.Words) Fail(Where + "Words changed without a record");
    if (Result == 2 && Record.PendingIncrements != Before.PendingIncrements) Fail(Where + "increments owed changed");

    // The line in a file as a run reads it: after a record that leaves the counter at the checker's
    // word with one increment owed (unless the checker stood where a run starts), then the end
    // record. A line with line ends in it becomes more lines; the model reads them alike.
    const bool Start = Before.WordAddress == 0 && Before.PendingIncrements == 0;
    const std::string Text = (Start ? "" : RecordEndingAt(Before.WordAddress) + "\n") + Line + "\n:00000001FF\n";
    if (!File.Put(Text)) {
      Fail("the file could not be written");
      continue;
    }
    // Three lines within program memory need fewer than 5 000 ticks.
    const std::vector<std::string> FileLines = record_model::Lines(Text);
    const std::string Differs = RunVersusModel(record_model::ExpectRun(FileLines), record_model::ExpectCheck(FileLines),
                                               File.Path(), 20'000);
    if (!Differs.empty()) Fail(Where + "the run: " + Differs);
    if (const THexCheck Check = CheckHexFile(File.Path()); Check.Passed) {
      ++Planned;
      if (const std::string Walk = PlanVersusWalk(File.Path(), Check); !Walk.empty()) Fail(Where + "the plan: " + Walk);
    }
  }
  EXPECT_EQ(Failures, 0);
  EXPECT_GT(Planned, Lines / 10);

  // The lines reached every outcome, and each kind of damage was tried often.
  std::array<int, 3> Total{};
  for (const auto& [Kind, Counts] : Outcomes) {
    SCOPED_TRACE(MutationNames[Kind]);
    EXPECT_GT(Counts[0] + Counts[1] + Counts[2], Lines / mtKinds / 2);
    for (int r = 0; r < 3; ++r) Total[static_cast<std::size_t>(r)] += Counts[static_cast<std::size_t>(r)];
  }
  EXPECT_GT(Total[0], Lines / 3);
  EXPECT_GT(Total[1], Lines / 10);
  EXPECT_GT(Total[2], Lines / 50);
  // Damage that keeps a record valid is taken, a single changed digit never is (the checksum
  // sees it), and a record without its colon never is.
  EXPECT_GT(Outcomes[mtLowerCase][1], Lines / mtKinds / 5);
  EXPECT_GT(Outcomes[mtRepaired][1], 0);
  EXPECT_EQ(Outcomes[mtFlipDigit][1], 0);
  EXPECT_EQ(Outcomes[mtWrongChecksum][1], 0);
  EXPECT_EQ(Outcomes[mtNoColon][1], 0);
}

}  // namespace
