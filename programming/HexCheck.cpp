#include "programming/HexCheck.h"

#include <cstdio>

#include "platform/LastError.h"
#include "programming/HexRecord.h"

namespace {

// What an editor may have made of a HEX file, seen in its first line: why a run would stop there
// in words the user can act on, or empty.
std::string TextEncoding(const std::string& FirstLine) {
  if (FirstLine.rfind("\xEF\xBB\xBF", 0) == 0) return "the file starts with a UTF-8 byte-order mark; save it as plain text without one";
  const bool utf16 = FirstLine.rfind("\xFF\xFE", 0) == 0 || FirstLine.rfind("\xFE\xFF", 0) == 0 ||
                     (FirstLine.size() >= 2 && (FirstLine[0] == '\0' || FirstLine[1] == '\0'));
  if (utf16) return "the file is UTF-16 text; save it as plain ASCII text";
  return {};
}

// Where each location in configuration space was first given, by word: a second value for it
// is refused with both.
using TFirstLines = std::map<int32_t, int>;

// A well-formed data record in configuration space, which no program word comes from: the file's
// configuration word, ID locations and data EEPROM bytes (the low byte of each word). Anything
// else there the chip cannot take; the reason, or empty.
std::string PassOver(const THexLine& Line, const TChipModel& Chip, int Number, THexCheck& Check, TFirstLines& FirstLines) {
  for (int i = 0; 2 * i < Line.Count; ++i) {
    const int32_t word = Line.Word() + i;
    const uint16_t value = Line.DataWord(i);
    const bool config = word == family::ConfigurationWordAddress;
    const bool id = word >= family::ConfigurationSpace && word < family::ConfigurationSpace + family::IdWords;
    const bool eeprom = word >= family::EepromFileWord && word < family::EepromFileWord + Chip.EepromBytes;
    if (!config && !id && !eeprom) {
      const std::string chip(Chip.Name);
      char text[96];
      if (word < family::EepromFileWord) {
        std::snprintf(text, sizeof text, "word 0x%04X is reserved on the %s", static_cast<unsigned>(word), chip.c_str());
      } else {
        std::snprintf(text, sizeof text, "word 0x%04X is beyond the %s's %d bytes of data EEPROM",
                      static_cast<unsigned>(word), chip.c_str(), Chip.EepromBytes);
      }
      return text;
    }
    const std::string location = config ? "the configuration word"
                                 : id   ? "ID location " + HexText(static_cast<unsigned>(word), 4)
                                        : "data EEPROM byte " + std::to_string(word - family::EepromFileWord);
    // An EEPROM byte is a word's low byte: a lone one is whole.
    if (!eeprom && Line.HalfWordAt(i)) return HalfWord(word);
    if (eeprom && value > MaxByteValue) return location + " is " + HexText(value, 4) + ": a byte holds 0x00 to 0xFF";
    if (!eeprom && value > MaxWordValue) return WordTooWide(location, value, config ? "a configuration word" : "an ID word");
    const int digits = eeprom ? 2 : 4;
    if (const auto [first, added] = FirstLines.try_emplace(word, Number); !added) {
      const uint16_t was = config ? *Check.ConfigWord
                           : id   ? Check.IdWords.at(static_cast<uint16_t>(word))
                                  : Check.EepromBytes.at(static_cast<uint8_t>(word - family::EepromFileWord));
      return GivenASecondTime(location, HexText(value, digits), HexText(was, digits) + " at line " + std::to_string(first->second));
    }
    if (config) {
      Check.ConfigWord = value;
    } else if (id) {
      Check.IdWords[static_cast<uint16_t>(word)] = value;
    } else {
      Check.EepromBytes[static_cast<uint8_t>(word - family::EepromFileWord)] = static_cast<uint8_t>(value);
    }
  }
  return {};
}

}  // namespace

THexCheck CheckHexFile(THexFile& File, const TChipModel& Chip) {
  THexCheck check;
  check.Plan.Chip = &Chip;
  THexRecord record;
  record.Chip = &Chip;
  TFirstLines firstLines;
  bool endRecord = false;
  auto refuse = [&check](int Line, const std::string& Why) {
    check.Line = Line;
    check.Why = Why;
    check.Reason = Line > 0 ? "line " + std::to_string(Line) + ": " + Why : Why;
    return check;
  };

  while (!File.AtEnd()) {
    if (File.Failed()) break;
    std::string line;
    if (!File.ReadLine(line)) break;
    const int number = ++check.Lines;
    const THexLine fields = ParseHexLine(line);
    switch (record.CheckHexRecord(fields)) {
      case rcRejected:
        if (number == 1) {
          if (const std::string encoding = TextEncoding(line); !encoding.empty()) return refuse(number, encoding);
        }
        return refuse(number, record.Rejection);
      case rcNoData:
        if (fields.Type == EndOfFileType) endRecord = true;
        if (fields.Type == 0x00) {
          if (const std::string problem = PassOver(fields, Chip, number, check, firstLines); !problem.empty()) return refuse(number, problem);
        }
        continue;
      case rcData:
        break;
    }
    // The record state walks the counter to each word; the plan is made from the image at the end.
    for (;;) {
      const int32_t address = record.WordAddress;
      const TRecordStep step = record.NextStep();
      if (step == TRecordStep::UsedUp) break;
      if (step == TRecordStep::Word) check.ProgramWords[static_cast<uint16_t>(address)] = record.WordValue;
    }
    // The program phase so far: an increment to each word from 0, and the words.
    if (static_cast<std::size_t>(record.WordAddress) + check.ProgramWords.size() > TRunPlan::MaxSteps)
      return refuse(number, "the file asks for more than a run of this chip can send");
  }
  if (File.Failed()) {
    const std::string where = check.Lines == 0 ? "reading the file" : "reading after line " + std::to_string(check.Lines);
    return refuse(0, where + " failed: " + platform::ErrorMessage(File.ErrorCode()));
  }
  if (check.Lines == 0) return refuse(0, "the file holds no lines");
  if (!endRecord) return refuse(0, "no end record: the file may be cut short");
  check.Words = static_cast<int32_t>(check.ProgramWords.size());
  check.Ranges = WordRanges(check);
  check.Plan = TRunPlan::Of(check, Chip);
  check.Passed = true;
  return check;
}

THexCheck CheckHexFile(const std::string& Path, const TChipModel& Chip) {
  THexFile file;
  if (!file.Open(Path)) {
    THexCheck check;
    check.Plan.Chip = &Chip;
    check.Why = check.Reason = file.ErrorReason();
    return check;
  }
  return CheckHexFile(file, Chip);
}
