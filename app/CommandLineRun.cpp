#include "app/CommandLineRun.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "app/ProgrammerSession.h"
#include "app/RunProgress.h"
#include "app/SignalShutdown.h"
#include "platform/PortProblem.h"
#include "platform/TermiosDriver.h"

namespace {

enum : int { ExitComplete = 0, ExitFileError = 1, ExitUsage = 2, ExitSerialError = 3 };

bool IsPortNumber(const std::string& Port) { return Port.size() == 1 && Port[0] >= '1' && Port[0] <= '9'; }

class TCommandLineRun final : private IRunView {
 public:
  explicit TCommandLineRun(const TProgramOptions& O)
      : Options(O),
        Progress(stderr, isatty(STDERR_FILENO) == 1, O.Quiet),
        Session(*this, IsPortNumber(O.Port) ? platform::SystemSerialDriver() : platform::DeviceDriver(O.Port),
                IsPortNumber(O.Port) ? std::string() : O.Port) {
    if (IsPortNumber(O.Port)) Session.Serial1.SetPort(static_cast<sPorts>(O.Port[0] - '0'));
    Session.FailureHint = platform::PortsCommandHint;
  }

  ~TCommandLineRun() override { Session.Shutdown(); }

  int Exec() {
    if (!Session.Open(Options.File)) return ExitFileError;
    if (const int refused = SettleConfiguration()) {
      Session.Cancel();
      return refused;
    }
    // A signal stops the run as Stop does, closing the port; the program then ends with it.
    TSignalShutdown shutdown([this](int Signal) {
      StoppedBy = Signal;
      Session.Stop();
    });
    const THexCheck& check = Session.FileCheck();
    Progress.Begin(check.Words, check.Plan.Duration(TProgrammerSession::CharacterTime()), TRunProgress::TClock::now());
    if (!Session.Start()) return ExitSerialError;  // the run has ended with the reason
    QCoreApplication::exec();
    Progress.End();
    if (StoppedBy != 0) return 128 + StoppedBy;
    switch (How) {
      case eRunEnd::Complete: return ExitComplete;
      case eRunEnd::FileError: return ExitFileError;
      default: return ExitSerialError;
    }
  }

 private:
  // 0 to go on with the fuses settled, or the exit status.
  int SettleConfiguration() {
    const std::optional<uint16_t> asked = Session.FileCheck().ConfigWord;
    if (Options.ConfigFromFile) {
      const std::optional<TFuses> fuses = asked ? FusesOf(*asked) : std::nullopt;
      if (!fuses) {
        std::fprintf(stderr, "velmora: --config-from-file: %s\n",
                     asked ? ("the file's configuration word " + ConfigurationText(*asked) +
                              " cannot be written from the fuse options")
                                 .c_str()
                           : "the file holds no configuration word");
        return ExitUsage;
      }
      Chosen = *fuses;
      return 0;
    }
    if (const auto differs = Session.ConfigurationDiffers(Options.Fuses)) {
      Progress.Warning("the file asks for configuration word " + ConfigurationText(differs->Asked) + "; writing " +
                       ConfigurationText(differs->Given) + " from the options (--config-from-file takes the file's)");
    }
    return 0;
  }

  void ShowStatus(const std::string& Text, const std::string& Reason) override {
    if (Text == RunText::FileError || Text == RunText::SerialError) {
      Progress.Failure(Text, Reason);
    } else if (Text == RunText::Idle && !Reason.empty()) {
      Progress.Outcome("velmora: " + Reason, true);  // stopped: what the chip now holds
    } else if (Text == RunText::ProgrammingComplete) {
      Progress.Status(Text, TRunProgress::TClock::now());
      Progress.Outcome(Text + ": " + Reason, false);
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
  void RunStarted() override {}
  void RunEnded(eRunEnd End) override {
    How = End;
    QCoreApplication::exit(0);
  }

  const TProgramOptions Options;
  TFuses Chosen = Options.Fuses;
  TRunProgress Progress;
  TProgrammerSession Session;
  eRunEnd How = eRunEnd::Shutdown;
  int StoppedBy = 0;
};

}  // namespace

int ProgramChip(const TProgramOptions& Options) {
  TCommandLineRun run(Options);
  return run.Exec();
}
