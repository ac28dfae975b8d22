#include "programming/Configuration.h"

#include <cstdio>

namespace {

constexpr uint16_t WatchdogBit = 0x0004;
constexpr uint16_t PowerUpTimerOffBit = 0x0008;  // active low
constexpr uint16_t CodeProtectionOffBits = 0x3FF0;  // active low, ten bits
// Oscillator bits 1,0 by selection: RC 11, HS 10, XT 01, LP 00.
constexpr uint16_t OscillatorBits[4] = {3, 2, 1, 0};

}  // namespace

const char* OscillatorName(int OscSelect) {
  static const char* const Names[4] = {"RC", "HS", "XT", "LP"};
  return Names[OscSelect & 3];
}

uint16_t ConfigurationWord(const TFuses& Fuses) {
  uint16_t word = OscillatorBits[Fuses.OscSelect & 3];
  if (Fuses.WDT) word |= WatchdogBit;
  if (!Fuses.PWRT) word |= PowerUpTimerOffBit;
  if (!Fuses.CP) word |= CodeProtectionOffBits;
  return word;
}

std::optional<TFuses> FusesOf(uint16_t Word) {
  const uint16_t protection = Word & CodeProtectionOffBits;
  if (protection != 0 && protection != CodeProtectionOffBits) return std::nullopt;
  TFuses fuses;
  fuses.OscSelect = 3 - (Word & 3);
  fuses.WDT = (Word & WatchdogBit) != 0;
  fuses.PWRT = (Word & PowerUpTimerOffBit) == 0;
  fuses.CP = protection == 0;
  return fuses;
}

std::string DescribeConfiguration(uint16_t Word) {
  const uint16_t protection = Word & CodeProtectionOffBits;
  std::string text = OscillatorName(3 - (Word & 3));
  text += (Word & WatchdogBit) ? ", watchdog on" : ", watchdog off";
  text += (Word & PowerUpTimerOffBit) ? ", power-up timer off" : ", power-up timer on";
  text += protection == CodeProtectionOffBits ? ", code protection off"
          : protection == 0                   ? ", code protection on"
                                              : ", code protection partial";
  return text;
}

std::string ShortConfiguration(uint16_t Word) {
  const uint16_t protection = Word & CodeProtectionOffBits;
  std::string text = OscillatorName(3 - (Word & 3));
  if (Word & WatchdogBit) text += ", WDT";
  if (!(Word & PowerUpTimerOffBit)) text += ", PWRT";
  if (protection != CodeProtectionOffBits) text += protection == 0 ? ", CP" : ", CP partial";
  return text;
}

std::string ConfigurationText(uint16_t Word) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(Word));
  return std::string(hex) + " (" + DescribeConfiguration(Word) + ")";
}
