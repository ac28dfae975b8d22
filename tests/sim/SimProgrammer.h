#pragma once
// A stand-in programmer for the emulator's tests: reads a HEX file from gpasm and writes the
// character stream that programs all of it (program words, data EEPROM, ID locations and the
// configuration word), one protocol bit per character.
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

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
