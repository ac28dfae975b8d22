// Benchmarks of the real window (offscreen) and the command line with the simulated programmer
// behind COM1:
//
//   velmora-bench-window program [--chip NAME] [HEX]  a whole run of a 1K-word image against the chip's floor
//   velmora-bench-window program-uart   the same with the pty answering as a 16550 does
//   velmora-bench-window program-usb    the same answering as a USB converter without a line status
//   velmora-bench-window program-cli    through velmora program, a process of its own, on the 16550
// The chip is the PIC16F84 unless --chip names another: the window and velmora program are told
// it, and velmora-sim holds them to its cycle.
//   velmora-bench-window idle           CPU share of the idle window, before and after a run
//   velmora-bench-window stop [N] [SEED]   N Stop clicks (100) at random points of runs
//
// They print figures and judge nothing.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "bench/PlanFigures.h"
#include "bench/SimProcess.h"
#include "tests/support/Child.h"
#include "tests/support/AnsweringDialogs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TtyModel.h"
#include "tests/support/WindowControls.h"

extern char** environ;

namespace {

const std::string ImageHex = VELMORA_BENCH_DIR "/image1k.hex";
const std::string ShortHex = VELMORA_BENCH_DIR "/short.hex";

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double CpuSeconds(const rusage& U) {
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // KiB on Linux
}

// Lets the event loop run for Ms milliseconds.
void Wait(int Ms) {
  QEventLoop loop;
  QTimer::singleShot(Ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

bool IsFinal(const QString& Status) {
  return Status == "Programming Complete" || Status == "File Error" || Status == "Serial Error" || Status == "Idle";
}

// The window's dialogs: the file dialog answers with the file a bench names.
TAnsweringDialogs Dialogs;
// The port answers as a real port's driver does.
bool Modelled = false;

// Presses Start and runs the event loop until the run ends; returns the last status shown.
QString RunToEnd(TForm1& Form, const std::string& Path) {
  QEventLoop loop;
  QString last;
  QObject::connect(&Form, &TForm1::StatusShown, &loop, [&](const QString& Text) {
    last = Text;
    // The handler that shows the status finishes leaving the window idle; quit after it.
    if (IsFinal(Text)) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  Dialogs.HexFile = Path;
  TWindowControls(Form).LoadButt->click();
  if (Form.RunInProgress()) loop.exec();
  return last;
}

// The chip the programs are told of, and velmora-sim acts as.
const TChipModel* Chip = &DefaultChip();

std::optional<TPlanFigures> FileFigures(const std::string& Path) {
  auto plan = PlanFigures(Path, *Chip);
  if (!plan) std::fprintf(stderr, "cannot read %s\n", Path.c_str());
  return plan;
}

std::string BaseName(const std::string& Path) { return Path.substr(Path.rfind('/') + 1); }

// The session report as indented lines under its label.
std::string Indented(const std::optional<std::string>& Report) {
  QString text = Report ? QString::fromStdString(*Report).trimmed() : QStringLiteral("no session report");
  return text.replace("\n", "\n                  ").toStdString();
}

// The figures every whole run prints, whatever drove it.
void PrintRun(const std::string& Path, const TPlanFigures& Plan, const std::string& Title, const std::string& Outcome,
              const std::optional<std::string>& Report, double Wall, double Cpu) {
  std::printf("%s: %s (%d lines, %d words) for a %s, velmora-sim on a pty as one, the wire modelled\n", Title.c_str(),
              BaseName(Path).c_str(), Plan.Lines, Plan.Words, std::string(Chip->Name).c_str());
  std::printf("  %s\n", Outcome.c_str());
  std::printf("  chip            %s\n", Indented(Report).c_str());
  std::printf("  sent            %lld characters in %d messages, %d programming cycles\n",
              static_cast<long long>(Plan.Characters), Plan.Messages, Plan.Cycles);
  std::printf("  line time       %.3f s (every character x 7.5 ms)\n", Plan.LineSeconds);
  std::printf("  chip's floor    %.3f s (the line time and %g ms for every cycle)\n", Plan.ChipFloor, Plan.CycleSeconds * 1000);
  std::printf("  plan's estimate %.3f s\n", Plan.Estimate);
  std::printf("  wall time       %.3f s\n", Wall);
  std::printf("  wall / floor    %.4f (target <= 1.02)\n", Wall / Plan.ChipFloor);
  std::printf("  wall / estimate %.4f\n", Wall / Plan.Estimate);
  std::printf("  CPU share       %.3f %% (%.3f s; target <= 1 %%)\n", 100 * Cpu / Wall, Cpu);
}

int ProgramBench(TForm1& Form, TSimProcess& Sim, const std::string& Path, const std::string& Port) {
  const auto plan = FileFigures(Path);
  if (!plan) return 1;
  int fired = 0;
  auto counter = QObject::connect(&Form.Session.Timer1, &QTimer::timeout, [&] { ++fired; });
  const double cpu0 = CpuSeconds(), t0 = Now();
  const QString status = RunToEnd(Form, Path);
  const double wall = Now() - t0, cpu = CpuSeconds() - cpu0;
  QObject::disconnect(counter);
  const auto report = Sim.NextReport(5000);
  PrintRun(Path, *plan, "Programming run, window offscreen, " + Port, "status          " + status.toStdString(), report, wall, cpu);
  std::printf("  timer fired     %d times\n", fired);
  if (Modelled) {
    const tty_model::TCounts asked = tty_model::Counts();
    std::printf("  driver asked    %llu writes, TIOCOUTQ %llu, TIOCSERGETLSR %llu, %llu drains (the model answered)\n",
                static_cast<unsigned long long>(asked.Writes), static_cast<unsigned long long>(asked.QueueAsked),
                static_cast<unsigned long long>(asked.LineStatusAsked), static_cast<unsigned long long>(asked.Drains));
  }
  // The chip's pace on the tool's own clock: the modelled wire idle after each kind of message
  // before the next, whatever velmora-sim, reading the pty late under load, makes of it.
  for (const auto& [length, idle] : tty_model::ShortestIdleAfter())
    std::printf("  wire idle       at least %.3f ms after a message of %zu characters (the tool's clock)\n", idle.count() / 1e6,
                length);
  std::printf("  peak memory     %.1f MiB (target <= 64 MiB)\n", PeakMiB());
  return 0;
}

// velmora program as the user runs it: its own process, COM1 from the environment, standard
// error a file (no progress bar), settings of its own; the port answers as a 16550 does, the
// model preloaded into it.
int CommandLineBench(TSimProcess& Sim, const std::string& Path) {
  const auto plan = FileFigures(Path);
  if (!plan) return 1;
  TTempDir home("velmora-bench");
  const std::string output = home.Path() + "/output";
  setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
  setenv("LD_PRELOAD", VELMORA_TTY_MODEL_LIB, 1);
  setenv("VELMORA_TTY_MODEL", ("16550:" + Sim.SlavePath()).c_str(), 1);
  setenv("XDG_DATA_HOME", home.Path().c_str(), 1);  // the ledger too
  TSpawnActions actions;
  actions.Input("/dev/null", STDIN_FILENO);
  actions.Output(output, STDOUT_FILENO);
  actions.Dup(STDOUT_FILENO, STDERR_FILENO);
  std::string program = VELMORA_PATH;
  std::string chip(Chip->Name);
  char* argv[] = {program.data(), const_cast<char*>("program"), const_cast<char*>("--chip"), chip.data(),
                  const_cast<char*>("--osc"), const_cast<char*>("RC"), const_cast<char*>(Path.c_str()), nullptr};
  pid_t pid = -1;
  const double t0 = Now();
  const int error = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv, environ);
  if (error != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(error));
    return 1;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  const double wall = Now() - t0;
  const auto report = Sim.NextReport(5000);

  std::string exit = WIFEXITED(status)     ? "exit status     " + std::to_string(WEXITSTATUS(status))
                     : WIFSIGNALED(status) ? "killed by       signal " + std::to_string(WTERMSIG(status))
                                           : "ended           " + std::to_string(status);
  PrintRun(Path, *plan, "Programming run, velmora program, a 16550-like port on a pty", exit, report, wall, CpuSeconds(usage));
  std::printf("  peak memory     %.1f MiB (the child's)\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::FILE* said = std::fopen(output.c_str(), "r");
  char line[512];
  while (said && std::fgets(line, sizeof line, said)) std::printf("  it said         %s", line);
  if (said) std::fclose(said);
  return 0;
}

double IdleShare(int Ms) {
  const double cpu0 = CpuSeconds(), t0 = Now();
  Wait(Ms);
  return 100 * (CpuSeconds() - cpu0) / (Now() - t0);
}

int IdleBench(TForm1& Form, TSimProcess& Sim) {
  std::printf("Idle window, 10 s with no run\n");
  std::printf("  fresh window      CPU %.4f %% (target <= 0.2 %%)\n", IdleShare(10000));
  const QString status = RunToEnd(Form, ShortHex);
  Sim.NextReport(2000);
  Wait(1000);
  const double share = IdleShare(10000);
  std::printf("  after a run       CPU %.4f %% (short.hex ended with \"%s\")\n", share, status.toStdString().c_str());
  return 0;
}

double Percentile(std::vector<double> Values, double P) {
  std::sort(Values.begin(), Values.end());
  return Values[static_cast<std::size_t>(P * static_cast<double>(Values.size() - 1) + 0.5)];
}

int StopBench(TForm1& Form, TSimProcess& Sim, int Runs, unsigned Seed) {
  const auto plan = PlanFigures(ShortHex);
  if (!plan) return 1;
  // Anywhere in the run, up to its last message.
  const int lastMs = static_cast<int>(plan->Estimate * 1000) - 50;
  std::mt19937 random(Seed);
  std::uniform_int_distribution<int> delay(0, lastMs);
  std::vector<double> toClose, inHandler;
  int beforeFirstWord = 0, programming = 0, configuration = 0, closed = 0, missed = 0;

  Dialogs.HexFile = ShortHex;
  const TWindowControls ui(Form);
  for (int i = 0; i < Runs; ++i) {
    const int ms = delay(random);
    QEventLoop loop;
    ui.LoadButt->click();
    // The user's click: when it is due. Time spent behind a message on the wire counts.
    const double due = Now() + ms / 1000.0;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, [&] {
      if (!Form.RunInProgress()) {
        ++missed;
      } else {
        if (ui.Label1->text() == "Set Configuration") {
          ++configuration;
        } else if (ui.Label2->text().isEmpty()) {
          ++beforeFirstWord;
        } else {
          ++programming;
        }
        // The port is closed before the window shows "Idle".
        std::optional<double> idleShown;
        auto watch = QObject::connect(&Form, &TForm1::StatusShown, [&](const QString& Text) {
          if (Text == "Idle" && !idleShown && !Form.Session.Serial1.IsActive()) idleShown = Now();
        });
        const double clicked = Now();
        ui.LoadButt->click();
        const double returned = Now();
        QObject::disconnect(watch);
        if (idleShown && !Form.RunInProgress() && !Form.Session.Timer1.isActive()) {
          ++closed;
          toClose.push_back((*idleShown - due) * 1000);
        }
        inHandler.push_back((returned - clicked) * 1000);
      }
      loop.quit();
    });
    loop.exec();
    Sim.NextReport(1000);  // the session has ended before the next run opens the port again
  }

  std::printf("Stop latency: %d Stop clicks at random points (seed %u) of runs of short.hex (%d messages, %.2f s)\n",
              Runs, Seed, plan->Messages, plan->Estimate);
  std::printf("  clicks          %d before the first word, %d while programming, %d in configuration, %d missed\n",
              beforeFirstWord, programming, configuration, missed);
  std::printf("  closed, Idle    %d of %zu\n", closed, inHandler.size());
  if (toClose.empty()) return 1;
  std::printf("  click to close  median %.2f ms, worst %.2f ms (target worst <= 250 ms: a word message, then a cycle's end)\n",
              Percentile(toClose, 0.5), Percentile(toClose, 1.0));
  std::printf("  in the handler  median %.2f ms, worst %.2f ms (a cycle in progress is let run)\n", Percentile(inHandler, 0.5),
              Percentile(inHandler, 1.0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool uart = mode == "program-uart", usb = mode == "program-usb";
  const bool programs = mode == "program" || uart || usb || mode == "program-cli";
  if (programs && argc > 3 && std::string(argv[2]) == "--chip") {
    Chip = FindChip(argv[3]);
    if (!Chip) {
      std::fprintf(stderr, "--chip %s: not %s\n", argv[3], ChipNames().c_str());
      return 2;
    }
    argv += 2;  // the file, if any, follows
    argc -= 2;
  }
  if (!programs && mode != "idle" && mode != "stop") {
    std::fprintf(stderr,
                 "usage: velmora-bench-window program | program-uart | program-usb | program-cli [--chip NAME] [HEX] | "
                 "idle | stop [RUNS] [SEED]\n");
    return 2;
  }
  // COM1 must be the simulated programmer before any window can open a port.
  TSimProcess sim;
  if (!sim.Start(VELMORA_SIM_PATH, std::string(Chip->Name))) {
    std::fprintf(stderr, "cannot start %s\n", VELMORA_SIM_PATH);
    return 1;
  }
  setenv("VELMORA_COM1", sim.SlavePath().c_str(), 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // image1k.hex unless another file is named, for a quick look.
  const std::string hex = argc > 2 ? argv[2] : ImageHex;
  if (mode == "program-cli") return CommandLineBench(sim, hex);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication application(argc, argv);
  // Settings of its own: a bench neither reads nor changes the user's.
  TTempDir config("velmora-bench");
  // The real driver for ttys on velmora-sim's pty, its answers a real port's where asked; on the
  // pty as it is, its writes are only recorded.
  const auto model = uart ? tty_model::TDriverModel::Uart() : usb ? tty_model::TDriverModel::Usb() : tty_model::TDriverModel::AsIs();
  if (mode.starts_with("program") && !tty_model::Start(sim.SlavePath(), model)) {
    std::fprintf(stderr, "cannot model %s\n", sim.SlavePath().c_str());
    return 1;
  }
  Modelled = uart || usb;
  TForm1 form(nullptr, QString::fromStdString(config.Path() + "/velmora.conf"), &Dialogs,
              QString::fromStdString(config.Path() + "/ledger.sqlite"));
  form.ChipItemClick(*Chip);
  form.show();
  Wait(1000);  // shown and settled before anything is measured

  if (mode == "program") return ProgramBench(form, sim, hex, "a pty (empty once the kernel has the characters)");
  if (uart) return ProgramBench(form, sim, hex, "a 16550-like port on a pty (TIOCOUTQ with the wire, TEMT at its end)");
  if (usb) return ProgramBench(form, sim, hex, "a USB-converter-like port on a pty (no LSR, a drain looking every 8 ms)");
  if (mode == "idle") return IdleBench(form, sim);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 5;
  return StopBench(form, sim, runs, seed);
}
