#include "programming/ProgrammingRun.h"

#include <cerrno>

#include "platform/LastError.h"
#include "platform/TickCount.h"
#include "programming/PulseFrames.h"

#include <iterator>

namespace {
constexpr int32_t EepromAddressMask = chip::EepromBytes - 1;
constexpr int32_t UserSpaceMask = 0x1FFF;
}  // namespace

bool TProgrammingRun::Open(const std::string& Path) {
  if (State != eState::Idle) return false;
  auto refuse = [this](const std::string& Reason) {
    HexFile.Close();
    View.ShowStatus(RunText::FileError, Reason);
    View.ShowAddress(Reason);
    return false;
  };
  if (!HexFile.Open(Path)) return refuse(HexFile.ErrorReason());
  Check = CheckHexFile(HexFile);
  if (!Check.Passed) return refuse(Check.Reason);
  if (!HexFile.Rewind()) return refuse(platform::ErrorMessage(errno));
  ReadWhole = true;
  State = eState::Opening;
  return true;
}

void TProgrammingRun::Cancel() {
  if (State != eState::Opening) return;
  State = eState::Idle;
  HexFile.Close();
}

void TProgrammingRun::Attach(int Fd) {
  HexFile.Attach(Fd);
  Check = THexCheck{};
  ReadWhole = false;
  State = eState::Opening;
}

void TProgrammingRun::Begin(uint32_t Now) {
  if (State != eState::Opening) return;
  State = eState::Running;
  View.ShowAddress("");
  ReadyToSend = true;
  LastTxEmptyTime = Now;
  NeedLine = true;
  LinesRead = 0;
  ProgramWordsSent = 0;
  EepromWritten = 0;
  EepromBegun = false;
  IdsWritten = 0;
  Record = THexRecord{};
  View.ShowStatus(RunText::ProgrammingLocation, "");
  ConfigDone = false;
  ConfigStep = -1;
  StartStep = 0;
  View.RunStarted();
}

void TProgrammingRun::End(eRunEnd How, std::string Reason, const std::string& Short) {
  if (State == eState::Idle) return;
  // Marked first: closing a port that has just failed may fail again and report here.
  State = eState::Idle;
  if (How == eRunEnd::FileError && HexFile.Failed()) Reason = platform::ErrorMessage(HexFile.ErrorCode());
  View.RunEnded(How);
  HexFile.Close();
  Port.Close();
  switch (How) {
    case eRunEnd::Complete:
      View.ShowStatus(RunText::ProgrammingComplete, "");
      break;
    case eRunEnd::FileError:
      View.ShowStatus(RunText::FileError, Reason);
      View.ShowAddress(Short.empty() ? Reason : Short);
      break;
    case eRunEnd::SerialError:
      View.ShowStatus(RunText::SerialError, Reason);
      View.ShowAddress(Short.empty() ? Reason : Short);
      break;
    case eRunEnd::Stopped:
      View.ShowStatus(RunText::Idle, "");
      View.ShowAddress("");
      break;
    case eRunEnd::Shutdown:
      break;
  }
}

void TProgrammingRun::SerialFailed(const std::string& Reason, const std::string& Short) {
  End(eRunEnd::SerialError, Reason, Short);
}
void TProgrammingRun::Stop() { End(eRunEnd::Stopped); }
void TProgrammingRun::Shutdown() { End(eRunEnd::Shutdown); }

void TProgrammingRun::TxEmpty(uint32_t Now) {
  LastTxEmptyTime = Now;
  ReadyToSend = true;
}

bool TProgrammingRun::Tick(uint32_t Now) {
  if (State != eState::Running) return false;
  if (!ReadyToSend || platform::TickDifference(Now, LastTxEmptyTime) < 10) return false;
  Step();
  return true;
}

void TProgrammingRun::Step() {
  // The first two acting ticks of a run send nothing.
  if (StartStep == 0) {
    StartStep = 3;
    return;
  }
  if (StartStep == 3) {
    View.ShowStatus(RunText::ProgrammingLocation, "");
    StartStep = 4;
    return;
  }

  if (NeedLine) {
    NeedLine = false;
    if (HexFile.AtEnd()) {
      if (!EepromStep()) ConfigurationStep();
      return;
    }
    ReadLine();
    if (State != eState::Running) return;
  }

  // WordAddress before NextStep is the address of a word it decides to program.
  const int32_t address = Record.WordAddress;
  switch (Record.NextStep()) {
    case TRecordStep::UsedUp:
      NeedLine = true;
      return;
    case TRecordStep::Increment:
      Send(IncrementMessage);
      return;
    case TRecordStep::Word:
      ++ProgramWordsSent;
      View.ShowAddress(std::to_string(address));
      Send(WordMessage(Record.WordFrame));
      return;
  }
}

// At the end of the file, while the counter is still among the program words: each data EEPROM
// byte at the address the counter's low 6 bits give, reached by increments only. Each byte is
// waited for as a configuration message is: the chip's write cycle needs it. False when none is
// left.
bool TProgrammingRun::EepromStep() {
  const auto& bytes = Check.EepromBytes;
  if (EepromWritten == bytes.size()) return false;
  if (!EepromBegun) {
    EepromBegun = true;
    View.ShowStatus(RunText::ProgrammingEeprom, "");
  }
  const auto [address, value] = *std::next(bytes.begin(), static_cast<std::ptrdiff_t>(EepromWritten));
  if ((Record.WordAddress & EepromAddressMask) != address) {
    // User space wraps from its last word to word 0; the counter never goes back.
    Record.WordAddress = (Record.WordAddress + 1) & UserSpaceMask;
    Send(IncrementMessage);
  } else {
    View.ShowAddress(std::to_string(address));
    Send(EepromByteMessage(value));
    ReadyToSend = false;
    ++EepromWritten;
  }
  NeedLine = true;
  return true;
}

// Then the configuration phase, one message a tick, each waited for: the entry, which puts the
// counter at 0x2000, the ID words the file holds with increments between them, the increments
// up to 0x2007, and the configuration word.
void TProgrammingRun::ConfigurationStep() {
  // A file without a single line is no program: writing only the configuration word (code
  // protection, say) to a chip nothing was written to must not pass for success.
  if (LinesRead == 0) {
    End(eRunEnd::FileError, "the file holds no lines");
    return;
  }
  if (ConfigDone) {
    End(eRunEnd::Complete);
    return;
  }
  const auto id = Check.IdWords.find(static_cast<uint16_t>(chip::ConfigurationSpace + ConfigStep));
  if (ConfigStep == -1) {
    View.ShowStatus(RunText::SetConfiguration, "");
    View.ShowAddress("");
    Send(ConfigurationEntryMessage);
    ConfigStep = 0;
  } else if (ConfigStep == 7) {
    const TFuses fuses = View.Fuses();
    Send(ConfigurationWordMessage(fuses.OscSelect, fuses.CP, fuses.PWRT, fuses.WDT));
    ConfigDone = true;
  } else if (id != Check.IdWords.end() && !(IdsWritten & (1u << ConfigStep))) {
    IdsWritten |= 1u << ConfigStep;
    Send(WordMessage(ValueFrame(id->second)));
  } else {
    ++ConfigStep;
    Send(IncrementMessage);
  }
  ReadyToSend = false;
  NeedLine = true;
}

void TProgrammingRun::FileChanged(const std::string& Detail) {
  End(eRunEnd::FileError, "the file changed during the run" + (Detail.empty() ? "" : " (" + Detail + ")"));
}

void TProgrammingRun::ReadLine() {
  // What was checked is what gets written: a file rewritten since is not read on. A file that
  // no longer answers at all fails in the read below, with its own reason.
  const THexFile::TStamp now = HexFile.Stamp();
  if (ReadWhole && now.Size >= 0 && now != Check.Stamp) {
    FileChanged("");
    return;
  }
  std::string line;
  if (!HexFile.ReadLine(line)) {
    End(eRunEnd::FileError);
    return;
  }
  ++LinesRead;
  Record.DataPos = 0;
  switch (Record.CheckHexRecord(line)) {
    case rcRejected:
      if (ReadWhole) {
        FileChanged("line " + std::to_string(LinesRead) + ": " + Record.Rejection);
      } else {
        End(eRunEnd::FileError, "line " + std::to_string(LinesRead) + ": " + Record.Rejection);
      }
      return;
    case rcData:
      ReadyToSend = false;
      break;
    case rcNoData:
      Record.ClearData();
      break;
  }
}
