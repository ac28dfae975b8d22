#include "app/BatchCommand.h"

#include <unistd.h>

#include <QEventLoop>
#include <QJsonArray>
#include <cstdio>
#include <filesystem>

#include "app/Batch.h"
#include "app/ExitStatus.h"
#include "app/InputLines.h"
#include "app/RunReport.h"
#include "app/Settings.h"
#include "app/SignalShutdown.h"
#include "platform/PortProblem.h"
#include "platform/PrintableText.h"
#include "platform/TermiosDriver.h"

namespace {

QString Text(const std::string& Value) { return QString::fromStdString(Value); }

std::string Trimmed(const std::string& Line) {
  const std::size_t first = Line.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return Line.substr(first, Line.find_last_not_of(" \t") - first + 1);
}

class TBatchCommand {
 public:
  explicit TBatchCommand(const TBatchOptions& O)
      : Options(O), Progress(stderr, isatty(STDERR_FILENO) == 1, O.Quiet), Input(STDIN_FILENO) {
    Report["kind"] = "summary";
    Report["command"] = "batch";
    Report["chip"] = QString::fromUtf8(Options.Chip->Name.data(), static_cast<qsizetype>(Options.Chip->Name.size()));
    Report["port"] = Text(Options.PortName);
    Report["device"] = Text(Options.Port);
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

    TProgrammerSession session(platform::DeviceDriver(Options.Port), Options.Port);
    session.FailureHint = platform::MissingPortHint(Options.Port);
    session.SetEraseFirstWay("'velmora batch --erase'");
    TCommandLineView view(session, Progress, true);
    TLastRuns lastRuns(TSettings::UserFile());
    QObject::connect(&session, &TProgrammerSession::RunEnded,
                     [&] { lastRuns.Remember(session.Device(), session.Progress()); });
    TBatchSettings settings;
    settings.File = File;
    settings.Fuses = *fuses;
    settings.EraseFirst = Options.Erase;
    settings.Serial = Options.Serial;
    settings.Series = Options.Series;
    settings.Count = Options.Count;
    TBatch batch(settings, *Book);
    batch.AddSocket(session, Options.PortName);
    QObject::connect(&batch, &TBatch::ChipEnded, [&](const TBatchChip& Chip) { SayChip(batch, session, Chip); });
    if (!batch.Begin()) return Ended(batch);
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
      WarnOfProtectedChip(Progress, session.Device());
    }
    // A signal ends the chip in progress as Stop does, or the wait for the next line.
    TSignalShutdown shutdown([&](int) {
      batch.Stop();
      Input.Cancel();
    });
    while (batch.Going()) {
      if (const std::string change = batch.FileChange(); !change.empty()) {
        Report["file_changed"] = true;
        Progress.Outcome("velmora: " + change, true);
      }
      if (!Ask(batch)) break;
      QEventLoop wait;
      bool over = false;
      const QMetaObject::Connection watch = QObject::connect(&batch, &TBatch::RoundEnded, &wait, [&] {
        over = true;
        wait.quit();
      });
      if (batch.StartRound() && !over) wait.exec();
      QObject::disconnect(watch);
      Progress.End();
    }
    return Ended(batch);
  }

 private:
  // Waits for the line that starts the next chip; false when the batch is to end instead.
  bool Ask(TBatch& Batch) {
    const std::string prompt = "Put chip " + std::to_string(Batch.NextIndex()) +
                               " in the socket, then press Enter (q and Enter ends the batch)";
    for (;;) {
      // A terminal's user answers after the prompt; a script's line comes whether it is shown or not.
      if (Input.IsTerminal() && isatty(STDERR_FILENO) == 1) {
        std::fputs((prompt + " ").c_str(), stderr);
        std::fflush(stderr);
      } else {
        Progress.Outcome(prompt, Input.IsTerminal());
      }
      const std::optional<std::string> line = Input.Next();
      if (!Batch.Going()) return false;  // a signal came
      const std::string answer = line ? Trimmed(*line) : "q";
      if (answer.empty()) return true;
      if (answer == "q" || answer == "Q") {
        Batch.End();
        return false;
      }
      Progress.Outcome("velmora: '" + platform::DisplayName(answer) +
                           "' is not an answer: an empty line writes the next chip, q ends the batch",
                       true);
    }
  }

  void SayChip(const TBatch& Batch, const TProgrammerSession& Session, const TBatchChip& Chip) {
    Progress.End();
    Progress.Outcome(TBatch::ChipLine(Chip), !Chip.Written());
    if (!Chip.RecordFailure.empty()) Progress.Outcome("velmora: " + Chip.RecordFailure, true);
    if (!Options.Json) return;
    QJsonObject chip{{"kind", "chip"}, {"command", "batch"}, {"index", Chip.Index}, {"chip", Report["chip"]},
                     {"port", Report["port"]}, {"device", Report["device"]}, {"ledger", Report["ledger"]}};
    run_report::AddFile(chip, *File);
    if (Chip.Serial) {
      run_report::AddImage(chip, Chip.Serial->Image, *Chip.Plan);
      chip["serial"] = run_report::Serial(*Batch.Settings().Serial, *Chip.Serial);
      chip["series"] = Text(Options.Series);
      chip["serial_state"] = Chip.Written() ? "written" : "spoiled";
    }
    run_report::AddRun(chip, Session.Progress(), Chip.Duration);
    chip["recorded"] = Chip.RecordFailure.empty();
    if (!Chip.RecordFailure.empty()) chip["record_failure"] = Text(Chip.RecordFailure);
    const eOutcome outcome = Chip.How == eRunEnd::SerialError ? eOutcome::SerialError
                             : !Chip.Written()                ? eOutcome::Stopped
                             : Chip.RecordFailure.empty()     ? eOutcome::Complete
                                                              : eOutcome::LedgerError;
    run_report::AddEnd(chip, outcome, RunStatusText(Session.Status()), Chip.Said);
    run_report::Print(chip, true);
  }

  // The summary, and the exit status for how the batch ended.
  int Ended(const TBatch& Batch) {
    Progress.End();
    // A stop, a port's failure and a chip's record that failed were said with their chip.
    const bool said = Batch.Ended() == eBatchEnd::Stopped || Batch.Ended() == eBatchEnd::SerialError ||
                      (!Batch.Chips().empty() && Batch.Chips().back().RecordFailure == Batch.Problem());
    if (!Batch.Problem().empty() && !said) Progress.Outcome("velmora: " + Batch.Problem(), true);
    const std::string summary = Batch.Summary();
    Progress.Outcome(summary, true);
    int written = 0, stopped = 0, failed = 0;
    QJsonArray serials, spoiled;
    for (const TBatchChip& chip : Batch.Chips()) {
      ++(chip.Written() ? written : chip.How == eRunEnd::SerialError ? failed : stopped);
      if (chip.Number && !chip.Written()) spoiled.append(static_cast<qint64>(chip.Number->Number));
    }
    for (const int64_t number : Batch.Serials()) serials.append(static_cast<qint64>(number));
    for (const int64_t number : Batch.SpoiledUnused()) spoiled.append(static_cast<qint64>(number));
    Report["chips_written"] = written;
    Report["chips_stopped"] = stopped;
    Report["chips_failed"] = failed;
    if (Options.Serial) {
      Report["serials"] = serials;
      Report["spoiled"] = spoiled;
    }
    if (!Report.contains("file_changed")) Report["file_changed"] = false;
    switch (Batch.Ended()) {
      case eBatchEnd::Going:
      case eBatchEnd::Done:
        break;
      case eBatchEnd::Stopped:
        return Finish(eOutcome::Stopped, summary, ExitStoppedBy(StopSignal()));
      case eBatchEnd::SerialError:
        return Finish(eOutcome::SerialError, Batch.Problem(), ExitSerialError);
      case eBatchEnd::Ledger:
        return Finish(eOutcome::LedgerError, Batch.Problem(), ExitLedger);
      case eBatchEnd::Refused:
      case eBatchEnd::Misfit:
        return Finish(eOutcome::UsageError, Batch.Problem(), ExitUsage);
    }
    return Finish(eOutcome::Complete, summary, ExitComplete);
  }

  int Finish(eOutcome Outcome, const std::string& Said, int ExitStatus) {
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

std::string DefaultSeries(const std::string& File) { return std::filesystem::path(File).stem().string(); }

int BatchChips(const TBatchOptions& Options) {
  TBatchCommand command(Options);
  return command.Exec();
}
