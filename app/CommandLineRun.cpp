#include "app/CommandLineRun.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "app/ExitStatus.h"
#include "app/LastRuns.h"
#include "app/ProgrammerSession.h"
#include "app/RunProgress.h"
#include "app/Settings.h"
#include "app/SignalShutdown.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/TermiosDriver.h"
#include "platform/PrintableText.h"

namespace {

class TCommandLineRun final : private IRunView {
 public:
  explicit TCommandLineRun(const TProgramOptions& O)
      : Options(O),
        Progress(stderr, isatty(STDERR_FILENO) == 1, O.Quiet),
        Session(*this, platform::DeviceDriver(O.Port), O.Port) {
    Session.FailureHint = platform::MissingPortHint(O.Port);
  }

  ~TCommandLineRun() override { Session.Shutdown(); }

  int Exec() {
    if (Options.File.empty()) {
      Session.OpenErase(*Options.Chip);
      Progress.Note("erasing a " + Options.ChipText);
    } else {
      if (!Session.Open(Options.File, *Options.Chip)) return ExitFileError;
      // The adapter cannot tell which chip it holds: the run's pace and memory are this one's.
      Progress.Note("programming a " + Options.ChipText);
      if (const int refused = SettleConfiguration()) {
        Session.Cancel();
        return refused;
      }
    }
    if (!Options.File.empty() && !Options.Erase) WarnOfProtectedChip();
    // A signal stops the run as Stop does, closing the port; the program then ends with it. One
    // that finds the run over changes nothing: the run's end says what the chip holds.
    TSignalShutdown shutdown([this](int Signal) {
      StoppedBy = Signal;
      Session.Stop();
    });
    // Before the start, whose first status draws the bar.
    const TRunPlan plan = Session.Progress().PlanFor(Options.Erase);
    Progress.Begin(plan.ProgramWords(), plan.Duration(TProgrammerSession::CharacterTime()), TRunProgress::TClock::now());
    if (!Session.Start(Options.Erase)) {
      // The run has ended with the reason, or a signal came first and nothing was opened.
      return How == eRunEnd::SerialError ? ExitSerialError : ExitStoppedBy(StopSignal());
    }
    QCoreApplication::exec();
    Progress.End();
    switch (How) {
      case eRunEnd::Complete: return ExitComplete;
      case eRunEnd::FileError: return ExitFileError;
      case eRunEnd::Stopped: return ExitStoppedBy(StoppedBy);
      default: return ExitSerialError;
    }
  }

 private:
  // 0 to go on with the fuses settled, or the exit status. The file's word is written unless fuse
  // options replace it; code protection only when --cp or --config-from-file asks for it.
  int SettleConfiguration() {
    const std::optional<uint16_t> asked = Session.FileCheck().ConfigWord;
    const TChipModel& chip = *Options.Chip;
    auto refuse = [](const std::string& Why) {
      std::fprintf(stderr, "velmora: %s\n", Why.c_str());
      return ExitUsage;
    };
    if (Options.ConfigFromFile || WritesFilesWord(chip, Options.FusesGiven, Options.OnlyCP, asked)) {
      const std::optional<TFuses> fuses = asked ? FusesOf(chip, *asked) : std::nullopt;
      const std::string from = Options.ConfigFromFile ? "--config-from-file: " : "";
      if (!asked) return refuse(from + "the file holds no configuration word");
      if (!fuses) {
        return refuse(from + "the file's configuration word " + ConfigurationText(chip, *asked) +
                      " cannot be written from the fuse options; give --osc and the fuse options to write another");
      }
      if (fuses->CP && !Options.ConfigFromFile && !Options.OnlyCP) {
        return refuse("the file's configuration word " + ConfigurationText(chip, *asked) +
                      " turns code protection on; --config-from-file writes it (so does --cp with no other fuse "
                      "option), or give the fuse options to write another");
      }
      Chosen = *fuses;
      if (!Options.ConfigFromFile) {
        Progress.Note("writing the file's configuration word " + ConfigurationText(chip, *asked) +
                      " (fuse options write another)");
      }
    } else if (const auto differs = Session.ConfigurationDiffers(Options.Fuses)) {
      const std::string text = "the file asks for configuration word " + ConfigurationText(chip, differs->Asked) +
                               "; writing " + ConfigurationText(chip, differs->Given) +
                               " from the options (--config-from-file takes the file's)";
      // With protection, which word it is matters as much as the protection line below.
      if (Chosen.CP) {
        Progress.Outcome("velmora: warning: " + text, true);
      } else {
        Progress.Warning(text);
      }
    }
    if (Chosen.CP) {
      // Said even with -q: it decides whether this tool can write the chip again.
      Progress.Outcome("velmora: writing code protection: the chip can then be rewritten only after 'velmora erase', "
                       "and cannot be read",
                       true);
    }
    return 0;
  }

  // Said even with -q, before anything is written: nothing of the file would reach such a chip.
  void WarnOfProtectedChip() {
    const std::optional<TLastRun> last = LastRuns.Find(Session.Device());
    if (!last || !last->CodeProtection) return;
    Progress.Outcome("velmora: the last run on " + platform::DisplayName(Session.Device()) +
                         " left code protection on: a protected chip takes none of this file; --erase erases it first",
                     true);
  }

  void ShowStatus(const std::string& Text, const std::string& Reason) override {
    if (Text == RunText::FileError) {
      Progress.Outcome("velmora: " + Reason, true);  // the file's name and line say it
    } else if (Text == RunText::SerialError) {
      Progress.Failure(Text, Reason);
    } else if (Text == RunText::Idle && !Reason.empty()) {
      Progress.Outcome("velmora: " + Reason, true);  // stopped: what the chip now holds
    } else if (Text == RunText::ProgrammingComplete || Text == RunText::EraseComplete) {
      Progress.Completed(Text, Reason, TRunProgress::TClock::now());
    } else {
      Progress.Status(Text, TRunProgress::TClock::now());
    }
  }
  void ShowAddress(const std::string&) override {}
  void MessageSent() override {
    const auto now = TRunProgress::TClock::now();
    Progress.WordsWritten(Session.Progress().WordsWritten(), now);
    Progress.Left(Session.TimeLeft(), now);
  }
  TFuses Fuses() override { return Chosen; }
  std::string EraseFirstWay() override { return "'velmora program --erase'"; }
  void RunStarted() override {}
  void RunEnded(eRunEnd End) override {
    How = End;
    LastRuns.Remember(Session.Device(), Session.Progress());
    QCoreApplication::exit(0);
  }

  const TProgramOptions Options;
  TFuses Chosen = Options.Fuses;
  TRunProgress Progress;
  TProgrammerSession Session;
  TLastRuns LastRuns{TSettings::UserFile()};
  eRunEnd How = eRunEnd::Shutdown;
  int StoppedBy = 0;
};

}  // namespace

bool WritesFilesWord(const TChipModel& Chip, bool FusesGiven, bool OnlyCP, std::optional<uint16_t> FileWord) {
  if (!FileWord) return false;
  if (!FusesGiven) return true;
  const std::optional<TFuses> fuses = FusesOf(Chip, *FileWord);
  return OnlyCP && fuses && fuses->CP;
}

int ProgramChip(const TProgramOptions& Options) {
  TCommandLineRun run(Options);
  return run.Exec();
}
