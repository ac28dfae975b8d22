/*
 * Gathers each location of a TChipMemory programmed since the last erase into a map keyed by HEX
 * byte address, two bytes per word, low byte first. It then walks that map in address order and
 * packs runs of consecutive bytes into data records, followed by the end record.
 */
#include "emulator/ChipHex.h"

#include <cstdint>
#include <cstdio>
#include <map>

namespace {

// A HEX byte address is twice the word's; the data EEPROM takes one word a byte.
constexpr std::uint32_t IdByteAddress = 2 * family::ConfigurationSpace;
constexpr std::uint32_t ConfigByteAddress = 2 * family::ConfigurationWordAddress;
constexpr std::uint32_t EepromByteAddress = 2 * family::EepromFileWord;

void Word(std::map<std::uint32_t, std::uint8_t>& Bytes, std::uint32_t ByteAddress, std::uint16_t Value) {
  Bytes[ByteAddress] = Value & 0xFF;
  Bytes[ByteAddress + 1] = Value >> 8;
}

std::string Record(std::uint32_t Address, const std::uint8_t* Data, std::size_t Count) {
  char buf[64];
  // The checksum is the two's complement of the low byte of count, both address bytes and the
  // data. The type 00 byte adds nothing.
  unsigned sum = Count + (Address >> 8) + (Address & 0xFF);
  std::string line;
  std::snprintf(buf, sizeof buf, ":%02zX%04X00", Count, static_cast<unsigned>(Address));
  line = buf;
  for (std::size_t i = 0; i < Count; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", Data[i]);
    line += buf;
    sum += Data[i];
  }
  std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

}  // namespace

std::string ChipMemoryHex(const TChipMemory& Memory) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  for (std::size_t w = 0; w < Memory.Program.size(); ++w) {
    if (Memory.ProgramWritten[w]) Word(bytes, 2 * w, Memory.Program[w]);
  }
  for (std::size_t i = 0; i < Memory.Id.size(); ++i) {
    if (Memory.IdWritten[i]) Word(bytes, IdByteAddress + 2 * i, Memory.Id[i]);
  }
  if (Memory.ConfigWritten) Word(bytes, ConfigByteAddress, Memory.Config);
  for (std::size_t i = 0; i < Memory.Eeprom.size(); ++i) {
    // Each EEPROM byte becomes a word whose high byte is 0.
    if (Memory.EepromWritten[i]) Word(bytes, EepromByteAddress + 2 * i, Memory.Eeprom[i]);
  }

  std::string hex;
  std::uint8_t data[16];
  std::size_t count = 0;
  std::uint32_t start = 0;
  for (auto [address, value] : bytes) {
    // A run breaks at a gap or a 16-byte boundary, so count never exceeds 16. For example, bytes
    // at 0x0E, 0x0F and 0x10 give two records.
    bool continues = count > 0 && address == start + count && address % 16 != 0;
    if (!continues && count > 0) {
      hex += Record(start, data, count);
      count = 0;
    }
    if (count == 0) start = address;
    data[count++] = value;
  }
  if (count > 0) hex += Record(start, data, count);
  return hex + ":00000001FF\n";
}
