/*
 * Runs a gang's round: the constructor makes a TGangSocket and a TRunRecorder for each port. Watch
 * wires each socket's signals to the view, its recorder and the remembered last runs for the
 * round's whole life. Play opens every play's port on a local event loop and counts the Opened
 * answers. AllOpened then begins every run or cancels them all, and the loop quits once the round
 * is over. Playing, Result, Answered and Begun describe the round in progress only while Play
 * runs. StopBy reads them to stop just the runs still going.
 */
#include "app/GangRound.h"

#include <QEventLoop>
#include <algorithm>

#include "app/Log.h"
#include "app/ProgrammerSession.h"
#include "app/Settings.h"

TGangRound::TGangRound(std::vector<TGangPort> GangPorts, TGangProgress& Progress, ledger::TLedger& Ledger,
                       std::string Command, std::string EraseFirstWay, TMakeDriver MakeDriver)
    : Ports(std::move(GangPorts)), View(Progress), Reasons(Ports.size()), LastRuns(TSettings::UserFile()) {
  for (const TGangPort& port : Ports) {
    Sockets.push_back(std::make_unique<TGangSocket>(MakeDriver(port.Device), port.Device,
                                                    platform::MissingPortHint(port.Name), EraseFirstWay));
    // Sockets.size() after the push is the new socket's number from 1, the recorder's name for it.
    Recorders.push_back(std::make_unique<TRunRecorder>(Sockets.back()->Session(), Ledger, Command,
                                                       std::to_string(Sockets.size())));
  }
  // Watching starts once every socket and recorder exists, since Watch indexes both vectors.
  for (int socket = 1; socket <= static_cast<int>(Ports.size()); ++socket) Watch(socket);
}

TGangRound::~TGangRound() = default;

void TGangRound::Watch(int Number) {
  TGangSocket& socket = *Sockets[static_cast<std::size_t>(Number - 1)];
  TRunRecorder& recorder = *Recorders[static_cast<std::size_t>(Number - 1)];
  std::string& reason = Reasons[static_cast<std::size_t>(Number - 1)];
  using TClock = TGangProgress::TClock;
  connect(&socket, &TGangSocket::RunStarted, this,
          [this, Number](int32_t, std::chrono::nanoseconds Duration) { View.Begin(Number, Duration, TClock::now()); });
  // Every reason reaches the recorder; the last one is kept for Play to copy into the socket's
  // Said.
  connect(&socket, &TGangSocket::StatusChanged, this, [this, Number, &recorder, &reason](eRunStatus Status, const QString& Why) {
    recorder.Told(Why);
    reason = Why.toStdString();
    const std::string& text = RunStatusText(Status);
    const auto now = TClock::now();
    switch (Status) {
      // A Serial Error is said even with -q, with its reason when it has one.
      case eRunStatus::SerialError:
        View.Ended(Number, text, now);
        View.Say(Number, text + (reason.empty() ? "" : ": " + reason), true);
        break;
      // Idle here marks a stopped run.
      case eRunStatus::Idle:
        // Stopped: what the chip now holds, said even with -q.
        View.Ended(Number, "Stopped", now);
        if (!reason.empty()) View.Say(Number, reason, true);
        break;
      // Completion is said only without -q.
      case eRunStatus::ProgrammingComplete:
      case eRunStatus::EraseComplete:
        View.Ended(Number, text, now);
        View.Say(Number, text + (reason.empty() ? "" : ": " + reason), false);
        break;
      // Statuses of a run in progress only change the socket's status column.
      case eRunStatus::FileError:
      case eRunStatus::Erasing:
      case eRunStatus::ProgrammingLocation:
      case eRunStatus::ProgrammingEeprom:
      case eRunStatus::SetConfiguration:
        View.Status(Number, text, now);
        break;
    }
  });
  connect(&socket, &TGangSocket::AddressChanged, this,
          [this, Number](const QString& Text) { View.Address(Number, Text.toStdString(), TClock::now()); });
  connect(&socket, &TGangSocket::MessageSent, this,
          [this, Number](int32_t, std::chrono::nanoseconds Left) { View.Sent(Number, Left, TClock::now()); });
  // Recorded before the round hears of the end, so that its result has the record's fate.
  connect(&socket, &TGangSocket::RunEnded, this, [this, Number, &socket, &recorder](eRunEnd How) {
    // Qt calls slots in the order they were connected, so this one runs before the RunEnded
    // connection Play makes each round.
    recorder.Ended(How);
    LastRuns.Remember(socket.Device(), socket.Session().Progress());
    if (!recorder.Failure().empty()) View.Say(Number, recorder.Failure(), true);
  });
}

void TGangRound::StopBy(int Signal) {
  // The first signal is kept; later ones change nothing.
  if (StoppedBy == 0) StoppedBy = Signal;
  // Before every port has answered, AllOpened closes them all.
  if (!Result || !Begun) return;
  for (std::size_t k = 0; k < Playing.size(); ++k) {
    // Only runs that have not ended are stopped.
    if (!Result->Sockets[k].Ended) Sockets[static_cast<std::size_t>(Playing[k].Socket - 1)]->Stop();
  }
}

void TGangRound::AllOpened() {
  // A failing port ends its run, so an ended run means that socket cannot take part.
  const bool allOpen = std::all_of(Result->Sockets.begin(), Result->Sockets.end(),
                                   [](const TSocketRun& Run) { return Run.Opened && !Run.Ended; });
  // A signal that came while the ports were opening keeps the runs from beginning.
  if (allOpen && StoppedBy == 0) {
    Begun = true;
    qCDebug(LogRun, "every port of the gang open: %zu runs begin", Playing.size());
    for (const TSocketPlay& play : Playing) Sockets[static_cast<std::size_t>(play.Socket - 1)]->Begin();
    return;
  }
  // Nothing is sent to any socket unless every one can be written.
  for (const TSocketPlay& play : Playing) Sockets[static_cast<std::size_t>(play.Socket - 1)]->Cancel();
}

TRoundResult TGangRound::Play(const std::shared_ptr<const TCheckedFile>& File, const std::vector<TSocketPlay>& Plays,
                              const TFuses& Fuses, bool EraseFirst) {
  TRoundResult result;
  result.Sockets.resize(Plays.size());
  // Stopped between rounds, or nothing to play: no port is opened, and the signal is reported.
  if (StoppedBy != 0 || Plays.empty()) {
    result.StoppedBy = StoppedBy;
    return result;
  }
  // Shared with AllOpened and StopBy; Playing and Result are cleared again before Play returns.
  Playing = Plays;
  Result = &result;
  Answered = 0;
  Begun = false;
  std::size_t cancelled = 0;
  QEventLoop loop;
  // Over needs every port's answer. If the round never began, it also needs a Cancelled from each
  // play; once begun, every run must end. With four sockets and socket 3 failing, it waits for
  // four answers and four cancels.
  auto over = [&] {
    if (Answered < Plays.size()) return false;
    if (!Begun) return cancelled == Plays.size();
    return std::all_of(result.Sockets.begin(), result.Sockets.end(), [](const TSocketRun& Run) { return Run.Ended; });
  };
  auto quitWhenOver = [&] {
    if (over()) loop.quit();
  };
  std::vector<QMetaObject::Connection> watches;
  for (std::size_t k = 0; k < Plays.size(); ++k) {
    TGangSocket& socket = *Sockets.at(static_cast<std::size_t>(Plays[k].Socket - 1));
    // The lambdas capture locals by reference, so they are tied to the loop and disconnected right
    // after it.
    watches.push_back(connect(&socket, &TGangSocket::Opened, &loop, [&, k](bool Open) {
      result.Sockets[k].Opened = Open;
      // The last answer decides, through AllOpened, whether the round begins.
      if (++Answered == Plays.size()) AllOpened();
      quitWhenOver();
    }));
    watches.push_back(connect(&socket, &TGangSocket::Cancelled, &loop, [&] {
      ++cancelled;
      quitWhenOver();
    }));
    watches.push_back(connect(&socket, &TGangSocket::RunEnded, &loop, [&, k](eRunEnd How) {
      result.Sockets[k].Ended = true;
      result.Sockets[k].How = How;
      quitWhenOver();
    }));
  }
  // Each socket's last reason is cleared and its recorder told what to expect before its port is
  // opened.
  for (const TSocketPlay& play : Plays) {
    const auto at = static_cast<std::size_t>(play.Socket - 1);
    Reasons[at].clear();
    Recorders[at]->Expect(File, Ports[at].Name, play.Number);
    Sockets[at]->Open(play.Plan, Fuses, EraseFirst);
  }
  loop.exec();
  // Disconnected so that no later signal reaches the captured locals.
  for (const QMetaObject::Connection& watch : watches) disconnect(watch);

  for (std::size_t k = 0; k < Plays.size(); ++k) {
    const auto at = static_cast<std::size_t>(Plays[k].Socket - 1);
    TSocketRun& run = result.Sockets[k];
    run.Said = Reasons[at];
    // A socket closed with nothing sent has no record failure or duration to report.
    if (!run.Ended) continue;
    run.RecordFailure = Recorders[at]->Failure();
    run.Duration = Recorders[at]->Duration();
  }
  result.Began = Begun;
  // A signal that came once every run had ended leaves the round as it went.
  const bool stopped = std::any_of(result.Sockets.begin(), result.Sockets.end(),
                                   [](const TSocketRun& Run) { return Run.Ended && Run.How == eRunEnd::Stopped; });
  // The signal is reported only if it kept the round from beginning or actually stopped a run.
  if (!Begun || stopped) result.StoppedBy = StoppedBy;
  // Result is cleared so a later StopBy returns early instead of reading the result returned here.
  Result = nullptr;
  Playing.clear();
  return result;
}
