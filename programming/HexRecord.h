#pragma once
// A HEX line taken apart once into its fields, the record state of a file's program words, and
// the rules each line's fields must meet.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "programming/ChipModel.h"

// Longest line the checker can accept: colon, count, address, type, 32 data digits, checksum.
inline constexpr std::size_t MaxRecordLineLength = 43;
inline constexpr int EndOfFileType = 0x01;
// A word of the chip has 14 bits; a data EEPROM byte 8.
inline constexpr uint16_t MaxWordValue = 0x3FFF;
inline constexpr uint16_t MaxByteValue = 0xFF;

// How far a line reads as a record. From CountMismatch on, its count, address and type are read.
enum class eLineForm : uint8_t {
  Blank,
  TooShort,
  TooLong,
  NoColon,
  NotADigit,
  CountMismatch,     // the data field does not hold count bytes
  ChecksumMismatch,  // its data is read, but the bytes do not add up
  Whole,             // a well-formed record
};

// The fields of a line; Data holds Count bytes from ChecksumMismatch on.
struct THexLine {
  eLineForm Form = eLineForm::Blank;
  std::size_t Length = 0;
  std::size_t BadCharacter = 0;  // NotADigit: its position, from 1
  int Count = 0;
  int ByteAddress = 0;
  int Type = 0;
  std::array<uint8_t, 16> Data{};

  int32_t Word() const { return ByteAddress / 2; }
  // Word I of the data, low byte first; a lone low byte ("half a word") alone.
  uint16_t DataWord(int I) const;
  bool HalfWordAt(int I) const { return 2 * I + 1 == Count; }
};
// Any line: one longer than MaxRecordLineLength is TooLong without a look at its characters.
THexLine ParseHexLine(std::string_view Line);

// The texts of the value rules, shared by the program words' checks and the configuration space's.
// "word 0x002 is 0xFFFF: a program word has 14 bits (0x3FFF at most)"
std::string WordTooWide(const std::string& Location, uint16_t Value, const char* Kind);
std::string HalfWord(int32_t Word);
// "ID location 0x2001 is given a second time (0x0005, first 0x0003 at line 10)"
std::string GivenASecondTime(const std::string& Location, const std::string& Value, const std::string& First);
// "0x" and at least Digits upper-case hexadecimal digits: HexText(2, 3) is "0x002".
std::string HexText(unsigned Value, int Digits);

// What CheckHexRecord makes of a line.
enum eRecordCheck : int {
  rcRejected = 0,  // the file is refused at this line
  rcData = 1,      // an accepted record with program words
  rcNoData = 2,    // a line that carries no program word
};

// What comes next of the current record.
enum class TRecordStep {
  UsedUp,     // no word left: the next line is read
  Increment,  // an increment message
  Word,       // the word message of WordValue
};

// The words of the last record accepted.
struct TRecordWords {
  std::array<uint16_t, 8> Value{};
  int32_t Count = 0;
  bool operator==(const TRecordWords&) const = default;
};

// The record state of a file's program words as the chip's counter walks them; plain, so that the
// checks are tested on their own.
//
// Per line: r = CheckHexRecord(line); rcRejected refuses the file with Rejection, rcNoData goes on
// to the next line, and after rcData NextStep() is called until it says UsedUp.
struct THexRecord {
  int32_t WordAddress = 0;
  int32_t PendingIncrements = 0;
  TRecordWords Words;
  int32_t DataPos = 0;     // index in Words of the next word
  uint16_t WordValue = 0;  // the word NextStep last gave
  std::string Rejection;   // why the last line was refused, in words
  const TChipModel* Chip = &DefaultChip();  // whose program memory the words must fit

  // rcNoData: a well-formed record of 11 characters (count 0), of a type other than 00, or a data
  // record at word 0x2000 or above (configuration word, ID locations, data EEPROM), whose values
  // the whole-file check takes.
  // rcRejected, with Rejection saying why: a malformed line (length, colon, digits, count,
  // checksum), a record going backwards, giving the last word written a second value, or starting
  // again at word 0 once a word has been written, an extended address record (02, 04) with a value
  // other than 0, an end record with data, and a data record at an odd byte address, reaching any
  // word beyond Chip's program memory (up to 0x1FFF), ending in half a word or with a word above
  // 14 bits. Only a malformed
  // line may have changed PendingIncrements; only rcData changes Words (and starts them anew).
  eRecordCheck CheckHexRecord(const THexLine& Line);
  eRecordCheck CheckHexRecord(std::string_view Line) { return CheckHexRecord(ParseHexLine(Line)); }
  // Decides the record's next step and applies its state change (for Word: sets WordValue,
  // advances DataPos, leaves one increment owed). WordAddress before the call is the word's address.
  TRecordStep NextStep();

 private:
  eRecordCheck Refuse(std::string Why);
};
