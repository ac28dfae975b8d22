#pragma once
// One programming run: the plan the whole-file check made, played at the chip's pace. Each message
// starts once the one before has left the wire and the chip has had what it needs after it (its
// programming cycle after a Begin Programming, nothing after the others), and as soon as that.
// The run knows no toolkit: its port, its clock and what it shows are interfaces, so that it is
// tested on a clock of the test's own.
#include <chrono>
#include <cstdint>
#include <string>

#include "programming/Configuration.h"
#include "programming/HexCheck.h"

using TRunClock = std::chrono::steady_clock;

// What the run needs of the port and of time. The port is opened by the owner before Begin.
class IRunPort {
 public:
  virtual ~IRunPort() = default;
  // Returns once the message has left the wire by its line time, or the port has failed; a
  // failure may reach the run's SerialFailed from inside this call.
  virtual void Send(const std::string& Message) = 0;
  // Returns once the port's driver, too, reports the wire idle, or the port has failed (as Send):
  // the moment from which it is known idle, at most now.
  virtual TRunClock::time_point WireIdle() = 0;
  virtual void Close() = 0;
  // The power cycle after an erase: the port closes (the adapter's supply falls), and opens again;
  // a port that fails to open reports through SerialFailed.
  virtual void PowerOff() = 0;
  virtual void PowerOn() = 0;
  virtual TRunClock::time_point Now() = 0;
  // Tick is wanted at At or soon after; a later call replaces the wake-up asked for before.
  virtual void WakeAt(TRunClock::time_point At) = 0;
  // Waits, without taking events, until At: a programming cycle is let run before the close.
  virtual void SleepUntil(TRunClock::time_point At) = 0;
};

enum class eRunEnd { Complete, FileError, SerialError, Stopped, Shutdown };

// What the run shows and asks. The texts are the status line's and the address line's.
class IRunView {
 public:
  virtual ~IRunView() = default;
  // Reason is empty, or says why in words (the tool tip and standard error).
  virtual void ShowStatus(const std::string& Text, const std::string& Reason) = 0;
  // The address being programmed, in decimal; empty; or, after a failure, its reason.
  virtual void ShowAddress(const std::string& Text) = 0;
  virtual TFuses Fuses() = 0;
  virtual void RunStarted() = 0;
  // One more of the plan's messages has left the wire.
  virtual void MessageSent() {}
  // How the user of this face asks for an erase before writing, for the completion text of a run
  // that wrote over what the chip held.
  virtual std::string EraseFirstWay() { return "an erase first"; }
  // The run is over and everything is closed.
  virtual void RunEnded(eRunEnd How) = 0;
};

namespace RunText {
inline const std::string Idle = "Idle";
inline const std::string Erasing = "Erasing";
inline const std::string EraseComplete = "Erase Complete";
inline const std::string ProgrammingLocation = "Programming Location";
inline const std::string ProgrammingEeprom = "Programming EEPROM";
inline const std::string SetConfiguration = "Set Configuration";
inline const std::string ProgrammingComplete = "Programming Complete";
inline const std::string FileError = "File Error";
inline const std::string SerialError = "Serial Error";
}  // namespace RunText

class TProgrammingRun {
 public:
  TProgrammingRun(IRunPort& Port, IRunView& View) : Port(Port), View(View) {}
  TProgrammingRun(const TProgrammingRun&) = delete;
  TProgrammingRun& operator=(const TProgrammingRun&) = delete;

  // The start request, around the opening of the port. Open reads and checks the whole file and
  // closes it again; false, with "File Error" shown, when it cannot be opened or a run would stop
  // in it. Then either Cancel, or the port opens: a port that fails to open reports through
  // SerialFailed, which ends the run; otherwise Begin starts playing the plan.
  // The plan is made for Chip, and the run plays it at Chip's pace.
  bool Open(const std::string& Path, const TChipModel& Chip = DefaultChip());
  // An erase and nothing else, in place of Open: no file.
  void OpenErase(const TChipModel& Chip = DefaultChip());
  // What Open found in the file, its plan among it.
  const THexCheck& FileCheck() const { return Check; }
  void Cancel();
  // EraseFirst: the chip is erased first, and what an erased chip holds is passed over.
  void Begin(bool EraseFirst = false);
  // The plan Begin(EraseFirst) plays, once opened.
  TRunPlan PlanFor(bool EraseFirst) const;
  // What the run plays, once begun.
  const TRunPlan& Plan() const { return Playing; }

  // Plays what is due; a message that is not due yet asks for a wake-up instead. True when it sent.
  bool Tick();
  // Short is the reason in a few words, for the address line; the whole reason when empty.
  void SerialFailed(const std::string& Reason, const std::string& Short = {});
  // The stop request, and an end without a word on the status line (the program is told to end).
  // Both let a programming cycle in progress run before the port closes.
  void Stop();
  void Shutdown();

  // From Begin to the end of the run.
  bool InProgress() const { return State == eState::Running; }
  // The program words this run has sent so far.
  int32_t WordsWritten() const { return ProgramWordsSent; }
  // The plan's messages sent so far.
  std::size_t StepsSent() const { return Next; }
  // The erase this run began with, or was, has run to its end.
  bool EraseDone() const;
  bool ConfigurationWritten() const { return ConfigurationSent; }
  // The configuration word it wrote turned code protection on; false when none was written.
  bool ProtectionWritten() const { return ConfigurationSent && ProtectionSent; }
  // "stopped after 412 of 1024 words; the configuration word was not written"
  std::string StoppedText() const;
  // "24 words, 4 ID words, 5 EEPROM bytes and configuration word 0x3FF1 (_XT_OSC & _WDT_OFF &
  // _PWRTE_ON & _CP_OFF) written for a PIC16F84; checksum 0x2C1E, if the chip was blank; ...",
  // then, as the run erased first or not, that the chip holds exactly the file or how it may not.
  std::string CompletedText(const std::string& EraseFirstWay) const;

 private:
  enum class eState { Idle, Opened, Running };
  // What a run before this one sent, so that a run that never begins reports none of it.
  void ForgetSent();
  // Every end of a run comes here, once.
  void End(eRunEnd How, const std::string& Reason = {}, const std::string& Short = {});
  void Play(const TPlanStep& Step);
  void Show(const TPlanStep& Step);
  // Messages of the erase not sent yet.
  bool EraseLeft() const;

  IRunPort& Port;
  IRunView& View;
  eState State = eState::Idle;
  THexCheck Check;
  const TChipModel* EraseChip = &DefaultChip();
  bool EraseOnly = false;
  bool Erases = false;  // the run begun erases, first or only
  TRunPlan Playing;
  std::size_t Next = 0;              // the plan's next message
  TRunClock::time_point Due{};       // when it may start
  TRunClock::time_point CycleEnd{};  // when the last programming cycle has run
  bool PhaseShown = false;
  ePlanPhase Shown = ePlanPhase::Program;
  int32_t ProgramWordsSent = 0;
  bool ConfigurationSent = false;
  uint16_t ConfigurationWordSent = 0;
  bool ProtectionSent = false;
};
