#include "serial/TSerial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <QLoggingCategory>

#include "platform/LastError.h"
#include "serial/TSerialImpl.h"

namespace {
constexpr int32_t ValidBaudrates[] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                      19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr uint32_t OpenEventMask = platform::EV_RXCHAR | platform::EV_TXEMPTY | platform::EV_CTS | platform::EV_DSR |
                                   platform::EV_RLSD | platform::EV_BREAK | platform::EV_RING;
static_assert(OpenEventMask == 0x17D);
// Last resort for a monitor that does not leave its pass (100 x 75 ms).
constexpr auto MonitorLeaveBound = std::chrono::milliseconds(7500);
// Every failure the component reports, however it is to be told, for a developer to follow.
Q_LOGGING_CATEGORY(LogSerial, "velmora.serial", QtWarningMsg)
}  // namespace

TSerial::TSerial(std::shared_ptr<platform::ISerialDriver> Driver, TErrorDialog Dialog)
    : ErrorDialog(std::move(Dialog)), P(std::make_unique<Impl>(this, std::move(Driver))) {
  P->Monitor = std::make_unique<TEventThread>(this);
}

TSerial::~TSerial() {
  SetActive(false);
  // The monitor must have left its loop before the state it reads goes away.
  P->Monitor->DropPendingDelivery();
  P->Monitor->Terminate();
  { std::lock_guard lock(P->WakeM); }
  P->WakeCv.notify_all();
  P->Monitor->WaitFor();
  P->Monitor.reset();
}

// Properties.

// A setting that changes re-applies itself: an open port is closed and opened again with it.
template <typename T>
void TSerial::Change(T& Setting, T Value) {
  if (Value == Setting) return;
  Setting = Value;
  SetActive(IsActive());
}

sPorts TSerial::GetPort() const { return P->Port; }
void TSerial::SetPort(sPorts Value) { Change(P->Port, Value); }

int32_t TSerial::GetBaudrate() const { return P->Baudrate; }
void TSerial::SetBaudrate(int32_t Value) {
  if (std::find(std::begin(ValidBaudrates), std::end(ValidBaudrates), Value) == std::end(ValidBaudrates)) {
    ErrorDialog("Baudrate is not valid");
    return;
  }
  Change(P->Baudrate, Value);
}

eParity TSerial::GetParity() const { return P->Parity; }
void TSerial::SetParity(eParity Value) { Change(P->Parity, Value); }

eDataBits TSerial::GetDataBits() const { return P->DataBits; }
void TSerial::SetDataBits(eDataBits Value) { Change(P->DataBits, Value); }

eStopBits TSerial::GetStopBits() const { return P->StopBits; }
void TSerial::SetStopBits(eStopBits Value) { Change(P->StopBits, Value); }

uint16_t TSerial::GetRxQueueSize() const { return P->RxQueueSize; }
void TSerial::SetRxQueueSize(uint16_t Value) {
  P->RxQueueSize = Value;
  SetActive(IsActive());
}

uint16_t TSerial::GetTxQueueSize() const { return P->TxQueueSize; }
void TSerial::SetTxQueueSize(uint16_t Value) {
  P->TxQueueSize = Value;
  SetActive(IsActive());
}

eFlowControl TSerial::GetFlowMode() const { return P->FlowMode; }
void TSerial::SetFlowMode(eFlowControl Value) { Change(P->FlowMode, Value); }

bool TSerial::GetCheckParity() const { return P->CheckParity; }
void TSerial::SetCheckParity(bool Value) { Change(P->CheckParity, Value); }

int32_t TSerial::RxWaiting() {
  if (!P->PortHandle) return 0;
  UpdateStatus();
  return P->PortHandle ? static_cast<int32_t>(P->PortStatus.InQue) : 0;
}

int32_t TSerial::TxWaiting() {
  if (!P->PortHandle) return 0;
  UpdateStatus();
  return P->PortHandle ? static_cast<int32_t>(P->PortStatus.OutQue) : 0;
}

eOpModes TSerial::GetRxEventMode() const { return P->RxEventMode.load(); }
void TSerial::SetRxEventMode(eOpModes Value) { P->RxEventMode.store(Value); }
char TSerial::GetMessageStartChar() const { return P->MessageStartChar.load(); }
void TSerial::SetMessageStartChar(char Value) { P->MessageStartChar.store(Value); }
char TSerial::GetMessageEndChar() const { return P->MessageEndChar.load(); }
void TSerial::SetMessageEndChar(char Value) { P->MessageEndChar.store(Value); }
uint16_t TSerial::GetMessageAppendCount() const { return P->MessageAppendCount.load(); }
void TSerial::SetMessageAppendCount(uint16_t Value) { P->MessageAppendCount.store(Value); }
eNotifyErr TSerial::GetNotifyErrors() const { return P->NotifyErrors; }
void TSerial::SetNotifyErrors(eNotifyErr Value) { P->NotifyErrors = Value; }
int32_t TSerial::GetErrorCode() const { return P->ErrorCode; }

bool TSerial::IsActive() const { return P->Active.load(); }

// Opening and closing.

void TSerial::SetActive(bool Value) {
  const uint64_t call = ++P->Calls;
  // "Open" from the moment the handle is stored, so that a report during an opening can close it.
  if (P->PortHandle) {
    // Failures of the closing calls are reported once the port is closed, so that a handler
    // that re-opens or closes again finds it settled rather than half closed.
    for (int code : P->ClosePort()) {
      platform::SetLastError(code);
      ReportError();
    }
    if (P->Calls != call) return;
  }
  if (Value) P->OpenPort(call);
}

std::vector<int> TSerial::Impl::ClosePort() {
  std::vector<int> failures;
  std::shared_ptr<platform::ISerialPort> port = PortHandle;
  // A delivery the monitor is waiting to hand over cannot be taken while this thread closes;
  // dropping it lets the monitor leave its pass at once.
  Monitor->DropPendingDelivery();
  if (!port->Purge(platform::PURGE_TXABORT | platform::PURGE_RXABORT)) failures.push_back(platform::GetLastError());
  port->SetDtr(false);
  port->SetRts(false);
  {
    std::lock_guard lock(WakeM);
    Active.store(false);
    ServeGen.store(0);
    Closing.store(true);
  }
  if (!port->SetEventMask(0)) failures.push_back(platform::GetLastError());
  // Inside one of the monitor's deliveries the monitor is held in it until this thread returns,
  // and it re-checks the state before touching the port again: no need (and no way) to wait.
  if (InDelivery == 0) {
    std::unique_lock lock(WakeM);
    IdleCv.wait_for(lock, MonitorLeaveBound, [this] { return !InWait.load(); });
  }
  Closing.store(false);
  {
    std::lock_guard lock(PortLock);
    PortHandle.reset();
  }
  port.reset();  // the device closes here, unless a monitor stuck past the bound still holds it
  Monitor->AcceptDeliveries();
  return failures;
}

void TSerial::Impl::OpenPort(uint64_t Call) {
  char name[16];
  std::snprintf(name, sizeof name, "COM%d", static_cast<int>(Port));
  std::unique_ptr<platform::ISerialPort> opened = Driver->Open(name);
  if (!opened) {
    Self->ReportError();
    return;
  }
  std::shared_ptr<platform::ISerialPort> port = std::move(opened);
  Wire.Reset();
  Unconfirmed.reset();
  {
    std::lock_guard lock(PortLock);
    PortHandle = port;
  }
  // After every report: a handler that called SetActive has taken over, and this opening ends.
  if (!port->SetQueueSizes(RxQueueSize, TxQueueSize)) {
    Self->ReportError();
    if (Calls != Call) return;
  }
  Active.store(true);
  if (++Generation == 0) ++Generation;
  const uint32_t gen = Generation;
  Self->ApplySettings();
  if (Calls != Call) return;
  port->SetDtr(true);
  port->SetRts(true);
  if (port->SetEventMask(OpenEventMask)) {
    {
      std::lock_guard lock(WakeM);
      ServeGen.store(gen);
    }
    WakeCv.notify_all();
  } else {
    // Without a mask there is nothing to wait for on this handle.
    Self->ReportError();
    if (Calls != Call) return;
  }
  Monitor->Resume();
}

void TSerial::ApplySettings() {
  platform::TLineSettings& ls = P->LineSettings;
  ls = platform::TLineSettings{};
  ls.BaudRate = static_cast<uint32_t>(P->Baudrate);
  ls.Binary = true;
  ls.ParityCheck = P->CheckParity;
  ls.OutxCtsFlow = false;
  ls.OutxDsrFlow = false;
  ls.DtrControl = platform::TLineSettings::Disable;
  ls.RtsControl = platform::TLineSettings::Disable;
  ls.OutX = false;
  ls.InX = false;
  switch (P->FlowMode) {
    case fcRTS_CTS:
      ls.RtsControl = platform::TLineSettings::Handshake;
      ls.OutxCtsFlow = true;
      break;
    case fcDTR_DSR:
      ls.DtrControl = platform::TLineSettings::Handshake;
      ls.OutxDsrFlow = true;
      break;
    case fcXON_XOF:
      ls.OutX = true;
      ls.InX = true;
      break;
    case fcNone:
      break;
  }
  ls.XonLim = static_cast<uint16_t>(P->RxQueueSize / 3);
  ls.XoffLim = static_cast<uint16_t>(P->RxQueueSize / 3);
  ls.ByteSize = P->DataBits == d8bit ? 8 : 7;
  ls.Parity = static_cast<uint8_t>(P->Parity);
  ls.StopBits = P->StopBits == st2bit ? 2 : 0;
  ls.XonChar = 0x11;
  ls.XoffChar = 0x13;
  ls.ErrorChar = 0x3F;
  ls.ErrorReplace = false;
  ls.AbortOnError = false;
  ls.EofChar = 0;
  ls.EvtChar = 0;

  P->Wire.SetCharacterTime(platform::CharacterTime(ls));

  platform::TTimeouts& to = P->Timeouts;
  to.ReadIntervalTimeout = platform::MAXDWORD;
  to.ReadTotalTimeoutMultiplier = 0;
  to.ReadTotalTimeoutConstant = 0;
  if (P->FlowMode != fcNone) {
    to.WriteTotalTimeoutMultiplier = 0;
    to.WriteTotalTimeoutConstant = 10000;
  }

  std::shared_ptr<platform::ISerialPort> port = P->PortHandle;
  if (!port) return;
  const uint64_t call = P->Calls;
  if (!port->SetLineSettings(ls)) {
    ReportError();
    if (P->Calls != call) return;
  }
  if (!port->SetTimeouts(P->Timeouts)) ReportError();
}

// Transfers and line control.

void TSerial::SendString(const std::string& S) {
  std::shared_ptr<platform::ISerialPort> port = P->PortHandle;
  if (!port) {
    platform::SetLastError(EBADF);
    ReportError();
    return;
  }
  const uint64_t perChar = static_cast<uint64_t>(20000 / P->Baudrate);
  const uint64_t timeout = std::clamp<uint64_t>(S.size() * perChar, 500, UINT32_MAX);
  // The send is complete once its last character has left the wire. Only the line time at the
  // settings applied here says so on every port: a USB converter's own buffer is seen by no one,
  // and asking the driver after every message costs its polling step each time.
  const auto started = platform::TLineClock::now();
  const auto deadline = started + std::chrono::milliseconds(timeout);
  P->Unconfirmed.reset();
  if (!port->Write(S.data(), S.size(), static_cast<uint32_t>(timeout))) {
    P->BytesDone.store(0);
    ReportError();
    return;
  }
  // From when the kernel took the characters, where the driver saw it: this thread may have been
  // held up between asking and writing.
  const auto idle = P->Wire.Sent(S.size(), port->LastTaken().value_or(started));
  std::this_thread::sleep_until(std::min(idle, deadline));
  if (idle > deadline) {
    P->BytesDone.store(0);
    platform::SetLastError(ETIMEDOUT);
    ReportError();
    return;
  }
  P->Unconfirmed = deadline;
  P->BytesDone.store(static_cast<uint32_t>(S.size()));
}

std::optional<platform::TLineClock::time_point> TSerial::WaitIdle() {
  std::shared_ptr<platform::ISerialPort> port = P->PortHandle;
  const platform::TLineClock::time_point lineIdle = P->Wire.IdleAt();
  if (!port || !P->Unconfirmed) return lineIdle;
  const platform::TLineClock::time_point deadline = *P->Unconfirmed;
  P->Unconfirmed.reset();
  platform::TLineClock::time_point idleBy = lineIdle;
  if (!port->WaitIdle(lineIdle, deadline, idleBy)) {
    ReportError();
    return std::nullopt;
  }
  P->Wire.BusyUntil(idleBy);
  return P->Wire.IdleAt();
}

int TSerial::ReadChar(char& C) {
  std::shared_ptr<platform::ISerialPort> port = P->PortHandle;
  P->BytesDone.store(0);
  if (!port) {
    platform::SetLastError(EBADF);
    ReportError();
    return 0;
  }
  char ch = 0;
  long n = port->Read(&ch, 1);
  if (n < 0) {
    ReportError();
    return 0;
  }
  P->BytesDone.store(static_cast<uint32_t>(n));
  if (n == 1) C = ch;
  return static_cast<int>(n);
}

void TSerial::SetLine(int Line, bool State) {
  std::shared_ptr<platform::ISerialPort> port = P->PortHandle;
  if (!port) return;
  if (Line == 0) {
    port->SetRts(State);
  } else if (Line == 1) {
    port->SetDtr(State);
  }
}

void TSerial::UpdateStatus() {
  std::shared_ptr<platform::ISerialPort> port = P->PortHandle;
  if (!port) return;
  uint32_t errors = 0;
  if (!port->ClearError(errors, P->PortStatus)) ReportError();
}

void TSerial::StandardErrorDialog(const std::string& Text) { std::fprintf(stderr, "Error: %s\n", Text.c_str()); }

void TSerial::SetErrorDialog(TErrorDialog Dialog) { ErrorDialog = std::move(Dialog); }

void TSerial::ReportError() {
  P->ErrorCode = platform::GetLastError();
  qCDebug(LogSerial, "COM%d: error %d: %s", static_cast<int>(P->Port), static_cast<int>(P->ErrorCode),
          platform::ErrorMessage(P->ErrorCode).c_str());
  switch (P->NotifyErrors) {
    case neDialog:
      ErrorDialog(platform::ErrorMessage(P->ErrorCode));
      break;
    case neEvent:
      if (OnError) {
        TNotifyEvent handler = OnError;  // the handler may replace itself
        handler(this);
      }
      break;
    case neNone:
      break;
  }
}
