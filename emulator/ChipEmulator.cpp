#include "emulator/ChipEmulator.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr unsigned char CharOne = 0x00;
constexpr unsigned char CharZero = 0x7F;
constexpr int CommandBits = 6;
constexpr int FrameBits = 16;
constexpr std::uint16_t ConfigSpace = 0x2000;
constexpr std::uint16_t ConfigWordAddress = 0x2007;

std::string Hex(unsigned Value, int Digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", Digits, Value);
  return buf;
}

std::string Milliseconds(unsigned Microseconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%03u ms", Microseconds / 1000, Microseconds % 1000);
  return buf;
}

std::uint16_t Saturated(long long Value) {
  return static_cast<std::uint16_t>(std::clamp<long long>(Value, 0, 0xFFFF));
}

}  // namespace

bool ChipCommandHasFrame(std::uint8_t Code) {
  return Code == ccLoadConfiguration || Code == ccLoadData || Code == ccLoadDataMemory;
}

std::string ChipCommandName(std::uint8_t Code) {
  switch (Code) {
    case ccLoadConfiguration: return "Load Configuration";
    case ccLoadData: return "Load Data";
    case ccLoadDataMemory: return "Load Data Memory";
    case ccReadData: return "Read Data";
    case ccReadDataMemory: return "Read Data Memory";
    case ccIncrementAddress: return "Increment Address";
    case ccBeginProgramming: return "Begin Programming";
    case ccBulkEraseProgram: return "Bulk Erase Program";
    case ccBulkEraseData: return "Bulk Erase Data";
    default: return "Unknown " + Hex(Code, 2);
  }
}

std::string TChipFault::Describe() const {
  std::string at = "at character " + std::to_string(Position) + ": ";
  switch (Kind) {
    case cfBadCharacter: return at + "character " + Hex(Value, 2) + " is not a bit (0x00 or 0x7F)";
    case cfStartBit: return at + "frame " + Hex(Value, 4) + " has a start bit of 1";
    case cfStopBit: return at + "frame " + Hex(Value, 4) + " has a stop bit of 1";
    case cfUnknownCommand: return at + "command " + Hex(Value, 2) + " is not a command of the chip";
    case cfReadCommand: return at + ChipCommandName(static_cast<std::uint8_t>(Value)) + " on a write-only adapter";
    case cfNothingLoaded: return at + "Begin Programming with no data loaded";
    case cfReservedLocation: return at + "Begin Programming at reserved address " + Hex(Value, 4);
    case cfIncomplete: return at + "session ended inside a command or frame";
    case cfLostAtClose:
      return at + std::to_string(Value) + (Value == 0xFFFF ? " or more" : "") +
             " characters not wholly on the line when the port closed";
    case cfCutCycle: return at + "the port closed inside the programming cycle at " + Hex(Value, 4) + ": not written";
    case cfTooSoon:
      return at + "configuration message began " + Milliseconds(Value) +
             " after the one before it ended, inside its programming cycle";
  }
  return at + "fault";
}

std::string TChipMessage::Describe() const {
  std::string text = ChipCommandName(Command);
  if (HasFrame) {
    text += ' ';
    text += Hex(Frame, 4);
  }
  return text;
}

std::vector<std::string> TChipSession::Transcript() const {
  std::vector<std::string> lines;
  lines.reserve(Messages.size());
  for (const auto& m : Messages) lines.push_back(m.Describe());
  return lines;
}

void TChipMemory::Erase() {
  Program.fill(ChipErased);
  ProgramWritten.fill(false);
  Config = ChipErased;
  ConfigWritten = false;
  Id.fill(ChipErased);
  IdWritten.fill(false);
  Eeprom.fill(0xFF);
  EepromWritten.fill(false);
}

void TChipEmulator::BeginSession() {
  Current = TChipSession{};
  Counter = 0;
  Queue.clear();
  LineFree = TChipClock::time_point::min();
  LastArrival = TChipClock::time_point::min();
  Cycles.clear();
  State = stCommand;
  Shift = 0;
  Bits = 0;
  Position = 0;
  Loaded = ldNone;
  Latch = ChipErased;
  ConfigPhase = false;
  LastMessageEnd.reset();
}

const TChipSession& TChipEmulator::EndSession(TChipClock::time_point At) {
  if (Current.Ended) return Current;
  At = std::max(At, LastArrival);
  Advance(At);
  for (const TCycle& c : Cycles) Fault(cfCutCycle, c.Position, c.Address);
  Cycles.clear();
  if (State != stCommand || Bits != 0) Fault(cfIncomplete, Position, 0);
  for (const TBurst& b : Queue) Current.CharactersLost += b.Chars.size() - b.Done;
  Queue.clear();
  if (Current.CharactersLost > 0) Fault(cfLostAtClose, Position, Saturated(static_cast<long long>(Current.CharactersLost)));
  Current.Ended = true;
  Current.MemoryAtEnd = Chip;
  return Current;
}

void TChipEmulator::Feed(const char* Data, std::size_t Size, TChipClock::time_point At) {
  if (Size > 0) {
    Current.Characters += Size;
    LastArrival = std::max(LastArrival, At);
    TChipClock::time_point start = std::max(At, LineFree);
    if (Queue.empty() || start != LineFree) Queue.push_back({start, {}, 0});
    Queue.back().Chars.append(Data, Size);
    LineFree = BurstEnd(Queue.back());
  }
  Advance(At);
}

void TChipEmulator::Advance(TChipClock::time_point At) {
  while (!Queue.empty()) {
    TBurst& b = Queue.front();
    TChipClock::time_point end = b.Start + LineTime(b.Done + 1);
    if (end > At) break;
    // A cycle that ends as the next character completes has written before the chip reads it.
    FinishCycles(end);
    Character(static_cast<unsigned char>(b.Chars[b.Done]), end - Model.CharacterTime, end);
    if (++b.Done == b.Chars.size()) Queue.pop_front();
  }
  FinishCycles(At);
}

std::optional<TChipClock::time_point> TChipEmulator::NextChange() const {
  std::optional<TChipClock::time_point> next;
  if (!Queue.empty()) next = BurstEnd(Queue.front());
  if (!Cycles.empty() && (!next || Cycles.front().Ends < *next)) next = Cycles.front().Ends;
  return next;
}

TChipClock::time_point TChipEmulator::BurstEnd(const TBurst& Burst) const {
  return Burst.Start + LineTime(Burst.Chars.size());
}

std::chrono::nanoseconds TChipEmulator::LineTime(std::size_t Characters) const {
  return Model.CharacterTime * static_cast<std::chrono::nanoseconds::rep>(Characters);
}

void TChipEmulator::Character(unsigned char Ch, TChipClock::time_point Start, TChipClock::time_point End) {
  bool one;
  if (Ch == CharOne) {
    one = true;
  } else if (Ch == CharZero) {
    one = false;
  } else {
    // Keep the count of bits so one wrong character does not shift everything after it. On the
    // line a set bit 0 ends the low pulse after the start bit, as 0x7F does: read that as a 0.
    Fault(cfBadCharacter, Position, Ch);
    one = (Ch & 1) == 0;
  }
  Bit(one, Start, End);
  ++Position;
}

void TChipEmulator::Bit(bool One, TChipClock::time_point Start, TChipClock::time_point End) {
  if (Bits == 0 && State == stCommand) {
    Pending = TChipMessage{};
    Pending.Position = Position;
    Pending.Started = Start;
  }
  if (One) Shift |= 1u << Bits;
  ++Bits;
  switch (State) {
    case stCommand:
      if (Bits == CommandBits) CommandDone(End);
      break;
    case stFrame:
      if (Bits == FrameBits) FrameDone(End);
      break;
    case stReadClocks:
      if (Bits == FrameBits) {
        State = stCommand;
        Shift = 0;
        Bits = 0;
        LastMessageEnd = End;  // the clocks belong to the read's message
      }
      break;
  }
}

void TChipEmulator::CommandDone(TChipClock::time_point At) {
  Pending.Command = static_cast<std::uint8_t>(Shift);
  Shift = 0;
  Bits = 0;
  ++Current.CommandCounts[Pending.Command];
  if (Pending.Command != ccBeginProgramming) MessageBegins();
  if (ChipCommandHasFrame(Pending.Command)) {
    Pending.HasFrame = true;
    State = stFrame;
    return;
  }
  Pending.Completed = At;
  Execute(Pending);
  if (Pending.Command == ccReadData || Pending.Command == ccReadDataMemory) State = stReadClocks;
}

void TChipEmulator::FrameDone(TChipClock::time_point At) {
  std::size_t frameStart = Position + 1 - FrameBits;
  Pending.Frame = static_cast<std::uint16_t>((Shift >> 1) & 0x3FFF);
  if (Shift & 1u) Fault(cfStartBit, frameStart, Pending.Frame);
  if (Shift & (1u << (FrameBits - 1))) Fault(cfStopBit, frameStart, Pending.Frame);
  Shift = 0;
  Bits = 0;
  State = stCommand;
  Pending.Completed = At;
  Execute(Pending);
}

void TChipEmulator::MessageBegins() {
  if (Pending.Command == ccLoadConfiguration) ConfigPhase = true;
  if (!ConfigPhase || !LastMessageEnd) return;
  auto gap = Pending.Started - *LastMessageEnd;
  if (gap < Model.ProgrammingTime) {
    Fault(cfTooSoon, Pending.Position, Saturated(std::chrono::duration_cast<std::chrono::microseconds>(gap).count()));
  }
}

void TChipEmulator::Execute(TChipMessage& Msg) {
  Msg.Address = Counter;
  switch (Msg.Command) {
    case ccLoadConfiguration:
      Counter = ConfigSpace;
      Msg.Address = Counter;
      Loaded = ldProgram;
      Latch = Msg.Frame;
      break;
    case ccLoadData:
      Loaded = ldProgram;
      Latch = Msg.Frame;
      break;
    case ccLoadDataMemory:
      Loaded = ldDataMemory;
      Latch = Msg.Frame & 0xFF;
      break;
    case ccReadData:
    case ccReadDataMemory:
      Fault(cfReadCommand, Msg.Position, Msg.Command);
      break;
    case ccIncrementAddress:
      // Each space wraps onto its own start; the counter never crosses between them.
      if (Counter < ConfigSpace) {
        Counter = (Counter + 1) & 0x1FFF;
      } else {
        Counter = static_cast<std::uint16_t>(ConfigSpace | ((Counter + 1) & 0x1FFF));
      }
      break;
    case ccBeginProgramming:
      BeginProgramming(Msg);
      break;
    case ccBulkEraseProgram:
      Chip.Program.fill(ChipErased);
      Chip.ProgramWritten.fill(false);
      // In configuration space the erase takes the configuration word and the IDs with it.
      if (Counter >= ConfigSpace) {
        Chip.Config = ChipErased;
        Chip.ConfigWritten = false;
        Chip.Id.fill(ChipErased);
        Chip.IdWritten.fill(false);
      }
      break;
    case ccBulkEraseData:
      Chip.Eeprom.fill(0xFF);
      Chip.EepromWritten.fill(false);
      break;
    default:
      Fault(cfUnknownCommand, Msg.Position, Msg.Command);
      break;
  }
  Current.Messages.push_back(Msg);
  LastMessageEnd = Msg.Completed;
}

// Erases and writes the addressed word, which the chip holds only once the cycle has run.
void TChipEmulator::BeginProgramming(const TChipMessage& Msg) {
  TCycle cycle{Msg.Completed + Model.ProgrammingTime, tgProgram, Counter, Latch, Msg.Position};
  if (Loaded == ldNone) {
    Fault(cfNothingLoaded, Msg.Position, Counter);
    return;
  }
  if (Loaded == ldDataMemory) {
    cycle.Target = tgEeprom;
  } else if (Counter < ConfigSpace) {
    cycle.Target = tgProgram;
  } else if (Counter == ConfigWordAddress) {
    cycle.Target = tgConfig;
  } else if (Counter < ConfigSpace + ChipIdWords) {
    cycle.Target = tgId;
  } else {
    Fault(cfReservedLocation, Msg.Position, Counter);
    return;
  }
  Cycles.push_back(cycle);
}

void TChipEmulator::FinishCycles(TChipClock::time_point At) {
  while (!Cycles.empty() && Cycles.front().Ends <= At) {
    Write(Cycles.front());
    Cycles.pop_front();
  }
}

void TChipEmulator::Write(const TCycle& Cycle) {
  switch (Cycle.Target) {
    case tgEeprom: {
      std::uint8_t a = Cycle.Address & (ChipEepromBytes - 1);
      Chip.Eeprom[a] = static_cast<std::uint8_t>(Cycle.Value);
      Chip.EepromWritten[a] = true;
      Current.EepromBytes[a] = static_cast<std::uint8_t>(Cycle.Value);
      break;
    }
    case tgProgram: {
      std::uint16_t w = Cycle.Address & (ChipProgramWords - 1);
      Chip.Program[w] = Cycle.Value;
      Chip.ProgramWritten[w] = true;
      Current.ProgramWords[w] = Cycle.Value;
      break;
    }
    case tgConfig:
      Chip.Config = Cycle.Value;
      Chip.ConfigWritten = true;
      Current.ConfigWritten = true;
      Current.ConfigWord = Cycle.Value;
      break;
    case tgId:
      Chip.Id[Cycle.Address - ConfigSpace] = Cycle.Value;
      Chip.IdWritten[Cycle.Address - ConfigSpace] = true;
      Current.IdWords[Cycle.Address] = Cycle.Value;
      break;
  }
}

void TChipEmulator::Fault(eChipFault Kind, std::size_t Where, std::uint16_t Value) {
  Current.Faults.push_back({Kind, Where, Value});
}
