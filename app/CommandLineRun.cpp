#include "app/CommandLineRun.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/ProgrammerPort.h"
#include "app/RunProgress.h"
#include "app/SignalShutdown.h"
#include "platform/PortNames.h"
#include "platform/PortProblem.h"
#include "platform/TermiosDriver.h"
#include "platform/TickCount.h"
#include "programming/ProgrammingRun.h"
#include "serial/TSerial.h"

namespace {

enum : int { ExitComplete = 0, ExitFileError = 1, ExitUsage = 2, ExitSerialError = 3 };

bool IsPortNumber(const std::string& Port) { return Port.size() == 1 && Port[0] >= '1' && Port[0] <= '9'; }

class TCommandLineRun final : private IRunPort, private IRunView {
 public:
  explicit TCommandLineRun(const TProgramOptions& O)
      : Options(O),
        Progress(stderr, isatty(STDERR_FILENO) == 1, O.Quiet),
        Serial(IsPortNumber(O.Port) ? platform::SystemSerialDriver() : platform::DeviceDriver(O.Port)) {
    SetUpProgrammerPort(Serial);
    if (IsPortNumber(O.Port)) Serial.SetPort(static_cast<sPorts>(O.Port[0] - '0'));
    Serial.OnTxEmpty = [this](TSerial*) { Run.TxEmpty(platform::GetTickCount()); };
    Serial.OnError = [this](TSerial* Sender) {
      const int code = Sender->GetErrorCode();
      Run.SerialFailed(platform::DescribePortFailure(Device(), code, platform::PortsCommandHint),
                       platform::ShortPortFailure(code));
    };
    Timer.setInterval(30);
    Timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&Timer, &QTimer::timeout, [this] { Run.Tick(platform::GetTickCount()); });
  }

  ~TCommandLineRun() override {
    Timer.stop();
    Serial.SetActive(false);
    Serial.OnTxEmpty = nullptr;
    Serial.OnError = nullptr;
  }

  int Exec() {
    if (!Run.Open(Options.File)) return ExitFileError;
    if (const int refused = SettleConfiguration()) {
      Run.Cancel();
      return refused;
    }
    // A signal stops the run as Stop does, closing the port; the program then ends with it.
    TSignalShutdown shutdown([this](int Signal) {
      StoppedBy = Signal;
      Run.Stop();
    });
    Serial.SetActive(true);
    if (!Serial.IsActive()) return ExitSerialError;  // the run has ended with the reason
    Progress.Begin(Run.FileCheck().Words, Run.FileCheck().Characters, ProgrammerCharacterTime(), TRunProgress::TClock::now());
    Run.Begin(platform::GetTickCount());
    if (Run.InProgress()) QCoreApplication::exec();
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
    const std::optional<uint16_t> asked = Run.FileCheck().ConfigWord;
    const uint16_t given = ConfigurationWord(Options.Fuses);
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
    if (asked && *asked != given) {
      Progress.Warning("the file asks for configuration word " + ConfigurationText(*asked) + "; writing " +
                       ConfigurationText(given) + " from the options (--config-from-file takes the file's)");
    }
    return 0;
  }

  std::string Device() const {
    if (!IsPortNumber(Options.Port)) return Options.Port;
    const std::string name = "COM" + Options.Port;
    return platform::PortDevicePath(name).value_or(name);
  }

  void Send(const std::string& Message) override {
    Serial.SendString(Message);
    Progress.Sent(Message.size(), TRunProgress::TClock::now());
  }
  void Close() override { Serial.SetActive(false); }
  void ShowStatus(const std::string& Text, const std::string& Reason) override {
    if (Text == RunText::FileError || Text == RunText::SerialError) {
      Progress.Failure(Text, Reason);
    } else {
      Progress.Status(Text, TRunProgress::TClock::now());
    }
  }
  void ShowAddress(const std::string&) override {
    if (Run.InProgress()) Progress.WordsWritten(Run.WordsWritten(), TRunProgress::TClock::now());
  }
  TFuses Fuses() override { return Chosen; }
  void RunStarted() override { Timer.start(); }
  void RunEnded(eRunEnd End) override {
    Timer.stop();
    How = End;
    QCoreApplication::exit(0);
  }

  const TProgramOptions Options;
  TFuses Chosen = Options.Fuses;
  TRunProgress Progress;
  TSerial Serial;
  QTimer Timer;
  TProgrammingRun Run{*this, *this};
  eRunEnd How = eRunEnd::Shutdown;
  int StoppedBy = 0;
};

}  // namespace

int ProgramChip(const TProgramOptions& Options) {
  TCommandLineRun run(Options);
  return run.Exec();
}
