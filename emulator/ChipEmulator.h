#pragma once
// A PIC16F84 in serial programming mode behind the write-only adapter: every character on the line
// is one protocol bit (0x00 a 1, 0x7F a 0). Fed the characters the tool sends, it decodes commands
// and frames, runs them against its memory and reports what happened, one session at a time.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using TChipClock = std::chrono::steady_clock;

// The chip's command codes (six bits).
enum eChipCommand : std::uint8_t {
  ccLoadConfiguration = 0x00,
  ccLoadData = 0x02,            // program memory
  ccLoadDataMemory = 0x03,      // data EEPROM
  ccReadData = 0x04,            // program memory
  ccReadDataMemory = 0x05,      // data EEPROM
  ccIncrementAddress = 0x06,
  ccBeginProgramming = 0x08,
  ccBulkEraseProgram = 0x09,
  ccBulkEraseData = 0x0B,
};

// True for the commands that are followed by a 16-bit data frame sent by the programmer.
bool ChipCommandHasFrame(std::uint8_t Code);
// "Load Data", "Increment Address", ... or "Unknown 0x2A".
std::string ChipCommandName(std::uint8_t Code);

enum eChipFault {
  cfBadCharacter,      // a character other than 0x00 and 0x7F (taken as one bit all the same)
  cfStartBit,          // a data frame whose start bit is 1
  cfStopBit,           // a data frame whose stop bit is 1
  cfUnknownCommand,    // not a command of this chip; ignored
  cfReadCommand,       // a read on a write-only adapter; the 16 clocks after it are skipped
  cfNothingLoaded,     // Begin Programming with no Load Data before it in the session; nothing written
  cfReservedLocation,  // Begin Programming at a configuration-space address other than IDs and 0x2007
  cfIncomplete,        // the session ended inside a command or frame
};

struct TChipFault {
  eChipFault Kind;
  std::size_t Position;  // offset of the character (or of the command's first one) in the session
  std::uint16_t Value;   // the character, the command code, the frame or the address, as Kind says
  std::string Describe() const;
};

// One command as received, with its frame if it has one.
struct TChipMessage {
  std::uint8_t Command = 0;
  bool HasFrame = false;
  std::uint16_t Frame = 0;    // the 14 data bits
  std::uint16_t Address = 0;  // the address counter when the command ran
  std::size_t Position = 0;   // offset of its first character in the session
  TChipClock::time_point Started;    // when its first character was read
  TChipClock::time_point Completed;  // when its last character was read
  // "Load Data 0x3FFF", "Increment Address", "Begin Programming".
  std::string Describe() const;
};

inline constexpr std::size_t ChipProgramWords = 1024;
inline constexpr std::size_t ChipIdWords = 4;
inline constexpr std::size_t ChipEepromBytes = 64;
inline constexpr std::uint16_t ChipErased = 0x3FFF;

// What the chip holds. "Written" means programmed since the last erase.
struct TChipMemory {
  std::array<std::uint16_t, ChipProgramWords> Program;
  std::array<bool, ChipProgramWords> ProgramWritten;
  std::uint16_t Config;
  bool ConfigWritten;
  std::array<std::uint16_t, ChipIdWords> Id;
  std::array<bool, ChipIdWords> IdWritten;
  std::array<std::uint8_t, ChipEepromBytes> Eeprom;
  std::array<bool, ChipEepromBytes> EepromWritten;
  TChipMemory() { Erase(); }
  void Erase();
};

// One session: from the port's open to its close (or from BeginSession to EndSession).
struct TChipSession {
  std::map<std::uint16_t, std::uint16_t> ProgramWords;  // word 0x000-0x3FF -> value last written to it
  bool ConfigWritten = false;
  std::uint16_t ConfigWord = ChipErased;                // last value written, if written
  std::map<std::uint16_t, std::uint16_t> IdWords;       // 0x2000-0x2003 -> value
  std::map<std::uint8_t, std::uint8_t> EepromBytes;     // 0x00-0x3F -> value
  std::array<std::size_t, 64> CommandCounts{};          // by command code, unknown codes too
  std::vector<TChipFault> Faults;
  std::vector<TChipMessage> Messages;
  std::size_t Characters = 0;
  bool Ended = false;
  TChipMemory MemoryAtEnd;  // what the chip holds once the session has ended (set by EndSession)

  std::size_t Count(std::uint8_t Code) const { return CommandCounts[Code & 0x3F]; }
  // Every message's Describe(), in order.
  std::vector<std::string> Transcript() const;
};

class TChipEmulator {
 public:
  TChipEmulator() = default;

  // Leaves and re-enters programming mode: counter 0, latches and decoder cleared, a new session report.
  // Memory is kept, as on the real chip.
  void BeginSession();
  // Closes the session: a half-received command or frame becomes a cfIncomplete fault.
  const TChipSession& EndSession();

  void Feed(const char* Data, std::size_t Size) { Feed(Data, Size, TChipClock::now()); }
  void Feed(const std::string& Data) { Feed(Data.data(), Data.size()); }
  void Feed(const char* Data, std::size_t Size, TChipClock::time_point At);

  const TChipSession& Session() const { return Current; }
  const TChipMemory& Memory() const { return Chip; }
  std::uint16_t Address() const { return Counter; }
  void Erase() { Chip.Erase(); }

 private:
  enum eState { stCommand, stFrame, stReadClocks };
  void Bit(bool One, TChipClock::time_point At);
  void CommandDone(TChipClock::time_point At);
  void FrameDone(TChipClock::time_point At);
  void Execute(TChipMessage& Msg);
  void Fault(eChipFault Kind, std::size_t Position, std::uint16_t Value);

  TChipMemory Chip;
  TChipSession Current;
  std::uint16_t Counter = 0;

  // Decoder
  eState State = stCommand;
  std::uint32_t Shift = 0;
  int Bits = 0;
  std::size_t Position = 0;  // characters received in this session
  TChipMessage Pending;      // command waiting for its frame

  // Latches of the last Load Data (program or data memory) in this session.
  enum eLoaded { ldNone, ldProgram, ldDataMemory };
  eLoaded Loaded = ldNone;
  std::uint16_t Latch = ChipErased;
};
