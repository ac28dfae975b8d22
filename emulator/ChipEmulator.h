#pragma once
// A PIC16F84 in serial programming mode behind the write-only adapter: every character on the line
// is one protocol bit (0x00 a 1, 0x7F a 0). Fed the characters the tool sends, it puts them on the
// line one after the other, decodes commands and frames as they come off it, runs them against its
// memory and reports what happened, one session at a time.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/WireModel.h"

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
  cfLostAtClose,       // characters not wholly on the line when the port closed (Value: how many, at most 0xFFFF)
  cfCutCycle,          // the port closed inside a programming cycle: the word at Value is not written
  cfTooSoon,           // a configuration message began within a programming cycle of the one before it
                       // ended on the line (Value: the gap in microseconds)
};

struct TChipFault {
  eChipFault Kind;
  std::size_t Position;  // offset of the character (or of the command's first one) in the session
  std::uint16_t Value;   // the character, the command code, the frame, the address, a count or a gap, as Kind says
  std::string Describe() const;
};

// One command as received, with its frame if it has one.
struct TChipMessage {
  std::uint8_t Command = 0;
  bool HasFrame = false;
  std::uint16_t Frame = 0;    // the 14 data bits
  std::uint16_t Address = 0;  // the address counter when the command ran
  std::size_t Position = 0;   // offset of its first character in the session
  TChipClock::time_point Started;    // when its first character went on the line
  TChipClock::time_point Completed;  // when its last character was wholly on the line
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
  std::size_t Characters = 0;      // that reached the adapter
  std::size_t CharactersLost = 0;  // of those, not wholly on the line at the close (set by EndSession)
  bool Ended = false;
  TChipMemory MemoryAtEnd;  // what the chip holds once the session has ended (set by EndSession)

  std::size_t Count(std::uint8_t Code) const { return CommandCounts[Code & 0x3F]; }
  // Every message's Describe(), in order.
  std::vector<std::string> Transcript() const;
};

class TChipEmulator {
 public:
  explicit TChipEmulator(TWireModel Wire = TWireModel::Line1200_7N1()) : Model(Wire) {}

  // Leaves and re-enters programming mode: counter 0, latches, decoder and line cleared, a new
  // session report. Memory is kept, as on the real chip.
  void BeginSession();
  // The port closes at At and the adapter loses power: what is not wholly on the line by then never
  // reaches the chip, a programming cycle not over by then writes nothing, and a half-received
  // command or frame becomes a cfIncomplete fault. At is never taken as earlier than the last arrival.
  const TChipSession& EndSession(TChipClock::time_point At);
  const TChipSession& EndSession() { return EndSession(TChipClock::now()); }

  // The characters reached the adapter at At. Each goes on the line once the line is free; the line
  // runs to At.
  void Feed(const char* Data, std::size_t Size, TChipClock::time_point At);
  void Feed(const std::string& Data, TChipClock::time_point At) { Feed(Data.data(), Data.size(), At); }
  void Feed(const char* Data, std::size_t Size) { Feed(Data, Size, TChipClock::now()); }
  void Feed(const std::string& Data) { Feed(Data.data(), Data.size()); }
  // Lets the line and the chip run to At: every character wholly on the line by then is acted on,
  // every programming cycle over by then has written its word.
  void Advance(TChipClock::time_point At);
  // When the chip next acts with no more input: the end of the characters now queued back to back
  // on the line, or of a programming cycle, whichever comes first. Empty when nothing is pending.
  std::optional<TChipClock::time_point> NextChange() const;

  // What the chip has acted on so far.
  const TChipSession& Session() const { return Current; }
  const TChipMemory& Memory() const { return Chip; }
  std::uint16_t Address() const { return Counter; }
  void Erase() { Chip.Erase(); }
  const TWireModel& Wire() const { return Model; }

 private:
  enum eState { stCommand, stFrame, stReadClocks };
  enum eTarget { tgProgram, tgConfig, tgId, tgEeprom };
  // Characters that follow each other on the line with no gap.
  struct TBurst {
    TChipClock::time_point Start;
    std::string Chars;
    std::size_t Done = 0;  // acted on
  };
  // A Begin Programming whose word is written when its cycle ends.
  struct TCycle {
    TChipClock::time_point Ends;
    eTarget Target;
    std::uint16_t Address;  // the counter at the command
    std::uint16_t Value;
    std::size_t Position;
  };

  TChipClock::time_point BurstEnd(const TBurst& Burst) const;
  std::chrono::nanoseconds LineTime(std::size_t Characters) const;
  void Character(unsigned char Ch, TChipClock::time_point Start, TChipClock::time_point End);
  void Bit(bool One, TChipClock::time_point Start, TChipClock::time_point End);
  void CommandDone(TChipClock::time_point At);
  void FrameDone(TChipClock::time_point At);
  void MessageBegins();
  void Execute(TChipMessage& Msg);
  void BeginProgramming(const TChipMessage& Msg);
  void FinishCycles(TChipClock::time_point At);
  void Write(const TCycle& Cycle);
  void Fault(eChipFault Kind, std::size_t Position, std::uint16_t Value);

  TWireModel Model;
  TChipMemory Chip;
  TChipSession Current;
  std::uint16_t Counter = 0;

  // The line: what has arrived and is not yet acted on.
  std::deque<TBurst> Queue;
  TChipClock::time_point LineFree = TChipClock::time_point::min();
  TChipClock::time_point LastArrival = TChipClock::time_point::min();
  std::deque<TCycle> Cycles;  // in the order they end

  // Decoder
  eState State = stCommand;
  std::uint32_t Shift = 0;
  int Bits = 0;
  std::size_t Position = 0;  // characters acted on in this session
  TChipMessage Pending;      // command waiting for its frame

  // Latches of the last Load Data (program or data memory) in this session.
  enum eLoaded { ldNone, ldProgram, ldDataMemory };
  eLoaded Loaded = ldNone;
  std::uint16_t Latch = ChipErased;

  // Pacing: a Begin Programming belongs to the message of the command before it; every other
  // command begins a message. From Load Configuration on, each message must wait out a cycle.
  bool ConfigPhase = false;
  std::optional<TChipClock::time_point> LastMessageEnd;
};
