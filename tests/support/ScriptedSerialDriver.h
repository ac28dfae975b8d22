#pragma once
// A serial driver that plays from a script, for what a pty cannot show (modem lines, break, ring,
// failing calls). Every call on it is recorded in order as one line of text, e.g. "Open COM1",
// "SetDtr 1", "SetEventMask 0x17d", "Close". The lines DTR and RTS change only through SetDtr and
// SetRts, so that a test sees what the component itself did.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SerialDriver.h"

class TScriptedSerialDriver : public platform::ISerialDriver, public std::enable_shared_from_this<TScriptedSerialDriver> {
 public:
  std::unique_ptr<platform::ISerialPort> Open(const std::string& Name) override;

  // The recorded calls. WaitEvent calls are recorded as "WaitEvent" when they begin, and
  // "WaitEvent -> 0x..." or "WaitEvent failed" when they return.
  std::vector<std::string> Log() const;
  // The recorded calls, without the monitor's WaitEvent lines.
  std::vector<std::string> Calls() const;
  int Count(const std::string& Line) const;
  void ClearLog();

  // Makes the next Times calls whose line starts with Call fail with Errno (Times -1: every one).
  void Fail(const std::string& Call, int Errno, int Times = 1);
  // Runs Action (on the calling thread, before the call takes effect) when a call's line starts with Call.
  void OnCall(const std::string& Call, std::function<void()> Action);

  // Port events for the open port's WaitEvent (filtered by its event mask when they are taken).
  void InjectEvents(uint32_t Events);
  // Makes the pending or next WaitEvent fail with Errno; Events is what it leaves in its result.
  void InjectWaitFailure(int Errno, uint32_t Events = 0);
  // Characters arriving: queued for Read and announced with EV_RXCHAR.
  void InjectRx(const std::string& Bytes);
  void SetModemStatus(uint32_t Status);

  // How the port says its transmitter is empty (EV_TXEMPTY, and the return of WaitIdle, recorded
  // as "WaitIdle"): at once, as a pty and the pl2303 and ch341 drivers do; or only once what was
  // written has left the wire, each write's characters following the ones before, as a 16550
  // (TEMT), ftdi_sio and cp210x (tx_empty, through the drain) do. The wire starts Late after the
  // write (a line held up, which the driver can tell finely: WaitIdle's IdleBy). Write itself
  // returns at once. Off: the driver raises no event of its own.
  enum eEmptyReport { erNone, erAtOnce, erAtLineIdle };
  void ReportEmpty(eEmptyReport How, std::chrono::nanoseconds CharacterTime = {}, std::chrono::nanoseconds Late = {});
  struct TWrite {
    std::chrono::steady_clock::time_point Began;  // when Write was called
    std::size_t Length;
  };
  std::vector<TWrite> Writes() const;
  // When each WaitIdle returned, and the IdleBy it gave.
  struct TIdleWait {
    std::chrono::steady_clock::time_point Returned, IdleBy;
  };
  std::vector<TIdleWait> IdleWaits() const;

  bool IsOpen() const;
  bool DtrOn() const;
  bool RtsOn() const;
  uint32_t EventMask() const;
  platform::TLineSettings LastLineSettings() const;
  platform::TTimeouts LastTimeouts() const;
  std::string Written() const;  // everything written, in order
  uint32_t LastWriteTimeout() const;
  int WaitingCount() const;  // WaitEvent calls in progress

 private:
  class TPort;
  friend class TPort;

  void Record(const std::string& Line);  // lock held
  bool Call(std::unique_lock<std::mutex>& Lock, const std::string& Line);  // records; false: scripted failure

  mutable std::mutex M;
  std::condition_variable Changed;
  std::vector<std::string> Lines;
  struct TFailure {
    int Errno;
    int Times;
  };
  std::vector<std::pair<std::string, TFailure>> Failures;
  std::vector<std::pair<std::string, std::function<void()>>> Actions;

  bool Opened = false;
  bool Dtr = false;
  bool Rts = false;
  uint32_t Mask = 0;
  uint32_t PendingEvents = 0;
  bool WaitFails = false;
  int WaitErrno = 0;
  uint32_t WaitFailEvents = 0;
  uint32_t Modem = 0;
  std::string Rx;
  std::string Tx;
  uint32_t WriteTimeout = 0;
  int Waiting = 0;
  uint64_t MaskChanges = 0;
  platform::TLineSettings Settings;
  platform::TTimeouts Timeouts;
  eEmptyReport EmptyReport = erNone;
  std::chrono::nanoseconds CharTime{0};
  std::chrono::nanoseconds WireLate{0};
  std::vector<TWrite> WriteTimes;
  std::chrono::steady_clock::time_point WireEnd{};  // of what was written, as the script has it
  std::vector<TIdleWait> IdleWaitTimes;
};
