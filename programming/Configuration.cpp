/*
 * Converts between a chip's configuration word, the window's fuse controls (TFuses) and the names
 * __config takes. ConfigurationWord builds a word from fuses and FusesOf inverts it, refusing
 * words the controls cannot show; ConfigurationNames and DescribeConfiguration render a word as
 * names or prose; ParseConfiguration reads an &-joined expression of names and numbers back into a
 * word. All of them work through the chip's TConfigurationLayout, so the 16C84's active-high timer
 * and one-bit protection need no special case.
 */
#include "programming/Configuration.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The order in which ConfigurationNames lists settings; its size also sizes ParseConfiguration's
// given array, which is indexed by eConfigField's values 0 to 3.
constexpr eConfigField Fields[] = {eConfigField::Oscillator, eConfigField::Watchdog, eConfigField::PowerUpTimer,
                                   eConfigField::CodeProtection};

std::string Hex(unsigned Value) {
  // Any 16-bit value fits: six characters and the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", Value);
  return text;
}

char Upper(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (Upper(A[i]) != Upper(B[i])) return false;
  return true;
}

// An all-blank term gives an empty view, which ParseConfiguration reports as a missing name or
// number.
std::string_view Trimmed(std::string_view Text) {
  const auto first = Text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return Text.substr(first, Text.find_last_not_of(" \t") - first + 1);
}

// 0x3FF1 or 16369; nullopt for anything else, and for values past 16 bits.
std::optional<unsigned long> Number(std::string_view Term) {
  // A bare "0x" is not hex here, so its digits "0x" fail the check below; six digits at most keep
  // strtoul far from overflow.
  const bool hex = Term.size() > 2 && Term[0] == '0' && (Term[1] == 'x' || Term[1] == 'X');
  const std::string_view digits = hex ? Term.substr(2) : Term;
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  for (char c : digits) {
    const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return std::nullopt;
  }
  return std::strtoul(std::string(digits).c_str(), nullptr, hex ? 16 : 10);
}

std::string AllNames(const TChipModel& Chip) {
  std::string text;
  for (const TConfigName& n : Chip.Configuration.Names) text += (text.empty() ? "" : " ") + std::string(n.Name);
  return text;
}

const char* FieldName(eConfigField Field) {
  switch (Field) {
    case eConfigField::Oscillator: return "the oscillator";
    case eConfigField::Watchdog: return "the watchdog";
    case eConfigField::PowerUpTimer: return "the power-up timer";
    case eConfigField::CodeProtection: return "code protection";
  }
  return "";
}

}  // namespace

// Masking with 3 keeps any OscSelect inside the four-row table.
std::string_view OscillatorName(int OscSelect) { return Oscillators[OscSelect & 3].Name; }

int OscillatorIndex(std::string_view Name) {
  for (std::size_t i = 0; i < std::size(Oscillators); ++i)
    if (SameName(Name, Oscillators[i].Name)) return static_cast<int>(i);
  return -1;
}

uint16_t ConfigurationWord(const TChipModel& Chip, const TFuses& Fuses) {
  const TConfigurationLayout& layout = Chip.Configuration;
  // Starts from 14 ones with the oscillator's code in its bits; each setting below clears its
  // bits. PIC16F84, XT, watchdog off, timer on, no protection: 0x3FFD, then 0x3FF9, then 0x3FF1.
  uint16_t word = static_cast<uint16_t>((family::WordBits & ~layout.OscillatorMask) | Oscillators[Fuses.OscSelect & 3].Bits);
  if (!Fuses.WDT) word &= static_cast<uint16_t>(~layout.WatchdogBit);
  // The timer bit is cleared when the wanted state differs from what a set bit means: on the 16F8x
  // clearing turns the timer on, on the 16C84 off.
  if (Fuses.PWRT != layout.PowerUpTimerOnWhenSet) word &= static_cast<uint16_t>(~layout.PowerUpTimerBit);
  if (Fuses.CP) word &= static_cast<uint16_t>(~layout.CodeProtectionMask);
  return word;
}

std::optional<TFuses> FusesOf(const TChipModel& Chip, uint16_t Word) {
  const TConfigurationLayout& layout = Chip.Configuration;
  TFuses fuses;
  // The two-bit mask's four values are the four rows' bits, so exactly one row matches.
  for (std::size_t i = 0; i < std::size(Oscillators); ++i) {
    if ((Word & layout.OscillatorMask) == Oscillators[i].Bits) fuses.OscSelect = static_cast<int>(i);
  }
  fuses.WDT = (Word & layout.WatchdogBit) != 0;
  fuses.PWRT = ((Word & layout.PowerUpTimerBit) != 0) == layout.PowerUpTimerOnWhenSet;
  // Only every protection bit clear counts as on; a mix reads as off and is then caught by the
  // round trip below.
  fuses.CP = (Word & layout.CodeProtectionMask) == 0;
  // Partial protection, or bits outside the settings cleared: the controls cannot say it.
  if (ConfigurationWord(Chip, fuses) != Word) return std::nullopt;
  return fuses;
}

std::string ConfigurationNames(const TChipModel& Chip, uint16_t Word) {
  const TConfigurationLayout& layout = Chip.Configuration;
  std::string text;
  uint16_t named = 0;
  // For each setting the first name agreeing with Word in that setting's bits is shown, so the
  // layout's order picks between synonyms such as _XT_OSC and _FOSC_XT.
  for (const eConfigField field : Fields) {
    const uint16_t mask = layout.Mask(field);
    for (const TConfigName& n : layout.Names) {
      if (n.Field != field || (n.Value & mask) != (Word & mask)) continue;
      text += (text.empty() ? "" : " & ") + std::string(n.Name);
      named |= mask;
      break;
    }
  }
  // Bits a name explained are forced to 1; any other cleared bit remains and is appended as a
  // number, so the names joined by & still give Word. 0x3FF1 on the 16F84 names all four settings
  // and appends nothing.
  const uint16_t rest = static_cast<uint16_t>((Word | named) & family::WordBits);
  if (rest != family::WordBits) text += (text.empty() ? "" : " & ") + Hex(rest);
  return text;
}

std::string ConfigurationText(const TChipModel& Chip, uint16_t Word) {
  return Hex(Word) + " (" + ConfigurationNames(Chip, Word) + ")";
}

std::string DescribeConfiguration(const TChipModel& Chip, uint16_t Word) {
  const TConfigurationLayout& layout = Chip.Configuration;
  const uint16_t protection = Word & layout.CodeProtectionMask;
  const bool timer = ((Word & layout.PowerUpTimerBit) != 0) == layout.PowerUpTimerOnWhenSet;
  std::string text;
  for (const TOscillator& o : Oscillators)
    if ((Word & layout.OscillatorMask) == o.Bits) text = o.Name;
  text += (Word & layout.WatchdogBit) ? ", watchdog on" : ", watchdog off";
  text += timer ? ", power-up timer on" : ", power-up timer off";
  // Mixed protection bits, which FusesOf refuses, are called partial.
  text += protection == layout.CodeProtectionMask ? ", code protection off"
          : protection == 0                       ? ", code protection on"
                                                  : ", code protection partial";
  return text;
}

TParsedConfiguration ParseConfiguration(const TChipModel& Chip, std::string_view Expression) {
  const TConfigurationLayout& layout = Chip.Configuration;
  const std::string chip(Chip.Name);
  uint32_t word = family::WordBits;
  // Two names for one setting that disagree would make a third setting silently.
  const TConfigName* given[std::size(Fields)] = {};
  std::size_t from = 0;
  for (;;) {
    const std::size_t amp = Expression.find('&', from);
    // Each pass takes the text from from up to the next '&', or to the end.
    const std::string_view term = Trimmed(Expression.substr(from, amp == std::string_view::npos ? amp : amp - from));
    // A leading, trailing or doubled '&', or an empty expression, fails here.
    if (term.empty()) return {std::nullopt, "a name or a number is missing around '&'"};
    const TConfigName* name = nullptr;
    for (const TConfigName& n : layout.Names)
      if (SameName(term, n.Name)) name = &n;
    if (name) {
      const TConfigName*& before = given[static_cast<std::size_t>(name->Field)];
      const uint16_t mask = layout.Mask(name->Field);
      // Names agree when they give the same bits in the setting's mask, so _XT_OSC & _FOSC_XT or a
      // repeated name passes, while _XT_OSC & _HS_OSC fails.
      if (before && (before->Value & mask) != (name->Value & mask)) {
        return {std::nullopt, std::string(before->Name) + " and " + std::string(name->Name) + " both set " +
                                  FieldName(name->Field) + ", differently"};
      }
      before = name;
      // ANDing works because each name is all ones outside its setting's bits.
      word &= name->Value;
    } else if (const auto number = Number(term)) {
      // Numbers are not checked against names: 0x3FFE & _XT_OSC gives 0x3FFC, the LP oscillator.
      if (*number > family::WordBits) {
        return {std::nullopt, std::string(term) + " does not fit the configuration word's 14 bits (at most 0x3FFF)"};
      }
      word &= static_cast<uint32_t>(*number);
    } else {
      return {std::nullopt, std::string(term) + " is no name of the " + chip + "'s configuration word; " +
                                std::string(Chip.Header) + " has " + AllNames(Chip) +
                                " (or give a number such as 0x3FF1)"};
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  // word starts at 14 ones and is only ANDed, so it always fits 16 bits.
  return {static_cast<uint16_t>(word), {}};
}
