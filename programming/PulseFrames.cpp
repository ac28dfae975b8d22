/*
 * Builds the character strings of the serial programming protocol, one character per protocol bit:
 * six-bit commands, sixteen-character value frames, and the word and EEPROM messages made from
 * them.
 */
#include "programming/PulseFrames.h"

namespace {

constexpr char Bit(int Value) { return Value ? BitOne : BitZero; }

std::string Command(int Code) {
  std::string Text;
  // Bit 0 goes first, so Command(0x02) gives BitZero, BitOne, then four BitZero.
  for (int b = 0; b < 6; ++b) Text += Bit((Code >> b) & 1);
  return Text;
}

}  // namespace

const std::string LoadConfigurationCommand = Command(0x00);
const std::string LoadDataCommand = Command(0x02);
const std::string LoadDataMemoryCommand = Command(0x03);
const std::string IncrementAddressCommand = Command(0x06);
const std::string BeginProgrammingCommand = Command(0x08);
const std::string EraseSetup1Command = Command(0x01);
const std::string EraseSetup2Command = Command(0x07);
const std::string BulkEraseDataCommand = Command(0x0B);

const std::string IncrementMessage = IncrementAddressCommand;
const std::string ConfigurationEntryMessage = LoadConfigurationCommand + std::string(16, BitZero);

std::string ValueFrame(uint16_t Value) {
  // A leading zero, fourteen value bits from bit 0, and a trailing zero make 16 characters;
  // ValueFrame(1) is BitZero, BitOne, then fourteen BitZero.
  std::string Frame(1, BitZero);
  for (int b = 0; b < 14; ++b) Frame += Bit((Value >> b) & 1);
  Frame += BitZero;
  return Frame;
}

std::string WordMessage(const std::string& Frame) { return LoadDataCommand + Frame + BeginProgrammingCommand; }

std::string EepromByteMessage(uint8_t Byte) { return LoadDataMemoryCommand + ValueFrame(Byte) + BeginProgrammingCommand; }
