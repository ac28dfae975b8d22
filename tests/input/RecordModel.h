#pragma once
// What a HEX line and a HEX file mean to a programming run, worked out straight from the record
// format and this tool's rules, apart from the reader and the checker, so that the fuzzer and the
// property tests can hold those against it. Plain C++, no test framework.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace record_model {

// The kept part of a line: the checker refuses anything longer than 43 characters, so a reader
// keeps 44 and drops the rest.
inline constexpr std::size_t KeptLineLength = 44;

// The lines of a file as a run reads them: a line ends at CR LF, a lone CR, a lone LF, Ctrl-Z or
// the end; the file is at its end when nothing is left or the next character is Ctrl-Z.
inline std::vector<std::string> Lines(std::string_view Text) {
  std::vector<std::string> Out;
  std::size_t At = 0;
  while (At < Text.size() && Text[At] != '\x1A') {
    std::size_t End = At;
    while (End < Text.size() && Text[End] != '\r' && Text[End] != '\n' && Text[End] != '\x1A') ++End;
    Out.emplace_back(Text.substr(At, std::min(End - At, KeptLineLength)));
    At = End;
    if (At < Text.size() && Text[At] == '\r') {
      ++At;
      if (At < Text.size() && Text[At] == '\n') ++At;
    } else if (At < Text.size() && Text[At] == '\n') {
      ++At;
    }
  }
  return Out;
}

inline int DigitValue(char Ch) {
  if (Ch >= '0' && Ch <= '9') return Ch - '0';
  if (Ch >= 'A' && Ch <= 'F') return Ch - 'A' + 10;
  if (Ch >= 'a' && Ch <= 'f') return Ch - 'a' + 10;
  return -1;
}

// A line taken apart as a record: the fields are valid only when Digits is true.
struct TParsed {
  bool Colon = false;
  bool Digits = false;          // every character after the colon is a hex digit (either case)
  bool CountMatches = false;    // the data field holds exactly count bytes
  bool ChecksumRight = false;   // all bytes, the checksum included, add up to 0 mod 256
  int Count = 0, Address = 0, Type = 0;
  std::vector<int> Data;
};

inline TParsed Parse(std::string_view Line) {
  TParsed P;
  P.Colon = !Line.empty() && Line[0] == ':';
  if (!P.Colon || Line.size() < 11) return P;
  P.Digits = true;
  for (std::size_t i = 1; i < Line.size(); ++i) P.Digits = P.Digits && DigitValue(Line[i]) >= 0;
  if (!P.Digits) return P;
  auto Byte = [&](std::size_t At) { return DigitValue(Line[At]) * 16 + DigitValue(Line[At + 1]); };
  P.Count = Byte(1);
  P.Address = Byte(3) * 256 + Byte(5);
  P.Type = Byte(7);
  P.CountMatches = Line.size() == 11 + 2 * static_cast<std::size_t>(P.Count);
  if (!P.CountMatches) return P;
  int Sum = P.Count + (P.Address >> 8) + (P.Address & 0xFF) + P.Type + Byte(Line.size() - 2);
  for (int i = 0; i < P.Count; ++i) {
    P.Data.push_back(Byte(9 + 2 * static_cast<std::size_t>(i)));
    Sum += P.Data.back();
  }
  P.ChecksumRight = Sum % 256 == 0;
  return P;
}

struct TWord {
  int32_t Address;
  int Value;  // 14 bits
  bool operator==(const TWord&) const = default;
};

struct TExpected {
  int Result = 0;            // what the checker must return
  std::vector<TWord> Words;  // for 1: the words the run programs, in order, at their addresses
  int32_t Increments = 0;    // for 1: increment messages before the first word
};

// The checker's answer for Line when the counter stands at WordAddress with PendingIncrements owed.
inline TExpected Expect(std::string_view Line, int32_t WordAddress, int32_t PendingIncrements) {
  TExpected E;
  if (Line.size() < 11 || Line.size() > 43) return E;
  const TParsed P = Parse(Line);
  if (!P.Colon || !P.Digits || !P.CountMatches || !P.ChecksumRight) return E;
  if (P.Count == 0) {  // a whole record without data, the end record among them, of any type
    E.Result = 2;
    return E;
  }
  const int32_t Word = P.Address / 2;
  if (P.Type != 0x00) {
    bool Zero = true;
    for (int b : P.Data) Zero = Zero && b == 0;
    // An upper address other than 0 leaves this chip's memory; an end record has no data.
    E.Result = ((P.Type == 0x02 || P.Type == 0x04) && !Zero) || P.Type == 0x01 ? 0 : 2;
    return E;
  }
  if (P.Address % 2 != 0) return E;  // its bytes would fall across words
  if (Word >= 0x2000) {  // configuration space: not written from the file
    E.Result = 2;
    return E;
  }
  if (Word + (P.Count + 1) / 2 - 1 >= 0x400) return E;  // a larger chip's file
  if (P.Count % 2 != 0) return E;                       // its last word lacks its high byte
  // Once a word has been written, a record must start after it: otherwise it goes backwards, or
  // gives that word a second value.
  if (Word < WordAddress || (Word == WordAddress && PendingIncrements > 0)) return E;
  const int32_t First = Word;
  for (std::size_t i = 0; i < P.Data.size(); i += 2) {
    const int Value = P.Data[i + 1] << 8 | P.Data[i];
    if (Value > 0x3FFF) {  // more than 14 bits
      E.Words.clear();
      return E;
    }
    E.Words.push_back({First + static_cast<int32_t>(i / 2), Value});
  }
  E.Result = 1;
  E.Increments = First - WordAddress;
  return E;
}

// A word a run writes, with the increment messages sent since the word before it.
struct TWrite {
  int32_t Address;
  int Value;
  int32_t Increments;
  bool operator==(const TWrite&) const = default;
};

// What a run makes of a file's lines, from its start (counter at word 0, nothing owed): the lines
// in order up to the first refused one, each accepted record leaving the counter at its last word
// with one increment owed.
struct TRun {
  std::vector<TWrite> Writes;  // the program words
  // Every line taken: the configuration word and "Programming Complete" follow. Otherwise "File
  // Error", at the first refused line or for a file without any line.
  bool Complete = false;
  std::size_t LinesRead = 0;  // up to and including a refused one
};

inline TRun ExpectRun(const std::vector<std::string>& FileLines) {
  TRun Out;
  int32_t Counter = 0, Owed = 0;
  for (const std::string& Line : FileLines) {
    const TExpected E = Expect(Line, Counter, Owed);
    ++Out.LinesRead;
    if (E.Result == 0) return Out;
    for (std::size_t i = 0; i < E.Words.size(); ++i)
      Out.Writes.push_back({E.Words[i].Address, E.Words[i].Value, i == 0 ? E.Increments : 1});
    if (!E.Words.empty()) {
      Counter = E.Words.back().Address;
      Owed = 1;
    }
  }
  Out.Complete = !FileLines.empty();
  return Out;
}

// What the check before a run makes of a file's lines: refused at the line where a run would
// stop, at a data record in configuration space outside what the chip has there (ID locations
// 0x2000 to 0x2003, the configuration word 0x2007, the data EEPROM 0x2100 to 0x213F), with a value
// there that does not fit (an ID or configuration word of more than 14 bits or without its high
// byte, an EEPROM byte of more than 8), or for a location given a second time; or as a whole
// (Line 0) when it holds no line or no end record. Passed, it names the ID words and EEPROM bytes
// a run writes after the program.
struct TCheck {
  bool Passed = false;
  std::size_t Line = 0;  // the refused line, from 1
  std::map<int, int> Ids, Eeprom;
};

inline TCheck ExpectCheck(const std::vector<std::string>& FileLines) {
  TCheck Out;
  const TRun Run = ExpectRun(FileLines);
  // The lines a run takes; each is a whole record, so its fields can be read.
  const std::size_t Taken = Run.Complete ? FileLines.size() : Run.LinesRead - (Run.LinesRead > 0);
  bool EndRecord = false;
  std::set<int> Given;  // the locations given so far
  for (std::size_t n = 0; n < Taken; ++n) {
    const TParsed P = Parse(FileLines[n]);
    if (P.Type == 0x01) EndRecord = true;
    if (P.Type != 0x00 || P.Address / 2 < 0x2000) continue;
    for (std::size_t i = 0; i < P.Data.size(); i += 2) {
      const int Word = P.Address / 2 + static_cast<int>(i / 2);
      const bool Lone = i + 1 == P.Data.size();
      const int Value = (Lone ? 0 : P.Data[i + 1] << 8) | P.Data[i];
      const bool Id = Word >= 0x2000 && Word <= 0x2003, Eeprom = Word >= 0x2100 && Word <= 0x213F;
      // An EEPROM byte is a word's low byte, so a lone one is whole.
      const bool Fits = Eeprom ? Value <= 0xFF : (Id || Word == 0x2007) && !Lone && Value <= 0x3FFF;
      if (!Fits || !Given.insert(Word).second) {
        Out.Line = n + 1;
        return Out;
      }
      if (Id) Out.Ids[Word] = Value;
      if (Eeprom) Out.Eeprom[Word - 0x2100] = Value;
    }
  }
  Out.Line = Run.Complete ? 0 : Run.LinesRead;
  Out.Passed = Run.Complete && EndRecord;
  return Out;
}

}  // namespace record_model
