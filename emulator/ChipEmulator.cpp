#include "emulator/ChipEmulator.h"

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
  State = stCommand;
  Shift = 0;
  Bits = 0;
  Position = 0;
  Loaded = ldNone;
  Latch = ChipErased;
}

const TChipSession& TChipEmulator::EndSession() {
  if (!Current.Ended) {
    if (State != stCommand || Bits != 0) Fault(cfIncomplete, Position, 0);
    Current.Ended = true;
    Current.MemoryAtEnd = Chip;
  }
  return Current;
}

void TChipEmulator::Feed(const char* Data, std::size_t Size, TChipClock::time_point At) {
  for (std::size_t i = 0; i < Size; ++i) {
    auto ch = static_cast<unsigned char>(Data[i]);
    bool one;
    if (ch == CharOne) {
      one = true;
    } else if (ch == CharZero) {
      one = false;
    } else {
      // Keep the count of bits so one wrong character does not shift everything after it. On the
      // line a set bit 0 ends the low pulse after the start bit, as 0x7F does: read that as a 0.
      Fault(cfBadCharacter, Position, ch);
      one = (ch & 1) == 0;
    }
    Bit(one, At);
    ++Position;
    ++Current.Characters;
  }
}

void TChipEmulator::Bit(bool One, TChipClock::time_point At) {
  if (Bits == 0 && State == stCommand) {
    Pending = TChipMessage{};
    Pending.Position = Position;
    Pending.Started = At;
  }
  if (One) Shift |= 1u << Bits;
  ++Bits;
  switch (State) {
    case stCommand:
      if (Bits == CommandBits) CommandDone(At);
      break;
    case stFrame:
      if (Bits == FrameBits) FrameDone(At);
      break;
    case stReadClocks:
      if (Bits == FrameBits) {
        State = stCommand;
        Shift = 0;
        Bits = 0;
      }
      break;
  }
}

void TChipEmulator::CommandDone(TChipClock::time_point At) {
  Pending.Command = static_cast<std::uint8_t>(Shift);
  Shift = 0;
  Bits = 0;
  ++Current.CommandCounts[Pending.Command];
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
      if (Loaded == ldNone) {
        Fault(cfNothingLoaded, Msg.Position, Counter);
      } else if (Loaded == ldDataMemory) {
        std::uint8_t a = Counter & (ChipEepromBytes - 1);
        Chip.Eeprom[a] = static_cast<std::uint8_t>(Latch);
        Chip.EepromWritten[a] = true;
        Current.EepromBytes[a] = static_cast<std::uint8_t>(Latch);
      } else if (Counter < ConfigSpace) {
        std::uint16_t w = Counter & (ChipProgramWords - 1);
        Chip.Program[w] = Latch;
        Chip.ProgramWritten[w] = true;
        Current.ProgramWords[w] = Latch;
      } else if (Counter == ConfigWordAddress) {
        Chip.Config = Latch;
        Chip.ConfigWritten = true;
        Current.ConfigWritten = true;
        Current.ConfigWord = Latch;
      } else if (Counter < ConfigSpace + ChipIdWords) {
        Chip.Id[Counter - ConfigSpace] = Latch;
        Chip.IdWritten[Counter - ConfigSpace] = true;
        Current.IdWords[Counter] = Latch;
      } else {
        Fault(cfReservedLocation, Msg.Position, Counter);
      }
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
}

void TChipEmulator::Fault(eChipFault Kind, std::size_t Where, std::uint16_t Value) {
  Current.Faults.push_back({Kind, Where, Value});
}
