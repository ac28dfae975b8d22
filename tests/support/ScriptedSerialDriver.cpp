/*
 * Implements the scripted driver. Open hands out one TPort at a time, which holds the driver
 * through shared_from_this and makes each port call under the driver's mutex M. Each call goes
 * through Call, which runs the matching OnCall actions with the lock released, records the call's
 * line and then applies the first matching scripted failure. WaitEvent blocks on the Changed
 * condition variable until one of several things happens: events injected from another thread
 * match the mask, the mask is set, a failure is injected, or the port closes. Write and WaitIdle
 * model the transmitter's empty report as ReportEmpty chose, raising EV_TXEMPTY through
 * InjectEvents once M is released.
 */
#include "ScriptedSerialDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/LastError.h"

namespace {
// Lowercase hex with a 0x prefix, e.g. "0x17d". Sixteen characters hold the widest 32-bit value,
// "0xffffffff", and its terminator.
std::string Hex(uint32_t Value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", Value);
  return text;
}
// compare returns nonzero when Line is shorter than Prefix, so a short line never matches; an
// empty prefix matches every line.
bool StartsWith(const std::string& Line, const std::string& Prefix) { return Line.compare(0, Prefix.size(), Prefix) == 0; }
}  // namespace

class TScriptedSerialDriver::TPort : public platform::ISerialPort {
 public:
  TPort(std::shared_ptr<TScriptedSerialDriver> D) : Driver(std::move(D)) {}

  // Destroying the port closes it: the mask is cleared and Changed notified, so a WaitEvent
  // blocked on another thread wakes, sees Opened false and fails with EBADF.
  ~TPort() override {
    std::unique_lock lock(Driver->M);
    Driver->Call(lock, "Close");
    Driver->Opened = false;
    Driver->Mask = 0;
    Driver->Changed.notify_all();
  }

  bool SetQueueSizes(uint32_t InQueue, uint32_t OutQueue) override {
    std::unique_lock lock(Driver->M);
    return Driver->Call(lock, "SetQueueSizes " + std::to_string(InQueue) + " " + std::to_string(OutQueue));
  }

  bool SetLineSettings(const platform::TLineSettings& Settings) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, "SetLineSettings")) return false;
    Driver->Settings = Settings;
    return true;
  }

  bool SetTimeouts(const platform::TTimeouts& Timeouts) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, "SetTimeouts")) return false;
    Driver->Timeouts = Timeouts;
    return true;
  }

  bool SetEventMask(uint32_t Mask) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, "SetEventMask " + Hex(Mask))) return false;
    Driver->Mask = Mask;
    ++Driver->MaskChanges;
    Driver->Changed.notify_all();
    return true;
  }

  // Events is zeroed first, so a scripted failure of the call itself leaves no events behind; that
  // failure is logged after the "WaitEvent" line Call recorded.
  bool WaitEvent(uint32_t& Events) override {
    std::unique_lock lock(Driver->M);
    Events = 0;
    if (!Driver->Call(lock, "WaitEvent")) {
      Driver->Record("WaitEvent failed");
      return false;
    }
    TScriptedSerialDriver& d = *Driver;
    ++d.Waiting;
    d.Changed.notify_all();
    // A snapshot of MaskChanges, so any SetEventMask during the wait releases it, even one that
    // sets the same mask again.
    const uint64_t changes = d.MaskChanges;
    // A mask of 0 (at the start or set meanwhile) releases the wait with no events.
    d.Changed.wait(lock, [&] {
      return d.WaitFails || !d.Opened || d.Mask == 0 || d.MaskChanges != changes || (d.PendingEvents & d.Mask) != 0;
    });
    --d.Waiting;
    // The injected failure is one-shot: it is cleared so the next WaitEvent blocks again. It is
    // checked before Opened, so it wins when both hold.
    if (d.WaitFails) {
      d.WaitFails = false;
      Events = d.WaitFailEvents;
      d.Record("WaitEvent failed");
      platform::SetLastError(d.WaitErrno);
      return false;
    }
    if (!d.Opened) {
      d.Record("WaitEvent failed");
      platform::SetLastError(EBADF);
      return false;
    }
    // Only masked events are returned, but all pending ones are dropped; e.g. pending
    // EV_RXCHAR|EV_TXEMPTY with mask EV_RXCHAR returns EV_RXCHAR and discards EV_TXEMPTY.
    Events = d.PendingEvents & d.Mask;
    d.PendingEvents = 0;
    d.Record("WaitEvent -> " + Hex(Events));
    return true;
  }

  bool GetModemStatus(uint32_t& Status) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, "GetModemStatus")) return false;
    Status = Driver->Modem;
    return true;
  }

  bool SetDtr(bool On) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, std::string("SetDtr ") + (On ? "1" : "0"))) return false;
    Driver->Dtr = On;
    return true;
  }

  bool SetRts(bool On) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, std::string("SetRts ") + (On ? "1" : "0"))) return false;
    Driver->Rts = On;
    return true;
  }

  bool Purge(uint32_t Flags) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, "Purge " + Hex(Flags))) return false;
    // As on a tty, where nothing is pending: aborting reads discards what was received.
    if (Flags & (platform::PURGE_RXABORT | platform::PURGE_RXCLEAR)) Driver->Rx.clear();
    return true;
  }

  bool ClearError(uint32_t& Errors, platform::TComStat& Stat) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, "ClearError")) return false;
    // No line errors and an empty output queue; InQue is what InjectRx queued and Read has not
    // taken yet.
    Errors = 0;
    Stat.InQue = static_cast<uint32_t>(Driver->Rx.size());
    Stat.OutQue = 0;
    return true;
  }

  bool Write(const char* Data, std::size_t Length, uint32_t TimeoutMs) override {
    // Taken before locking, so a write's start time does not include the wait for M.
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock lock(Driver->M);
    Driver->WriteTimeout = TimeoutMs;
    if (!Driver->Call(lock, "Write " + std::to_string(Length) + " " + std::to_string(TimeoutMs))) return false;
    Driver->Tx.append(Data, Length);
    Driver->WriteTimes.push_back({began, Length});
    // The wire takes this write after the earlier writes' characters, or at began plus WireLate if
    // that is later. With CharTime 1 ms and no Late, 10 characters at t end at t+10 ms, and 5 more
    // written at t+2 ms end at t+15 ms.
    Driver->WireEnd = std::max(Driver->WireEnd, began + Driver->WireLate) + Driver->CharTime * static_cast<int64_t>(Length);
    const eEmptyReport how = Driver->EmptyReport;
    // InjectEvents locks M itself, and std::mutex cannot be locked twice by one thread.
    lock.unlock();
    if (how == erAtOnce) Driver->InjectEvents(platform::EV_TXEMPTY);
    return true;
  }

  bool WaitIdle(std::chrono::steady_clock::time_point NotBefore, std::chrono::steady_clock::time_point Deadline,
                std::chrono::steady_clock::time_point& IdleBy) override {
    std::unique_lock lock(Driver->M);
    // IdleBy starts as NotBefore, so with erNone, erAtOnce or a scripted failure the call returns
    // at once giving NotBefore.
    IdleBy = NotBefore;
    if (!Driver->Call(lock, "WaitIdle")) return false;
    const eEmptyReport how = Driver->EmptyReport;
    const auto end = Driver->WireEnd;
    lock.unlock();
    if (how == erAtLineIdle) {
      // Sleeps to the later of NotBefore and the wire's end, capped at Deadline. A wire ending
      // after Deadline means the call sleeps until Deadline and then fails with ETIMEDOUT, with no
      // EV_TXEMPTY and no entry in IdleWaitTimes.
      std::this_thread::sleep_until(std::min(std::max(NotBefore, end), Deadline));
      if (end > Deadline) {
        platform::SetLastError(ETIMEDOUT);
        return false;
      }
      IdleBy = std::max(NotBefore, end);
      Driver->InjectEvents(platform::EV_TXEMPTY);
    }
    // M was released across the sleep so that other calls and injections could go on; it is taken
    // again only to append the record.
    lock.lock();
    Driver->IdleWaitTimes.push_back({std::chrono::steady_clock::now(), IdleBy});
    return true;
  }

  long Read(char* Data, std::size_t Length) override {
    std::unique_lock lock(Driver->M);
    if (!Driver->Call(lock, "Read")) return -1;
    // Takes at most what is queued and returns 0 on an empty queue; it never blocks.
    std::size_t n = std::min(Length, Driver->Rx.size());
    Driver->Rx.copy(Data, n);
    Driver->Rx.erase(0, n);
    return static_cast<long>(n);
  }

 private:
  std::shared_ptr<TScriptedSerialDriver> Driver;
};

// A second Open while a port lives is recorded, then fails with EBUSY. Mask, pending events and
// injected wait failure are reset so nothing raised for the earlier port reaches the new one.
std::unique_ptr<platform::ISerialPort> TScriptedSerialDriver::Open(const std::string& Name) {
  std::unique_lock lock(M);
  if (!Call(lock, "Open " + Name)) return nullptr;
  if (Opened) {
    platform::SetLastError(EBUSY);
    return nullptr;
  }
  Opened = true;
  Mask = 0;
  PendingEvents = 0;
  WaitFails = false;
  return std::make_unique<TPort>(shared_from_this());
}

void TScriptedSerialDriver::Record(const std::string& Line) { Lines.push_back(Line); }

// Each action whose prefix matches runs, in the order added, with the lock released so it can call
// InjectEvents and the like; only the first matching failure applies. Times -1 never reaches 0, so
// that entry stays; Times 1 is erased after its first use.
bool TScriptedSerialDriver::Call(std::unique_lock<std::mutex>& Lock, const std::string& Line) {
  for (std::size_t i = 0; i < Actions.size(); ++i) {
    if (!StartsWith(Line, Actions[i].first)) continue;
    std::function<void()> action = Actions[i].second;
    Lock.unlock();
    action();
    Lock.lock();
  }
  Record(Line);
  for (auto it = Failures.begin(); it != Failures.end(); ++it) {
    if (!StartsWith(Line, it->first)) continue;
    int code = it->second.Errno;
    if (it->second.Times > 0 && --it->second.Times == 0) Failures.erase(it);
    platform::SetLastError(code);
    return false;
  }
  return true;
}

std::vector<std::string> TScriptedSerialDriver::Log() const {
  std::lock_guard lock(M);
  return Lines;
}

// Drops every line starting with "WaitEvent", including the "WaitEvent -> 0x..." and "WaitEvent
// failed" results.
std::vector<std::string> TScriptedSerialDriver::Calls() const {
  std::lock_guard lock(M);
  std::vector<std::string> calls;
  for (const std::string& line : Lines) {
    if (!StartsWith(line, "WaitEvent")) calls.push_back(line);
  }
  return calls;
}

// Whole lines are compared exactly, so "SetDtr" counts nothing; "SetDtr 1" counts the calls that
// raised DTR.
int TScriptedSerialDriver::Count(const std::string& Line) const {
  std::lock_guard lock(M);
  int n = 0;
  for (const std::string& line : Lines) n += line == Line;
  return n;
}

void TScriptedSerialDriver::ClearLog() {
  std::lock_guard lock(M);
  Lines.clear();
}

void TScriptedSerialDriver::Fail(const std::string& CallPrefix, int Errno, int Times) {
  std::lock_guard lock(M);
  Failures.push_back({CallPrefix, {Errno, Times}});
}

void TScriptedSerialDriver::OnCall(const std::string& CallPrefix, std::function<void()> Action) {
  std::lock_guard lock(M);
  Actions.push_back({CallPrefix, std::move(Action)});
}

void TScriptedSerialDriver::InjectEvents(uint32_t Events) {
  std::lock_guard lock(M);
  PendingEvents |= Events;
  Changed.notify_all();
}

void TScriptedSerialDriver::InjectWaitFailure(int Errno, uint32_t Events) {
  std::lock_guard lock(M);
  WaitFails = true;
  WaitErrno = Errno;
  WaitFailEvents = Events;
  Changed.notify_all();
}

void TScriptedSerialDriver::InjectRx(const std::string& Bytes) {
  std::lock_guard lock(M);
  Rx += Bytes;
  PendingEvents |= platform::EV_RXCHAR;
  Changed.notify_all();
}

void TScriptedSerialDriver::SetModemStatus(uint32_t Status) {
  std::lock_guard lock(M);
  Modem = Status;
}

bool TScriptedSerialDriver::IsOpen() const {
  std::lock_guard lock(M);
  return Opened;
}
bool TScriptedSerialDriver::DtrOn() const {
  std::lock_guard lock(M);
  return Dtr;
}
bool TScriptedSerialDriver::RtsOn() const {
  std::lock_guard lock(M);
  return Rts;
}
uint32_t TScriptedSerialDriver::EventMask() const {
  std::lock_guard lock(M);
  return Mask;
}
platform::TLineSettings TScriptedSerialDriver::LastLineSettings() const {
  std::lock_guard lock(M);
  return Settings;
}
platform::TTimeouts TScriptedSerialDriver::LastTimeouts() const {
  std::lock_guard lock(M);
  return Timeouts;
}
std::string TScriptedSerialDriver::Written() const {
  std::lock_guard lock(M);
  return Tx;
}
uint32_t TScriptedSerialDriver::LastWriteTimeout() const {
  std::lock_guard lock(M);
  return WriteTimeout;
}
int TScriptedSerialDriver::WaitingCount() const {
  std::lock_guard lock(M);
  return Waiting;
}

// Applies to later writes and waits; the WireEnd already reached by earlier writes is kept.
void TScriptedSerialDriver::ReportEmpty(eEmptyReport How, std::chrono::nanoseconds CharacterTime, std::chrono::nanoseconds Late) {
  std::lock_guard lock(M);
  EmptyReport = How;
  CharTime = CharacterTime;
  WireLate = Late;
}
std::vector<TScriptedSerialDriver::TIdleWait> TScriptedSerialDriver::IdleWaits() const {
  std::lock_guard lock(M);
  return IdleWaitTimes;
}
std::vector<TScriptedSerialDriver::TWrite> TScriptedSerialDriver::Writes() const {
  std::lock_guard lock(M);
  return WriteTimes;
}
