#pragma once
// The record state of a programming run and the checks applied to each HEX line.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "programming/ChipModel.h"

// Longest line the checker can accept: colon, count, address, type, 32 data digits, checksum.
inline constexpr std::size_t MaxRecordLineLength = 43;

// The fields of a well-formed record line.
struct THexLine {
  int Count = 0;
  int ByteAddress = 0;
  int Type = 0;
  std::array<std::uint8_t, 16> Data{};
};
// False unless Line is a whole record (colon, digits, count, checksum) of at most 16 data bytes.
bool ReadHexLine(std::string_view Line, THexLine& Out);

char CheckASCII(char Ch);
int HexToDec(char Ch);

// What CheckHexRecord makes of a line.
enum eRecordCheck : int {
  rcRejected = 0,  // the run stops with "File Error"
  rcData = 1,      // an accepted record with program words
  rcNoData = 2,    // a line that carries nothing to program
};

// What the next acting tick does with the current record (after its line has been read).
enum class TRecordStep {
  UsedUp,     // no digits left: the next acting tick reads a line
  Increment,  // send the increment message
  Word,       // send the word message built from WordFrame
};

// The record state of a programming run (TProgrammingRun owns it), plain so that the checks are
// tested on their own.
//
// The run, per line: DataPos = 0; r = CheckHexRecord(line); rcRejected ends the run with "File
// Error", rcData goes on, rcNoData calls ClearData(). Then each acting tick calls NextStep() until
// it says UsedUp.
struct THexRecord {
  int32_t WordAddress = 0;
  int32_t PendingIncrements = 0;
  std::array<char, 33> DataChars{};  // data digits, pair-swapped, zero characters after them
  int32_t DataPos = 0;               // index in DataChars of the next word's first digit
  std::string WordFrame;             // data frame last built by CreateASCIIString
  uint16_t WordValue = 0;            // the 14 bits that frame carries
  std::string Rejection;             // why the last line was refused, in words
  const TChipModel* Chip = &DefaultChip();  // whose program memory the words must fit

  // rcNoData: a line that carries nothing to program: a well-formed record of 11 characters
  // (count 0), of a type other than 00, or a data record at word 0x2000 or above
  // (configuration word, ID locations, data EEPROM).
  // rcRejected, with Rejection saying why: a malformed line (length, colon, digits, count,
  // checksum), a record going backwards or a data record starting again at word 0 once a word
  // has been written, an extended address record (02, 04) with a value other than 0, and a
  // data record at an odd byte address or reaching any word beyond Chip's program memory, up to
  // 0x1FFF. Only a malformed line may have changed
  // PendingIncrements; only rcData changes DataChars.
  eRecordCheck CheckHexRecord(std::string_view Line);
  // Builds the data frame of the four digits at DataChars[Index] into WordFrame.
  void CreateASCIIString(int Index);
  // Decides the record's next step and applies its state change (for Word: builds WordFrame,
  // advances DataPos, leaves one increment owed). WordAddress before the call is the word's address.
  TRecordStep NextStep();
  // For a result of 2: the record has nothing left, so the next NextStep() says UsedUp.
  void ClearData() {
    DataPos = 0;
    DataChars[0] = '\0';
  }

 private:
  eRecordCheck Refuse(std::string Why);
};
