/*
 * Makes a termios port report the end of transmission by the clock instead of by the kernel queue.
 * Write stays blocked until its characters would have left the wire at the line settings last set,
 * and WaitEvent holds back EV_TXEMPTY until then. The two meet in state guarded by M: Write
 * publishes IdleAt, SetEventMask bumps MaskChanges to release a held wait, and Changed wakes
 * waiters after either. All other calls pass straight to the inner port.
 */
#include "bench/UartDriver.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/LastError.h"
#include "platform/LineTime.h"
#include "platform/TermiosDriver.h"

namespace {

using platform::ISerialPort;
using TClock = std::chrono::steady_clock;

class TUartLikePort final : public ISerialPort {
 public:
  explicit TUartLikePort(std::unique_ptr<ISerialPort> Inner) : Inner(std::move(Inner)) {}

  bool SetQueueSizes(uint32_t InQueue, uint32_t OutQueue) override { return Inner->SetQueueSizes(InQueue, OutQueue); }
  bool SetLineSettings(const platform::TLineSettings& Settings) override {
    if (!Inner->SetLineSettings(Settings)) return false;
    std::lock_guard lock(M);
    // This applies to later Writes only; a Write already running keeps the time per character it
    // read at its start.
    CharTime = platform::CharacterTime(Settings);
    return true;
  }
  bool SetTimeouts(const platform::TTimeouts& Timeouts) override { return Inner->SetTimeouts(Timeouts); }
  bool SetEventMask(uint32_t Mask) override {
    {
      std::lock_guard lock(M);
      // A new mask releases any WaitEvent that is holding EV_TXEMPTY, which then returns its other
      // events without it.
      ++MaskChanges;
    }
    Changed.notify_all();
    return Inner->SetEventMask(Mask);
  }

  bool WaitEvent(uint32_t& Events) override {
    uint64_t started;
    {
      std::lock_guard lock(M);
      // This is taken before the inner wait, so a mask set while that wait blocks also counts as a
      // change.
      started = MaskChanges;
    }
    if (!Inner->WaitEvent(Events)) return false;
    if ((Events & platform::EV_TXEMPTY) == 0) return true;
    // The kernel's queue is empty; the wire is not until the write's line time has run.
    std::unique_lock lock(M);
    for (;;) {
      if (MaskChanges != started) {
        Events &= ~platform::EV_TXEMPTY;
        return true;
      }
      // The wait is released once no Write is running and the line time of the last successful
      // Write has passed. During a Write, only its end, which sets IdleAt, can tell when that is,
      // so the wait is on its notify.
      if (!Writing && TClock::now() >= IdleAt) return true;
      if (Writing) {
        Changed.wait(lock);
      } else {
        Changed.wait_until(lock, IdleAt);
      }
    }
  }

  bool GetModemStatus(uint32_t& Status) override { return Inner->GetModemStatus(Status); }
  bool SetDtr(bool On) override { return Inner->SetDtr(On); }
  bool SetRts(bool On) override { return Inner->SetRts(On); }
  bool Purge(uint32_t Flags) override { return Inner->Purge(Flags); }
  bool ClearError(uint32_t& Errors, platform::TComStat& Stat) override { return Inner->ClearError(Errors, Stat); }

  bool Write(const char* Data, std::size_t Length, uint32_t TimeoutMs) override {
    const auto called = TClock::now();
    std::chrono::nanoseconds perChar;
    {
      std::lock_guard lock(M);
      Writing = true;
      perChar = CharTime;
    }
    const bool written = Inner->Write(Data, Length, TimeoutMs);
    // The wire is idle once every character has followed the moment the kernel took them, or now
    // if the inner port cannot tell. For example, 10 characters at 1 ms each, taken at t, leave
    // the wire idle at t + 10 ms.
    const auto idle = Inner->LastTaken().value_or(TClock::now()) + perChar * static_cast<std::chrono::nanoseconds::rep>(Length);
    {
      std::lock_guard lock(M);
      Writing = false;
      if (written) IdleAt = idle;
    }
    Changed.notify_all();
    if (!written) return false;
    // The timeout counts from the call, and MAXDWORD means none. With TimeoutMs 5 in the example
    // above, the sleep ends at the deadline, the queued output is purged and the Write fails with
    // ETIMEDOUT.
    const auto deadline = TimeoutMs == platform::MAXDWORD ? TClock::time_point::max() : called + std::chrono::milliseconds(TimeoutMs);
    std::this_thread::sleep_until(std::min(idle, deadline));
    if (idle > deadline) {
      Inner->Purge(platform::PURGE_TXCLEAR);
      platform::SetLastError(ETIMEDOUT);
      return false;
    }
    return true;
  }

  std::optional<TClock::time_point> LastTaken() const override { return Inner->LastTaken(); }
  long Read(char* Data, std::size_t Length) override { return Inner->Read(Data, Length); }

 private:
  std::unique_ptr<ISerialPort> Inner;
  std::mutex M;  // everything below
  std::condition_variable Changed;
  uint64_t MaskChanges = 0;
  bool Writing = false;
  TClock::time_point IdleAt{};
  std::chrono::nanoseconds CharTime{0};
};

class TUartLikeDriver final : public platform::ISerialDriver {
 public:
  std::unique_ptr<ISerialPort> Open(const std::string& Name) override {
    std::unique_ptr<ISerialPort> port = Termios.Open(Name);
    if (!port) return nullptr;
    return std::make_unique<TUartLikePort>(std::move(port));
  }

 private:
  platform::TTermiosDriver Termios;
};

}  // namespace

std::shared_ptr<platform::ISerialDriver> UartLikeDriver() { return std::make_shared<TUartLikeDriver>(); }
