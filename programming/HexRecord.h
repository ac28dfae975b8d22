#pragma once
// The record state of a programming run and the checks applied to each HEX line.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Longest line the checker can accept: colon, count, address, type, 32 data digits, checksum.
inline constexpr std::size_t MaxRecordLineLength = 43;

char CheckASCII(char Ch);
int HexToDec(char Ch);

// What the next acting tick does with the current record (after its line has been read).
enum class TRecordStep {
  UsedUp,     // no digits left: the next acting tick reads a line
  Increment,  // send the increment message
  Word,       // send the word message built from WordFrame
};

// Plain state owned by the main window; kept here so that it is tested without one.
struct THexRecord {
  int32_t WordAddress = 0;
  int32_t PendingIncrements = 0;
  std::array<char, 33> DataChars{};  // data digits, pair-swapped, zero characters after them
  int32_t DataPos = 0;               // index in DataChars of the next word's first digit
  std::string WordFrame;             // data frame last built by CreateASCIIString

  // 0 rejected, 1 accepted record with data, 2 a record that carries nothing to program.
  int CheckHexRecord(std::string_view Line);
  // Builds the data frame of the four digits at DataChars[Index] into WordFrame.
  void CreateASCIIString(int Index);
  // Decides the record's next step and applies its state change (for Word: builds WordFrame,
  // advances DataPos, leaves one increment owed). WordAddress before the call is the word's address.
  TRecordStep NextStep();
};
