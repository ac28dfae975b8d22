#include "programming/HexRecord.h"

#include <algorithm>
#include <cstdio>

#include "programming/PulseFrames.h"

namespace {

constexpr char NoData = '\0';

// The byte whose two digits start at Pos; the digits have passed CheckASCII.
int ByteAt(const std::string& Text, std::size_t Pos) { return HexToDec(Text[Pos]) * 16 + HexToDec(Text[Pos + 1]); }

}  // namespace

eRecordCheck THexRecord::Refuse(std::string Why) {
  Rejection = std::move(Why);
  return rcRejected;
}

bool ReadHexLine(std::string_view Line, THexLine& Out) {
  const std::size_t L = Line.size();
  if (L < 11 || L > MaxRecordLineLength || Line[0] != ':' || L % 2 == 0) return false;
  for (std::size_t i = 1; i < L; ++i)
    if (CheckASCII(Line[i]) == '-') return false;
  auto Byte = [&](std::size_t Pos) { return HexToDec(CheckASCII(Line[Pos])) * 16 + HexToDec(CheckASCII(Line[Pos + 1])); };
  Out.Count = Byte(1);
  if (L != 11 + 2 * static_cast<std::size_t>(Out.Count)) return false;
  Out.ByteAddress = Byte(3) * 256 + Byte(5);
  Out.Type = Byte(7);
  int Sum = 0;
  for (std::size_t p = 1; p < L; p += 2) Sum += Byte(p);
  for (int i = 0; i < Out.Count; ++i) Out.Data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Byte(9 + 2 * static_cast<std::size_t>(i)));
  return Sum % 256 == 0;
}

char CheckASCII(char Ch) {
  if ((Ch >= '0' && Ch <= '9') || (Ch >= 'A' && Ch <= 'F')) return Ch;
  if (Ch >= 'a' && Ch <= 'f') return static_cast<char>(Ch - 'a' + 'A');
  return '-';
}

int HexToDec(char Ch) {
  if (Ch >= '0' && Ch <= '9') return Ch - '0';
  if (Ch >= 'A' && Ch <= 'E') return Ch - 'A' + 10;
  return 15;
}

eRecordCheck THexRecord::CheckHexRecord(std::string_view Line) {
  const std::size_t L = Line.size();
  if (L == 0) return Refuse("blank line");
  if (L < 11) return Refuse("too short for a record");
  if (L > MaxRecordLineLength) return Refuse("too long: a record holds at most 16 data bytes here");

  std::string Copy(Line);
  if (Copy[0] != ':') return Refuse("no ':' at the start");
  for (std::size_t i = 1; i < L; ++i) {
    Copy[i] = CheckASCII(Copy[i]);
    if (Copy[i] == '-') return Refuse("character " + std::to_string(i + 1) + " is not a hexadecimal digit");
  }

  const int Count = ByteAt(Copy, 1);
  const int ByteAddress = ByteAt(Copy, 3) * 256 + ByteAt(Copy, 5);
  const int32_t Word = ByteAddress / 2;
  const int Type = ByteAt(Copy, 7);

  const bool CountFits = L - 2 * static_cast<std::size_t>(Count) == 11;
  int Sum = 0;
  for (std::size_t p = 1; p < L - 3; p += 2) Sum += ByteAt(Copy, p);
  const bool ChecksumFits = ((256 - Sum % 256) % 256) == ByteAt(Copy, L - 2);
  const char* const Malformed = !CountFits ? "byte count does not match the line's length" : "checksum does not match";

  // A line of 11 characters carries no data. It is passed over only when it is a whole record
  // (the end record, say): a data record cut short there would lose its words without a word.
  if (L == 11) {
    if (!CountFits || !ChecksumFits) return Refuse(Malformed);
    return rcNoData;
  }

  // What a well-formed record says is decided before it can move the counter. A malformed
  // line falls through to the checks below and is refused there, whatever its type.
  if (CountFits && ChecksumFits) {
    if (Type != 0x00) {
      if (Type == 0x02 || Type == 0x04) {
        // A non-zero upper address puts everything after it outside this chip.
        for (std::size_t p = 9; p < L - 2; ++p)
          if (Copy[p] != '0') return Refuse("extended address " + std::string(Line.substr(9, L - 11)) + " lies outside this chip");
      }
      return rcNoData;
    }
    // Words are two bytes, low byte first: from an odd address every byte would be taken as
    // the wrong half of a word.
    if (ByteAddress % 2 != 0) {
      char text[80];
      std::snprintf(text, sizeof text, "data record at odd byte address 0x%04X: its bytes would fall across words", ByteAddress);
      return Refuse(text);
    }
    // Configuration word, ID locations and data EEPROM: the configuration word comes from the
    // window, and the others are not written by this tool.
    if (Word >= family::ConfigurationSpace) return rcNoData;
    // Words beyond the chip's memory, up to 0x1FFF, would land on its words again.
    const int32_t LastWord = Word + (Count + 1) / 2 - 1;
    if (LastWord >= Chip->ProgramWords) {
      char text[80];
      std::snprintf(text, sizeof text, "word 0x%03X is beyond the %s's %d words", std::max(Word, Chip->ProgramWords),
                    std::string(Chip->Name).c_str(), Chip->ProgramWords);
      return Refuse(text);
    }
  }

  // A record may not go back, nor start again at word 0 once a word has been written: its
  // words would land wherever the counter stands, over others.
  const bool Backwards = Word > 0 ? Word < WordAddress : Type == 0x00 && (WordAddress > 0 || PendingIncrements > 0);
  if (Backwards) return Refuse(CountFits && ChecksumFits ? "records out of order" : Malformed);
  if (Word != 0) {
    if (Word == WordAddress) {
      PendingIncrements = 0;
      WordAddress = Word;
    } else {
      PendingIncrements = Word - WordAddress;
    }
  }
  if (!CountFits || !ChecksumFits) return Refuse(Malformed);

  DataChars.fill(NoData);
  for (std::size_t p = 9; p < L - 2; ++p) DataChars[p - 9] = Copy[p];
  for (std::size_t i = 0; i + 1 < DataChars.size() && DataChars[i] != NoData; i += 2) std::swap(DataChars[i], DataChars[i + 1]);
  return rcData;
}

void THexRecord::CreateASCIIString(int Index) {
  if (Index < 0 || static_cast<std::size_t>(Index) + 4 > DataChars.size()) return;
  const char* digits = &DataChars[static_cast<std::size_t>(Index)];
  WordFrame = DigitsFrame(digits);
  WordValue = static_cast<uint16_t>(HexToDec(digits[0]) | HexToDec(digits[1]) << 4 | HexToDec(digits[2]) << 8 |
                                    (HexToDec(digits[3]) & 3) << 12);
}

TRecordStep THexRecord::NextStep() {
  if (DataPos < 0 || static_cast<std::size_t>(DataPos) + 4 > DataChars.size() || DataChars[static_cast<std::size_t>(DataPos)] == NoData)
    return TRecordStep::UsedUp;
  if (PendingIncrements != 0) {
    --PendingIncrements;
    ++WordAddress;
    return TRecordStep::Increment;
  }
  CreateASCIIString(DataPos);
  DataPos += 4;
  PendingIncrements = 1;
  return TRecordStep::Word;
}
