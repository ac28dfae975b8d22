/*
 * Runs "velmora batch": it checks the HEX file, settles the fuses and opens the ledger before any
 * port, then drives a TBatch. On one socket, the session runs on this thread and a local event
 * loop waits for RoundEnded. A gang has TGangRound play each round and feeds the results back
 * through ReserveRound, Unbegun and Played. Between rounds it prompts on standard error and reads
 * standard input, and a signal stops the batch and cancels the wait for input. With --json, a
 * record is printed per chip and a summary record is printed last, whose outcome and exit status
 * follow how the batch ended.
 */
#include "app/BatchCommand.h"

#include <unistd.h>

#include <QEventLoop>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "app/Batch.h"
#include "app/BatchReport.h"
#include "app/ExitStatus.h"
#include "app/GangCommand.h"
#include "app/GangProgress.h"
#include "app/GangRound.h"
#include "app/InputLines.h"
#include "app/RunReport.h"
#include "app/Settings.h"
#include "app/SignalShutdown.h"
#include "platform/PortProblem.h"
#include "platform/PrintableText.h"
#include "platform/TermiosDriver.h"

namespace {

QString Text(const std::string& Value) { return QString::fromStdString(Value); }

// Only spaces and tabs are trimmed, and an all-blank line becomes empty, which Ask takes as Enter.
std::string Trimmed(const std::string& Line) {
  const std::size_t first = Line.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return Line.substr(first, Line.find_last_not_of(" \t") - first + 1);
}

class TBatchCommand {
 public:
  // The summary report is filled with what is known before the file check, so even an early
  // failure's record names the chip, port and device.
  explicit TBatchCommand(const TBatchOptions& O)
      : Options(O), Progress(stderr, isatty(STDERR_FILENO) == 1, O.Quiet), Input(STDIN_FILENO) {
    Report["kind"] = "summary";
    Report["command"] = "batch";
    Report["chip"] = QString::fromUtf8(Options.Chip->Name.data(), static_cast<qsizetype>(Options.Chip->Name.size()));
    Report["port"] = Text(Options.PortName);
    Report["device"] = Text(Options.Port);
    if (!Options.Sockets.empty()) Report["sockets"] = static_cast<int>(Options.Sockets.size());
    if (Options.Count > 0) Report["count"] = Options.Count;
    if (Options.Serial) Report["series"] = Text(Options.Series);
  }

  int Exec() {
    File = CheckHexFileOnce(Options.File, *Options.Chip);
    Report["file"] = Text(File->Path);
    if (!File->Check.Passed) {
      const std::string message = CheckFailure(*File);
      Progress.Outcome("velmora: " + message, true);
      return Finish(eOutcome::FileError, message, ExitFileError);
    }
    Report["sha256"] = Text(File->Sha256);
    Progress.Note("writing " + platform::DisplayName(Options.File) + " to chip after chip, each a " + Options.ChipText);
    std::string problem;
    const std::optional<TFuses> fuses = SettleConfiguration(Options, File->Check, Progress, problem);
    if (!fuses) {
      std::fprintf(stderr, "velmora: %s\n", problem.c_str());
      return Finish(eOutcome::UsageError, problem, ExitUsage);
    }
    // Before any port: no chip is written that the ledger cannot record.
    Book = OpenLedger(Options.Ledger, problem);
    if (!Book) {
      std::fprintf(stderr, "velmora: %s\n", problem.c_str());
      return Finish(eOutcome::LedgerError, problem, ExitLedger);
    }
    Report["ledger"] = Text(Book->Name());

    TBatchSettings settings;
    settings.File = File;
    settings.Fuses = *fuses;
    settings.EraseFirst = Options.Erase;
    settings.Serial = Options.Serial;
    settings.Series = Options.Series;
    settings.Count = Options.Count;
    // No sockets listed means the single port given.
    return Options.Sockets.empty() ? OneSocket(settings) : Gang(settings);
  }

 private:
  enum class eAnswer { Next, Retry, End };

  // What the batch tells before its first chip.
  void Notes(const std::vector<std::string>& Devices) {
    if (Options.Serial) {
      Progress.Note("each chip gets the next number of series " + Options.Series + " in ledger " + Book->Name() +
                    " at " + Options.Serial->Describe() + " (a new series starts at " +
                    std::to_string(Options.Serial->Start) + ", step " + std::to_string(Options.Serial->Step) + ")");
    } else {
      Progress.Note("each chip's run is recorded in ledger " + Book->Name());
    }
    if (!Options.Erase) {
      Progress.Note("each chip is written over what it holds, and its checksum is a blank chip's; --erase makes each "
                    "chip hold exactly this file");
      // Without --erase, each device is checked for a protected chip before the first round.
      for (const std::string& device : Devices) WarnOfProtectedChip(Progress, device);
    }
  }

  void SayFileChange(TBatch& Batch) {
    if (const std::string change = Batch.FileChange(); !change.empty()) {
      // file_changed is set once and never cleared; Ended fills in false if the file never
      // changed.
      Report["file_changed"] = true;
      Progress.Outcome("velmora: " + change, true);
    }
  }

  int OneSocket(const TBatchSettings& Settings) {
    // The session is declared before the batch, so it outlives the batch, which holds a pointer to
    // it.
    TProgrammerSession session(platform::DeviceDriver(Options.Port), Options.Port);
    session.FailureHint = platform::MissingPortHint(Options.Port);
    session.SetEraseFirstWay("'velmora batch --erase'");
    TCommandLineView view(session, Progress, true);
    TLastRuns lastRuns(TSettings::UserFile());
    // Every run's end on this session is remembered in the user's last runs.
    QObject::connect(&session, &TProgrammerSession::RunEnded,
                     [&] { lastRuns.Remember(session.Device(), session.Progress()); });
    TBatch batch(Settings, *Book);
    batch.AddSocket(session, Options.PortName);
    QObject::connect(&batch, &TBatch::ChipEnded, [&](const TBatchChip& Chip) { SayChip(batch, session, Chip); });
    if (!batch.Begin()) return Ended(batch);
    Notes({session.Device()});
    // A signal ends the chip in progress as Stop does, or the wait for the next line.
    TSignalShutdown shutdown([&](int) {
      batch.Stop();
      Input.Cancel();
    });
    while (batch.Going()) {
      SayFileChange(batch);
      const std::string prompt = "Put chip " + std::to_string(batch.NextIndex()) +
                                 " in the socket, then press Enter (q and Enter ends the batch)";
      // CanRetry is false on one socket, so any answer but Next ends the loop.
      if (Ask(batch, prompt, false) != eAnswer::Next) break;
      QEventLoop wait;
      bool over = false;
      // The connection is made before StartRound because a round whose port fails ends inside it.
      // RoundEnded then sets over and exec is skipped instead of waiting for a signal that has
      // already passed.
      const QMetaObject::Connection watch = QObject::connect(&batch, &TBatch::RoundEnded, &wait, [&] {
        over = true;
        wait.quit();
      });
      if (batch.StartRound() && !over) wait.exec();
      // The lambda captures wait and over, which go out of scope at the end of this pass, so it
      // must not stay connected.
      QObject::disconnect(watch);
      Progress.End();
    }
    return Ended(batch);
  }

  // Rounds of a chip in each socket, every socket's session on a thread of its own.
  int Gang(const TBatchSettings& Settings) {
    const std::size_t sockets = Options.Sockets.size();
    std::vector<std::string> labels, devices;
    for (const TGangPort& port : Options.Sockets) {
      labels.push_back(GangPortLabel(port));
      devices.push_back(port.Device);
    }
    TGangProgress view(stderr, isatty(STDERR_FILENO) == 1, Options.Quiet, labels);
    TGangRound round(Options.Sockets, view, *Book, "batch", "'velmora batch --erase'",
                     [](const std::string& Device) { return platform::DeviceDriver(Device); });
    TBatch batch(Settings, *Book);
    // A gang adds no sockets to the batch, so their count is given here for Sockets and Remaining.
    batch.SetSockets(sockets);
    if (!batch.Begin()) return Ended(batch);
    Notes(devices);
    TSignalShutdown shutdown([&](int Signal) {
      // The round is told the signal first, so its result's StoppedBy picks the reason given to
      // Unbegun.
      round.StopBy(Signal);
      batch.Stop();
      Input.Cancel();
    });
    std::vector<std::size_t> all(sockets);
    for (std::size_t k = 0; k < sockets; ++k) all[k] = k;
    std::vector<std::size_t> failed;  // the last round's, to retry or skip
    int rounds = 0;
    bool portFailed = false;
    while (batch.Going()) {
      SayFileChange(batch);
      std::string prompt = "Put chips in " + GangSockets(Numbered(all)) + ", then press Enter";
      if (!failed.empty()) prompt += "; r and Enter retries " + GangSockets(Numbered(failed)) + " alone";
      prompt += " (q and Enter ends the batch)";
      const eAnswer answer = Ask(batch, prompt, !failed.empty());
      if (answer == eAnswer::End) break;
      // A retry plays only the failed sockets. The list is cut to Remaining: with Count 10, 8
      // begun and four sockets, only sockets 1 and 2 play.
      std::vector<std::size_t> playing = answer == eAnswer::Retry ? failed : all;
      if (playing.size() > batch.Remaining()) playing.resize(batch.Remaining());
      std::vector<TBatchChip> chips = batch.ReserveRound(playing);
      // Going guarantees at least one chip may begin, so an empty round means the ledger failed or
      // a number did not fit.
      if (chips.empty()) break;
      std::vector<TSocketPlay> plays;
      for (const TBatchChip& chip : chips) plays.push_back({static_cast<int>(chip.Socket + 1), chip.Plan, chip.Number});
      const TRoundResult result = round.Play(File, plays, Settings.Fuses, Settings.EraseFirst);
      view.End();

      // A socket that did not end never began, and its chip is told through Unbegun before any
      // Played, so indexes leave no gap.
      std::vector<TBatchChip> unbegun;
      for (std::size_t k = 0; k < chips.size(); ++k) {
        if (!result.Sockets[k].Ended) unbegun.push_back(chips[k]);
      }
      if (!unbegun.empty()) {
        batch.Unbegun(unbegun, result.StoppedBy != 0 ? "the batch was stopped before the round began"
                                                     : "the round did not begin: a port could not be opened");
      }
      std::vector<int> written, failedNow, stopped;
      std::vector<int64_t> writtenSerials, failedSerials, stoppedSerials;
      failed.clear();
      for (std::size_t k = 0; k < chips.size(); ++k) {
        const TSocketRun& run = result.Sockets[k];
        if (!run.Ended) continue;
        TBatchChip ended = std::move(chips[k]);
        const int socket = static_cast<int>(ended.Socket + 1);
        const TProgrammerSession& session = round.Socket(socket).Session();
        ended.How = run.How;
        ended.Duration = run.Duration;
        ended.Said = run.Said;
        ended.RecordFailure = run.RecordFailure;
        // The checksum comes from the socket's own session, and only for a written chip.
        if (ended.Written()) ended.Checksum = session.Progress().Checksum();
        // Played renumbers the chip and keeps it, and the reference it returns is what is printed.
        const TBatchChip& chip = batch.Played(std::move(ended));
        view.Say(socket, TBatch::ChipLine(chip), !chip.Written());
        if (Options.Json) {
          const TGangPort& port = Options.Sockets[chip.Socket];
          const QJsonObject base{{"kind", "chip"}, {"command", "batch"}, {"socket", socket},
                                 {"chip", Report["chip"]}, {"port", Text(port.Name)}, {"device", Text(port.Device)},
                                 {"ledger", Report["ledger"]}};
          run_report::Print(batch_report::Chip(base, batch, session, chip), true);
        }
        // std::tie picks references to the pair of vectors for the chip's outcome, so the
        // push_backs below land in that pair.
        auto [numbers, serials] = chip.Written()                   ? std::tie(written, writtenSerials)
                                  : chip.How == eRunEnd::SerialError ? std::tie(failedNow, failedSerials)
                                                                     : std::tie(stopped, stoppedSerials);
        numbers.push_back(socket);
        if (chip.Number) serials.push_back(chip.Number->Number);
        // Failed sockets are kept 0-based, as ReserveRound takes them, for the next prompt's
        // retry.
        if (chip.How == eRunEnd::SerialError) failed.push_back(chip.Socket);
      }
      // portFailed is never cleared, so one failed port makes the exit status a serial error even
      // if the batch otherwise completed.
      if (!failedNow.empty()) portFailed = true;
      if (!result.Began) {
        if (result.StoppedBy != 0) break;
        // Each socket that could not be opened has said why; nothing was sent to any.
        failed.clear();
        view.Line("velmora: the round did not begin, no chip written: " + GangSockets(failedNow) +
                      " could not be opened; Enter tries the round again",
                  true);
        continue;
      }
      ++rounds;
      std::string line = "round " + std::to_string(rounds) + ": ";
      auto part = [&](const std::vector<int>& Numbers, const std::vector<int64_t>& Serials, const char* How,
                      const char* Spoiled) {
        if (Numbers.empty()) return;
        // A line still ending in ": " has no part yet, so only later parts get "; " before them.
        if (!line.ends_with(": ")) line += "; ";
        line += GangSockets(Numbers) + " " + How;
        if (!Serials.empty()) line += " (" + batch.SerialText(Serials) + Spoiled + ")";
      };
      part(written, writtenSerials, "written", "");
      part(failedNow, failedSerials, "failed", " spoiled");
      part(stopped, stoppedSerials, "stopped", " spoiled");
      view.Line(line, !failedNow.empty() || !stopped.empty());
    }
    return Ended(batch, portFailed);
  }

  static std::vector<int> Numbered(const std::vector<std::size_t>& Sockets) {
    std::vector<int> numbers;
    // Sockets are shown to the user from 1.
    for (const std::size_t socket : Sockets) numbers.push_back(static_cast<int>(socket + 1));
    return numbers;
  }

  // Waits for the line that starts the next round: Enter, "r" and Enter to retry the last round's
  // failed sockets when CanRetry, or "q" and Enter (or the input's end, or a signal) to end.
  eAnswer Ask(TBatch& Batch, const std::string& Prompt, bool CanRetry) {
    for (;;) {
      // A terminal's user answers after the prompt; a script's line comes whether it is shown or not.
      if (Input.IsTerminal() && isatty(STDERR_FILENO) == 1) {
        std::fputs((Prompt + " ").c_str(), stderr);
        std::fflush(stderr);
      } else {
        // Without a terminal, the prompt is printed as an outcome line, so a script's log still
        // shows each step.
        Progress.Outcome(Prompt, Input.IsTerminal());
      }
      const std::optional<std::string> line = Input.Next();
      if (!Batch.Going()) return eAnswer::End;  // a signal came
      // The end of the input is taken as "q", and the batch ends as a user's end.
      const std::string answer = line ? Trimmed(*line) : "q";
      if (answer.empty()) return eAnswer::Next;
      if (CanRetry && (answer == "r" || answer == "R")) return eAnswer::Retry;
      if (answer == "q" || answer == "Q") {
        Batch.End();
        return eAnswer::End;
      }
      // Any other answer is named and the prompt is asked again.
      Progress.Outcome("velmora: '" + platform::DisplayName(answer) + "' is not an answer: an empty line writes the next " +
                           (Batch.Sockets() > 1 ? "round" : "chip") + (CanRetry ? ", r retries the failed sockets" : "") +
                           ", q ends the batch",
                       true);
    }
  }

  void SayChip(const TBatch& Batch, const TProgrammerSession& Session, const TBatchChip& Chip) {
    // The progress line is closed before the chip's line, so the two do not share a line.
    Progress.End();
    Progress.Outcome(TBatch::ChipLine(Chip), !Chip.Written());
    if (!Chip.RecordFailure.empty()) Progress.Outcome("velmora: " + Chip.RecordFailure, true);
    if (!Options.Json) return;
    const QJsonObject base{{"kind", "chip"}, {"command", "batch"}, {"chip", Report["chip"]}, {"port", Report["port"]},
                           {"device", Report["device"]}, {"ledger", Report["ledger"]}};
    run_report::Print(batch_report::Chip(base, Batch, Session, Chip), true);
  }

  // The summary, and the exit status for how the batch ended; 3 when a socket's port failed in a
  // batch that went on without it.
  int Ended(const TBatch& Batch, bool PortFailed = false) {
    Progress.End();
    // A stop, a port's failure and a chip's record that failed were said with their chip.
    const bool said = Batch.Ended() == eBatchEnd::Stopped || Batch.Ended() == eBatchEnd::SerialError ||
                      (!Batch.Chips().empty() && Batch.Chips().back().RecordFailure == Batch.Problem());
    if (!Batch.Problem().empty() && !said) Progress.Outcome("velmora: " + Batch.Problem(), true);
    const std::string summary = Batch.Summary();
    Progress.Outcome(summary, true);
    batch_report::AddCounts(Report, Batch);
    if (!Report.contains("file_changed")) Report["file_changed"] = false;
    batch_report::TEnd end = batch_report::End(Batch, summary, StopSignal());
    // A completed batch whose gang lost a port is reported as a serial error instead.
    if (PortFailed && end.Outcome == eOutcome::Complete) end = {eOutcome::SerialError, summary, ExitSerialError};
    return Finish(end.Outcome, end.Said, end.ExitStatus);
  }

  int Finish(eOutcome Outcome, const std::string& Said, int ExitStatus) {
    // The exit status is the same with or without --json; only the summary record depends on it.
    if (!Options.Json) return ExitStatus;
    run_report::AddOutcome(Report, Outcome, "", Said, ExitStatus);
    run_report::Print(Report, true);
    return ExitStatus;
  }

  const TBatchOptions Options;
  TRunProgress Progress;
  TInputLines Input;
  std::shared_ptr<const TCheckedFile> File;
  std::unique_ptr<ledger::TLedger> Book;
  QJsonObject Report;
};

}  // namespace

// The series defaults to the file's name without directory or extension: "boards/led.hex" gives
// "led".
std::string DefaultSeries(const std::string& File) { return std::filesystem::path(File).stem().string(); }

int BatchChips(const TBatchOptions& Options) {
  TBatchCommand command(Options);
  return command.Exec();
}
