/*
 * Models a chip in programming mode that is fed characters from a serial line, each character
 * standing for one bit. For every session it records what arrived, what was written and each
 * fault. Feed queues characters in bursts timed by the line. Advance completes them one by one
 * into bits, and Bit assembles 6-bit commands and 16-bit frames. Execute updates the address
 * counter, the latch and the erase sequence, and a Begin Programming schedules a timed cycle whose
 * write happens only when FinishCycles reaches its end. BeginSession must come before a session's
 * Feeds and EndSession closes it; the chip's memory lasts across sessions until NewChip.
 */
#include "emulator/ChipEmulator.h"

#include <algorithm>
#include <cstdio>

namespace {

// Only these two characters are bits: 0x00 reads as 1 and 0x7F as 0. Any other character is a
// fault and is read by its low bit in Character.
constexpr unsigned char CharOne = 0x00;
constexpr unsigned char CharZero = 0x7F;
constexpr int CommandBits = 6;
constexpr int FrameBits = 16;
constexpr std::uint16_t ConfigSpace = family::ConfigurationSpace;
constexpr std::uint16_t ConfigWordAddress = family::ConfigurationWordAddress;
constexpr std::uint16_t ErasedWord = family::ErasedWord;
constexpr std::uint16_t SessionEnd = 0xFFFF;  // cfEraseSequence's Value when the close broke it off

std::string Hex(unsigned Value, int Digits) {
  char buf[16];
  // The value is padded to Digits hex digits: Hex(0x7, 4) gives "0x0007".
  std::snprintf(buf, sizeof buf, "0x%0*X", Digits, Value);
  return buf;
}

std::string Milliseconds(unsigned Microseconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%03u ms", Microseconds / 1000, Microseconds % 1000);
  return buf;
}

// Clamps a number into a fault's 16-bit Value: 70000 becomes 0xFFFF and a negative number becomes
// 0. cfLostAtClose shows 0xFFFF as "or more".
std::uint16_t Saturated(long long Value) {
  return static_cast<std::uint16_t>(std::clamp<long long>(Value, 0, 0xFFFF));
}

}  // namespace

// These three commands carry a 16-bit frame after their 6 command bits; every other command is
// complete at its sixth bit.
bool ChipCommandHasFrame(std::uint8_t Code) {
  return Code == ccLoadConfiguration || Code == ccLoadData || Code == ccLoadDataMemory;
}

std::string ChipCommandName(std::uint8_t Code) {
  switch (Code) {
    case ccLoadConfiguration: return "Load Configuration";
    case ccEraseSetup1: return "Erase Setup 1";
    case ccEraseSetup2: return "Erase Setup 2";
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

std::string ChipCycleName(eChipCycle What, std::uint16_t Address) {
  switch (What) {
    case cyProgramWord: return "the program word at " + Hex(Address, 4);
    case cyIdWord: return "the ID word at " + Hex(Address, 4);
    case cyConfigWord: return "the configuration word";
    case cyEepromByte: return "the EEPROM byte at " + Hex(Address, 2);
    case cyChipErase: return "the disable-code-protection erase";
    case cyProgramErase: return "the bulk erase of program memory";
    case cyDataErase: return "the bulk erase of the data EEPROM";
    case cyNothing: break;
  }
  return "a Begin Programming that writes nothing";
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
    case cfCutCycle: return at + "the port closed inside the programming cycle of " + Detail;
    case cfTooSoon:
      return at + ChipCommandName(Command) + " began " + Milliseconds(Value) + " after " + Detail +
             " left the line, inside its programming cycle";
    case cfEraseSequence: return at + Detail;
  }
  return at + "fault";
}

std::string TChipErase::Describe() const {
  std::vector<std::string> parts;
  if (Program) parts.push_back("program memory");
  if (Configuration) {
    parts.push_back("ID locations");
    parts.push_back("configuration word");
  }
  if (Eeprom) parts.push_back("data EEPROM");
  std::string text = ChipCycleName(Kind, 0) + " at character " + std::to_string(Position) + ":";
  // With all three parts set, the text runs "program memory, ID locations, configuration word and
  // data EEPROM": a space before the first part, " and " before the last, and commas between.
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? " " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text + " erased";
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

TChipMemory::TChipMemory(const TChipModel& Model)
    : Chip(&Model),
      Program(static_cast<std::size_t>(Model.ProgramWords)),
      ProgramWritten(Program.size()),
      Eeprom(static_cast<std::size_t>(Model.EepromBytes)),
      EepromWritten(Eeprom.size()) {
  // A new chip starts fully erased, with no word marked written.
  Erase();
}

void TChipMemory::Erase() {
  EraseProgram();
  EraseConfiguration();
  EraseEeprom();
}

void TChipMemory::EraseProgram() {
  std::fill(Program.begin(), Program.end(), ErasedWord);
  std::fill(ProgramWritten.begin(), ProgramWritten.end(), false);
}

void TChipMemory::EraseConfiguration() {
  Config = ErasedWord;
  ConfigWritten = false;
  Id.fill(ErasedWord);
  IdWritten.fill(false);
}

void TChipMemory::EraseEeprom() {
  std::fill(Eeprom.begin(), Eeprom.end(), family::ErasedByte);
  std::fill(EepromWritten.begin(), EepromWritten.end(), false);
}

// Resets only what belongs to a session. The chip's memory and ChipNumber carry over, so several
// sessions can program one chip until NewChip replaces it.
void TChipEmulator::BeginSession() {
  Current = TChipSession{};
  Current.ChipNumber = ChipNumber;
  Counter = 0;
  Queue.clear();
  // With LineFree at its minimum, the first Feed's characters start on the line when they arrive.
  LineFree = TChipClock::time_point::min();
  LastArrival = TChipClock::time_point::min();
  Cycles.clear();
  State = stCommand;
  Shift = 0;
  Bits = 0;
  Position = 0;
  Loaded = ldNone;
  Latch = ErasedWord;
  LastCycle.reset();
  EraseStep = esIdle;
  BulkArmed = cyNothing;
}

void TChipEmulator::NewChip() {
  Chip = TChipMemory(*Part);
  // The new number reaches a session only through the next BeginSession.
  ++ChipNumber;
}

const TChipSession& TChipEmulator::EndSession(TChipClock::time_point At) {
  if (Current.Ended) return Current;
  // The close cannot come before the last Feed, so the clock never runs backwards.
  At = std::max(At, LastArrival);
  Advance(At);
  // A cycle that ends within Slack after the close still counts as complete. Any cycle left after
  // that was cut by the close and is reported as a fault, even one that writes nothing.
  FinishCycles(At + Slack());
  for (const TCycle& c : Cycles) {
    const char* lost = ": not written, or spoiled";
    if (c.What == cyChipErase || c.What == cyProgramErase || c.What == cyDataErase) lost = ": nothing erased";
    if (c.What == cyNothing) lost = "";
    Fault(cfCutCycle, c.Position, c.Address, ChipCycleName(c.What, c.Address) + lost);
  }
  Cycles.clear();
  // An erase still armed, or a disable-code-protection sequence left open, is faulted with Value
  // SessionEnd.
  if (BulkArmed != cyNothing) {
    Fault(cfEraseSequence, Position, SessionEnd,
          "the session ended before the Begin Programming of " + ChipCycleName(BulkArmed, 0) + ": nothing erased");
  }
  if (EraseStep == esSetup1 || EraseStep == esArmed) {
    Fault(cfEraseSequence, Position, SessionEnd,
          "the session ended before the disable-code-protection sequence's Begin Programming: nothing erased");
  } else if (EraseStep != esIdle) {
    Fault(cfEraseSequence, Position, SessionEnd,
          "the session ended before the disable-code-protection sequence was closed by Erase Setup 1 and 2");
  }
  // Catches a command or frame whose bits did not all arrive, including the 16 clocks that follow
  // a read command.
  if (State != stCommand || Bits != 0) Fault(cfIncomplete, Position, 0);
  // Characters still queued had not finished their line time when the port closed.
  for (const TBurst& b : Queue) Current.CharactersLost += b.Chars.size() - b.Done;
  Queue.clear();
  if (Current.CharactersLost > 0) Fault(cfLostAtClose, Position, Saturated(static_cast<long long>(Current.CharactersLost)));
  Current.Ended = true;
  Current.MemoryAtEnd = Chip;
  return Current;
}

void TChipEmulator::Feed(const char* Data, std::size_t Size, TChipClock::time_point At) {
  // Characters queue behind any still on the line. A Feed arriving before or at LineFree extends
  // the last burst, while one arriving later starts a new burst at its arrival. With 1 ms per
  // character, 3 characters at t=0 end at 3 ms. Two more at 1 ms join that burst and end at 5 ms,
  // and a Feed at 10 ms opens a burst starting at 10 ms.
  if (Size > 0) {
    Current.Characters += Size;
    LastArrival = std::max(LastArrival, At);
    TChipClock::time_point start = std::max(At, LineFree);
    if (Queue.empty() || start != LineFree) Queue.push_back({start, {}, 0});
    Queue.back().Chars.append(Data, Size);
    LineFree = BurstEnd(Queue.back());
  }
  // This runs even when Size is 0, so an empty Feed only moves the clock to At.
  Advance(At);
}

void TChipEmulator::Advance(TChipClock::time_point At) {
  while (!Queue.empty()) {
    TBurst& b = Queue.front();
    // Character Done completes one line time after the one before it; in the example above, the
    // fourth character ends at 4 ms.
    TChipClock::time_point end = b.Start + LineTime(b.Done + 1);
    if (end > At) break;
    // A cycle that ends as the next character completes has written before the chip reads it.
    FinishCycles(end);
    Character(static_cast<unsigned char>(b.Chars[b.Done]), end - Line.CharacterTime, end);
    if (++b.Done == b.Chars.size()) Queue.pop_front();
  }
  // Cycles that end between the last completed character and At are written too.
  FinishCycles(At);
}

std::optional<TChipClock::time_point> TChipEmulator::NextChange() const {
  std::optional<TChipClock::time_point> next;
  // Returns the earlier of the front burst's end, taken as a whole, and the front cycle's end. It
  // is empty when nothing is queued or running.
  if (!Queue.empty()) next = BurstEnd(Queue.front());
  if (!Cycles.empty() && (!next || Cycles.front().Ends < *next)) next = Cycles.front().Ends;
  return next;
}

TChipClock::time_point TChipEmulator::BurstEnd(const TBurst& Burst) const {
  return Burst.Start + LineTime(Burst.Chars.size());
}

std::chrono::nanoseconds TChipEmulator::LineTime(std::size_t Characters) const {
  return Line.CharacterTime * static_cast<std::chrono::nanoseconds::rep>(Characters);
}

std::chrono::nanoseconds TChipEmulator::CycleTime(eChipCycle What) const {
  // With CyclesTakeTime off, every cycle ends as it starts and is written at once. Erases take
  // EraseCycle; every other kind, cyNothing included, takes ProgrammingCycle.
  if (!Line.CyclesTakeTime) return std::chrono::nanoseconds(0);
  const bool erase = What == cyChipErase || What == cyProgramErase || What == cyDataErase;
  return erase ? Part->EraseCycle : Part->ProgrammingCycle;
}

std::chrono::nanoseconds TChipEmulator::Slack() const {
  // A tolerance on arrival times, kept at least 2 ms below the shortest cycle and never negative.
  // With ArrivalSlack 5 ms, ProgrammingCycle 4 ms and EraseCycle 10 ms, it is 2 ms.
  const std::chrono::nanoseconds shortest = std::min(Part->ProgrammingCycle, Part->EraseCycle);
  constexpr std::chrono::nanoseconds caught = std::chrono::milliseconds(2);
  return std::max(std::chrono::nanoseconds(0), std::min(Line.ArrivalSlack, shortest - caught));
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
    // So 0x01 reads as 0 and 0x02 as 1.
    one = (Ch & 1) == 0;
  }
  Bit(one, Start, End);
  ++Position;
}

void TChipEmulator::Bit(bool One, TChipClock::time_point Start, TChipClock::time_point End) {
  // The first bit of a command fixes where and when its message began; CheckCycleWait measures
  // from that start.
  if (Bits == 0 && State == stCommand) {
    Pending = TChipMessage{};
    Pending.Position = Position;
    Pending.Started = Start;
  }
  // Bits arrive least significant first: the sequence 0,1,0,0,0,0 gives command 2.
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
      }
      break;
  }
}

void TChipEmulator::CommandDone(TChipClock::time_point At) {
  Pending.Command = static_cast<std::uint8_t>(Shift);
  Shift = 0;
  Bits = 0;
  ++Current.CommandCounts[Pending.Command];
  CheckCycleWait();
  if (ChipCommandHasFrame(Pending.Command)) {
    Pending.HasFrame = true;
    State = stFrame;
    return;
  }
  Pending.Completed = At;
  Execute(Pending);
  // Read commands are faulted in Execute but still take their 16 clocks before the next command.
  if (Pending.Command == ccReadData || Pending.Command == ccReadDataMemory) State = stReadClocks;
}

void TChipEmulator::FrameDone(TChipClock::time_point At) {
  // Position still points at the frame's last character here, because Character advances it only
  // after Bit returns. A command at characters 0 to 5 has its frame at 6 to 21, and 21 + 1 - 16
  // gives 6.
  std::size_t frameStart = Position + 1 - FrameBits;
  // Bit 0 is the start bit and bit 15 the stop bit, and both must be 0; the 14 bits between them
  // make the frame. A bad start or stop bit is faulted, but the frame is still executed.
  Pending.Frame = static_cast<std::uint16_t>((Shift >> 1) & 0x3FFF);
  if (Shift & 1u) Fault(cfStartBit, frameStart, Pending.Frame);
  if (Shift & (1u << (FrameBits - 1))) Fault(cfStopBit, frameStart, Pending.Frame);
  Shift = 0;
  Bits = 0;
  State = stCommand;
  Pending.Completed = At;
  Execute(Pending);
}

// The chip is not to be clocked until the last Begin Programming's cycle has run, counted from
// when its last character left the line.
void TChipEmulator::CheckCycleWait() {
  if (!LastCycle) return;
  // The gap runs from the end of that Begin Programming to the start of this command's first
  // character. With a 4 ms cycle and 2 ms slack, a gap of 1.5 ms fails and is reported as 1500 µs,
  // while a gap of 2 ms passes.
  auto gap = Pending.Started - LastCycle->Starts;
  if (gap + Slack() >= LastCycle->Ends - LastCycle->Starts) return;
  Fault(cfTooSoon, Pending.Position, Saturated(std::chrono::duration_cast<std::chrono::microseconds>(gap).count()),
        "the Begin Programming at character " + std::to_string(LastCycle->Position) + " (" +
            ChipCycleName(LastCycle->What, LastCycle->Address) + ")");
  // A fault's Command is filled in only here, for the wording in Describe.
  Current.Faults.back().Command = Pending.Command;
}

// Follows the disable-code-protection sequence and the bulk erases, which take their commands in a
// fixed order: a command out of that order is a fault and ends the sequence, and is then taken as
// it would be outside it.
void TChipEmulator::EraseSteps(const TChipMessage& Msg) {
  const std::uint8_t c = Msg.Command;
  // A bulk erase armed by its command is dropped by any command other than the Begin Programming
  // right after it.
  if (BulkArmed != cyNothing && c != ccBeginProgramming) {
    Fault(cfEraseSequence, Msg.Position, c,
          ChipCycleName(BulkArmed, 0) + " followed by " + ChipCommandName(c) + ", not Begin Programming: nothing erased");
    BulkArmed = cyNothing;
  }
  const char* broken = nullptr;
  switch (EraseStep) {
    case esIdle: break;
    case esSetup1:
      if (c == ccEraseSetup2) {
        EraseStep = esArmed;
        return;
      }
      broken = "Erase Setup 1 not followed by Erase Setup 2: nothing erased";
      break;
    case esArmed:
      // A Begin Programming leaves the step at esArmed; BeginProgramming then runs the erase and
      // moves it to esErasing.
      if (c == ccBeginProgramming) return;
      broken = "Erase Setup 1 and 2 not followed by Begin Programming: nothing erased";
      break;
    case esErasing:
      if (c == ccEraseSetup1) {
        EraseStep = esClosing;
        return;
      }
      broken = "the disable-code-protection sequence not closed by Erase Setup 1 and 2";
      break;
    case esClosing:
      if (c == ccEraseSetup2) {
        EraseStep = esIdle;
        return;
      }
      broken = "the disable-code-protection sequence's closing Erase Setup 1 not followed by Erase Setup 2";
      break;
  }
  if (broken) {
    Fault(cfEraseSequence, Msg.Position, c, std::string(broken) + " (" + ChipCommandName(c) + " came instead)");
    EraseStep = esIdle;
  }
  // Reached only when the command was not a step of a sequence in progress. Erase Setup 1 starts a
  // sequence only with the counter at the configuration word, and a lone Erase Setup 2 is faulted
  // and ignored.
  if (c == ccEraseSetup1) {
    if (Counter == ConfigWordAddress) {
      EraseStep = esSetup1;
    } else {
      Fault(cfEraseSequence, Msg.Position, c,
            "Erase Setup 1 with the counter at " + Hex(Counter, 4) + ", not at 0x2007: ignored");
    }
  } else if (c == ccEraseSetup2) {
    Fault(cfEraseSequence, Msg.Position, c, "Erase Setup 2 with no Erase Setup 1 right before it: ignored");
  }
}

// A bulk erase runs at the next Begin Programming, and only with all ones loaded for its memory.
void TChipEmulator::BulkErase(const TChipMessage& Msg, eChipCycle What, eLoaded Needs) {
  // The last load must be for the erase's own memory and must leave the latch at the erased word.
  // The erase is only armed here, and Loaded and Latch are left as they are.
  if (Loaded == Needs && Latch == ErasedWord) {
    BulkArmed = What;
    return;
  }
  Fault(cfEraseSequence, Msg.Position, Msg.Command,
        ChipCommandName(Msg.Command) + " without " + (Needs == ldProgram ? "Load Data" : "Load Data Memory") +
            " 0x3FFF before it: nothing erased");
}

void TChipEmulator::Execute(TChipMessage& Msg) {
  // Address records the counter as the command found it; only Load Configuration replaces it with
  // the counter it sets.
  Msg.Address = Counter;
  // EraseSteps runs first so that BeginProgramming sees the sequence state this command leaves
  // behind.
  EraseSteps(Msg);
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
      Latch = Msg.Frame;
      break;
    case ccReadData:
    case ccReadDataMemory:
      Fault(cfReadCommand, Msg.Position, Msg.Command);
      break;
    case ccIncrementAddress:
      // Each space wraps onto its own start; the counter never crosses between them.
      if (Counter < ConfigSpace) {
        Counter = (Counter + 1) & family::UserSpaceMask;
      } else {
        Counter = static_cast<std::uint16_t>(ConfigSpace | ((Counter + 1) & family::UserSpaceMask));
      }
      break;
    // Begin Programming does not clear Loaded or Latch, so a second one with no new load writes
    // the same value again at the counter's current address.
    case ccBeginProgramming:
      BeginProgramming(Msg);
      break;
    case ccBulkEraseProgram:
      BulkErase(Msg, cyProgramErase, ldProgram);
      break;
    case ccBulkEraseData:
      BulkErase(Msg, cyDataErase, ldDataMemory);
      break;
    case ccEraseSetup1:
    case ccEraseSetup2:
      break;  // EraseSteps' own
    default:
      Fault(cfUnknownCommand, Msg.Position, Msg.Command);
      break;
  }
  // Every message is kept in arrival order, whether it was faulted or not.
  Current.Messages.push_back(Msg);
}

// Decides what the cycle does; the chip acts only once it has run.
void TChipEmulator::BeginProgramming(const TChipMessage& Msg) {
  // The cycle starts when the Begin Programming's last character has left the line. Its value is
  // the latch and its address is the counter at that moment.
  TCycle cycle{Msg.Completed, Msg.Completed, cyNothing, Counter, Latch, Msg.Position};
  // The order of precedence is the disable-code-protection erase, then an armed bulk erase, then
  // what was loaded and where the counter stands.
  if (EraseStep == esArmed) {
    cycle.What = cyChipErase;
    EraseStep = esErasing;
  } else if (BulkArmed != cyNothing) {
    cycle.What = BulkArmed;
    BulkArmed = cyNothing;
  } else if (Loaded == ldNone) {
    Fault(cfNothingLoaded, Msg.Position, Counter);
  } else if (Loaded == ldDataMemory) {
    cycle.What = cyEepromByte;
    // The data EEPROM takes the counter's low bits.
    cycle.Address = static_cast<std::uint16_t>(Counter % Chip.Eeprom.size());
  } else if (Counter < ConfigSpace) {
    cycle.What = cyProgramWord;
  } else if (Counter == ConfigWordAddress) {
    cycle.What = cyConfigWord;
  } else if (Counter < ConfigSpace + family::IdWords) {
    cycle.What = cyIdWord;
  } else {
    Fault(cfReservedLocation, Msg.Position, Counter);
  }
  // Faulted cycles and cyNothing cycles are still timed and become LastCycle, so the next command
  // must wait for them too.
  cycle.Ends = cycle.Starts + CycleTime(cycle.What);
  Cycles.push_back(cycle);
  LastCycle = cycle;
}

void TChipEmulator::FinishCycles(TChipClock::time_point At) {
  // Cycles are written in the order they began; a front cycle still running holds back the ones
  // behind it.
  while (!Cycles.empty() && Cycles.front().Ends <= At) {
    Write(Cycles.front());
    Cycles.pop_front();
  }
}

void TChipEmulator::Write(const TCycle& Cycle) {
  // Protection is the chip's state when the cycle runs: a configuration word that sets it
  // protects the chip from the end of its own cycle on.
  const bool locked = Chip.Protected();
  // EEPROM writes and the data erase act whether or not the chip is protected. The chip erase
  // always clears program memory and configuration, but clears the EEPROM only on a protected
  // chip.
  switch (Cycle.What) {
    case cyEepromByte: {
      const std::size_t a = Cycle.Address;
      Chip.Eeprom[a] = static_cast<std::uint8_t>(Cycle.Value);
      Chip.EepromWritten[a] = true;
      Current.EepromBytes[static_cast<std::uint8_t>(a)] = static_cast<std::uint8_t>(Cycle.Value);
      return;
    }
    case cyDataErase:
      Chip.EraseEeprom();
      Erased(Cycle, false, true);
      return;
    case cyChipErase:
      Chip.EraseProgram();
      Chip.EraseConfiguration();
      if (locked) Chip.EraseEeprom();
      Erased(Cycle, true, locked);
      return;
    case cyNothing:
      return;
    default:
      break;
  }
  // On a protected chip, program words, the configuration word, ID words and the bulk program
  // erase change nothing and are only counted.
  if (locked) {
    ++Current.IgnoredWrites;
    return;
  }
  switch (Cycle.What) {
    case cyProgramWord: {
      // Addresses beyond the chip's memory reach its words again.
      const auto w = static_cast<std::uint16_t>(Cycle.Address % Chip.Program.size());
      // With 1024 words, address 0x0405 writes word 0x0005, and the pair is recorded in
      // AliasedWrites.
      if (w != Cycle.Address) Current.AliasedWrites[Cycle.Address] = w;
      Chip.Program[w] = Cycle.Value;
      Chip.ProgramWritten[w] = true;
      Current.ProgramWords[w] = Cycle.Value;
      break;
    }
    case cyConfigWord:
      Chip.Config = Cycle.Value;
      Chip.ConfigWritten = true;
      Current.ConfigWritten = true;
      Current.ConfigWord = Cycle.Value;
      break;
    case cyIdWord:
      // The chip keeps ID words by their index from the start of configuration space, while the
      // session keys them by full address.
      Chip.Id[Cycle.Address - ConfigSpace] = Cycle.Value;
      Chip.IdWritten[Cycle.Address - ConfigSpace] = true;
      Current.IdWords[Cycle.Address] = Cycle.Value;
      break;
    case cyProgramErase: {
      // In configuration space the erase takes the configuration word and the IDs with it.
      bool configuration = Cycle.Address >= ConfigSpace;
      Chip.EraseProgram();
      if (configuration) Chip.EraseConfiguration();
      Erased(Cycle, configuration, false);
      break;
    }
    default:
      break;
  }
}

void TChipEmulator::Erased(const TCycle& Cycle, bool Configuration, bool Eeprom) {
  // Every erase except the data erase counts as erasing program memory.
  Current.Erases.push_back({Cycle.What, Cycle.Position, Cycle.Ends, Cycle.What != cyDataErase, Configuration, Eeprom});
}

void TChipEmulator::Fault(eChipFault Kind, std::size_t Where, std::uint16_t Value, std::string Detail) {
  Current.Faults.push_back({Kind, Where, Value, 0, std::move(Detail)});
}
