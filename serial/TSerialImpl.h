#pragma once
// The private state of a TSerial, shared by the component (window thread) and its monitor.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/LineTime.h"
#include "platform/SerialDriver.h"
#include "serial/MessageFraming.h"
#include "serial/TEventThread.h"
#include "serial/TSerial.h"

struct TSerial::Impl {
  explicit Impl(TSerial* Owner, std::shared_ptr<platform::ISerialDriver> D) : Self(Owner), Driver(std::move(D)) {}

  TSerial* Self;
  std::shared_ptr<platform::ISerialDriver> Driver;

  // Settings; those the monitor reads are atomics, as the window may change them while it runs.
  sPorts Port = 1;
  int32_t Baudrate = 9600;
  eParity Parity = paNone;
  eDataBits DataBits = d7bit;
  eStopBits StopBits = st1bit;
  uint16_t RxQueueSize = 1024;
  uint16_t TxQueueSize = 1024;
  eFlowControl FlowMode = fcNone;
  bool CheckParity = true;
  std::atomic<eOpModes> RxEventMode{rxNormal};
  std::atomic<char> MessageStartChar{2};
  std::atomic<char> MessageEndChar{3};
  std::atomic<uint16_t> MessageAppendCount{0};
  eNotifyErr NotifyErrors = neDialog;
  int32_t ErrorCode = 0;

  // Active and Closing are written by the window thread, InWait by the monitor; sequentially
  // consistent, so that a closing window and a monitor entering its wait cannot miss each other.
  std::atomic<bool> Active{false};
  std::atomic<bool> Closing{false};
  std::atomic<bool> InWait{false};
  // The opening the monitor may wait on, set once its event mask is in place; 0 for none.
  std::atomic<uint32_t> ServeGen{0};
  uint32_t Generation = 0;  // window thread: numbers the openings

  // PortHandle is replaced by the window thread only; the monitor takes its copies under the lock.
  std::mutex PortLock;
  std::shared_ptr<platform::ISerialPort> PortHandle;

  platform::TLineSettings LineSettings;
  platform::TTimeouts Timeouts;
  platform::TComStat PortStatus;
  std::atomic<uint32_t> BytesDone{0};

  // Monitor thread only.
  TMessageFraming Framing;
  bool CTSState = false;
  bool DSRState = false;
  bool RLSDState = false;

  // Window thread only.
  platform::TWireTime Wire;  // when what SendString wrote has left the line
  // The last send's time-out, while the driver has not yet said that it has left the wire.
  std::optional<platform::TLineClock::time_point> Unconfirmed;
  uint64_t Calls = 0;   // SetActive calls: a report's handler that calls it takes over from the caller
  int InDelivery = 0;   // inside a delivery of the monitor (which then waits for the window thread)

  std::mutex WakeM;
  std::condition_variable WakeCv;  // the monitor waits here for an opening or termination
  std::condition_variable IdleCv;  // the closing window waits here for InWait to clear

  std::unique_ptr<TEventThread> Monitor;

  bool PassValid(uint32_t Gen) const { return Active.load() && !Closing.load() && ServeGen.load() == Gen; }
  std::shared_ptr<platform::ISerialPort> PortFor(uint32_t Gen) {
    std::lock_guard lock(PortLock);
    return PassValid(Gen) ? PortHandle : nullptr;
  }

  void OpenPort(uint64_t Call);
  std::vector<int> ClosePort();  // returns the error codes of the calls that failed
};
