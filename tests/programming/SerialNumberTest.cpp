// Serial numbers: what each placement and format makes of a number, worked out by hand; what does
// not fit and the options' errors; a number placed into a file gpasm made, its plan read back as
// the chip reads it; and the emulated chip, programmed with it, read as its firmware reads it.
#include "programming/SerialNumber.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/ChipEmulator.h"
#include "programming/HexCheck.h"
#include "tests/programming/MessageDecoder.h"
#include "tests/support/ChipImage.h"

namespace {

// Short names for the three places, used in the case tables and to sort expected values into
// memories in the gpasm test.
constexpr eSerialPlace EE = eSerialPlace::Eeprom, ID = eSerialPlace::Id, PM = eSerialPlace::Program;

// The PIC16F83 model, for the case that needs a chip whose program memory ends at word 0x1FF and
// not 0x3FF.
const TChipModel& Pic16F83 = *FindChip("16F83");

// Parses options that must be valid. An error or a missing placement fails the calling test, but a
// default placement is still returned so the test goes on and reports its own mismatches.
TSerialPlacement Parsed(const TSerialOptions& Options, const TChipModel& Chip = DefaultChip()) {
  const TSerialParse parse = ParseSerialOptions(Options, Chip);
  EXPECT_EQ(parse.Error, "");
  EXPECT_TRUE(parse.Placement);
  return parse.Placement.value_or(TSerialPlacement{});
}

// Rebuilds the command line the options stand for, for traces. Options left empty show as nothing
// after their flag.
std::string Shown(const TSerialOptions& O) {
  return "--serial " + O.Serial + " --serial-at " + O.At + " --serial-bytes " + O.Bytes + " --serial-format " + O.Format;
}

TEST(SerialNumber, ValuesANumberGivesAtEachPlace) {
  struct TCase {
    TSerialOptions Options;
    uint64_t Number;
    std::vector<TSerialLocation> Values;
  };
  // Bytes left empty means two, so eeprom:16 with 1000 (0x03E8) gives 0xE8 then 0x03. BCD and
  // ascii pad on the left: 1234 in three bcd bytes is 00 12 34, and 42 in four ascii digits is
  // "0042". ID takes four digits from 0x2000, one per location. Program words are RETLW, 0x34 over
  // the byte, so byte 0xE8 becomes 0x34E8. Addresses may be decimal, so 1023 is 0x3FF.
  const std::vector<TCase> cases = {
      // 1000 is 0x03E8.
      {{"1", "eeprom:16"}, 1000, {{EE, 0x10, 0xE8}, {EE, 0x11, 0x03}}},
      {{"1", "eeprom:0x10", "2", "be"}, 1000, {{EE, 0x10, 0x03}, {EE, 0x11, 0xE8}}},
      {{"1", "eeprom:60", "4"}, 0x12345678, {{EE, 60, 0x78}, {EE, 61, 0x56}, {EE, 62, 0x34}, {EE, 63, 0x12}}},
      {{"1", "eeprom:0", "3", "be"}, 0xABCDEF, {{EE, 0, 0xAB}, {EE, 1, 0xCD}, {EE, 2, 0xEF}}},
      {{"1", "eeprom:0", "1"}, 0xFF, {{EE, 0, 0xFF}}},
      {{"1", "eeprom:0", "4", "le"}, 0xFFFFFFFF, {{EE, 0, 0xFF}, {EE, 1, 0xFF}, {EE, 2, 0xFF}, {EE, 3, 0xFF}}},
      {{"1", "eeprom:5", "2", "bcd"}, 1234, {{EE, 5, 0x12}, {EE, 6, 0x34}}},
      {{"1", "eeprom:5", "3", "bcd"}, 1234, {{EE, 5, 0x00}, {EE, 6, 0x12}, {EE, 7, 0x34}}},
      {{"1", "eeprom:5", "1", "bcd"}, 7, {{EE, 5, 0x07}}},
      {{"1", "eeprom:5", "4", "bcd"}, 99999999, {{EE, 5, 0x99}, {EE, 6, 0x99}, {EE, 7, 0x99}, {EE, 8, 0x99}}},
      {{"1", "eeprom:8", "4", "ascii"}, 42, {{EE, 8, '0'}, {EE, 9, '0'}, {EE, 10, '4'}, {EE, 11, '2'}}},
      {{"1", "eeprom:8", "1", "ascii"}, 9, {{EE, 8, '9'}}},
      // __idlocs 0x1AF writes 0x0, 0x1, 0xA, 0xF from 0x2000.
      {{"1", "id"}, 0x1AF, {{ID, 0x2000, 0x0}, {ID, 0x2001, 0x1}, {ID, 0x2002, 0xA}, {ID, 0x2003, 0xF}}},
      {{"1", "id", "", "hex"}, 0xFFFF, {{ID, 0x2000, 0xF}, {ID, 0x2001, 0xF}, {ID, 0x2002, 0xF}, {ID, 0x2003, 0xF}}},
      {{"1", "id", "", "bcd"}, 907, {{ID, 0x2000, 0}, {ID, 0x2001, 9}, {ID, 0x2002, 0}, {ID, 0x2003, 7}}},
      {{"1", "program:0x3F0"}, 1000, {{PM, 0x3F0, 0x34E8}, {PM, 0x3F1, 0x3403}}},
      {{"1", "program:1023", "1"}, 0xFF, {{PM, 0x3FF, 0x34FF}}},
      {{"1", "program:0", "2", "be"}, 0x1234, {{PM, 0x000, 0x3412}, {PM, 0x001, 0x3434}}},
      {{"1", "program:0x100", "2", "bcd"}, 2024, {{PM, 0x100, 0x3420}, {PM, 0x101, 0x3424}}},
      {{"1", "program:0x100", "3", "ascii"}, 7, {{PM, 0x100, 0x3430}, {PM, 0x101, 0x3430}, {PM, 0x102, 0x3437}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Shown(c.Options) + " with " + std::to_string(c.Number));
    const TSerialPlacement placement = Parsed(c.Options);
    // Values gives every location in address order, each with the value it takes for this number.
    EXPECT_EQ(placement.Values(c.Number), c.Values);
  }
}

TEST(SerialNumber, StartAndStep) {
  struct TCase {
    const char* Serial;
    uint64_t Start, Step;
  };
  // START[:STEP]: the step defaults to 1, and 0x or 0X marks hexadecimal. Leading zeros stay
  // decimal, so "007" is 7. The largest start taken is 0xFFFFFFFF.
  const std::vector<TCase> cases = {
      {"1000", 1000, 1}, {"0x3E8:5", 1000, 5}, {"0X10:0x10", 16, 16}, {"007:10", 7, 10}, {"4294967295", 0xFFFFFFFF, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Serial);
    // Four EEPROM bytes so that every start here fits. Parsing also refuses a start that does not
    // fit the placement.
    const TSerialPlacement placement = Parsed({c.Serial, "eeprom:0", "4"});
    EXPECT_EQ(placement.Start, c.Start);
    EXPECT_EQ(placement.Step, c.Step);
  }
}

// One past the largest that fits is refused, saying the number, the place and what fits; the
// largest fits.
TEST(SerialNumber, NumbersThatDoNotFitAreRefusedSayingWhatFits) {
  struct TCase {
    TSerialOptions Options;
    uint64_t Number;
    std::string Why;
  };
  // Each number is one past the largest that fits. For le or be that is 256 to the power of the
  // bytes, e.g. 65536 for two. For bcd it is 100 to the power of the bytes, e.g. 1000000 for three
  // words. For ascii it is 10 to the power of the digits, and the ID locations hold 4 hex or 4 bcd
  // digits.
  const std::vector<TCase> cases = {
      {{"1", "eeprom:16"}, 0x10000, "serial 65536 does not fit EEPROM 0x10 to 0x11, 2 bytes le: at most 65535 (0xFFFF)"},
      {{"1", "eeprom:16", "1", "be"}, 256, "serial 256 does not fit EEPROM 0x10, 1 byte be: at most 255 (0xFF)"},
      {{"1", "eeprom:16", "1", "bcd"}, 100, "serial 100 does not fit EEPROM 0x10, 1 byte bcd: at most 99"},
      {{"1", "eeprom:16", "3", "ascii"}, 1000, "serial 1000 does not fit EEPROM 0x10 to 0x12, 3 ascii digits: at most 999"},
      {{"1", "id"}, 0x10000, "serial 65536 does not fit ID 0x2000 to 0x2003, 4 hex digits: at most 65535 (0xFFFF)"},
      {{"1", "id", "", "bcd"}, 10000, "serial 10000 does not fit ID 0x2000 to 0x2003, 4 bcd digits: at most 9999"},
      {{"1", "program:0x3F0", "1"}, 256, "serial 256 does not fit word 0x3F0, 1 RETLW word le: at most 255 (0xFF)"},
      {{"1", "program:0x3F0", "3", "bcd"}, 1000000,
       "serial 1000000 does not fit words 0x3F0 to 0x3F2, 3 RETLW words bcd: at most 999999"},
  };
  // An image with word 0x3F0 as retlw 0, EEPROM 0x10 as 0xFF and a configuration word. A misfit
  // must hand it back unchanged.
  const THexImage file{{{0x3F0, 0x3400}}, {}, {{0x10, 0xFF}}, 0x3FF1};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Shown(c.Options));
    const TSerialPlacement placement = Parsed(c.Options);
    EXPECT_EQ(placement.Misfit(c.Number), c.Why);
    EXPECT_TRUE(placement.Values(c.Number).empty());
    const TSerialApplied applied = ApplySerial(file, placement, c.Number);
    EXPECT_EQ(applied.Error, c.Why);
    EXPECT_EQ(applied.Image, file);
    EXPECT_TRUE(applied.Replaced.empty());
    // One less than the misfit fits and fills every location of the placement.
    EXPECT_EQ(placement.Misfit(c.Number - 1), "");
    EXPECT_EQ(placement.Values(c.Number - 1).size(), static_cast<std::size_t>(placement.Locations()));
  }
}

TEST(SerialNumber, OptionErrors) {
  struct TCase {
    TSerialOptions Options;
    std::string Error;
    // Cases that leave this out are checked against the default chip, a PIC16F84 by its messages.
    const TChipModel* Chip = &DefaultChip();
  };
  const std::string places = "eeprom:ADDR (0 to 63), id or program:ADDR";
  const std::string notANumber = "not a number (decimal, or hexadecimal after 0x)";
  // Errors are checked in this order: options without --serial, malformed or zero numbers, values
  // over 32 bits, and an unknown place. Then come an address past the chip, or a run past it:
  // eeprom:63 with two bytes needs byte 64, and program:0x3FE with four words needs up to 0x401.
  // Last come bytes and formats that don't suit the place. Place and format words are
  // case-sensitive, bytes must be written as 1 to 4 exactly, and the start must fit the placement.
  const std::vector<TCase> cases = {
      {{"", "id"}, "--serial-at needs --serial START[:STEP]"},
      {{"", "", "2"}, "--serial-bytes needs --serial START[:STEP]"},
      {{"", "", "", "le"}, "--serial-format needs --serial START[:STEP]"},
      {{"12x", "id"}, "--serial 12x: the start is " + notANumber},
      {{"0x", "id"}, "--serial 0x: the start is " + notANumber},
      {{"-5", "id"}, "--serial -5: the start is " + notANumber},
      {{"0x1G", "id"}, "--serial 0x1G: the start is " + notANumber},
      {{"5:", "id"}, "--serial 5:: the step is " + notANumber},
      {{"5:0", "id"}, "--serial 5:0: the step is at least 1"},
      {{"5:1:2", "id"}, "--serial 5:1:2: the step is " + notANumber},
      {{"4294967296", "eeprom:0", "4"},
       "--serial 4294967296: the start is larger than a serial number can be (4294967295, 0xFFFFFFFF)"},
      {{"1:0x100000000", "eeprom:0", "4"},
       "--serial 1:0x100000000: the step is larger than a serial number can be (4294967295, 0xFFFFFFFF)"},
      {{"1"}, "--serial needs --serial-at: " + places},
      {{"1", "flash:3"}, "--serial-at flash:3: " + places},
      {{"1", "eeprom"}, "--serial-at eeprom: " + places},
      {{"1", "ID"}, "--serial-at ID: " + places},
      {{"1", "eeprom:x"}, "--serial-at eeprom:x: the address is " + notANumber},
      {{"1", "eeprom:64"}, "--serial-at eeprom:64 is past the PIC16F84's data EEPROM (bytes 0 to 63)"},
      {{"1", "program:0x400"}, "--serial-at program:0x400 is past the PIC16F84's program memory (words 0x000 to 0x3FF)"},
      {{"1", "program:0x200"}, "--serial-at program:0x200 is past the PIC16F83's program memory (words 0x000 to 0x1FF)", &Pic16F83},
      {{"1", "eeprom:63"}, "--serial-at eeprom:63: 2 bytes from there run past the PIC16F84's data EEPROM (bytes 0 to 63)"},
      {{"1", "program:0x3FE", "4"},
       "--serial-at program:0x3FE: 4 words from there run past the PIC16F84's program memory (words 0x000 to 0x3FF)"},
      {{"1", "id", "2"}, "--serial-bytes does not go with --serial-at id: the four ID locations hold 16 bits"},
      {{"1", "eeprom:0", "5"}, "--serial-bytes 5: 1 to 4"},
      {{"1", "eeprom:0", "0"}, "--serial-bytes 0: 1 to 4"},
      {{"1", "eeprom:0", "02"}, "--serial-bytes 02: 1 to 4"},
      {{"1", "eeprom:0", "", "hex"}, "--serial-format hex does not go with --serial-at eeprom:0: le, be, bcd or ascii"},
      {{"1", "program:0", "", "octal"}, "--serial-format octal: le, be, bcd or ascii"},
      {{"1", "id", "", "ascii"}, "--serial-format ascii does not go with --serial-at id: hex or bcd for the ID locations"},
      {{"1", "id", "", "LE"}, "--serial-format LE: hex or bcd for the ID locations"},
      {{"100", "eeprom:0", "1", "bcd"}, "--serial 100: serial 100 does not fit EEPROM 0x00, 1 byte bcd: at most 99"},
      {{"0x10000:1", "id"},
       "--serial 0x10000:1: serial 65536 does not fit ID 0x2000 to 0x2003, 4 hex digits: at most 65535 (0xFFFF)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Shown(c.Options));
    const TSerialParse parse = ParseSerialOptions(c.Options, *c.Chip);
    EXPECT_EQ(parse.Error, c.Error);
    // No error may come with a placement.
    EXPECT_FALSE(parse.Placement);
  }
  // None of the options: no serial, and nothing wrong.
  const TSerialParse none = ParseSerialOptions({}, DefaultChip());
  EXPECT_EQ(none.Error, "");
  EXPECT_FALSE(none.Placement);
}

// serial.asm reserves two RETLW words at 0x3F0 (retlw 0) and EEPROM bytes 1 and 2 (0xFF) after a
// calibration byte at 0, and has no ID locations.
TEST(SerialNumber, ReplacesWhatAGpasmFileHoldsAndTheRunWritesExactlyThat) {
  struct TCase {
    TSerialOptions Options;
    uint64_t Number;
    std::vector<std::string> Replaced;
  };
  // A location the file did not hold shows as "none". For eeprom:2 be, 1000 puts 0x03 over the
  // 0xFF at 2 and 0xE8 at 3, which the file leaves empty. For bcd at 0x3F1, 1000 is bytes 0x10 and
  // 0x00, so RETLW words 0x3410 and 0x3400. The ID case is applied with 0x1AF, not its start.
  const std::vector<TCase> cases = {
      {{"1000", "eeprom:1"}, 1000, {"EEPROM 0x01: 0xFF -> 0xE8", "EEPROM 0x02: 0xFF -> 0x03"}},
      {{"1000", "eeprom:2", "2", "be"}, 1000, {"EEPROM 0x02: 0xFF -> 0x03", "EEPROM 0x03: none -> 0xE8"}},
      {{"1000", "program:0x3F0"}, 1000, {"word 0x3F0: 0x3400 -> 0x34E8", "word 0x3F1: 0x3400 -> 0x3403"}},
      {{"1000", "program:0x3F1", "2", "bcd"}, 1000, {"word 0x3F1: 0x3400 -> 0x3410", "word 0x3F2: none -> 0x3400"}},
      {{"1000", "id"}, 0x1AF,
       {"ID 0x2000: none -> 0x0", "ID 0x2001: none -> 0x1", "ID 0x2002: none -> 0xA", "ID 0x2003: none -> 0xF"}},
  };
  const THexCheck check = CheckHexFile(VELMORA_SERIAL_HEX);
  // The asserts pin the file contents that the cases' old values rely on.
  ASSERT_TRUE(check.Passed) << check.Reason;
  ASSERT_EQ(check.ProgramWords.at(0x3F0), 0x3400);
  ASSERT_EQ(check.EepromBytes, (std::map<uint8_t, uint8_t>{{0, 0x5A}, {1, 0xFF}, {2, 0xFF}}));
  for (const TCase& c : cases) {
    SCOPED_TRACE(Shown(c.Options));
    const TSerialPlacement placement = Parsed(c.Options);
    const TSerialApplied applied = ApplySerial(check, placement, c.Number);
    ASSERT_EQ(applied.Error, "");
    std::vector<std::string> replaced;
    for (const TSerialReplacement& r : applied.Replaced) replaced.push_back(r.Text());
    EXPECT_EQ(replaced, c.Replaced);
    // Describe is "serial N replaces " and the replacement texts joined by ", ".
    std::string described = "serial " + std::to_string(c.Number) + " replaces ";
    for (std::size_t i = 0; i < c.Replaced.size(); ++i) described += (i > 0 ? ", " : "") + c.Replaced[i];
    EXPECT_EQ(applied.Describe(), described);

    // What the chip takes from the plan of the result: the file, with the number's values, and only those, in place.
    std::map<int, int> words(check.ProgramWords.begin(), check.ProgramWords.end());
    std::map<int, int> eeprom(check.EepromBytes.begin(), check.EepromBytes.end());
    std::map<int, int> configuration = {{0x2007, ConfigurationWord(DefaultChip(), {})}};
    for (const TSerialLocation& at : placement.Values(c.Number)) {
      auto& memory = at.Place == EE ? eeprom : at.Place == ID ? configuration : words;
      memory[at.Address] = at.Value;
    }
    const TRunPlan plan = TRunPlan::Of(applied.Image, DefaultChip());
    TMessageDecoder chip;
    // Each step's message goes to the decoder, and a message it cannot take stops the case with
    // its problem.
    for (const TPlanStep& step : plan.Steps) ASSERT_TRUE(chip.Feed(plan.Message(step, {}))) << chip.Problem();
    EXPECT_EQ(chip.ProgramWrites, words);
    EXPECT_EQ(chip.EepromWrites, eeprom);
    EXPECT_EQ(chip.ConfigWrites, configuration);
  }
}

// The number as the chip gives it back: the RETLW table's bytes and the EEPROM bytes as firmware
// reads them, the ID locations' low nibbles as a reader does, put together by the format.
// Empty, with Problem set, when a location holds what no number of the format gives.
std::optional<uint64_t> ReadBack(const TChipMemory& Chip, const TSerialPlacement& At, std::string& Problem) {
  std::vector<unsigned> units;
  for (int i = 0; i < At.Locations(); ++i) {
    if (At.Place == EE) units.push_back(Chip.Eeprom[At.Address + static_cast<std::size_t>(i)]);
    if (At.Place == ID) units.push_back(Chip.Id[static_cast<std::size_t>(i)] & 0xF);
    if (At.Place == PM) {
      const unsigned word = Chip.Program[At.Address + static_cast<std::size_t>(i)];
      // Only 0x3400 to 0x34FF pass, so a used value such as 0x3FFF or 0x0000 is refused.
      if ((word & 0x3F00) != 0x3400) {
        Problem = "word " + std::to_string(At.Address + i) + " is no RETLW";
        return std::nullopt;
      }
      units.push_back(word & 0xFF);
    }
  }
  uint64_t number = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const unsigned u = units[i];
    switch (At.Format) {
      case eSerialFormat::Le: number |= static_cast<uint64_t>(u) << (8 * i); break;
      case eSerialFormat::Be: number = number << 8 | u; break;
      case eSerialFormat::Hex: number = number << 4 | u; break;
      case eSerialFormat::Ascii:
        if (u < '0' || u > '9') Problem = "a byte that is no digit";
        number = number * 10 + (u - '0');
        break;
      case eSerialFormat::Bcd:
        if (At.Place == ID) {
          if (u > 9) Problem = "a nibble that is no digit";
          number = number * 10 + u;
        } else {
          if ((u >> 4) > 9 || (u & 0xF) > 9) Problem = "a byte that is no two digits";
          number = number * 100 + (u >> 4) * 10 + (u & 0xF);
        }
        break;
    }
  }
  // A bad unit does not stop the fold. Problem keeps the last complaint, and any complaint empties
  // the result.
  if (!Problem.empty()) return std::nullopt;
  return number;
}

// A used chip takes the first number over its old contents, then is erased and takes the next
// (the erase's plan passes over what is blank, 0xFF bytes among them); each time the chip holds the
// file with the number in place, which firmware reads back.
TEST(SerialNumber, TheEmulatedChipHoldsTheNumberWhereFirmwareReadsIt) {
  // Each case has a second number, start plus step, that still fits. 0xFF:0x100 gives 0x1FF, 98 in
  // one bcd byte gives 99, 7:1000 in four ascii words gives "1007", and 0xFFFE at id gives 0xFFFF.
  const std::vector<TSerialOptions> cases = {
      {"0xFF:0x100", "eeprom:1"},     {"1000:7", "eeprom:1", "4", "be"}, {"98", "eeprom:1", "1", "bcd"},
      {"2024:11", "eeprom:1", "4", "bcd"}, {"42", "eeprom:1", "3", "ascii"}, {"0xFFFE", "id"},
      {"1234:1111", "id", "", "bcd"}, {"0xFF", "program:0x3F0"},       {"0x123456:0x10101", "program:0x3F0", "3", "be"},
      {"98:1", "program:0x3F0", "1", "bcd"}, {"7:1000", "program:0x3F0", "4", "ascii"},
  };
  const THexCheck check = CheckHexFile(VELMORA_SERIAL_HEX);
  ASSERT_TRUE(check.Passed) << check.Reason;
  // Default fuses, used both in the plan's messages and in the expected configuration word.
  const TFuses fuses;
  for (const TSerialOptions& c : cases) {
    SCOPED_TRACE(Shown(c));
    const TSerialPlacement placement = Parsed(c);
    TChipEmulator emulator(TWireModel::Instant());
    // Old contents everywhere the serial goes.
    const THexImage used{{{0x3F0, 0x0000}, {0x3F1, 0x1234}, {0x3F2, 0x3FFF}, {0x3F3, 0x0101}},
                         {{0x2000, 0x5}, {0x2001, 0x6}, {0x2002, 0x7}, {0x2003, 0x8}},
                         {{1, 0x11}, {2, 0x22}, {3, 0x33}, {4, 0x44}},
                         std::nullopt};
    // Power steps end and begin emulator sessions, and the others are fed as messages. The session
    // is closed at the end to check it for faults, then reopened so the next plan starts on a
    // powered chip.
    auto play = [&](const TRunPlan& Plan) {
      for (const TPlanStep& step : Plan.Steps) {
        if (step.Kind == eStep::PowerOff) emulator.EndSession();
        else if (step.Kind == eStep::PowerOn) emulator.BeginSession();
        else emulator.Feed(Plan.Message(step, fuses));
      }
      const TChipSession& session = emulator.EndSession();
      EXPECT_TRUE(session.Faults.empty()) << session.Faults.front().Describe();
      emulator.BeginSession();
    };
    play(TRunPlan::Of(used, DefaultChip()));

    for (const uint64_t number : {placement.Start, placement.Start + placement.Step}) {
      SCOPED_TRACE("serial " + std::to_string(number));
      const TSerialApplied applied = ApplySerial(check, placement, number);
      ASSERT_EQ(applied.Error, "");
      const TRunPlan plan = TRunPlan::Of(applied.Image, DefaultChip());
      const bool first = number == placement.Start;
      // The first number goes over the used chip with the full plan. The second follows an erase,
      // with the plan that leaves out blank values.
      play(first ? plan : plan.AfterErase());

      std::string problem;
      EXPECT_EQ(ReadBack(emulator.Memory(), placement, problem), number) << problem;
      // The rest is the file's, and what the first run did not write of the used chip's stays.
      TChipImage want{{applied.Image.ProgramWords}, {applied.Image.IdWords}, {applied.Image.EepromBytes},
                      ConfigurationWord(DefaultChip(), fuses)};
      if (first) {
        want.Program.insert(used.ProgramWords.begin(), used.ProgramWords.end());
        want.Ids.insert(used.IdWords.begin(), used.IdWords.end());
        want.Eeprom.insert(used.EepromBytes.begin(), used.EepromBytes.end());
      }
      ExpectChipHolds(emulator.Memory(), want);
    }
  }
}

}  // namespace
