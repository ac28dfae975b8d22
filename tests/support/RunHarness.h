#pragma once
// Drives the real TProgrammingRun with a clock of its own and a port that records what it is
// given: a tick every 30 ms, a send that lasts the line time of its characters (7.5 ms each at
// 1200 baud 7N1), and the transmitter-empty event when the line is idle (or TxEmptyDelayUs
// later), taken before a tick that is due at the same time, as the window's event loop takes
// them. No window, no port, no real time. It also counts what a dry run reports: acting ticks,
// messages and characters sent, and the waits for the transmitter.
#include <cstdint>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "programming/ProgrammingRun.h"

class TRunHarness : public IRunPort, public IRunView {
 public:
  static constexpr uint64_t TickUs = 30'000;
  uint64_t CharacterUs = 7'500;  // 0: an instant line
  uint64_t TxEmptyDelayUs = 0;   // a driver slow to report the line idle
  // False: messages and addresses are only counted, not kept (a run of 100 MiB sends 38 million).
  bool KeepTranscript = true;

  TProgrammingRun Run{*this, *this};
  uint64_t NowUs = 0;

  // What the run did.
  std::vector<std::string> Messages;
  std::vector<uint64_t> SentUs;  // when each message began
  std::vector<std::string> Statuses, Reasons, Addresses;
  int64_t Ticks = 0, ActingTicks = 0;
  int64_t MessagesSent = 0, CharactersSent = 0;
  // Messages after which the run cleared ReadyToSend: its next tick waits for the transmitter.
  int64_t TxEmptyWaits = 0;
  bool PortOpen = false;
  bool Ended = false;
  eRunEnd How = eRunEnd::Shutdown;
  uint64_t EndUs = 0;  // when the run ended

  TFuses FuseSettings;
  // Called inside each send, after it is recorded: a test fails the port here, stops, or reads
  // the message as it goes.
  std::function<void(TRunHarness&, const std::string& Message)> OnSend;

  std::optional<uint64_t> TxEmptyAt;  // the event of the last send, not yet taken

  uint32_t Now() const { return static_cast<uint32_t>(NowUs / 1000); }

  // Opens the file and the port and begins, as a Start click does. False if the file is refused.
  bool Start(const std::string& Path) {
    if (!Run.Open(Path)) return false;
    PortOpen = true;
    Run.Begin(Now());
    return true;
  }
  void StartOn(int Fd) {
    Run.Attach(Fd);
    PortOpen = true;
    Run.Begin(Now());
  }

  // One tick of the 30 ms timer. A tick that overran its interval (inside a send) is followed at
  // once by the next, as Qt's timer does.
  void Tick() {
    if (TxEmptyAt && *TxEmptyAt <= NowUs) {
      if (PortOpen) Run.TxEmpty(static_cast<uint32_t>(*TxEmptyAt / 1000));
      TxEmptyAt.reset();
    }
    const uint64_t due = NowUs;
    const int64_t sent = MessagesSent;
    ++Ticks;
    if (Run.Tick(Now())) ++ActingTicks;
    if (MessagesSent > sent && Run.InProgress() && !Run.ReadyToSend) ++TxEmptyWaits;
    NowUs = std::max(NowUs, due + TickUs);
  }
  // Ticks until the run ends; false if it has not ended after MaxTicks.
  bool RunToEnd(int64_t MaxTicks = 1'000'000) {
    for (int64_t i = 0; i < MaxTicks && Run.InProgress(); ++i) Tick();
    return !Run.InProgress();
  }

  void Send(const std::string& Message) override {
    ++MessagesSent;
    CharactersSent += static_cast<int64_t>(Message.size());
    if (KeepTranscript) {
      Messages.push_back(Message);
      SentUs.push_back(NowUs);
    }
    NowUs += CharacterUs * Message.size();
    TxEmptyAt = NowUs + TxEmptyDelayUs;
    if (OnSend) OnSend(*this, Message);
  }
  void Close() override { PortOpen = false; }
  void ShowStatus(const std::string& Text, const std::string& Reason) override {
    Statuses.push_back(Text);
    Reasons.push_back(Reason);
  }
  void ShowAddress(const std::string& Text) override {
    if (KeepTranscript) Addresses.push_back(Text);
  }
  TFuses Fuses() override { return FuseSettings; }
  void RunStarted() override { Ended = false; }
  void RunEnded(eRunEnd End) override {
    Ended = true;
    How = End;
    EndUs = NowUs;
  }
};
