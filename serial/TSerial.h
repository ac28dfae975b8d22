#pragma once
// A reusable serial port component: keeps the port's settings, opens and closes it, sends strings
// with a time-out, drives RTS and DTR, reports failures one of three ways, and turns port events
// into handler calls on the window thread through its monitor thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/SerialDriver.h"

class TEventThread;

using sPorts = uint8_t;  // 1 to 9
enum eParity { paNone, PaOdd, paEven, paMark, paSpace };
enum eDataBits { d7bit, d8bit };
enum eStopBits { st1bit, st2bit };
enum eFlowControl { fcNone, fcRTS_CTS, fcDTR_DSR, fcXON_XOF };
enum eOpModes { rxNormal, rxMessage };
enum eNotifyErr { neDialog, neEvent, neNone };
enum eModemInSignal { msCTS = 0, msDSR = 1, msRLSD = 2 };

class TSerial;
using TNotifyEvent = std::function<void(TSerial* Sender)>;
using TRxMessageEvent = std::function<void(TSerial* Sender, const std::string& RxMessage)>;
using TSignalChangeEvent = std::function<void(TSerial* Sender, eModemInSignal Signal, bool SignalState)>;
// Shows what the component reports by dialog: a baud rate it does not take, and failures when
// NotifyErrors is neDialog.
using TErrorDialog = std::function<void(const std::string& Text)>;

class TSerial {
 public:
  // Without a dialog of the caller's, what would go into one goes to standard error: a window
  // hands in its message box (SetErrorDialog), a test its own.
  explicit TSerial(std::shared_ptr<platform::ISerialDriver> Driver = platform::SystemSerialDriver(),
                   TErrorDialog ErrorDialog = StandardErrorDialog);
  ~TSerial();
  TSerial(const TSerial&) = delete;
  TSerial& operator=(const TSerial&) = delete;

  // Properties. Setters apply a change at once (an open port is re-opened).
  sPorts GetPort() const;
  void SetPort(sPorts Value);
  int32_t GetBaudrate() const;
  void SetBaudrate(int32_t Value);
  eParity GetParity() const;
  void SetParity(eParity Value);
  eDataBits GetDataBits() const;
  void SetDataBits(eDataBits Value);
  eStopBits GetStopBits() const;
  void SetStopBits(eStopBits Value);
  uint16_t GetRxQueueSize() const;
  void SetRxQueueSize(uint16_t Value);
  uint16_t GetTxQueueSize() const;
  void SetTxQueueSize(uint16_t Value);
  eFlowControl GetFlowMode() const;
  void SetFlowMode(eFlowControl Value);
  bool GetCheckParity() const;
  void SetCheckParity(bool Value);
  int32_t RxWaiting();
  int32_t TxWaiting();
  eOpModes GetRxEventMode() const;
  void SetRxEventMode(eOpModes Value);
  char GetMessageStartChar() const;
  void SetMessageStartChar(char Value);
  char GetMessageEndChar() const;
  void SetMessageEndChar(char Value);
  uint16_t GetMessageAppendCount() const;
  void SetMessageAppendCount(uint16_t Value);
  eNotifyErr GetNotifyErrors() const;
  void SetNotifyErrors(eNotifyErr Value);
  int32_t GetErrorCode() const;

  // Events; assign them while the port is closed. Called on the window thread.
  TNotifyEvent OnRxData;
  TNotifyEvent OnTxEmpty;
  TRxMessageEvent OnMessage;
  TNotifyEvent OnError;
  TNotifyEvent OnBreak;
  TNotifyEvent OnRing;
  TSignalChangeEvent OnSignalChange;

  bool IsActive() const;
  void SetActive(bool Value);
  void ApplySettings();
  // Sends every byte, zero bytes included, and returns once the last has left the wire by its
  // line time at the applied settings, counted from when the kernel took them, and no later than
  // the time-out (16 ms a character at 1200 baud, at least 500 ms). The driver may not say so yet:
  // what is sent next queues behind.
  void SendString(const std::string& S);
  // Returns once the driver, too, reports what was sent gone from the wire, within the last
  // send's time-out, and at once when it has said so already (a failure is reported as a send's
  // is). The moment from which the wire is known idle: when the driver found it so, never before
  // the line time's.
  std::optional<std::chrono::steady_clock::time_point> WaitIdle();
  int ReadChar(char& C);
  void SetLine(int Line, bool State);  // 0 RTS, 1 DTR
  void UpdateStatus();
  void ReportError();

  // "Error: Text" on standard error.
  static void StandardErrorDialog(const std::string& Text);
  void SetErrorDialog(TErrorDialog Dialog);

 private:
  friend class TEventThread;
  template <typename T>
  void Change(T& Setting, T Value);
  TErrorDialog ErrorDialog;
  struct Impl;
  std::unique_ptr<Impl> P;
};
