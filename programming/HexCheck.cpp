#include "programming/HexCheck.h"

#include "platform/LastError.h"
#include "programming/HexRecord.h"
#include "programming/PulseFrames.h"

namespace {

constexpr int EndOfFileType = 0x01;
constexpr int32_t IdWord = 0x2000;
constexpr int32_t IdWordCount = 4;
constexpr int32_t ConfigurationWord = 0x2007;
constexpr int32_t EepromWord = 0x2100;
constexpr int32_t EepromBytes = 64;
// Entry, 7 increments, the configuration word.
const uint64_t ConfigurationCharacters = ConfigurationEntryMessage.size() + 7 * IncrementMessage.size() + 28;

// A well-formed record in configuration space, which no program word comes from.
void PassOver(const THexLine& Line, THexCheck& Check) {
  const int32_t first = Line.ByteAddress / 2;
  for (int i = 0; i + 1 < Line.Count; i += 2) {
    const int32_t word = first + i / 2;
    const auto value = static_cast<uint16_t>((Line.Data[static_cast<std::size_t>(i + 1)] << 8 | Line.Data[static_cast<std::size_t>(i)]) & 0x3FFF);
    if (word == ConfigurationWord) Check.ConfigWord = value;
    if (word >= IdWord && word < IdWord + IdWordCount) Check.IdWords[static_cast<uint16_t>(word)] = value;
    if (word >= EepromWord && word < EepromWord + EepromBytes) Check.EepromBytes[static_cast<uint8_t>(word - EepromWord)] = Line.Data[static_cast<std::size_t>(i)];
  }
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
          if (fields.Type == 0x00) PassOver(fields, check);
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
        check.Characters += 28;
        addWord(address);
      }
    }
  }
  if (File.Failed()) return refuse(0, "reading after line " + std::to_string(check.Lines) + " failed: " + platform::ErrorMessage(File.ErrorCode()));
  if (check.Lines == 0) return refuse(0, "the file holds no lines");
  if (!endRecord) return refuse(0, "no end record: the file may be cut short");
  check.Characters += ConfigurationCharacters;
  check.Passed = true;
  return check;
}
