#pragma once
// The chip's serial programming protocol, one protocol bit per serial character. Every string
// here is a byte string holding zero bytes; none is ever taken as zero-terminated.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char BitOne = 0x00;
inline constexpr char BitZero = 0x7F;

// Commands, bit 0 first.
extern const std::string LoadConfigurationCommand;  // 0x00
extern const std::string LoadDataCommand;           // 0x02
extern const std::string LoadDataMemoryCommand;     // 0x03
extern const std::string IncrementAddressCommand;   // 0x06
extern const std::string BeginProgrammingCommand;   // 0x08
// The erase's own: the two commands of the disable-code-protection sequence, and the bulk erase
// of the data EEPROM.
extern const std::string EraseSetup1Command;        // 0x01
extern const std::string EraseSetup2Command;        // 0x07
extern const std::string BulkEraseDataCommand;      // 0x0B

extern const std::string IncrementMessage;           // 6 characters
extern const std::string ConfigurationEntryMessage;  // Load Configuration with the value 0, 22 characters

// The 16-character data frame of a 14-bit value (bits 14 and 15 are not sent).
std::string ValueFrame(uint16_t Value);
// Load Data, the given 16-character frame, Begin Programming: 28 characters.
inline constexpr std::size_t WordMessageLength = 28;
std::string WordMessage(const std::string& Frame);
// Load Data for Data Memory, the byte's frame (its 8 bits, six 0 bits), Begin Programming: 28.
std::string EepromByteMessage(uint8_t Byte);
