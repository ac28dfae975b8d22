#pragma once
// A chip of the PIC16F84's family in serial programming mode behind the write-only adapter, as its
// model says (memory sizes, cycle times, code protection): every character on the line is one
// protocol bit (0x00 a 1, 0x7F a 0). Fed the characters the tool sends, it puts them on the
// line one after the other, decodes commands and frames as they come off it, runs them against its
// memory and reports what happened, one session at a time. It is as strict as the chip: every
// command must wait out the cycle of the Begin Programming before it, a code-protected chip
// ignores program, ID and configuration words, and only the chip's own erase sequences erase.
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
#include "programming/ChipModel.h"

using TChipClock = std::chrono::steady_clock;

// The chip's command codes (six bits).
enum eChipCommand : std::uint8_t {
  ccLoadConfiguration = 0x00,
  ccEraseSetup1 = 0x01,         // 0x01 and 0x07 are for the disable-code-protection sequence
  ccLoadData = 0x02,            // program memory
  ccLoadDataMemory = 0x03,      // data EEPROM
  ccReadData = 0x04,            // program memory
  ccReadDataMemory = 0x05,      // data EEPROM
  ccIncrementAddress = 0x06,
  ccEraseSetup2 = 0x07,
  ccBeginProgramming = 0x08,
  ccBulkEraseProgram = 0x09,
  ccBulkEraseData = 0x0B,
};

// True for the commands that are followed by a 16-bit data frame sent by the programmer.
bool ChipCommandHasFrame(std::uint8_t Code);
// "Load Data", "Increment Address", ... or "Unknown 0x2A".
std::string ChipCommandName(std::uint8_t Code);

// What a Begin Programming's cycle does, decided when the command arrives. The chip acts when the
// cycle has run, so a close inside it leaves things as they were.
enum eChipCycle : std::uint8_t {
  cyProgramWord,   // ignored by a code-protected chip
  cyIdWord,        // ignored by a code-protected chip
  cyConfigWord,    // ignored by a code-protected chip; protects the chip if any of bits 13-4 is 0
  cyEepromByte,
  cyChipErase,     // the disable-code-protection sequence: program memory, IDs and configuration
                   // word, and the data EEPROM too if the chip was protected; unprotects the chip
  cyProgramErase,  // 0x09 after Load Data 0x3FFF; ignored by a code-protected chip
  cyDataErase,     // 0x0B after Load Data Memory 0x3FFF
  cyNothing,       // nothing loaded, or a reserved address: only the time passes
};
// "the program word at 0x0001", "the bulk erase of the data EEPROM", ...
std::string ChipCycleName(eChipCycle What, std::uint16_t Address);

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
  cfCutCycle,          // the port closed inside a programming cycle: the word at Value is not written, or
                       // the erase not done (Position: the Begin Programming's)
  cfTooSoon,           // a command began on the line less than a cycle after the last Begin Programming
                       // left it (Value: the gap in microseconds; Command: the command)
  cfEraseSequence,     // an erase command out of its sequence (Value: the command out of place, 0xFFFF
                       // for the session's end). Erase Setup 1 other than at 0x2007 or Erase Setup 2
                       // not right after it are ignored; the sequence broken off before its Begin
                       // Programming, or a bulk erase without 0x3FFF loaded for its memory or not
                       // followed by Begin Programming, erases nothing; a sequence whose erase has run
                       // but that is not closed by Erase Setup 1 and 2 has erased all the same. The
                       // command out of place is then taken as it would be outside any sequence.
};

struct TChipFault {
  eChipFault Kind;
  std::size_t Position;  // offset of the character (or of the command's first one) in the session
  std::uint16_t Value;   // the character, the command code, the frame, the address, a count or a gap, as Kind says
  std::uint8_t Command = 0;  // cfTooSoon: the command that came too soon
  std::string Detail;        // cfTooSoon, cfCutCycle, cfEraseSequence: which cycle or step, in words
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

// What the chip holds, as large as its model says. "Written" means programmed since the last erase.
struct TChipMemory {
  const TChipModel* Chip;
  std::vector<std::uint16_t> Program;
  std::vector<bool> ProgramWritten;
  std::uint16_t Config;
  bool ConfigWritten;
  std::array<std::uint16_t, family::IdWords> Id;
  std::array<bool, family::IdWords> IdWritten;
  std::vector<std::uint8_t> Eeprom;
  std::vector<bool> EepromWritten;
  TChipMemory() : TChipMemory(DefaultChip()) {}
  explicit TChipMemory(const TChipModel& Model);
  void Erase();
  void EraseProgram();
  void EraseConfiguration();  // the ID locations and the configuration word
  void EraseEeprom();
  // Code protection: any of the model's code protection bits at 0.
  bool Protected() const { return Chip->Protected(Config); }
};

// An erase whose cycle has run.
struct TChipErase {
  eChipCycle Kind;              // cyChipErase, cyProgramErase or cyDataErase
  std::size_t Position;         // of its Begin Programming in the session
  TChipClock::time_point Done;  // when its cycle ended
  // What went with it.
  bool Program;
  bool Configuration;  // the ID locations and the configuration word
  bool Eeprom;
  // "the disable-code-protection erase at character 120: program memory, ID locations and ..."
  std::string Describe() const;
};

// One session: from the port's open to its close (or from BeginSession to EndSession).
struct TChipSession {
  std::map<std::uint16_t, std::uint16_t> ProgramWords;  // word of program memory -> value last written to it
  // Program words written at an address beyond the chip's memory, which reached one of its words
  // (over what it held): the counter's address -> the word.
  std::map<std::uint16_t, std::uint16_t> AliasedWrites;
  bool ConfigWritten = false;
  std::uint16_t ConfigWord = family::ErasedWord;        // last value written, if written
  std::map<std::uint16_t, std::uint16_t> IdWords;       // 0x2000-0x2003 -> value
  std::map<std::uint8_t, std::uint8_t> EepromBytes;     // 0x00-0x3F -> value
  std::array<std::size_t, 64> CommandCounts{};          // by command code, unknown codes too
  // Program, ID and configuration words, and bulk erases of program memory, that the chip did
  // not take because it was code-protected when their cycle ran.
  std::size_t IgnoredWrites = 0;
  std::vector<TChipErase> Erases;
  std::vector<TChipFault> Faults;
  std::vector<TChipMessage> Messages;
  std::size_t Characters = 0;      // that reached the adapter
  std::size_t CharactersLost = 0;  // of those, not wholly on the line at the close (set by EndSession)
  std::size_t ChipNumber = 1;  // which chip was in the socket: 1 for the first, then one more for each NewChip
  bool HungUp = false;         // the line was cut under the session, as an adapter pulled out (set by the peer)
  bool Ended = false;
  TChipMemory MemoryAtEnd;  // what the chip holds once the session has ended (set by EndSession)

  std::size_t Count(std::uint8_t Code) const { return CommandCounts[Code & 0x3F]; }
  // Every message's Describe(), in order.
  std::vector<std::string> Transcript() const;
};

class TChipEmulator {
 public:
  explicit TChipEmulator(TWireModel Wire = TWireModel::Line1200_7N1(), const TChipModel& Model = DefaultChip())
      : Line(Wire), Part(&Model), Chip(Model) {}

  // Leaves and re-enters programming mode: counter 0, latches, decoder and line cleared, a new
  // session report. Memory is kept, as on the real chip.
  void BeginSession();
  // The port closes at At and the adapter loses power: what is not wholly on the line by then never
  // reaches the chip, a programming cycle not over by then writes or erases nothing (cfCutCycle), and
  // a half-received command or frame becomes a cfIncomplete fault. At is never taken as earlier than
  // the last arrival.
  const TChipSession& EndSession(TChipClock::time_point At);
  const TChipSession& EndSession() { return EndSession(TChipClock::now()); }

  // The characters reached the adapter at At. Each goes on the line once the line is free; the line
  // runs to At.
  void Feed(const char* Data, std::size_t Size, TChipClock::time_point At);
  void Feed(const std::string& Data, TChipClock::time_point At) { Feed(Data.data(), Data.size(), At); }
  void Feed(const char* Data, std::size_t Size) { Feed(Data, Size, TChipClock::now()); }
  void Feed(const std::string& Data) { Feed(Data.data(), Data.size()); }
  // Lets the line and the chip run to At: every character wholly on the line by then is acted on,
  // every programming cycle over by then has done its write or erase.
  void Advance(TChipClock::time_point At);
  // When the chip next acts with no more input: the end of the characters now queued back to back
  // on the line, or of a programming cycle, whichever comes first. Empty when nothing is pending.
  std::optional<TChipClock::time_point> NextChange() const;

  // What the chip has acted on so far.
  const TChipSession& Session() const { return Current; }
  const TChipMemory& Memory() const { return Chip; }
  std::uint16_t Address() const { return Counter; }
  void Erase() { Chip.Erase(); }
  // The next chip goes in the socket, blank as from the factory; the sessions after it carry its number.
  void NewChip();
  const TWireModel& Wire() const { return Line; }
  const TChipModel& Model() const { return *Part; }
  // How long a Begin Programming's cycle of this kind runs.
  std::chrono::nanoseconds CycleTime(eChipCycle What) const;

 private:
  enum eState { stCommand, stFrame, stReadClocks };
  enum eLoaded { ldNone, ldProgram, ldDataMemory };
  // Characters that follow each other on the line with no gap.
  struct TBurst {
    TChipClock::time_point Start;
    std::string Chars;
    std::size_t Done = 0;  // acted on
  };
  // A Begin Programming, which acts when its cycle ends.
  struct TCycle {
    TChipClock::time_point Starts;  // when the Begin Programming was wholly on the line
    TChipClock::time_point Ends;
    eChipCycle What;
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
  void CheckCycleWait();
  void EraseSteps(const TChipMessage& Msg);
  void BulkErase(const TChipMessage& Msg, eChipCycle What, eLoaded Needs);
  void Execute(TChipMessage& Msg);
  void BeginProgramming(const TChipMessage& Msg);
  void FinishCycles(TChipClock::time_point At);
  void Write(const TCycle& Cycle);
  void Erased(const TCycle& Cycle, bool Configuration, bool Eeprom);
  void Fault(eChipFault Kind, std::size_t Position, std::uint16_t Value, std::string Detail = {});

  // How much later than the line's time the chip may act on a character it was handed (the wire
  // model's slack), at most the cycle less 2 ms: a tool that does not wait is still caught.
  std::chrono::nanoseconds Slack() const;

  TWireModel Line;
  const TChipModel* Part;
  TChipMemory Chip;
  TChipSession Current;
  std::size_t ChipNumber = 1;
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

  // Latch of the last Load (program or data memory, all 14 bits) in this session.
  eLoaded Loaded = ldNone;
  std::uint16_t Latch = family::ErasedWord;

  // Every command must wait out the cycle of the last Begin Programming.
  std::optional<TCycle> LastCycle;

  // Where the chip is in the disable-code-protection sequence: Erase Setup 1 at 0x2007, Erase
  // Setup 2, Begin Programming (the erase), then Erase Setup 1 and 2 again to close it.
  enum eEraseStep { esIdle, esSetup1, esArmed, esErasing, esClosing };
  eEraseStep EraseStep = esIdle;
  // A bulk erase command waiting for its Begin Programming (cyNothing: none).
  eChipCycle BulkArmed = cyNothing;
};
