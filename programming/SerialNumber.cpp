/*
 * Turns the --serial options into one TSerialPlacement and writes a given number into a copy of a
 * hex image at that placement. ParseSerialOptions fills the placement through ParseStart,
 * ParsePlace and ParseLayout, each returning an error text or empty, then checks the start with
 * Misfit. LayoutOf maps place and format to a radix, a digit order and a unit encoding, and
 * Largest, Misfit and Values all derive from it. ApplySerial puts each of Values through Replace,
 * recording what the image held there.
 */
#include "programming/SerialNumber.h"

#include <map>
#include <utility>

#include "programming/HexDigits.h"
#include "programming/HexRecord.h"

namespace {

// Four bytes at most: what any layout can hold, and what the options take.
constexpr uint64_t LargestSerial = 0xFFFFFFFF;

struct TFormatName {
  std::string_view Name;
  eSerialFormat Format;
};
// One table serves both ways: ParseLayout looks a typed name up in it, and SerialFormatName maps a
// format back to its name.
constexpr TFormatName FormatNames[] = {
    {"le", eSerialFormat::Le},       {"be", eSerialFormat::Be},   {"bcd", eSerialFormat::Bcd},
    {"ascii", eSerialFormat::Ascii}, {"hex", eSerialFormat::Hex},
};

// The ID locations take only hex or bcd, one digit a location; EEPROM bytes and program words take
// any format but hex.
bool GoesWith(eSerialPlace Place, eSerialFormat Format) {
  if (Place == eSerialPlace::Id) return Format == eSerialFormat::Hex || Format == eSerialFormat::Bcd;
  return Format != eSerialFormat::Hex;
}

// Lists, for error texts, exactly the formats GoesWith accepts for Place.
std::string FormatsFor(eSerialPlace Place) { return Place == eSerialPlace::Id ? "hex or bcd" : "le, be, bcd or ascii"; }

// How a number is cut into the units its locations hold: digits in Radix, each written as itself,
// as two BCD digits in a byte, or as an ASCII digit.
struct TLayout {
  enum eUnit { Plain, PackedBcd, AsciiDigit };
  uint64_t Radix;
  bool LeastFirst;  // the least significant unit at the first address
  eUnit Unit = Plain;
  // Turns one digit of the layout's radix into a location's value: with PackedBcd, 34 becomes 3 <<
  // 4 | 4, that is 0x34; with AsciiDigit, 7 becomes '7'; Plain leaves it as it is.
  uint16_t Encode(uint64_t Digit) const {
    switch (Unit) {
      case PackedBcd: return static_cast<uint16_t>(Digit / 10 << 4 | Digit % 10);
      case AsciiDigit: return static_cast<uint16_t>('0' + Digit);
      case Plain: break;
    }
    return static_cast<uint16_t>(Digit);
  }
};

// Binary formats cut the number into base-256 units; bcd is radix 100 packed into a byte in EEPROM
// or program words, but radix 10, a digit a location, in the ID locations. Only le puts the least
// significant unit first.
TLayout LayoutOf(const TSerialPlacement& Placement) {
  const bool id = Placement.Place == eSerialPlace::Id;
  switch (Placement.Format) {
    case eSerialFormat::Le: return {256, true};
    case eSerialFormat::Be: return {256, false};
    case eSerialFormat::Bcd: return id ? TLayout{10, false} : TLayout{100, false, TLayout::PackedBcd};
    case eSerialFormat::Ascii: return {10, false, TLayout::AsciiDigit};
    case eSerialFormat::Hex: return {16, false};
  }
  return {256, true};
}

// Decimal, or hexadecimal after 0x; at most LargestSerial. Why not, or empty.
std::string ParseNumber(std::string_view Text, uint64_t& Value) {
  // "0x" alone is not taken as hexadecimal: the prefix needs at least one character after it, so
  // "0x" goes through the decimal path.
  const bool hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string_view digits = hex ? Text.substr(2) : Text;
  const std::string notANumber = "not a number (decimal, or hexadecimal after 0x)";
  if (digits.empty()) return notANumber;
  Value = 0;
  for (const char c : digits) {
    const char digit = CheckASCII(c);
    if (digit == '-' || (!hex && digit > '9')) return notANumber;
    Value = Value * (hex ? 16 : 10) + static_cast<uint64_t>(HexToDec(digit));
    // Checked after each digit rather than at the end, so a long string stops at the first digit
    // that takes it past LargestSerial. On any failure Value is left partly built; callers use it
    // only when the result is empty.
    if (Value > LargestSerial) {
      return "larger than a serial number can be (" + std::to_string(LargestSerial) + ", " +
             HexText(static_cast<unsigned>(LargestSerial), 1) + ")";
    }
  }
  return {};
}

// Puts Value at Address; what was there.
template <typename TKey, typename TValue>
std::optional<uint16_t> Replace(std::map<TKey, TValue>& Locations, uint16_t Address, uint16_t Value) {
  std::optional<uint16_t> was;
  const auto key = static_cast<TKey>(Address);
  // Looked up before the assignment, since operator[] would insert the key and lose the difference
  // between absent and present.
  if (const auto it = Locations.find(key); it != Locations.end()) was = it->second;
  Locations[key] = static_cast<TValue>(Value);
  return was;
}

std::string Plural(int Count, const char* One) { return std::to_string(Count) + " " + One + (Count == 1 ? "" : "s"); }

// "the PIC16F84's data EEPROM (bytes 0 to 63)", "the PIC16F84's program memory (words 0x000 to 0x3FF)".
std::string MemoryText(const TChipModel& Chip, eSerialPlace Place) {
  const std::string chip(Chip.Name);
  if (Place == eSerialPlace::Eeprom) return "the " + chip + "'s data EEPROM (bytes 0 to " + std::to_string(Chip.EepromBytes - 1) + ")";
  return "the " + chip + "'s program memory (words 0x000 to " + HexText(static_cast<unsigned>(Chip.ProgramWords - 1), 3) + ")";
}

// --serial START[:STEP] into Placement; why not, or empty.
std::string ParseStart(const std::string& Serial, TSerialPlacement& Placement) {
  // Without a colon, substr(0, npos) takes the whole text as the start, and Step keeps the default
  // it already has.
  const std::size_t colon = Serial.find(':');
  if (const std::string why = ParseNumber(std::string_view(Serial).substr(0, colon), Placement.Start); !why.empty())
    return "--serial " + Serial + ": the start is " + why;
  if (colon == std::string::npos) return {};
  if (const std::string why = ParseNumber(std::string_view(Serial).substr(colon + 1), Placement.Step); !why.empty())
    return "--serial " + Serial + ": the step is " + why;
  if (Placement.Step == 0) return "--serial " + Serial + ": the step is at least 1";
  return {};
}

// --serial-at into Placement, within Chip's memories; why not, or empty.
std::string ParsePlace(const std::string& At, const TChipModel& Chip, TSerialPlacement& Placement) {
  const std::string places = "eeprom:ADDR (0 to " + std::to_string(Chip.EepromBytes - 1) + "), id or program:ADDR";
  if (At.empty()) return "--serial needs --serial-at: " + places;
  // id takes no :ADDR: its first location is family::ConfigurationSpace, and ParseLayout later
  // refuses --serial-bytes for it.
  if (At == "id") {
    Placement.Place = eSerialPlace::Id;
    Placement.Address = static_cast<uint16_t>(family::ConfigurationSpace);
    return {};
  }
  const std::size_t colon = At.find(':');
  const std::string kind = At.substr(0, colon);
  if (colon == std::string::npos || (kind != "eeprom" && kind != "program")) return "--serial-at " + At + ": " + places;
  uint64_t address = 0;
  if (const std::string why = ParseNumber(std::string_view(At).substr(colon + 1), address); !why.empty())
    return "--serial-at " + At + ": the address is " + why;
  Placement.Place = kind == "eeprom" ? eSerialPlace::Eeprom : eSerialPlace::Program;
  const int32_t size = Placement.Place == eSerialPlace::Eeprom ? Chip.EepromBytes : Chip.ProgramWords;
  // The first address only; whether all the bytes fit is checked in ParseLayout once Bytes is
  // known. With 64 EEPROM bytes, eeprom:64 fails here and eeprom:63 passes.
  if (address >= static_cast<uint64_t>(size)) return "--serial-at " + At + " is past " + MemoryText(Chip, Placement.Place);
  Placement.Address = static_cast<uint16_t>(address);
  return {};
}

// --serial-bytes and --serial-format into Placement, for its place; why not, or empty.
std::string ParseLayout(const TSerialOptions& Options, const TChipModel& Chip, TSerialPlacement& Placement) {
  const bool id = Placement.Place == eSerialPlace::Id;
  if (!Options.Bytes.empty()) {
    if (id) return "--serial-bytes does not go with --serial-at id: the four ID locations hold 16 bits";
    const std::string& bytes = Options.Bytes;
    if (bytes.size() != 1 || bytes[0] < '1' || bytes[0] > '4') return "--serial-bytes " + bytes + ": 1 to 4";
    Placement.Bytes = bytes[0] - '0';
  }
  // Set before the name is looked up, so a placement without --serial-format gets hex for the ID
  // locations and le elsewhere.
  Placement.Format = id ? eSerialFormat::Hex : eSerialFormat::Le;
  if (!Options.Format.empty()) {
    const TFormatName* found = nullptr;
    for (const TFormatName& name : FormatNames)
      if (name.Name == Options.Format) found = &name;
    if (!found || !GoesWith(Placement.Place, found->Format)) {
      return "--serial-format " + Options.Format + (found ? " does not go with --serial-at " + Options.At : "") + ": " +
             FormatsFor(Placement.Place) + (id ? " for the ID locations" : "");
    }
    Placement.Format = found->Format;
  }
  const int32_t size = Placement.Place == eSerialPlace::Eeprom ? Chip.EepromBytes : Chip.ProgramWords;
  // The ID locations are exempt, as their count is fixed. With 64 EEPROM bytes, eeprom:63 with 2
  // bytes gives 63 + 2 = 65 > 64 and fails; eeprom:62 passes.
  if (!id && Placement.Address + Placement.Bytes > size) {
    return "--serial-at " + Options.At + ": " + Plural(Placement.Bytes, Placement.Place == eSerialPlace::Eeprom ? "byte" : "word") +
           " from there run past " + MemoryText(Chip, Placement.Place);
  }
  return {};
}

}  // namespace

std::string_view SerialFormatName(eSerialFormat Format) {
  for (const TFormatName& name : FormatNames)
    if (name.Format == Format) return name.Name;
  return {};
}

int TSerialPlacement::Locations() const { return Place == eSerialPlace::Id ? family::IdWords : Bytes; }

// The radix raised to the number of locations, less one: le in 2 bytes gives 256 * 256 - 1 =
// 65535, bcd in 2 EEPROM bytes 100 * 100 - 1 = 9999, ascii in 3 bytes 999.
uint64_t TSerialPlacement::Largest() const {
  const uint64_t radix = LayoutOf(*this).Radix;
  uint64_t limit = 1;
  for (int i = 0; i < Locations(); ++i) limit *= radix;
  return limit - 1;
}

std::string TSerialPlacement::Describe() const {
  const int count = Locations();
  const std::string format(SerialFormatName(Format));
  // "EEPROM 0x10 to 0x11", or "EEPROM 0x10" for one.
  auto span = [&](const std::string& What, int Digits) {
    const auto last = static_cast<unsigned>(Address + count - 1);
    return What + " " + HexText(Address, Digits) + (count > 1 ? " to " + HexText(last, Digits) : "");
  };
  switch (Place) {
    case eSerialPlace::Eeprom:
      return span("EEPROM", 2) + ", " + (Format == eSerialFormat::Ascii ? Plural(count, "ascii digit") : Plural(count, "byte") + " " + format);
    case eSerialPlace::Id:
      return span("ID", 4) + ", " + Plural(count, (format + " digit").c_str());
    case eSerialPlace::Program:
      return span(count > 1 ? "words" : "word", 3) + ", " + Plural(count, "RETLW word") + " " + format;
  }
  return {};
}

std::string TSerialPlacement::At() const {
  switch (Place) {
    case eSerialPlace::Eeprom: return "eeprom:" + std::to_string(Address);
    case eSerialPlace::Id: return "id";
    case eSerialPlace::Program: return "program:" + HexText(Address, 3);
  }
  return {};
}

std::string TSerialPlacement::Misfit(uint64_t Number) const {
  const uint64_t largest = Largest();
  if (Number <= largest) return {};
  // Only le, be and hex also give the limit in hexadecimal; bcd and ascii limits stay decimal,
  // like their digits.
  const bool binary = Format == eSerialFormat::Le || Format == eSerialFormat::Be || Format == eSerialFormat::Hex;
  return "serial " + std::to_string(Number) + " does not fit " + Describe() + ": at most " + std::to_string(largest) +
         (binary ? " (" + HexText(static_cast<unsigned>(largest), 1) + ")" : "");
}

std::vector<TSerialLocation> TSerialPlacement::Values(uint64_t Number) const {
  // With 2 bytes le at EEPROM 0x10, 1000 gives 1000 % 256 = 232 (0xE8) at 0x10, then 1000 / 256 =
  // 3 at 0x11; be puts the 3 at 0x10 and 0xE8 at 0x11. Above Largest the vector is empty.
  if (Number > Largest()) return {};
  const TLayout layout = LayoutOf(*this);
  const int count = Locations();
  std::vector<TSerialLocation> values(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i, Number /= layout.Radix) {
    // Unit i counts from the least significant; most-significant-first layouts mirror it, so
    // values is always indexed by address offset.
    const int at = layout.LeastFirst ? i : count - 1 - i;
    uint16_t value = layout.Encode(Number % layout.Radix);
    // Each program word becomes a RETLW by OR-ing family::RetlwOpcode onto the unit, which every
    // format allowed here keeps below 256.
    if (Place == eSerialPlace::Program) value |= family::RetlwOpcode;
    values[static_cast<std::size_t>(at)] = {Place, static_cast<uint16_t>(Address + at), value};
  }
  return values;
}

std::string TSerialReplacement::Text() const {
  const TSerialLocation& at = Location;
  auto shown = [&](uint16_t Value) {
    switch (at.Place) {
      case eSerialPlace::Eeprom: return HexText(Value, 2);
      case eSerialPlace::Id: return HexText(Value, 1);
      case eSerialPlace::Program: return HexText(Value, 4);
    }
    return std::string();
  };
  const std::string where = at.Place == eSerialPlace::Eeprom ? "EEPROM " + HexText(at.Address, 2)
                            : at.Place == eSerialPlace::Id   ? "ID " + HexText(at.Address, 4)
                                                             : "word " + HexText(at.Address, 3);
  return where + ": " + (Was ? shown(*Was) : "none") + " -> " + shown(at.Value);
}

TSerialParse ParseSerialOptions(const TSerialOptions& Options, const TChipModel& Chip) {
  auto error = [](std::string Text) { return TSerialParse{std::nullopt, std::move(Text)}; };
  // Without --serial, any of the other three is a usage error; with none of them the result has no
  // placement and no error.
  if (Options.Serial.empty()) {
    const std::pair<const std::string&, const char*> others[] = {
        {Options.At, "--serial-at"}, {Options.Bytes, "--serial-bytes"}, {Options.Format, "--serial-format"}};
    for (const auto& [text, name] : others)
      if (!text.empty()) return error(std::string(name) + " needs --serial START[:STEP]");
    return {};
  }
  // The order matters: ParseLayout reads the Place and Address that ParsePlace sets, and Misfit
  // needs the Format and Bytes that ParseLayout sets. The first error stops the parse.
  TSerialPlacement placement;
  if (std::string why = ParseStart(Options.Serial, placement); !why.empty()) return error(std::move(why));
  if (std::string why = ParsePlace(Options.At, Chip, placement); !why.empty()) return error(std::move(why));
  if (std::string why = ParseLayout(Options, Chip, placement); !why.empty()) return error(std::move(why));
  // Only the start is checked here; each later number is checked again by ApplySerial.
  if (const std::string misfit = placement.Misfit(placement.Start); !misfit.empty()) return error("--serial " + Options.Serial + ": " + misfit);
  return {placement, {}};
}

std::string TSerialApplied::Describe() const {
  std::string text = "serial " + std::to_string(Number) + " replaces ";
  for (std::size_t i = 0; i < Replaced.size(); ++i) text += (i > 0 ? ", " : "") + Replaced[i].Text();
  return text;
}

TSerialApplied ApplySerial(const THexImage& Image, const TSerialPlacement& Placement, uint64_t Number) {
  TSerialApplied applied;
  applied.Number = Number;
  applied.Image = Image;
  // When the number does not fit, Image is the unchanged copy and Replaced stays empty.
  applied.Error = Placement.Misfit(Number);
  if (!applied.Error.empty()) return applied;
  for (const TSerialLocation& at : Placement.Values(Number)) {
    std::optional<uint16_t> was;
    switch (at.Place) {
      case eSerialPlace::Eeprom: was = Replace(applied.Image.EepromBytes, at.Address, at.Value); break;
      case eSerialPlace::Id: was = Replace(applied.Image.IdWords, at.Address, at.Value); break;
      case eSerialPlace::Program: was = Replace(applied.Image.ProgramWords, at.Address, at.Value); break;
    }
    applied.Replaced.push_back({at, was});
  }
  return applied;
}
