/*
 * Owns one programming session: Run is built with the session itself as both its port and its
 * event sink, so the run drives the wire through Send, WakeAt, Close and the power calls, and its
 * events leave as Qt signals. A run opens before it begins: Start and StartErase do Open, then
 * Begin in one go, while Open, Begin and Cancel let a caller hold several opened ports before any
 * begins. Timer1 fires once per WakeAt, and each firing gives the run one Tick. Port failures
 * reach the run through Serial1Error.
 */
#include "app/ProgrammerSession.h"

#include <thread>

#include "app/Log.h"
#include "app/SignalShutdown.h"
#include "platform/LineTime.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/PrintableText.h"

// Run is declared after Serial1, Timer1 and the other members, so it is built last, once the port
// and timer it calls through exist.
TProgrammerSession::TProgrammerSession(std::shared_ptr<platform::ISerialDriver> Driver, std::string Device,
                                       platform::TResolvePort Resolve)
    : Serial1(std::move(Driver)), FixedDevice(std::move(Device)), Resolve(std::move(Resolve)), Run(*this, *this) {
  // 1200 baud, 7 data bits, no parity, one stop bit: the adapter's line.
  Serial1.SetBaudrate(1200);
  Serial1.SetRxQueueSize(100);
  Serial1.SetTxQueueSize(100);
  Serial1.SetCheckParity(false);
  Serial1.SetNotifyErrors(neEvent);
  // Any port failure, whether on opening or later, ends the run through Serial1Error.
  Serial1.OnError = [this](TSerial* Sender) { Serial1Error(Sender); };
  // Single-shot: each WakeAt arms it once for the next due message, and a Tick that wants another
  // wake arms it again.
  Timer1.setSingleShot(true);
  Timer1.setTimerType(Qt::PreciseTimer);
  connect(&Timer1, &QTimer::timeout, this, &TProgrammerSession::Timer1Timer);
}

// The run is shut down first, while the timer and port it calls through are still there.
TProgrammerSession::~TProgrammerSession() {
  Run.Shutdown();
  Timer1.stop();
  Serial1.SetActive(false);
  Serial1.OnError = nullptr;
}

// The same line settings as ProgrammerCharacterTime; both must change together.
std::chrono::nanoseconds TProgrammerSession::CharacterTime() {
  platform::TLineSettings line;
  line.BaudRate = 1200;
  line.ByteSize = 7;
  return platform::CharacterTime(line);
}

std::string TProgrammerSession::RunLength(const TRunPlan& Plan) {
  const std::chrono::duration<double> time = Plan.Duration(CharacterTime());
  return "a run of about " + platform::Decimal(time.count(), 1) + " s";
}

std::string TProgrammerSession::EraseFirstSummary(const THexCheck& Check) {
  // Blank words need no writing on an erased chip.
  const TRunPlan erased = Check.Plan.AfterErase();
  // The blank words passed over are the file's words less those still written: 1024 words with 24
  // not blank give "24 program words (1000 blank ones passed over)".
  return "the erase, then " + std::to_string(erased.ProgramWords()) + " program words (" +
         std::to_string(Check.Words - erased.ProgramWords()) + " blank ones passed over) and " +
         std::to_string(erased.Count(eStep::EepromByte)) + " data EEPROM bytes, " + RunLength(erased);
}

// True only when the run is still going after Begin, so a port that fails just after opening also
// gives false.
bool TProgrammerSession::Start(std::shared_ptr<const TRunPlan> Plan, const TFuses& Fuses, bool EraseFirst) {
  if (!Open(std::move(Plan), Fuses, EraseFirst)) return false;
  Begin();
  return Run.InProgress();
}

// The same path as Start, with the run prepared for an erase alone.
bool TProgrammerSession::StartErase(const TChipModel& Chip) {
  Run.PrepareErase(Chip);
  if (!OpenPrepared()) return false;
  Begin();
  return Run.InProgress();
}

bool TProgrammerSession::Open(std::shared_ptr<const TRunPlan> Plan, const TFuses& Fuses, bool EraseFirst) {
  Run.Prepare(std::move(Plan), Fuses, EraseFirst);
  return OpenPrepared();
}

bool TProgrammerSession::OpenPrepared() {
  // Told to end before the port opened: the adapter is not even powered.
  if (StopSignal() != 0) {
    qCDebug(LogRun, "not started: signal %d came first", StopSignal());
    Run.Cancel();
    return false;
  }
  Serial1.SetActive(true);
  return Serial1.IsActive();  // otherwise Serial1Error has ended the run
}

void TProgrammerSession::Begin() {
  Run.Begin();
  if (!Run.InProgress()) return;  // the port failed after it opened
  qCDebug(LogRun, "begun on %s%s: %zu messages", Device().c_str(), Run.Erasing() ? ", erasing" : "",
          Run.Plan().Steps.size());
}

// The run is cancelled before the port closes, so nothing of it is sent or told.
void TProgrammerSession::Cancel() {
  Run.Cancel();
  Serial1.SetActive(false);
}

// Kept before the signal, so an observer that reads Status() in its slot sees the new one.
void TProgrammerSession::OnStatus(eRunStatus Status, const std::string& Reason) {
  LastStatus = Status;
  emit StatusChanged(Status, QString::fromStdString(Reason));
}

// The fixed device wins; otherwise port 3, say, is looked up as "COM3", and an empty Path means it
// stands for none.
std::string TProgrammerSession::Device() const {
  if (!FixedDevice.empty()) return FixedDevice;
  return Resolve("COM" + std::to_string(Serial1.GetPort())).Path;
}

// Only the steps not yet sent count: the plan's duration from StepsSent on.
std::chrono::nanoseconds TProgrammerSession::TimeLeft() const {
  return Run.Plan().DurationFrom(Run.StepsSent(), CharacterTime());
}

void TProgrammerSession::Timer1Timer() { Run.Tick(); }

void TProgrammerSession::Serial1Error(TSerial* Sender) {
  const int code = Sender->GetErrorCode();
  const std::string device = Device();
  // A port that stands for no device (VELMORA_COMn set but empty) says why rather than naming none.
  const std::string reason = device.empty() ? Resolve("COM" + std::to_string(Serial1.GetPort())).Problem
                                            : platform::DescribePortFailure(device, code, FailureHint);
  qCDebug(LogRun, "port failure %d after %zu messages: %s", code, Run.StepsSent(), reason.c_str());
  // The run gets both the full reason and a short form made from the error code alone.
  Run.SerialFailed(reason, platform::ShortPortFailure(code));
}

void TProgrammerSession::Send(const std::string& Message) { Serial1.SendString(Message); }

// When WaitIdle gives no time, the wire is taken as idle now.
TRunClock::time_point TProgrammerSession::WireIdle() { return Serial1.WaitIdle().value_or(Now()); }

// Closing drops the adapter's power: not while the wire still carries a message.
void TProgrammerSession::Close() {
  Timer1.stop();
  Serial1.WaitIdle();
  Serial1.SetActive(false);
  qCDebug(LogRun, "ended and closed after %zu of %zu messages", Run.StepsSent(), Run.Plan().Steps.size());
}

// As in Close, the wire drains before the power goes; the timer is left alone.
void TProgrammerSession::PowerOff() {
  Serial1.WaitIdle();
  Serial1.SetActive(false);
}

void TProgrammerSession::PowerOn() { Serial1.SetActive(true); }

TRunClock::time_point TProgrammerSession::Now() { return TRunClock::now(); }

void TProgrammerSession::WakeAt(TRunClock::time_point At) {
  // Rounded up: a timer of whole milliseconds never fires before the message is due.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(At - TRunClock::now());
  // A time already past gives a negative wait, clamped to 0 so the timer fires at once; a message
  // due in 2.3 ms waits 3 ms.
  Timer1.start(std::max(wait, std::chrono::milliseconds(0)));
}

// Blocks the calling thread, unlike WakeAt, which returns and lets the timer wake the run.
void TProgrammerSession::SleepUntil(TRunClock::time_point At) { std::this_thread::sleep_until(At); }
