#include "programming/ProgrammingRun.h"

#include "platform/LastError.h"
#include "platform/TickCount.h"
#include "programming/PulseFrames.h"

bool TProgrammingRun::Open(const std::string& Path) {
  View.ShowAddress("");
  if (!HexFile.Open(Path)) {
    View.ShowStatus(RunText::FileError, platform::ErrorMessage(HexFile.ErrorCode()));
    return false;
  }
  State = eState::Opening;
  return true;
}

void TProgrammingRun::Attach(int Fd) {
  View.ShowAddress("");
  HexFile.Attach(Fd);
  State = eState::Opening;
}

void TProgrammingRun::Begin(uint32_t Now) {
  if (State != eState::Opening) return;
  State = eState::Running;
  ReadyToSend = true;
  LastTxEmptyTime = Now;
  NeedLine = true;
  AnyLineRead = false;
  Record.WordAddress = 0;
  Record.PendingIncrements = 0;
  View.ShowStatus(RunText::ProgrammingLocation, "");
  ConfigDone = false;
  ConfigStep = -1;
  StartStep = 0;
  View.RunStarted();
}

void TProgrammingRun::End(eRunEnd How, std::string Reason) {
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
      View.ShowAddress("");
      break;
    case eRunEnd::SerialError:
      View.ShowStatus(RunText::SerialError, Reason);
      View.ShowAddress("");
      break;
    case eRunEnd::Stopped:
      View.ShowStatus(RunText::Idle, "");
      View.ShowAddress("");
      break;
    case eRunEnd::Shutdown:
      break;
  }
}

void TProgrammingRun::SerialFailed(const std::string& Reason) { End(eRunEnd::SerialError, Reason); }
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
      ConfigurationStep();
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
      View.ShowAddress(std::to_string(address));
      Send(WordMessage(Record.WordFrame));
      return;
  }
}

// At the end of the file: the configuration phase, one message a tick, each waited for.
void TProgrammingRun::ConfigurationStep() {
  // A file without a single line is no program: writing only the configuration word (code
  // protection, say) to a chip nothing was written to must not pass for success.
  if (!AnyLineRead) {
    End(eRunEnd::FileError, "The file holds no lines");
    return;
  }
  if (ConfigDone) {
    End(eRunEnd::Complete);
    return;
  }
  if (ConfigStep == -1) {
    View.ShowStatus(RunText::SetConfiguration, "");
    View.ShowAddress("");
    Send(ConfigurationEntryMessage);
    ReadyToSend = false;
    ConfigStep = 0;
  } else if (ConfigStep == 7) {
    const TFuses fuses = View.Fuses();
    Send(ConfigurationWordMessage(fuses.OscSelect, fuses.CP, fuses.PWRT, fuses.WDT));
    ConfigDone = true;
    ReadyToSend = false;
  } else {
    ++ConfigStep;
    Send(IncrementMessage);
    ReadyToSend = false;
  }
  NeedLine = true;
}

void TProgrammingRun::ReadLine() {
  std::string line;
  if (!HexFile.ReadLine(line)) {
    End(eRunEnd::FileError);
    return;
  }
  AnyLineRead = true;
  Record.DataPos = 0;
  switch (Record.CheckHexRecord(line)) {
    case rcRejected:
      End(eRunEnd::FileError);
      return;
    case rcData:
      ReadyToSend = false;
      break;
    case rcNoData:
      Record.ClearData();
      break;
  }
}
