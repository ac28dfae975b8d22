#include "programming/HexCheck.h"

#include <cstdio>

#include "platform/LastError.h"
#include "programming/HexRecord.h"
#include "programming/PulseFrames.h"

namespace {

constexpr int EndOfFileType = 0x01;
constexpr int32_t IdWordCount = 4;
constexpr int32_t ConfigurationWordAddress = 0x2007;
constexpr int32_t EepromWord = 0x2100;

// A well-formed data record in configuration space, which no program word comes from: the file's
// configuration word, ID locations and data EEPROM bytes (the low byte of each word). Anything
// else there the chip cannot take; the reason, or empty.
std::string PassOver(const THexLine& Line, THexCheck& Check) {
  const int32_t first = Line.ByteAddress / 2;
  for (int i = 0; i < Line.Count; i += 2) {
    const int32_t word = first + i / 2;
    const uint8_t low = Line.Data[static_cast<std::size_t>(i)];
    // A lone low byte: the high bits go out as ones, as for a program word.
    const uint8_t high = i + 1 < Line.Count ? Line.Data[static_cast<std::size_t>(i + 1)] : 0xFF;
    const auto value = static_cast<uint16_t>((high << 8 | low) & 0x3FFF);
    if (word == ConfigurationWordAddress) {
      Check.ConfigWord = value;
    } else if (word >= chip::ConfigurationSpace && word < chip::ConfigurationSpace + IdWordCount) {
      Check.IdWords[static_cast<uint16_t>(word)] = value;
    } else if (word >= EepromWord && word < EepromWord + chip::EepromBytes) {
      Check.EepromBytes[static_cast<uint8_t>(word - EepromWord)] = low;
    } else {
      char text[80];
      std::snprintf(text, sizeof text, "word 0x%04X is %s on this chip", static_cast<unsigned>(word),
                    word < EepromWord ? "reserved" : "beyond the data EEPROM");
      return text;
    }
  }
  return {};
}

// What a run sends after the program words: the EEPROM bytes (with the increments that bring the
// counter's low 6 bits to each), then the configuration phase (entry, the ID words and the
// increments up to the configuration word, then the word).
uint64_t CharactersAfterTheProgram(const THexCheck& Check, int32_t Counter) {
  uint64_t characters = 0;
  for (const auto& [address, value] : Check.EepromBytes) {
    const int32_t increments = (address - (Counter & (chip::EepromBytes - 1))) & (chip::EepromBytes - 1);
    Counter += increments;
    characters += static_cast<uint64_t>(increments) * IncrementMessage.size() + WordMessageLength;
  }
  characters += ConfigurationEntryMessage.size() + 7 * IncrementMessage.size();
  characters += (Check.IdWords.size() + 1) * WordMessageLength;
  return characters;
}

}  // namespace

THexCheck CheckHexFile(THexFile& File) {
  THexCheck check;
  check.Stamp = File.Stamp();
  THexRecord record;
  bool endRecord = false;
  auto refuse = [&check](int Line, const std::string& Why) {
    check.Line = Line;
    check.Reason = Line > 0 ? "line " + std::to_string(Line) + ": " + Why : Why;
    return check;
  };
  auto addWord = [&check](int32_t Word) {
    ++check.Words;
    if (!check.Ranges.empty() && check.Ranges.back().Last + 1 == Word) {
      check.Ranges.back().Last = Word;
    } else {
      check.Ranges.push_back({Word, Word});
    }
  };

  while (!File.AtEnd()) {
    if (File.Failed()) break;
    std::string line;
    if (!File.ReadLine(line)) break;
    const int number = ++check.Lines;
    record.DataPos = 0;
    switch (record.CheckHexRecord(line)) {
      case rcRejected:
        return refuse(number, record.Rejection);
      case rcNoData: {
        THexLine fields;
        if (ReadHexLine(line, fields)) {
          if (fields.Type == EndOfFileType) endRecord = true;
          if (fields.Type == 0x00) {
            if (const std::string problem = PassOver(fields, check); !problem.empty()) return refuse(number, problem);
          }
        }
        continue;
      }
      case rcData:
        break;
    }
    for (;;) {
      const int32_t address = record.WordAddress;
      const TRecordStep step = record.NextStep();
      if (step == TRecordStep::UsedUp) break;
      if (step == TRecordStep::Increment) {
        check.Characters += IncrementMessage.size();
      } else {
        check.Characters += WordMessageLength;
        addWord(address);
      }
    }
  }
  if (File.Failed()) return refuse(0, "reading after line " + std::to_string(check.Lines) + " failed: " + platform::ErrorMessage(File.ErrorCode()));
  if (check.Lines == 0) return refuse(0, "the file holds no lines");
  if (!endRecord) return refuse(0, "no end record: the file may be cut short");
  check.Characters += CharactersAfterTheProgram(check, record.WordAddress);
  check.Passed = true;
  return check;
}
