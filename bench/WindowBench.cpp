// Benchmarks of the real window (offscreen) with the simulated programmer behind COM1:
//
//   velmora-bench-window program     a whole run of a 1K-word image against the pacing's floor
//   velmora-bench-window idle        CPU share of the idle window, before and after a run
//   velmora-bench-window stop [N] [SEED]   N Stop clicks (100) at random points of runs
//
// They print figures and judge nothing.
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "bench/RunPlan.h"
#include "bench/SimProgrammer.h"
#include "tests/support/AnsweringDialogs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowControls.h"

namespace {

const std::string ImageHex = VELMORA_BENCH_DIR "/image1k.hex";
const std::string ShortHex = VELMORA_BENCH_DIR "/short.hex";

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

int ProgramBench(TForm1& Form, TSimProgrammer& Sim) {
  const auto plan = PlanFigures(ImageHex);
  if (!plan) {
    std::fprintf(stderr, "cannot read %s\n", ImageHex.c_str());
    return 1;
  }

  int fired = 0;
  auto counter = QObject::connect(&Form.Session.Timer1, &QTimer::timeout, [&] { ++fired; });
  const double cpu0 = CpuSeconds(), t0 = Now();
  const QString status = RunToEnd(Form, ImageHex);
  const double wall = Now() - t0, cpu = CpuSeconds() - cpu0;
  QObject::disconnect(counter);
  const auto report = Sim.NextReport(5000);

  std::printf("Programming run: image1k.hex (%d lines, %d words), window offscreen, velmora-sim on a pty, the wire modelled\n",
              plan->Lines, plan->Words);
  std::printf("  status          %s\n", status.toStdString().c_str());
  QString chip = report ? QString::fromStdString(*report).trimmed() : QStringLiteral("no session report");
  std::printf("  chip            %s\n", chip.replace("\n", "\n                  ").toStdString().c_str());
  std::printf("  sent            %lld characters in %d messages, %d programming cycles\n",
              static_cast<long long>(plan->Characters), plan->Messages, plan->Cycles);
  std::printf("  line time       %.3f s (every character x 7.5 ms)\n", plan->LineSeconds);
  std::printf("  chip's floor    %.3f s (the line time and 20 ms for every cycle)\n", plan->ChipFloor);
  std::printf("  plan's estimate %.3f s\n", plan->Estimate);
  std::printf("  wall time       %.3f s\n", wall);
  std::printf("  wall / floor    %.4f (target <= 1.02)\n", wall / plan->ChipFloor);
  std::printf("  wall / estimate %.4f\n", wall / plan->Estimate);
  std::printf("  timer fired     %d times\n", fired);
  std::printf("  CPU share       %.3f %% (%.3f s; target <= 1 %%)\n", 100 * cpu / wall, cpu);
  std::printf("  peak memory     %.1f MiB (target <= 64 MiB)\n", PeakMiB());
  return 0;
}

double IdleShare(int Ms) {
  const double cpu0 = CpuSeconds(), t0 = Now();
  Wait(Ms);
  return 100 * (CpuSeconds() - cpu0) / (Now() - t0);
}

int IdleBench(TForm1& Form, TSimProgrammer& Sim) {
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

int StopBench(TForm1& Form, TSimProgrammer& Sim, int Runs, unsigned Seed) {
  const auto plan = PlanFigures(ShortHex);
  if (!plan) return 1;
  // Anywhere in the run, up to its last message.
  const int lastMs = static_cast<int>(plan->Estimate * 1000) - 50;
  std::mt19937 random(Seed);
  std::uniform_int_distribution<int> delay(0, lastMs);
  std::vector<double> fromDue, inHandler;
  int beforeFirstWord = 0, programming = 0, configuration = 0, idleAfter = 0, missed = 0;

  Dialogs.HexFile = ShortHex;
  const TWindowControls ui(Form);
  for (int i = 0; i < Runs; ++i) {
    const int ms = delay(random);
    QEventLoop loop;
    ui.LoadButt->click();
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
        const double clicked = Now();
        ui.LoadButt->click();
        const double idle = Now();
        if (!Form.RunInProgress() && !Form.Session.Timer1.isActive() && !Form.Session.Serial1.IsActive() &&
            ui.Label1->text() == "Idle") {
          ++idleAfter;
        }
        fromDue.push_back((idle - due) * 1000);
        inHandler.push_back((idle - clicked) * 1000);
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
  std::printf("  idle after      %d of %zu\n", idleAfter, fromDue.size());
  if (fromDue.empty()) return 1;
  std::printf("  click to idle   median %.2f ms, worst %.2f ms (target worst <= 250 ms: one word message and a tick)\n", Percentile(fromDue, 0.5),
              Percentile(fromDue, 1.0));
  std::printf("  in the handler  median %.2f ms, worst %.2f ms\n", Percentile(inHandler, 0.5), Percentile(inHandler, 1.0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "program" && mode != "idle" && mode != "stop") {
    std::fprintf(stderr, "usage: velmora-bench-window program | idle | stop [RUNS] [SEED]\n");
    return 2;
  }
  // COM1 must be the simulated programmer before any window can open a port.
  TSimProgrammer sim;
  if (!sim.Start(VELMORA_SIM_PATH)) {
    std::fprintf(stderr, "cannot start %s\n", VELMORA_SIM_PATH);
    return 1;
  }
  setenv("VELMORA_COM1", sim.SlavePath().c_str(), 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication application(argc, argv);
  // Settings of its own: a bench neither reads nor changes the user's.
  TTempDir config("velmora-bench");
  TForm1 form(nullptr, QString::fromStdString(config.Path() + "/velmora.conf"), &Dialogs);
  form.show();
  Wait(1000);  // shown and settled before anything is measured
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  if (mode == "program") return ProgramBench(form, sim);
  if (mode == "idle") return IdleBench(form, sim);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 5;
  return StopBench(form, sim, runs, seed);
}
