/*
 * Runs one program or erase from the command line over a TProgrammerSession. TCommandLineView
 * turns the session's status, start and message signals into TRunProgress output; TCommandLineRuns
 * starts a run, waits for its end in a local event loop, and maps the end into a TRunResult with
 * an exit status, recording through Recorder and remembering the run per device. TProgramCommand
 * orders the command's steps: check the file, settle the configuration word, open the ledger, then
 * hand off to ProgramGang or play one run over a session of its own, and finish with an optional
 * JSON report. The free functions below are what both paths share.
 */
#include "app/CommandLineRun.h"

#include <unistd.h>

#include <QEventLoop>
#include <cstdio>
#include <memory>

#include "app/ExitStatus.h"
#include "app/GangCommand.h"
#include "app/RunReport.h"
#include "app/Settings.h"
#include "app/SignalShutdown.h"
#include "ledger/LedgerLocation.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/PrintableText.h"
#include "platform/TermiosDriver.h"

// With ChipLines set, the per-chip line reports the outcome: complete statuses are drawn as plain
// statuses and a stop's reason is not printed.
TCommandLineView::TCommandLineView(TProgrammerSession& Session, TRunProgress& Progress, bool ChipLines)
    : Session(Session), Progress(Progress), ChipLines(ChipLines) {
  connect(&Session, &TProgrammerSession::StatusChanged, this, &TCommandLineView::Status);
  connect(&Session, &TProgrammerSession::RunStarted, this, &TCommandLineView::Started);
  connect(&Session, &TProgrammerSession::MessageSent, this, &TCommandLineView::Sent);
}

void TCommandLineView::Status(eRunStatus Status, const QString& Why) {
  const std::string& text = RunStatusText(Status);
  const std::string reason = Why.toStdString();
  const auto now = TRunProgress::TClock::now();
  switch (Status) {
    case eRunStatus::FileError:
      // The true flag prints the line even with -q, as for the other Outcome calls here.
      Progress.Outcome("velmora: " + reason, true);  // the file's name and line say it
      break;
    case eRunStatus::SerialError:
      Progress.Failure(text, reason);
      break;
    case eRunStatus::Idle:
      // Stopped: what the chip now holds; a batch's line for the chip says it.
      if (!reason.empty() && !ChipLines) Progress.Outcome("velmora: " + reason, true);
      break;
    case eRunStatus::ProgrammingComplete:
    case eRunStatus::EraseComplete:
      if (ChipLines) {
        Progress.Status(text, now);
      } else {
        Progress.Completed(text, reason, now);
      }
      break;
    case eRunStatus::Erasing:
    case eRunStatus::ProgrammingLocation:
    case eRunStatus::ProgrammingEeprom:
    case eRunStatus::SetConfiguration:
      Progress.Status(text, now);
      break;
  }
}

void TCommandLineView::Started() {
  // Before the run's first status, which draws the bar.
  const TRunPlan& plan = Session.Progress().Plan();
  // Begins the bar with the plan's total words and its expected duration at the session's
  // character time.
  Progress.Begin(plan.ProgramWords(), plan.Duration(TProgrammerSession::CharacterTime()), TRunProgress::TClock::now());
}

void TCommandLineView::Sent() {
  const auto now = TRunProgress::TClock::now();
  // Each message sent moves both the words count and the time left, read back from the session.
  Progress.WordsWritten(Session.Progress().WordsWritten(), now);
  Progress.Left(Session.TimeLeft(), now);
}

TCommandLineRuns::TCommandLineRuns(TProgrammerSession& Session, TRunProgress& Progress, ledger::TLedger& Ledger,
                                   std::string Command, std::string PortName)
    : Session(Session), Progress(Progress), Recorder(Session, Ledger, std::move(Command)),
      LastRuns(TSettings::UserFile()), PortName(std::move(PortName)) {
  // Remembers each ended run by device in the user file; WarnOfProtectedChip reads this record
  // before the next run on that device.
  connect(&Session, &TProgrammerSession::RunEnded, this,
          [this] { LastRuns.Remember(this->Session.Device(), this->Session.Progress()); });
}

void TCommandLineRuns::StopBy(int Signal) {
  // Stored before Stop so that Play can report which signal ended a Stopped run.
  StoppedBy = Signal;
  Session.Stop();
}

TRunResult TCommandLineRuns::Program(const std::shared_ptr<const TCheckedFile>& File, const TFuses& Fuses,
                                     bool EraseFirst) {
  return Play(File, [&] { return Session.Start(PlanOf(File), Fuses, EraseFirst); });
}

TRunResult TCommandLineRuns::Erase(const TChipModel& Chip) {
  return Play(nullptr, [&] { return Session.StartErase(Chip); });
}

// Serves both Program and Erase: Start begins the run and returns whether it did.
TRunResult TCommandLineRuns::Play(const std::shared_ptr<const TCheckedFile>& File, const std::function<bool()>& Start) {
  TRunResult result;
  bool ended = false;
  // The run's own loop, not the application's: the next run of a batch follows when it returns.
  QEventLoop loop;
  const QMetaObject::Connection watch =
      connect(&Session, &TProgrammerSession::RunEnded, &loop, [&](eRunEnd How) {
        result.How = How;
        ended = true;
        loop.quit();
      });
  Recorder.Expect(File, PortName);
  // RunEnded may already have come inside Start; exec is skipped then, as it would otherwise wait
  // for an end that has passed.
  if (Start() && !ended) loop.exec();
  // Drops the connection before result, ended and loop, which its lambda refers to, go out of
  // scope.
  disconnect(watch);
  Progress.End();
  if (!ended) {
    // A signal came before the port opened: nothing was sent, nothing is recorded.
    result.StoppedBy = StopSignal();
    result.ExitStatus = ExitStoppedBy(result.StoppedBy);
    return result;
  }
  result.Started = true;
  result.Duration = Recorder.Duration();
  result.RecordFailure = Recorder.Failure();
  // Stopped takes the signal StopBy stored; a serial error and a shutdown both exit as Serial
  // Error.
  switch (result.How) {
    case eRunEnd::Complete:
      result.ExitStatus = ExitComplete;
      break;
    case eRunEnd::Stopped:
      result.StoppedBy = StoppedBy;
      result.ExitStatus = ExitStoppedBy(StoppedBy);
      break;
    case eRunEnd::SerialError:
    case eRunEnd::Shutdown:
      result.ExitStatus = ExitSerialError;
      break;
  }
  if (!result.RecordFailure.empty()) {
    // Said even with -q: the run happened, and the ledger does not know it.
    Progress.Outcome("velmora: " + result.RecordFailure, true);
    // Only a complete run's exit becomes ExitLedger; a stopped or failed run keeps its own status.
    if (result.How == eRunEnd::Complete) result.ExitStatus = ExitLedger;
  }
  return result;
}

namespace {

// One program or erase command: the file checked once, the configuration word settled, the ledger
// opened, then one run over a session of its own.
class TProgramCommand {
 public:
  explicit TProgramCommand(const TProgramOptions& O)
      : Options(O), Progress(stderr, isatty(STDERR_FILENO) == 1, O.Quiet) {
    // An empty file name marks the erase command, here and in Exec.
    Report["command"] = Options.File.empty() ? "erase" : "program";
    Report["chip"] = QString::fromUtf8(Options.Chip->Name.data(), static_cast<qsizetype>(Options.Chip->Name.size()));
    Report["port"] = QString::fromStdString(Options.PortName);
    Report["device"] = QString::fromStdString(Options.Port);
  }

  // The steps run in the order of the class comment; each failure returns through Finish, so
  // --json still prints one document.
  int Exec() {
    if (Options.File.empty()) {
      Progress.Note("erasing a " + Options.ChipText);
    } else {
      File = CheckHexFileOnce(Options.File, *Options.Chip);
      run_report::AddFile(Report, *File);
      if (!File->Check.Passed) {
        const std::string message = CheckFailure(*File);
        Progress.Outcome("velmora: " + message, true);
        return Finish(eOutcome::FileError, RunStatusText(eRunStatus::FileError), message, ExitFileError);
      }
      // The adapter cannot tell which chip it holds: the run's pace and memory are this one's.
      Progress.Note("programming a " + Options.ChipText);
      std::string refusal;
      // A refusal exits as a usage error (2) before the ledger or any port is opened.
      const std::optional<TFuses> settled = SettleConfiguration(Options, File->Check, Progress, refusal);
      if (!settled) {
        std::fprintf(stderr, "velmora: %s\n", refusal.c_str());
        return Finish(eOutcome::UsageError, "", refusal, ExitUsage);
      }
      Chosen = *settled;
    }
    // Before any port is opened: a run the ledger cannot record is not made.
    std::string problem;
    Book = OpenLedger(Options.Ledger, problem);
    if (!Book) {
      std::fprintf(stderr, "velmora: %s\n", problem.c_str());
      return Finish(eOutcome::LedgerError, "", problem, ExitLedger);
    }
    Report["ledger"] = QString::fromStdString(Book->Name());
    if (!Options.Sockets.empty()) {
      if (!Options.Erase) {
        // Each socket is warned about on its own device; with --erase none is, as the chips are
        // erased first.
        for (const TGangPort& socket : Options.Sockets) WarnOfProtectedChip(Progress, socket.Device);
      }
      Report.remove("port");
      Report.remove("device");  // each socket's object names its own
      return ProgramGang({Options.Sockets, File, Chosen, Options.Erase, Options.Quiet, Options.Json, Report}, *Book);
    }

    TProgrammerSession session(platform::DeviceDriver(Options.Port), Options.Port);
    session.FailureHint = platform::MissingPortHint(Options.Port);
    session.SetEraseFirstWay("'velmora program --erase'");
    TCommandLineView view(session, Progress);
    QObject::connect(&session, &TProgrammerSession::StatusChanged,
                     [this](eRunStatus, const QString& Reason) { LastReason = Reason.toStdString(); });
    TCommandLineRuns runs(session, Progress, *Book, Options.File.empty() ? "erase" : "program", Options.PortName);
    // The program then ends with the run; one after a completed run leaves its status.
    TSignalShutdown shutdown([&runs](int Signal) { runs.StopBy(Signal); });
    // Erase and --erase runs get no warning, as both erase protection first.
    if (!Options.File.empty() && !Options.Erase) WarnOfProtectedChip(Progress, session.Device());
    const TRunResult result = Options.File.empty() ? runs.Erase(*Options.Chip) : runs.Program(File, Chosen, Options.Erase);
    if (!result.Started) return Finish(eOutcome::Stopped, "", "stopped before the port was opened", result.ExitStatus);
    Report["recorded"] = result.RecordFailure.empty();
    if (!result.RecordFailure.empty()) Report["record_failure"] = QString::fromStdString(result.RecordFailure);
    run_report::AddRun(Report, session.Progress(), result.Duration);
    const std::string& status = RunStatusText(session.Status());
    const std::string said = LastReason;
    switch (result.How) {
      case eRunEnd::Complete:
        // A complete run whose record failed reports LedgerError with exit 4, as Play set it.
        return Finish(result.ExitStatus == ExitComplete ? eOutcome::Complete : eOutcome::LedgerError, status, said,
                      result.ExitStatus);
      case eRunEnd::Stopped:
        return Finish(eOutcome::Stopped, status, said, result.ExitStatus);
      case eRunEnd::SerialError:
      case eRunEnd::Shutdown:
        break;
    }
    // SerialError and Shutdown both reach here.
    return Finish(eOutcome::SerialError, status, said, result.ExitStatus);
  }

 private:
  int Finish(eOutcome Outcome, const std::string& Status, const std::string& Said, int ExitStatus) {
    // Without --json, the messages already printed to stderr say the outcome; only the status is
    // returned.
    if (!Options.Json) return ExitStatus;
    run_report::AddOutcome(Report, Outcome, Status, Said, ExitStatus);
    run_report::Print(Report);
    return ExitStatus;
  }

  const TProgramOptions Options;
  // Options is declared first, so it is initialized before this member reads its fuses; erase
  // keeps these unchanged.
  TFuses Chosen = Options.Fuses;
  TRunProgress Progress;
  std::shared_ptr<const TCheckedFile> File;
  std::unique_ptr<ledger::TLedger> Book;
  QJsonObject Report;
  std::string LastReason;  // the last status's: what the run's end said
};

}  // namespace

// Returns the fuses to write, or nullopt with Refusal set. The file's word is taken with
// --config-from-file or when WritesFilesWord says so; otherwise the options' fuses are kept and a
// differing file word draws a warning.
std::optional<TFuses> SettleConfiguration(const TProgramOptions& Options, const THexCheck& Check, TRunProgress& Progress,
                                          std::string& Refusal) {
  const std::optional<uint16_t> asked = Check.ConfigWord;
  const TChipModel& chip = *Options.Chip;
  auto refuse = [&Refusal](const std::string& Why) -> std::optional<TFuses> {
    Refusal = Why;
    return std::nullopt;
  };
  TFuses chosen = Options.Fuses;
  if (Options.ConfigFromFile || WritesFilesWord(chip, Options.FusesGiven, Options.OnlyCP, asked)) {
    const std::optional<TFuses> fuses = asked ? FusesOf(chip, *asked) : std::nullopt;
    const std::string from = Options.ConfigFromFile ? "--config-from-file: " : "";
    if (!asked) return refuse(from + "the file holds no configuration word");
    if (!fuses) {
      return refuse(from + "the file's configuration word " + ConfigurationText(chip, *asked) +
                    " cannot be written from the fuse options; give --osc and the fuse options to write another");
    }
    // Protection from the file's word needs --config-from-file or --cp alone.
    if (fuses->CP && !Options.ConfigFromFile && !Options.OnlyCP) {
      return refuse("the file's configuration word " + ConfigurationText(chip, *asked) +
                    " turns code protection on; --config-from-file writes it (so does --cp with no other fuse "
                    "option), or give the fuse options to write another");
    }
    chosen = *fuses;
    if (!Options.ConfigFromFile) {
      Progress.Note("writing the file's configuration word " + ConfigurationText(chip, *asked) +
                    " (fuse options write another)");
    }
  } else if (const auto differs = ConfigurationDiffers(Check, Options.Fuses)) {
    const std::string text = "the file asks for configuration word " + ConfigurationText(chip, differs->Asked) +
                             "; writing " + ConfigurationText(chip, differs->Given) +
                             " from the options (--config-from-file takes the file's)";
    // With protection, which word it is matters as much as the protection line below.
    if (chosen.CP) {
      Progress.Outcome("velmora: warning: " + text, true);
    } else {
      Progress.Warning(text);
    }
  }
  // Checked on the final choice, so the note comes whichever branch turned protection on.
  if (chosen.CP) {
    // Said even with -q: it decides whether this tool can write the chip again.
    Progress.Outcome("velmora: writing code protection: the chip can then be rewritten only after 'velmora erase', "
                     "and cannot be read",
                     true);
  }
  return chosen;
}

void WarnOfProtectedChip(TRunProgress& Progress, const std::string& Device) {
  const std::optional<TLastRun> last = TLastRuns(TSettings::UserFile()).Find(Device);
  // Silent when the device has no remembered run or its last run left protection off.
  if (!last || !last->CodeProtection) return;
  // Said even with -q, before anything is written: nothing of the file would reach such a chip.
  Progress.Outcome("velmora: the last run on " + platform::DisplayName(Device) +
                       " left code protection on: a protected chip takes none of this file; --erase erases it first",
                   true);
}

std::unique_ptr<ledger::TLedger> OpenLedger(const std::string& Named, std::string& Problem) {
  const std::optional<ledger::TLedgerLocation> location = ledger::ParseLedgerLocation(Named, Problem);
  // Problem is set by whichever step fails, parsing the location or opening it; the result is null
  // then.
  return location ? ledger::TLedger::Open(*location, Problem) : nullptr;
}

// No file word means false; no fuse options means true; otherwise true only for --cp alone with a
// file word that turns protection on. Example: --cp alone and a file word with protection off
// gives false, so the options' word is written.
bool WritesFilesWord(const TChipModel& Chip, bool FusesGiven, bool OnlyCP, std::optional<uint16_t> FileWord) {
  if (!FileWord) return false;
  if (!FusesGiven) return true;
  const std::optional<TFuses> fuses = FusesOf(Chip, *FileWord);
  return OnlyCP && fuses && fuses->CP;
}

// Serves erase as well, when Options.File is empty.
int ProgramChip(const TProgramOptions& Options) {
  TProgramCommand command(Options);
  return command.Exec();
}
