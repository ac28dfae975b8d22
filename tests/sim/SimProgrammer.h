#pragma once
// A stand-in programmer for the emulator's tests: reads a HEX file from gpasm and writes the
// character stream that programs all of it (program words, data EEPROM, ID locations and the
// configuration word), one protocol bit per character; writes the erase sequences, and feeds
// messages to an emulated chip on a clock of the test's own.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/ChipEmulator.h"

namespace sim_test {

// "0"/"1" in sending order to characters; spaces are only for reading.
inline std::string Chars(std::string_view Bits) {
  std::string out;
  for (char b : Bits) {
    if (b == '1') out += '\x00';
    if (b == '0') out += '\x7F';
  }
  return out;
}

inline std::string Repeat(const std::string& S, std::size_t N) {
  std::string out;
  out.reserve(S.size() * N);
  for (std::size_t i = 0; i < N; ++i) out += S;
  return out;
}

inline std::string LsbFirst(unsigned Value, int Bits) {
  std::string out;
  for (int i = 0; i < Bits; ++i) out += (Value >> i) & 1 ? '1' : '0';
  return out;
}

inline std::string Command(unsigned Code) { return Chars(LsbFirst(Code, 6)); }
inline std::string Frame(unsigned Word) { return Chars("0" + LsbFirst(Word, 14) + "0"); }

inline std::string Joined(const std::vector<std::string>& Messages) {
  std::string out;
  for (const auto& m : Messages) out += m;
  return out;
}

// The messages that write the configuration word, in the order a tool sends them: Load
// Configuration, 7 x Increment Address, the word.
inline std::vector<std::string> ConfigWordMessages(unsigned Value) {
  std::vector<std::string> out = {Command(0x00) + Frame(0)};
  out.insert(out.end(), 7, Command(0x06));
  out.push_back(Command(0x02) + Frame(Value) + Command(0x08));
  return out;
}

// The disable-code-protection sequence; its Begin Programming's cycle runs between the last two
// messages.
inline std::vector<std::string> DisableProtectionMessages() {
  std::vector<std::string> out = {Command(0x00) + Frame(0x3FFF)};
  out.insert(out.end(), 7, Command(0x06));
  out.push_back(Command(0x01) + Command(0x07) + Command(0x08));
  out.push_back(Command(0x01) + Command(0x07));
  return out;
}

// Bulk erases: all ones loaded, the erase command, Begin Programming.
inline std::string EraseDataMessage() { return Command(0x03) + Frame(0x3FFF) + Command(0x0B) + Command(0x08); }
inline std::string EraseProgramMessage() { return Command(0x02) + Frame(0x3FFF) + Command(0x09) + Command(0x08); }

// Feeds each message Gap after the one before it has left the chip's line, as a tool that waits
// for the line does. Returns when the last one is wholly on the line.
inline TChipClock::time_point FeedPaced(TChipEmulator& Chip, const std::vector<std::string>& Messages,
                                        TChipClock::time_point Start, std::chrono::nanoseconds Gap) {
  TChipClock::time_point at = Start;
  for (const auto& m : Messages) {
    Chip.Feed(m, at);
    at += Chip.Wire().CharacterTime * static_cast<long>(m.size()) + Gap;
  }
  return at - Gap;
}

inline std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct THexImage {
  std::map<std::uint16_t, std::uint16_t> Program;  // words 0x000-0x3FF
  std::map<std::uint16_t, std::uint16_t> Id;       // 0x2000-0x2003
  std::optional<std::uint16_t> Config;
  std::map<std::uint8_t, std::uint8_t> Eeprom;
};

// Type 00 records only, byte addresses as gpasm lays them out for the 16F84.
inline THexImage ReadHexImage(const std::string& Text) {
  THexImage image;
  std::istringstream in(Text);
  std::string line;
  auto byte = [&](std::size_t At) { return static_cast<unsigned>(std::stoul(line.substr(At, 2), nullptr, 16)); };
  while (std::getline(in, line)) {
    if (line.size() < 11 || line[0] != ':' || byte(7) != 0) continue;
    unsigned count = byte(1);
    unsigned address = (byte(3) << 8) | byte(5);
    std::map<unsigned, unsigned> bytes;
    for (unsigned i = 0; i < count; ++i) bytes[address + i] = byte(9 + 2 * i);
    for (auto [a, v] : bytes) {
      if (a % 2) continue;
      unsigned word = v | (bytes.count(a + 1) ? bytes[a + 1] << 8 : 0);
      unsigned w = a / 2;
      if (w < 0x400) image.Program[w] = word;
      else if (w >= 0x2000 && w < 0x2004) image.Id[w] = word;
      else if (w == 0x2007) image.Config = word;
      else if (w >= 0x2100 && w < 0x2140) image.Eeprom[w - 0x2100] = word & 0xFF;
    }
  }
  return image;
}

// Programs the image: words in rising order, then EEPROM bytes (the counter's low 6 bits pick the
// byte), both in user space; then configuration space, IDs and configuration word last.
inline std::string ProgramMessages(const THexImage& Image) {
  const std::string inc = Command(0x06), begin = Command(0x08);
  std::string out;
  unsigned counter = 0;
  for (auto [w, v] : Image.Program) {
    out += Repeat(inc, w - counter);
    counter = w;
    out += Command(0x02) + Frame(v) + begin;
  }
  for (auto [e, v] : Image.Eeprom) {
    unsigned step = (e - counter) & 0x3F;
    out += Repeat(inc, step);
    counter += step;
    out += Command(0x03) + Frame(v) + begin;
  }
  if (Image.Id.empty() && !Image.Config) return out;
  out += Command(0x00) + Frame(0);
  counter = 0x2000;
  for (auto [w, v] : Image.Id) {
    out += Repeat(inc, w - counter);
    counter = w;
    out += Command(0x02) + Frame(v) + begin;
  }
  if (Image.Config) {
    out += Repeat(inc, 0x2007 - counter);
    out += Command(0x02) + Frame(*Image.Config) + begin;
  }
  return out;
}

// gpasm's file without its extended address record, which the emulator's HEX does not write.
inline std::string WithoutExtendedAddress(const std::string& Hex) {
  const std::string record = ":020000040000FA\n";
  return Hex.rfind(record, 0) == 0 ? Hex.substr(record.size()) : Hex;
}

}  // namespace sim_test
