#pragma once
// A gang: several adapters, a socket each, written at once. Every socket has a session of its own
// on a thread of its own (TGangSocket), all playing a checked file's plan; a round opens every
// socket's port, begins only once all have opened, and ends when every socket's run has. A socket
// whose port fails ends its own run as a Stop does; the others go on. Its runs are recorded in the
// ledger from this thread, the one that opened it.
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CheckedFile.h"
#include "app/GangProgress.h"
#include "app/GangSocket.h"
#include "app/LastRuns.h"
#include "app/RunRecorder.h"
#include "ledger/Ledger.h"
#include "platform/SerialDriver.h"

// What one socket of a round is to write: its plan (the file's, or the file's with the socket's
// serial number in it) and the number reserved for it, which its run's end marks.
struct TSocketPlay {
  int Socket = 1;  // from 1
  std::shared_ptr<const TRunPlan> Plan;
  std::optional<ledger::TReservation> Number;
};

// How one socket's part of a round went.
struct TSocketRun {
  bool Opened = false;  // its port opened for the round
  bool Ended = false;   // its run ended: it began, or its port failed (a Serial Error)
  eRunEnd How = eRunEnd::Shutdown;
  std::string Said;           // what its last status said
  std::string RecordFailure;  // why the ledger has no record of its run; empty when it has
  std::chrono::nanoseconds Duration{0};
};

struct TRoundResult {
  bool Began = false;  // every port opened and the runs began
  int StoppedBy = 0;   // the signal that stopped the round, or kept it from beginning
  std::vector<TSocketRun> Sockets;  // in the order of the plays
};

class TGangRound : public QObject {
  Q_OBJECT
 public:
  using TMakeDriver = std::function<std::shared_ptr<platform::ISerialDriver>(const std::string& Device)>;
  // Command is what the ledger calls the runs; EraseFirstWay how the user asks for an erase first.
  TGangRound(std::vector<TGangPort> Ports, TGangProgress& View, ledger::TLedger& Ledger, std::string Command,
             std::string EraseFirstWay, TMakeDriver MakeDriver);
  ~TGangRound() override;

  // One round: every play's port is opened; once all have opened, every run begins, and Play
  // returns when they have all ended. When a port does not open, the ports that did are closed
  // again, nothing sent: the round has not begun. File is what the plans were made from.
  TRoundResult Play(const std::shared_ptr<const TCheckedFile>& File, const std::vector<TSocketPlay>& Plays,
                    const TFuses& Fuses, bool EraseFirst);
  // Signal stops the round in progress, every socket's run as Stop does (each its own cycle let
  // run); before the runs begin, the ports close with nothing sent; between rounds, the next one
  // opens nothing.
  void StopBy(int Signal);

  std::size_t Size() const { return Sockets.size(); }
  const TGangPort& Port(int Socket) const { return Ports.at(static_cast<std::size_t>(Socket - 1)); }
  const TGangSocket& Socket(int Socket) const { return *Sockets.at(static_cast<std::size_t>(Socket - 1)); }

 private:
  void Watch(int Socket);
  // The round's ports have all answered: begin, or close them all.
  void AllOpened();

  const std::vector<TGangPort> Ports;
  TGangProgress& View;
  std::vector<std::unique_ptr<TGangSocket>> Sockets;
  std::vector<std::unique_ptr<TRunRecorder>> Recorders;
  std::vector<std::string> Reasons;  // each socket's last status's
  TLastRuns LastRuns;
  int StoppedBy = 0;

  // The round in progress.
  std::vector<TSocketPlay> Playing;
  TRoundResult* Result = nullptr;
  std::size_t Answered = 0;
  bool Begun = false;
};
