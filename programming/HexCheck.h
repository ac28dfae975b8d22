#pragma once
// The whole HEX file, read before the chip is touched through the run's own reader and checks on
// a record of its own: where a run would stop, and what a run would write.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "programming/HexFile.h"

struct TWordRange {
  int32_t First = 0;
  int32_t Last = 0;
  bool operator==(const TWordRange&) const = default;
};

struct THexCheck {
  bool Passed = false;
  int Line = 0;        // the line a run would stop at, from 1; 0 for the file as a whole
  std::string Reason;  // why, with the line: "line 37: checksum does not match"

  int Lines = 0;
  int32_t Words = 0;               // program words a run writes
  std::vector<TWordRange> Ranges;  // their addresses, rising
  uint64_t Characters = 0;         // everything a run sends, the configuration phase included
  // What a run passes over: the file's configuration word (the fuses give the one written), its
  // ID locations and data EEPROM.
  std::optional<uint16_t> ConfigWord;
  std::map<uint16_t, uint16_t> IdWords;    // word 0x2000 to 0x2003 -> value
  std::map<uint8_t, uint8_t> EepromBytes;  // EEPROM address 0 to 63 -> value
  THexFile::TStamp Stamp;                  // the file as it was when read
};

// Reads File from where it stands to its end.
THexCheck CheckHexFile(THexFile& File);
