#include "programming/HexRecord.h"

#include <algorithm>
#include <cstdio>

#include "programming/HexDigits.h"

uint16_t THexLine::DataWord(int I) const {
  const auto Low = Data[static_cast<std::size_t>(2 * I)];
  if (HalfWordAt(I)) return Low;
  return static_cast<uint16_t>(Data[static_cast<std::size_t>(2 * I + 1)] << 8 | Low);
}

THexLine ParseHexLine(std::string_view Line) {
  THexLine P;
  const std::size_t L = P.Length = Line.size();
  auto Form = [&P](eLineForm Form) {
    P.Form = Form;
    return P;
  };
  if (L == 0) return Form(eLineForm::Blank);
  if (L < 11) return Form(eLineForm::TooShort);
  if (L > MaxRecordLineLength) return Form(eLineForm::TooLong);
  if (Line[0] != ':') return Form(eLineForm::NoColon);
  for (std::size_t i = 1; i < L; ++i) {
    if (CheckASCII(Line[i]) == '-') {
      P.BadCharacter = i + 1;
      return Form(eLineForm::NotADigit);
    }
  }
  auto Byte = [Line](std::size_t Pos) { return HexToDec(CheckASCII(Line[Pos])) * 16 + HexToDec(CheckASCII(Line[Pos + 1])); };
  P.Count = Byte(1);
  P.ByteAddress = Byte(3) * 256 + Byte(5);
  P.Type = Byte(7);
  if (L != 11 + 2 * static_cast<std::size_t>(P.Count)) return Form(eLineForm::CountMismatch);
  int Sum = P.Count + (P.ByteAddress >> 8) + (P.ByteAddress & 0xFF) + P.Type + Byte(L - 2);
  for (int i = 0; i < P.Count; ++i) {
    const auto At = static_cast<std::size_t>(i);
    P.Data[At] = static_cast<uint8_t>(Byte(9 + 2 * At));
    Sum += P.Data[At];
  }
  return Form(Sum % 256 == 0 ? eLineForm::Whole : eLineForm::ChecksumMismatch);
}

std::string HexText(unsigned Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%0*X", Digits, Value);
  return Text;
}

std::string WordTooWide(const std::string& Location, uint16_t Value, const char* Kind) {
  return Location + " is " + HexText(Value, 4) + ": " + Kind + " has 14 bits (" + HexText(MaxWordValue, 4) + " at most)";
}

std::string HalfWord(int32_t Word) {
  return "word " + HexText(static_cast<unsigned>(Word), 3) + " is half a word: the record ends after its low byte";
}

std::string GivenASecondTime(const std::string& Location, const std::string& Value, const std::string& First) {
  return Location + " is given a second time (" + Value + ", first " + First + ")";
}

eRecordCheck THexRecord::Refuse(std::string Why) {
  Rejection = std::move(Why);
  return rcRejected;
}

eRecordCheck THexRecord::CheckHexRecord(const THexLine& Line) {
  switch (Line.Form) {
    case eLineForm::Blank: return Refuse("blank line");
    case eLineForm::TooShort: return Refuse("too short for a record");
    case eLineForm::TooLong: return Refuse("too long: a record holds at most 16 data bytes here");
    case eLineForm::NoColon: return Refuse("no ':' at the start");
    case eLineForm::NotADigit: return Refuse("character " + std::to_string(Line.BadCharacter) + " is not a hexadecimal digit");
    case eLineForm::CountMismatch:
    case eLineForm::ChecksumMismatch:
    case eLineForm::Whole:
      break;
  }
  const bool Whole = Line.Form == eLineForm::Whole;
  const char* const Malformed =
      Line.Form == eLineForm::CountMismatch ? "byte count does not match the line's length" : "checksum does not match";
  const int32_t Word = Line.Word();

  // A line of 11 characters carries no data. It is passed over only when it is a whole record
  // (the end record, say): a data record cut short there would lose its words without a word.
  if (Line.Length == 11) return Whole ? rcNoData : Refuse(Malformed);

  // What a well-formed record says is decided before it can move the counter. A malformed
  // line falls through to the checks below and is refused there, whatever its type.
  if (Whole) {
    const auto Data = Line.Data.begin(), DataEnd = Data + Line.Count;
    if (Line.Type != 0x00) {
      // A non-zero upper address puts everything after it outside this chip.
      if ((Line.Type == 0x02 || Line.Type == 0x04) && std::any_of(Data, DataEnd, [](uint8_t b) { return b != 0; })) {
        std::string Digits;
        for (auto b = Data; b != DataEnd; ++b) Digits += HexText(*b, 2).substr(2);
        return Refuse("extended address " + Digits + " lies outside this chip");
      }
      // Data in the end record is no tool's: the line is damaged, or meant something else.
      if (Line.Type == EndOfFileType && Line.Count > 0) return Refuse("end record with data: an end record carries none");
      return rcNoData;
    }
    // Words are two bytes, low byte first: from an odd address every byte would be taken as
    // the wrong half of a word.
    if (Line.ByteAddress % 2 != 0) {
      char text[80];
      std::snprintf(text, sizeof text, "data record at odd byte address 0x%04X: its bytes would fall across words", Line.ByteAddress);
      return Refuse(text);
    }
    // Configuration word, ID locations and data EEPROM: the whole-file check takes their values.
    if (Word >= family::ConfigurationSpace) return rcNoData;
    // Words beyond the chip's memory, up to 0x1FFF, would land on its words again.
    const int32_t LastWord = Word + (Line.Count + 1) / 2 - 1;
    if (LastWord >= Chip->ProgramWords) {
      char text[80];
      std::snprintf(text, sizeof text, "word 0x%03X is beyond the %s's %d words", std::max(Word, Chip->ProgramWords),
                    std::string(Chip->Name).c_str(), Chip->ProgramWords);
      return Refuse(text);
    }
    // Neither a made-up high byte nor a cut one: the file says something the chip cannot hold.
    if (Line.HalfWordAt(Line.Count / 2)) return Refuse(HalfWord(LastWord));
    for (int i = 0; i < Line.Count / 2; ++i) {
      if (const uint16_t Value = Line.DataWord(i); Value > MaxWordValue)
        return Refuse(WordTooWide("word " + HexText(static_cast<unsigned>(Word + i), 3), Value, "a program word"));
    }
  }

  // A record may not go back, nor start again at word 0 once a word has been written: its
  // words would land wherever the counter stands, over others.
  const bool Backwards = Word > 0 ? Word < WordAddress : Line.Type == 0x00 && (WordAddress > 0 || PendingIncrements > 0);
  if (Backwards) return Refuse(Whole ? "records out of order" : Malformed);
  // Nor start at the word the record before ended at, which has been written.
  if (Whole && Word == WordAddress && PendingIncrements > 0) {
    return Refuse(GivenASecondTime("word " + HexText(static_cast<unsigned>(Word), 3), HexText(Line.DataWord(0), 4),
                                   HexText(WordValue, 4) + " in the record before"));
  }
  if (Word != 0) PendingIncrements = Word - WordAddress;
  if (!Whole) return Refuse(Malformed);

  Words = {};
  Words.Count = Line.Count / 2;
  for (int i = 0; i < Words.Count; ++i) Words.Value[static_cast<std::size_t>(i)] = Line.DataWord(i);
  DataPos = 0;
  return rcData;
}

TRecordStep THexRecord::NextStep() {
  if (DataPos < 0 || DataPos >= Words.Count) return TRecordStep::UsedUp;
  if (PendingIncrements != 0) {
    --PendingIncrements;
    ++WordAddress;
    return TRecordStep::Increment;
  }
  WordValue = Words.Value[static_cast<std::size_t>(DataPos++)];
  PendingIncrements = 1;
  return TRecordStep::Word;
}
