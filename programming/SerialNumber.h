#pragma once
// A serial number placed into what a run writes: where it goes (data EEPROM bytes, the ID
// locations, or RETLW words that firmware fetches), how its digits are laid out there, and a
// file's image with one number in place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programming/ChipModel.h"
#include "programming/HexImage.h"

enum class eSerialPlace : uint8_t {
  Eeprom,   // data EEPROM bytes, which firmware reads
  Id,       // the four ID locations, a nibble each, which only a reader sees
  Program,  // RETLW words, one byte each, which firmware fetches with a computed call
};

enum class eSerialFormat : uint8_t {
  Le,     // binary, least significant byte first
  Be,     // binary, most significant byte first
  Bcd,    // two decimal digits a byte (a digit a nibble in the ID locations), most significant first
  Ascii,  // a decimal digit a byte, most significant first, padded with '0'
  Hex,    // the ID locations: a hexadecimal digit each, most significant first
};
std::string_view SerialFormatName(eSerialFormat Format);  // "le"

// The options as the user typed them; an empty one was not given.
struct TSerialOptions {
  std::string Serial = {};  // --serial START[:STEP]
  std::string At = {};      // --serial-at eeprom:ADDR | id | program:ADDR
  std::string Bytes = {};   // --serial-bytes N
  std::string Format = {};  // --serial-format NAME
};

// One location a number is written to, with the value it gets there.
struct TSerialLocation {
  eSerialPlace Place = eSerialPlace::Eeprom;
  uint16_t Address = 0;  // the EEPROM byte (0 to 63), the ID word (0x2000 to 0x2003) or the program word
  uint16_t Value = 0;    // the byte, the nibble, or the whole RETLW word
  bool operator==(const TSerialLocation&) const = default;
};

// A location as a number changed it: what the file held there, if anything.
struct TSerialReplacement {
  TSerialLocation Location;
  std::optional<uint16_t> Was;
  bool operator==(const TSerialReplacement&) const = default;
  // "EEPROM 0x10: 0xFF -> 0xE8", "word 0x3F0: 0x3400 -> 0x34E8", "ID 0x2000: none -> 0x0".
  std::string Text() const;
};

struct TSerialPlacement {
  uint64_t Start = 0;
  uint64_t Step = 1;
  eSerialPlace Place = eSerialPlace::Eeprom;
  uint16_t Address = 0;  // the first EEPROM byte or program word; 0x2000 for the ID locations
  int Bytes = 2;         // EEPROM bytes or RETLW words; the ID locations hold 16 bits in any case
  eSerialFormat Format = eSerialFormat::Le;
  bool operator==(const TSerialPlacement&) const = default;

  // The locations a number takes: Bytes of them, or the four ID words.
  int Locations() const;
  // The largest number the layout holds.
  uint64_t Largest() const;
  // "EEPROM 0x10 to 0x11, 2 bytes le", "ID 0x2000 to 0x2003, 4 hex digits".
  std::string Describe() const;
  // The place as --serial-at names it, the same however it was typed: "eeprom:16", "id",
  // "program:0x3F0"; what a series keeps.
  std::string At() const;
  // Why Number cannot be placed, saying the number, the place and what fits; empty when it fits.
  std::string Misfit(uint64_t Number) const;
  // The value Number gives at each location, in address order; empty when it does not fit.
  std::vector<TSerialLocation> Values(uint64_t Number) const;
};

struct TSerialParse {
  std::optional<TSerialPlacement> Placement;  // none without any of the options
  std::string Error;                          // a usage error, when not empty
};
// The options for a run on Chip. Anything wrong with them is an error that names the option: a
// number that is none, a step of 0, a place past the chip's memories or bytes that run past their
// end, a format or --serial-bytes that does not go with the place, a start that does not fit.
TSerialParse ParseSerialOptions(const TSerialOptions& Options, const TChipModel& Chip);

struct TSerialApplied {
  uint64_t Number = 0;
  THexImage Image;  // the file's, with the number in place of what it held there
  std::vector<TSerialReplacement> Replaced;
  std::string Error;  // the number does not fit: nothing replaced
  // "serial 1000 replaces EEPROM 0x10: 0xFF -> 0xE8, EEPROM 0x11: 0xFF -> 0x03".
  std::string Describe() const;
};
// Image with Number in place. The number replaces whatever the file holds at its locations (files
// reserve them), and a location the file leaves out is added.
TSerialApplied ApplySerial(const THexImage& Image, const TSerialPlacement& Placement, uint64_t Number);
