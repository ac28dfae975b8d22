#include "programming/ProgrammingRun.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/PrintableText.h"
#include "programming/Adapter.h"

namespace {
// What a run plays before it is first prepared.
const std::shared_ptr<const TRunPlan>& NoPlan() {
  static const auto none = std::make_shared<const TRunPlan>();
  return none;
}
}  // namespace

void TProgrammingRun::Prepared(std::shared_ptr<const TRunPlan> Plan) {
  // What a run before this one sent, so that a run that never begins reports none of it.
  Playing = Plan ? std::move(Plan) : NoPlan();
  Next = 0;
  ProgramWordsSent = 0;
  ConfigurationSent = false;
  ProtectionSent = false;
  State = eState::Opened;
}

void TProgrammingRun::Prepare(std::shared_ptr<const TRunPlan> Plan, const TFuses& Fuses, bool EraseFirst) {
  if (State != eState::Idle) return;
  EraseOnly = false;
  Erases = EraseFirst;
  Settled = Fuses;
  // The shared plan stays as it is: the erase-first one is this run's own.
  Prepared(EraseFirst && Plan ? std::make_shared<const TRunPlan>(Plan->AfterErase()) : std::move(Plan));
}

void TProgrammingRun::PrepareErase(const TChipModel& Chip) {
  if (State != eState::Idle) return;
  EraseOnly = Erases = true;
  Settled = {};
  Prepared(std::make_shared<const TRunPlan>(TRunPlan::Erase(Chip)));
}

void TProgrammingRun::Cancel() {
  if (State == eState::Opened) State = eState::Idle;
}

void TProgrammingRun::Begin() {
  if (State != eState::Opened) return;
  State = eState::Running;
  PhaseShown = false;
  CycleEnd = {};
  Events.OnStarted();
  Events.OnAddress("");
  if (Erases) {
    Events.OnStatus(eRunStatus::Erasing, "");
    PhaseShown = true;  // the erase's first message says it again otherwise
    Shown = ePlanPhase::Erase;
  } else {
    Events.OnStatus(eRunStatus::ProgrammingLocation, "");
  }
  // DTR and RTS have just risen: the adapter's programming voltage settles first.
  Due = Port.Now() + adapter::SettlingTime;
  Port.WakeAt(Due);
}

std::optional<uint16_t> TProgrammingRun::ConfigurationWordWritten() const {
  if (!ConfigurationSent) return std::nullopt;
  return ConfigurationWordSent;
}

uint16_t TProgrammingRun::ConfigurationWordPlanned() const {
  return ConfigurationSent ? ConfigurationWordSent : ConfigurationWord(*Playing->Chip, Settled);
}

bool TProgrammingRun::Tick() {
  if (State != eState::Running) return false;
  if (Port.Now() < Due) {
    Port.WakeAt(Due);
    return false;
  }
  if (Next == Playing->Steps.size()) {
    End(eRunEnd::Complete);
    return false;
  }
  Play(Playing->Steps[Next]);
  return true;
}

void TProgrammingRun::Show(const TPlanStep& Step) {
  if (!PhaseShown || Step.Phase != Shown) {
    PhaseShown = true;
    Shown = Step.Phase;
    switch (Step.Phase) {
      case ePlanPhase::Erase: Events.OnStatus(eRunStatus::Erasing, ""); break;
      case ePlanPhase::Program: Events.OnStatus(eRunStatus::ProgrammingLocation, ""); break;
      case ePlanPhase::Eeprom: Events.OnStatus(eRunStatus::ProgrammingEeprom, ""); break;
      case ePlanPhase::Configuration: Events.OnStatus(eRunStatus::SetConfiguration, ""); break;
    }
  }
  switch (Step.Kind) {
    case eStep::ProgramWord:
      Events.OnAddress(std::to_string(Step.Address));
      break;
    case eStep::EepromByte:
      // Not to be taken for a program word's address.
      Events.OnAddress("EE " + std::to_string(Step.Address));
      break;
    case eStep::ConfigurationEntry:
      Events.OnAddress("");
      break;
    default:
      break;
  }
}

void TProgrammingRun::Play(const TPlanStep& Step) {
  if (Step.Kind == eStep::PowerOff || Step.Kind == eStep::PowerOn) {
    Step.Kind == eStep::PowerOff ? Port.PowerOff() : Port.PowerOn();
    if (State != eState::Running) return;  // the port failed to open again
    ++Next;
    Due = Port.Now() + Playing->NeedAfter(Step.Kind);
    Port.WakeAt(Due);
    return;
  }
  Show(Step);
  const TFuses fuses = Events.Fuses(Settled);
  if (Step.Kind == eStep::ConfigurationWord) {
    ConfigurationWordSent = ConfigurationWord(*Playing->Chip, fuses);
    ProtectionSent = fuses.CP;
  }
  Port.Send(Playing->Message(Step, fuses));
  // The port failed during the send: the message does not count, and what a Serial Error says
  // the chip holds is what went before it.
  if (State != eState::Running) return;
  // The send returns once the message has left the wire by its line time; a programming cycle is
  // counted from the wire's end as the driver, too, reports it. Nothing else waits for the driver.
  const TRunClock::time_point sent = StartsCycle(Step.Kind) ? Port.WireIdle() : Port.Now();
  if (State != eState::Running) return;
  if (StartsCycle(Step.Kind)) CycleEnd = sent + Playing->NeedAfter(Step.Kind);
  if (Step.Kind == eStep::ProgramWord) ++ProgramWordsSent;
  if (Step.Kind == eStep::ConfigurationWord) ConfigurationSent = true;
  ++Next;
  Due = sent + Playing->NeedAfter(Step.Kind);
  Port.WakeAt(Due);
  Events.OnMessageSent();
}

bool TProgrammingRun::EraseLeft() const {
  // The erase's own messages, not the power cycle after it, decide what the chip may hold.
  return std::any_of(Playing->Steps.begin() + static_cast<std::ptrdiff_t>(Next), Playing->Steps.end(),
                     [](const TPlanStep& Step) {
                       return Step.Phase == ePlanPhase::Erase && Step.Kind != eStep::PowerOff &&
                              Step.Kind != eStep::PowerOn;
                     });
}

bool TProgrammingRun::EraseDone() const { return Erases && !EraseLeft(); }

std::string TProgrammingRun::StoppedText() const {
  if (EraseOnly || EraseLeft()) return "stopped during the erase: the chip may be erased only in part";
  // Every kind of location the plan writes, so that a Stop in the EEPROM or ID words says how far.
  std::string text = "stopped after " + std::to_string(ProgramWordsSent) + " of " + std::to_string(Playing->ProgramWords()) +
                     " words";
  std::vector<std::string> others;
  const struct {
    eStep Kind;
    const char* Name;
  } kinds[] = {{eStep::EepromByte, " EEPROM bytes"}, {eStep::IdWord, " ID words"}};
  for (const auto& k : kinds) {
    const int planned = Playing->Count(k.Kind);
    if (planned == 0) continue;
    others.push_back(std::to_string(Playing->Count(k.Kind, Next)) + " of " + std::to_string(planned) + k.Name);
  }
  for (std::size_t i = 0; i < others.size(); ++i) text += (i + 1 == others.size() ? " and " : ", ") + others[i];
  return text + "; the configuration word was " + (ConfigurationSent ? "written" : "not written");
}

namespace {
std::string Count(std::size_t N, const char* One, const char* Many) { return std::to_string(N) + " " + (N == 1 ? One : Many); }
}  // namespace

std::string TProgrammingRun::CompletedText() const {
  const auto ids = static_cast<std::size_t>(Playing->Count(eStep::IdWord));
  const auto bytes = static_cast<std::size_t>(Playing->Count(eStep::EepromByte));
  std::string text = Count(static_cast<std::size_t>(ProgramWordsSent), "word", "words");
  if (ids > 0) text += ", " + Count(ids, "ID word", "ID words");
  if (bytes > 0) text += ", " + Count(bytes, "EEPROM byte", "EEPROM bytes");
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "0x%04X", static_cast<unsigned>(Playing->Checksum(ConfigurationWordSent)));
  text += " and configuration word " + ConfigurationText(*Playing->Chip, ConfigurationWordSent) + " written for a " +
          std::string(Playing->Chip->Name);
  if (Erases) {
    return text + " after an erase: the chip holds exactly this file; checksum " + checksum +
           "; the adapter cannot read it back";
  }
  // Nothing was erased, and the adapter cannot see what the chip held: "written" is all it knows,
  // and the sum is the file's only over a blank chip.
  return text + "; checksum " + checksum +
         ", if the chip was blank; the adapter cannot read the chip back; locations the file does not hold keep their "
         "old values, and a code-protected chip takes none of it; written over the chip's old contents: " +
         EraseFirstWay + " makes the chip hold exactly this file";
}

void TProgrammingRun::End(eRunEnd How, const std::string& Reason, const std::string& Short) {
  if (State == eState::Idle) return;
  const bool wasRunning = State == eState::Running;
  // Marked first: closing a port that has just failed may fail again and report here.
  State = eState::Idle;
  if (!wasRunning && How != eRunEnd::SerialError) return;  // prepared, never begun
  // Dropping the adapter's power inside a programming cycle spoils the word: let it run. A port
  // that has failed is closed at once; nothing more reaches the chip through it anyway.
  if (How != eRunEnd::SerialError && Port.Now() < CycleEnd) Port.SleepUntil(CycleEnd);
  Port.Close();
  switch (How) {
    case eRunEnd::Complete:
      if (EraseOnly) {
        Events.OnStatus(eRunStatus::EraseComplete, "the " + std::string(Playing->Chip->Name) +
                                                            "'s program memory, ID locations, configuration word "
                                                            "and data EEPROM erased");
      } else {
        Events.OnStatus(eRunStatus::ProgrammingComplete, CompletedText());
      }
      break;
    case eRunEnd::SerialError:
      // Once begun, as a Stop does: the chip holds what was sent before the failure.
      Events.OnStatus(eRunStatus::SerialError, wasRunning ? Reason + "; " + StoppedText() : Reason);
      Events.OnAddress(Short.empty() ? Reason : Short);
      break;
    case eRunEnd::Stopped:
      Events.OnStatus(eRunStatus::Idle, StoppedText());
      Events.OnAddress("");
      break;
    case eRunEnd::Shutdown:
      break;
  }
  Events.OnEnded(How);
}

void TProgrammingRun::SerialFailed(const std::string& Reason, const std::string& Short) {
  End(eRunEnd::SerialError, Reason, Short);
}
void TProgrammingRun::Stop() { End(eRunEnd::Stopped); }
void TProgrammingRun::Shutdown() { End(eRunEnd::Shutdown); }
