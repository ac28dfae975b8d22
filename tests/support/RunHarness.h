#pragma once
// Drives the real TProgrammingRun with a clock of its own and a port that records what it is
// given: a send lasts the line time of its characters (7.5 ms each at 1200 baud 7N1) and returns
// then, as the serial component's does; the wait for the driver's report lasts longer for a
// driver that reports the line idle late.
// The run's wake-ups and the test's own events (a Stop, a failing port) are taken in time order;
// when both fall on the same moment, EventsFirst says which goes first. No window, no port, no
// real time.
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/PrintableText.h"
#include "programming/HexCheck.h"
#include "programming/ProgrammingRun.h"

class TRunHarness : public IRunPort, public IRunEvents {
 public:
  uint64_t CharacterUs = 7'500;  // 0: an instant line
  uint64_t ReportDelayUs = 0;    // the driver says "empty" this long after the line went idle
  bool EventsFirst = true;
  // False: messages and addresses are only counted, not kept.
  bool KeepTranscript = true;

  TProgrammingRun Run{*this, *this};
  const TChipModel* Chip = &DefaultChip();  // the chip Start's run is for
  uint64_t NowUs = 0;

  // What the last Open found in its file.
  THexCheck Check;

  // What the run did.
  std::vector<std::string> Messages;
  // When each message began, and when it left the wire as the run was told: when its send, or
  // the wait for the driver's report after it, returned.
  std::vector<uint64_t> SentUs, DoneUs;
  int64_t IdleWaits = 0;
  std::vector<std::string> Statuses, Reasons, Addresses;  // the statuses' texts
  std::vector<eRunStatus> StatusValues;
  int64_t Wakes = 0, ActingTicks = 0;
  int64_t MessagesSent = 0, CharactersSent = 0;
  bool PortOpen = false;
  bool Ended = false;
  eRunEnd How = eRunEnd::Shutdown;
  uint64_t ClosedUs = 0;

  TFuses FuseSettings;
  // Called inside each send, after it is recorded: a test fails the port here, or reads the
  // message as it goes.
  std::function<void(TRunHarness&, const std::string& Message)> OnSend;

  static TRunClock::time_point Time(uint64_t Us) { return TRunClock::time_point(std::chrono::microseconds(Us)); }
  static uint64_t Us(TRunClock::time_point T) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(T.time_since_epoch()).count());
  }

  // An event of the test's own at Us on the run's clock.
  void At(uint64_t AtUs, std::function<void(TRunHarness&)> Event) { Events.push_back({AtUs, std::move(Event)}); }

  // Checks the file for Chip and prepares the run with its plan, as a start does before the port
  // opens; false if the file is refused.
  bool Open(const std::string& Path, const TChipModel& For, bool EraseFirst = false) {
    Check = CheckHexFile(Path, For);
    if (!Check.Passed) return false;
    Run.Prepare(std::make_shared<const TRunPlan>(Check.Plan), FuseSettings, EraseFirst);
    return true;
  }
  bool Open(const std::string& Path, bool EraseFirst = false) { return Open(Path, *Chip, EraseFirst); }
  // Opens the file and the port and begins, as a Start click does. False if the file is refused,
  // which is then told as the window tells it: "File Error", with the file's name and line.
  bool Start(const std::string& Path) {
    if (!Open(Path)) {
      OnStatus(eRunStatus::FileError, platform::FileMessage(Path, Check.Line, Check.Why));
      OnAddress(Check.Reason);
      return false;
    }
    PortOpen = true;
    Run.Begin();
    return true;
  }
  // Takes the wake-ups and events in time order until the run ends; false if it has not ended
  // after Max of them.
  bool RunToEnd(int64_t Max = 1'000'000) {
    for (int64_t i = 0; i < Max && Run.InProgress(); ++i) Step();
    return !Run.InProgress();
  }
  // The next wake-up or event.
  void Step() {
    auto event = std::min_element(Events.begin(), Events.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    const bool haveEvent = event != Events.end();
    if (haveEvent && (!WakeUs || event->first < *WakeUs || (event->first == *WakeUs && EventsFirst))) {
      NowUs = std::max(NowUs, event->first);
      auto action = std::move(event->second);
      Events.erase(event);
      action(*this);
      return;
    }
    if (!WakeUs) return;
    NowUs = std::max(NowUs, *WakeUs);
    WakeUs.reset();
    ++Wakes;
    if (Run.Tick()) ++ActingTicks;
  }

  void Send(const std::string& Message) override {
    ++MessagesSent;
    CharactersSent += static_cast<int64_t>(Message.size());
    const uint64_t began = NowUs;
    NowUs += CharacterUs * Message.size();
    if (KeepTranscript) {
      Messages.push_back(Message);
      SentUs.push_back(began);
      DoneUs.push_back(NowUs);
    }
    if (OnSend) OnSend(*this, Message);
  }
  TRunClock::time_point WireIdle() override {
    ++IdleWaits;
    NowUs += ReportDelayUs;
    if (KeepTranscript && !DoneUs.empty()) DoneUs.back() = NowUs;
    if (OnWireIdle) OnWireIdle(*this);
    return Now();
  }
  // Called inside each wait for the driver's report: a test fails the port here.
  std::function<void(TRunHarness&)> OnWireIdle;
  void Close() override {
    PortOpen = false;
    ClosedUs = NowUs;
    WakeUs.reset();
  }
  // The power cycle after an erase: when the port closed and when it opened again.
  std::vector<uint64_t> PowerOffUs, PowerOnUs;
  bool PowerOnFails = false;
  std::function<void(TRunHarness&, bool On)> OnPower;
  void PowerOff() override {
    PortOpen = false;
    PowerOffUs.push_back(NowUs);
    if (OnPower) OnPower(*this, false);
  }
  void PowerOn() override {
    PowerOnUs.push_back(NowUs);
    if (OnPower) OnPower(*this, true);
    if (PowerOnFails) {
      Run.SerialFailed("No such file or directory");
      return;
    }
    PortOpen = true;
  }
  TRunClock::time_point Now() override { return Time(NowUs); }
  void WakeAt(TRunClock::time_point At) override { WakeUs = Us(At); }
  void SleepUntil(TRunClock::time_point At) override { NowUs = std::max(NowUs, Us(At)); }

  void OnStatus(eRunStatus Status, const std::string& Reason) override {
    Statuses.push_back(RunStatusText(Status));
    StatusValues.push_back(Status);
    Reasons.push_back(Reason);
  }
  void OnAddress(const std::string& Text) override {
    if (KeepTranscript) Addresses.push_back(Text);
  }
  // The fuses as they are when the word is built, as the window's controls are.
  TFuses Fuses(const TFuses&) override { return FuseSettings; }
  void OnStarted() override { Ended = false; }
  void OnEnded(eRunEnd End) override {
    Ended = true;
    How = End;
  }

 private:
  std::optional<uint64_t> WakeUs;
  std::vector<std::pair<uint64_t, std::function<void(TRunHarness&)>>> Events;
};
