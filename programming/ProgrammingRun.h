#pragma once
// One programming run: a plan the whole-file check made, handed to it, played at the chip's pace. Each message
// starts once the one before has left the wire and the chip has had what it needs after it (its
// programming cycle after a Begin Programming, nothing after the others), and as soon as that.
// The run knows no toolkit and reads no file: its port, its clock and what it tells are interfaces,
// so that it is tested on a clock of the test's own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "programming/Configuration.h"
#include "programming/RunPlan.h"
#include "programming/RunStatus.h"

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

enum class eRunEnd { Complete, SerialError, Stopped, Shutdown };

// What the run tells its owner as it goes, and the one thing it asks.
class IRunEvents {
 public:
  virtual ~IRunEvents() = default;
  // Reason is empty, or says why in words (the tool tip and standard error).
  virtual void OnStatus(eRunStatus Status, const std::string& Reason) = 0;
  // The address being programmed, in decimal; empty; or, after a failure, its reason.
  virtual void OnAddress(const std::string& Text) = 0;
  // The fuses the configuration word is built from as it is sent. Settled are the ones the run
  // was prepared with; a face whose controls may change during the run gives those instead.
  virtual TFuses Fuses(const TFuses& Settled) { return Settled; }
  virtual void OnStarted() = 0;
  // One more of the plan's messages has left the wire.
  virtual void OnMessageSent() {}
  // The run is over: the port closed and its last status shown.
  virtual void OnEnded(eRunEnd How) = 0;
};

class TProgrammingRun {
 public:
  TProgrammingRun(IRunPort& Port, IRunEvents& Events) : Port(Port), Events(Events) {}
  TProgrammingRun(const TProgrammingRun&) = delete;
  TProgrammingRun& operator=(const TProgrammingRun&) = delete;

  // The start request, around the opening of the port: Prepare (or PrepareErase), then either
  // Cancel, or the port opens: a port that fails to open reports through SerialFailed, which ends
  // the run; otherwise Begin starts playing the plan.
  // Plan is a checked file's, shared and never changed: a batch plays one again and again, a gang
  // on several ports at once. It carries its chip, whose pace the run keeps. Fuses make the
  // configuration word; EraseFirst: the chip is erased first, and what an erased chip holds is
  // passed over.
  void Prepare(std::shared_ptr<const TRunPlan> Plan, const TFuses& Fuses, bool EraseFirst = false);
  // An erase and nothing else.
  void PrepareErase(const TChipModel& Chip);
  void Cancel();
  void Begin();
  // What the run plays, once prepared.
  const TRunPlan& Plan() const { return *Playing; }
  // How the user of this face asks for an erase before writing, for the completion text of a run
  // that wrote over what the chip held.
  std::string EraseFirstWay = "an erase first";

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
  // An erase alone, not a file.
  bool ErasesOnly() const { return EraseOnly; }
  // The run erases, first or only.
  bool Erasing() const { return Erases; }
  // The program words this run has sent so far.
  int32_t WordsWritten() const { return ProgramWordsSent; }
  // The plan's messages sent so far.
  std::size_t StepsSent() const { return Next; }
  // The erase this run began with, or was, has run to its end.
  bool EraseDone() const;
  bool ConfigurationWritten() const { return ConfigurationSent; }
  // The word it wrote; nothing before it has gone.
  std::optional<uint16_t> ConfigurationWordWritten() const;
  // The word the run writes: the settled one, until the word itself has gone.
  uint16_t ConfigurationWordPlanned() const;
  // The configuration word it wrote turned code protection on; false when none was written.
  bool ProtectionWritten() const { return ConfigurationSent && ProtectionSent; }
  // What a reader shows for the chip once the whole plan has been written.
  uint16_t Checksum() const { return Playing->Checksum(ConfigurationWordPlanned()); }
  // "stopped after 412 of 1024 words; the configuration word was not written"
  std::string StoppedText() const;
  // "24 words, 4 ID words, 5 EEPROM bytes and configuration word 0x3FF1 (_XT_OSC & _WDT_OFF &
  // _PWRTE_ON & _CP_OFF) written for a PIC16F84; checksum 0x2C1E, if the chip was blank; ...",
  // then, as the run erased first or not, that the chip holds exactly the file or how it may not.
  std::string CompletedText() const;

 private:
  enum class eState { Idle, Opened, Running };
  // What a run before this one sent, so that a run that never begins reports none of it.
  void ForgetSent();
  // Every end of a run comes here, once.
  void End(eRunEnd How, const std::string& Reason = {}, const std::string& Short = {});
  void Play(const TPlanStep& Step);
  void Prepared(std::shared_ptr<const TRunPlan> Plan);
  void Show(const TPlanStep& Step);
  // Messages of the erase not sent yet.
  bool EraseLeft() const;

  IRunPort& Port;
  IRunEvents& Events;
  eState State = eState::Idle;
  bool EraseOnly = false;
  bool Erases = false;  // the run erases, first or only
  TFuses Settled;
  std::shared_ptr<const TRunPlan> Playing;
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
