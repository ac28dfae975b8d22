#include "programming/SerialNumber.h"

#include <map>
#include <utility>

#include "programming/HexRecord.h"

namespace {

// Four bytes at most: what any layout can hold, and what the options take.
constexpr uint64_t LargestSerial = 0xFFFFFFFF;

struct TFormatName {
  std::string_view Name;
  eSerialFormat Format;
};
constexpr TFormatName FormatNames[] = {
    {"le", eSerialFormat::Le},       {"be", eSerialFormat::Be},   {"bcd", eSerialFormat::Bcd},
    {"ascii", eSerialFormat::Ascii}, {"hex", eSerialFormat::Hex},
};

bool GoesWith(eSerialPlace Place, eSerialFormat Format) {
  if (Place == eSerialPlace::Id) return Format == eSerialFormat::Hex || Format == eSerialFormat::Bcd;
  return Format != eSerialFormat::Hex;
}

std::string FormatsFor(eSerialPlace Place) { return Place == eSerialPlace::Id ? "hex or bcd" : "le, be, bcd or ascii"; }

// How a number is cut into the units its locations hold, each a digit in Radix.
struct TLayout {
  uint64_t Radix;
  bool LeastFirst;  // the least significant unit at the first address
  uint16_t Encode(uint64_t Digit, eSerialFormat Format) const {
    if (Format == eSerialFormat::Ascii) return static_cast<uint16_t>('0' + Digit);
    if (Format == eSerialFormat::Bcd && Radix == 100) return static_cast<uint16_t>(Digit / 10 << 4 | Digit % 10);
    return static_cast<uint16_t>(Digit);
  }
};

TLayout LayoutOf(const TSerialPlacement& Placement) {
  const bool id = Placement.Place == eSerialPlace::Id;
  switch (Placement.Format) {
    case eSerialFormat::Le: return {256, true};
    case eSerialFormat::Be: return {256, false};
    case eSerialFormat::Bcd: return {id ? 10u : 100u, false};
    case eSerialFormat::Ascii: return {10, false};
    case eSerialFormat::Hex: return {16, false};
  }
  return {256, true};
}

// Decimal, or hexadecimal after 0x; at most LargestSerial. Why not, or empty.
std::string ParseNumber(std::string_view Text, uint64_t& Value) {
  const bool hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string_view digits = hex ? Text.substr(2) : Text;
  if (digits.empty()) return "not a number (decimal, or hexadecimal after 0x)";
  Value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return "not a number (decimal, or hexadecimal after 0x)";
    Value = Value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (Value > LargestSerial) return "larger than a serial number can be (4294967295, 0xFFFFFFFF)";
  }
  return {};
}

// Puts Value at Address; what was there.
template <typename TKey, typename TValue>
std::optional<uint16_t> Replace(std::map<TKey, TValue>& Locations, uint16_t Address, uint16_t Value) {
  std::optional<uint16_t> was;
  const auto key = static_cast<TKey>(Address);
  if (const auto it = Locations.find(key); it != Locations.end()) was = it->second;
  Locations[key] = static_cast<TValue>(Value);
  return was;
}

std::string Plural(int Count, const char* One) { return std::to_string(Count) + " " + One + (Count == 1 ? "" : "s"); }

}  // namespace

std::string_view SerialFormatName(eSerialFormat Format) {
  for (const TFormatName& name : FormatNames)
    if (name.Format == Format) return name.Name;
  return {};
}

int TSerialPlacement::Locations() const { return Place == eSerialPlace::Id ? family::IdWords : Bytes; }

uint64_t TSerialPlacement::Largest() const {
  const uint64_t radix = LayoutOf(*this).Radix;
  uint64_t limit = 1;
  for (int i = 0; i < Locations(); ++i) limit *= radix;
  return limit - 1;
}

std::string TSerialPlacement::Describe() const {
  const int count = Locations();
  const std::string format(SerialFormatName(Format));
  const int last = Address + count - 1;
  switch (Place) {
    case eSerialPlace::Eeprom: {
      const std::string where = "EEPROM " + HexText(Address, 2) + (count > 1 ? " to " + HexText(static_cast<unsigned>(last), 2) : "");
      return where + ", " + (Format == eSerialFormat::Ascii ? Plural(count, "ascii digit") : Plural(count, "byte") + " " + format);
    }
    case eSerialPlace::Id:
      return "ID " + HexText(Address, 4) + " to " + HexText(static_cast<unsigned>(last), 4) + ", " +
             Plural(count, (format + " digit").c_str());
    case eSerialPlace::Program: {
      const std::string where = (count > 1 ? "words " : "word ") + HexText(Address, 3) +
                                (count > 1 ? " to " + HexText(static_cast<unsigned>(last), 3) : "");
      return where + ", " + Plural(count, "RETLW word") + " " + format;
    }
  }
  return {};
}

std::string TSerialPlacement::Misfit(uint64_t Number) const {
  const uint64_t largest = Largest();
  if (Number <= largest) return {};
  const bool binary = Format == eSerialFormat::Le || Format == eSerialFormat::Be || Format == eSerialFormat::Hex;
  return "serial " + std::to_string(Number) + " does not fit " + Describe() + ": at most " + std::to_string(largest) +
         (binary ? " (" + HexText(static_cast<unsigned>(largest), 1) + ")" : "");
}

std::vector<TSerialLocation> TSerialPlacement::Values(uint64_t Number) const {
  if (!Misfit(Number).empty()) return {};
  const TLayout layout = LayoutOf(*this);
  const int count = Locations();
  std::vector<TSerialLocation> values(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i, Number /= layout.Radix) {
    const int at = layout.LeastFirst ? i : count - 1 - i;
    uint16_t value = layout.Encode(Number % layout.Radix, Format);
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
  if (Options.Serial.empty()) {
    const std::pair<const std::string&, const char*> others[] = {
        {Options.At, "--serial-at"}, {Options.Bytes, "--serial-bytes"}, {Options.Format, "--serial-format"}};
    for (const auto& [text, name] : others)
      if (!text.empty()) return error(std::string(name) + " needs --serial START[:STEP]");
    return {};
  }

  TSerialPlacement placement;
  const std::string& serial = Options.Serial;
  const std::size_t colon = serial.find(':');
  if (const std::string why = ParseNumber(std::string_view(serial).substr(0, colon), placement.Start); !why.empty())
    return error("--serial " + serial + ": the start is " + why);
  if (colon != std::string::npos) {
    if (const std::string why = ParseNumber(std::string_view(serial).substr(colon + 1), placement.Step); !why.empty())
      return error("--serial " + serial + ": the step is " + why);
    if (placement.Step == 0) return error("--serial " + serial + ": the step is at least 1");
  }

  const std::string& at = Options.At;
  const std::string places = "eeprom:ADDR (0 to " + std::to_string(Chip.EepromBytes - 1) + "), id or program:ADDR";
  if (at.empty()) return error("--serial needs --serial-at: " + places);
  const std::string chip(Chip.Name);
  if (at == "id") {
    placement.Place = eSerialPlace::Id;
    placement.Address = static_cast<uint16_t>(family::ConfigurationSpace);
  } else {
    const std::size_t sep = at.find(':');
    const std::string kind = at.substr(0, sep);
    if (sep == std::string::npos || (kind != "eeprom" && kind != "program")) return error("--serial-at " + at + ": " + places);
    uint64_t address = 0;
    if (const std::string why = ParseNumber(std::string_view(at).substr(sep + 1), address); !why.empty())
      return error("--serial-at " + at + ": the address is " + why);
    placement.Place = kind == "eeprom" ? eSerialPlace::Eeprom : eSerialPlace::Program;
    const bool eeprom = placement.Place == eSerialPlace::Eeprom;
    const uint64_t size = static_cast<uint64_t>(eeprom ? Chip.EepromBytes : Chip.ProgramWords);
    if (address >= size) {
      return error("--serial-at " + at + ": the " + chip + (eeprom ? "'s data EEPROM is bytes 0 to " + std::to_string(size - 1)
                                                                   : "'s program memory is words 0x000 to " + HexText(static_cast<unsigned>(size - 1), 3)));
    }
    placement.Address = static_cast<uint16_t>(address);
  }

  const bool id = placement.Place == eSerialPlace::Id;
  if (!Options.Bytes.empty()) {
    if (id) return error("--serial-bytes does not go with --serial-at id: the four ID locations hold 16 bits");
    const std::string& bytes = Options.Bytes;
    if (bytes.size() != 1 || bytes[0] < '1' || bytes[0] > '4') return error("--serial-bytes " + bytes + ": 1 to 4");
    placement.Bytes = bytes[0] - '0';
  }
  placement.Format = id ? eSerialFormat::Hex : eSerialFormat::Le;
  if (!Options.Format.empty()) {
    const TFormatName* found = nullptr;
    for (const TFormatName& name : FormatNames)
      if (name.Name == Options.Format) found = &name;
    if (!found || !GoesWith(placement.Place, found->Format)) {
      return error("--serial-format " + Options.Format + (found ? " does not go with --serial-at " + at : "") + ": " +
                   FormatsFor(placement.Place) + (id ? " for the ID locations" : ""));
    }
    placement.Format = found->Format;
  }

  if (!id) {
    const bool eeprom = placement.Place == eSerialPlace::Eeprom;
    const int size = eeprom ? Chip.EepromBytes : Chip.ProgramWords;
    if (placement.Address + placement.Bytes > size) {
      return error("--serial-at " + at + ": " + Plural(placement.Bytes, eeprom ? "byte" : "word") + " from there run past the " +
                   chip + (eeprom ? "'s data EEPROM (bytes 0 to " + std::to_string(size - 1) + ")"
                                  : "'s program memory (words 0x000 to " + HexText(static_cast<unsigned>(size - 1), 3) + ")"));
    }
  }
  if (const std::string misfit = placement.Misfit(placement.Start); !misfit.empty()) return error("--serial " + serial + ": " + misfit);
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
