// A gang's round against one socket alone: velmora program through the real binary, first with
// one port, then with N (4), each on a chip of velmora-sim's, every port answering as a 16550's
// (or as a USB converter's, or as the pty it is), the port model preloaded:
//
//   velmora-bench-gang [--sockets N] [--port uart|usb|pty] [HEX]   image1k.hex unless HEX is named
//   velmora-bench-gang --stop RUNS [...]   rounds of short.hex ended by SIGINT at random points
//
// Prints the wall time of each, their ratio, the CPU the round took for each socket, and, for each
// port, the longest its wire lay idle beyond what the chip needs (its cycle after a word message,
// nothing after the others), on the tool's own clock; with --stop, the time from the signal to the
// exit. It judges nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/PlanFigures.h"
#include "bench/SimProcess.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

const std::string ImageHex = VELMORA_BENCH_DIR "/image1k.hex";
const std::string ShortHex = VELMORA_BENCH_DIR "/short.hex";
// A word message: the load, its data and Begin Programming, which the chip's cycle follows.
constexpr std::size_t WordMessage = 28;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double CpuSeconds(const rusage& U) {
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

struct TRun {
  int Status = -1;
  double Wall = 0, Cpu = 0, PeakMiB = 0;
  std::string Said;
  // For each port's device, the longest and the shortest idle of its wire after a write of each
  // length, in ms.
  std::map<std::string, std::map<std::size_t, double>> LongestIdle, ShortestIdle;
};

// What the preloaded model says at the exit: "tty model (DEV): the wire idle at most X ms after a
// write of L", or without "(DEV)" when it models one device.
void ReadIdle(const std::string& Said, const std::string& OnlyDevice, TRun& Run) {
  std::istringstream lines(Said);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("the wire idle at ");
    if (line.rfind("tty model", 0) != 0 || at == std::string::npos) continue;
    std::string device = OnlyDevice;
    if (line.compare(9, 2, " (") == 0) device = line.substr(11, line.find(')') - 11);
    double ms = 0;
    std::size_t length = 0;
    if (std::sscanf(line.c_str() + at, "the wire idle at most %lf ms after a write of %zu", &ms, &length) == 2)
      Run.LongestIdle[device][length] = ms;
    if (std::sscanf(line.c_str() + at, "the wire idle at least %lf ms after a write of %zu", &ms, &length) == 2)
      Run.ShortestIdle[device][length] = ms;
  }
}

// velmora program on Ports (the devices), as a user runs it: its own process, standard error a
// file, settings and ledger of its own, the model preloaded for every port.
class TProgram {
 public:
  TProgram(const std::vector<std::string>& Ports, const std::string& Kind, const std::string& Hex)
      : Home("velmora-bench-gang"), Output(Home.Path() + "/output"), OnlyDevice(Ports.size() == 1 ? Ports.front() : "") {
    std::string list, model;
    for (const std::string& port : Ports) {
      list += (list.empty() ? "" : ",") + port;
      model += (model.empty() ? "" : ",") + Kind + ":" + port;
    }
    setenv("XDG_CONFIG_HOME", Home.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", Home.Path().c_str(), 1);
    setenv("LD_PRELOAD", VELMORA_TTY_MODEL_LIB, 1);
    setenv("VELMORA_TTY_MODEL", model.c_str(), 1);
    TSpawnActions actions;
    actions.Input("/dev/null", STDIN_FILENO);
    actions.Output(Output, STDOUT_FILENO);
    actions.Dup(STDOUT_FILENO, STDERR_FILENO);
    std::string program = VELMORA_PATH;
    std::vector<std::string> args = {program, "program", "--osc", "RC", "--port", list, Hex};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Started = Now();
    const int error = posix_spawn(&Pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
    unsetenv("LD_PRELOAD");
    unsetenv("VELMORA_TTY_MODEL");
    if (error != 0) {
      std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(error));
      Pid = -1;
    }
  }
  pid_t Pid = -1;
  double Started = 0;

  // Waits for its end.
  TRun Finish() {
    TRun run;
    int status = 0;
    rusage usage{};
    if (Pid <= 0 || wait4(Pid, &status, 0, &usage) != Pid) return run;
    run.Wall = Now() - Started;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Cpu = CpuSeconds(usage);
    run.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::ifstream said(Output);
    std::ostringstream text;
    text << said.rdbuf();
    run.Said = text.str();
    ReadIdle(run.Said, OnlyDevice, run);
    return run;
  }

 private:
  TTempDir Home;
  const std::string Output, OnlyDevice;
};

TRun Program(const std::vector<std::string>& Ports, const std::string& Kind, const std::string& Hex) {
  return TProgram(Ports, Kind, Hex).Finish();
}

// The longest idle beyond the chip's need on each port: the cycle after a word message (the plan's
// margin after it counts as beyond), nothing after the others.
double WorstGap(const std::map<std::size_t, double>& Longest, double CycleMs, std::size_t& After) {
  double worst = -1e9;
  for (const auto& [length, ms] : Longest) {
    const double beyond = ms - (length == WordMessage ? CycleMs : 0.0);
    if (beyond > worst) {
      worst = beyond;
      After = length;
    }
  }
  return worst;
}

void PrintRun(const char* Title, TRun& Run, int Sockets, const std::vector<std::string>& Ports,
              const std::vector<std::string>& Reports, double CycleMs) {
  std::printf("  %s\n", Title);
  std::printf("    exit status   %d\n", Run.Status);
  std::printf("    wall time     %.3f s\n", Run.Wall);
  std::printf("    CPU           %.3f s, %.3f %% of the wall time, %.3f %% per socket (target <= 1 %%)\n", Run.Cpu,
              100 * Run.Cpu / Run.Wall, 100 * Run.Cpu / Run.Wall / Sockets);
  std::printf("    peak memory   %.1f MiB\n", Run.PeakMiB);
  for (std::size_t k = 0; k < Ports.size(); ++k) {
    const auto idle = Run.LongestIdle.find(Ports[k]);
    if (idle == Run.LongestIdle.end()) {
      std::printf("    socket %zu      no figures from the port model\n", k + 1);
      continue;
    }
    std::size_t after = 0;
    const double worst = WorstGap(idle->second, CycleMs, after);
    const auto shortest = Run.ShortestIdle[Ports[k]].find(WordMessage);
    std::printf("    socket %zu      worst gap %.3f ms beyond the chip's need (after a write of %zu); after every word message "
                "at least %.3f ms\n",
                k + 1, worst, after, shortest == Run.ShortestIdle[Ports[k]].end() ? 0.0 : shortest->second);
  }
  for (const std::string& report : Reports) std::printf("    chip          %s", report.c_str());
}

std::vector<std::string> Reports(TSimProcess& Sim, std::size_t Count) {
  std::vector<std::string> reports;
  for (std::size_t k = 0; k < Count; ++k) {
    auto report = Sim.NextReport(5000);
    // Its first line: the port and session, the characters, those lost, the words, the word.
    std::string first = report ? report->substr(0, report->find('\n') + 1) : "no session report\n";
    if (report && report->find("no faults") == std::string::npos) {
      std::string rest = report->substr(first.size());
      for (std::size_t at = 0; (at = rest.find('\n', at)) != std::string::npos && at + 1 < rest.size(); at += 15)
        rest.insert(at + 1, "              ");
      first += "                  " + rest;
    }
    reports.push_back(first);
  }
  return reports;
}

double Percentile(std::vector<double> Values, double P) {
  std::sort(Values.begin(), Values.end());
  return Values[static_cast<std::size_t>(P * static_cast<double>(Values.size() - 1) + 0.5)];
}

// Rounds ended by SIGINT at a random point (uniform over the run, seeded): the time from the
// signal to the program's exit, by when every port has closed after its own cycle.
int StopBench(TSimProcess& Sim, const std::vector<std::string>& Ports, const std::string& Kind, const std::string& Hex,
              const TPlanFigures& Plan, int Runs) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> delay(200, static_cast<int>(Plan.Estimate * 1000) - 200);
  std::vector<double> toExit;
  int faults = 0, lost = 0, other = 0;
  for (int i = 0; i < Runs; ++i) {
    TProgram program(Ports, Kind, Hex);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    const double signalled = Now();
    kill(program.Pid, SIGINT);
    const TRun run = program.Finish();
    const double exited = program.Started + run.Wall;
    if (run.Status != 130) ++other;
    toExit.push_back((exited - signalled) * 1000);
    for (const std::string& report : Reports(Sim, Ports.size())) {
      if (report.find("with faults") != std::string::npos) ++faults;
      if (report.find(" 0 lost at the close") == std::string::npos) ++lost;
    }
  }
  std::printf("Stop latency of a round: %d rounds of %d sockets, %s ports, %s (%.2f s), SIGINT at a random point (seed 5)\n",
              Runs, static_cast<int>(Ports.size()), Kind.c_str(), Hex.substr(Hex.rfind('/') + 1).c_str(), Plan.Estimate);
  std::printf("  signal to exit  median %.2f ms, worst %.2f ms (target <= 250 ms)\n", Percentile(toExit, 0.5),
              Percentile(toExit, 1.0));
  std::printf("  exit status     %d of %d rounds 130\n", Runs - other, Runs);
  std::printf("  sessions        %d with faults, %d with characters lost at the close, of %d\n", faults, lost,
              Runs * static_cast<int>(Ports.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int sockets = 4, stops = 0;
  std::string kind = "16550", hex = ImageHex;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sockets" && i + 1 < argc) {
      sockets = std::atoi(argv[++i]);
    } else if (arg == "--stop" && i + 1 < argc) {
      stops = std::atoi(argv[++i]);
      if (hex == ImageHex) hex = ShortHex;
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string value = argv[++i];
      kind = value == "uart" ? "16550" : value;
    } else {
      hex = arg;
    }
  }
  if (sockets < 2 || sockets > 8 || (kind != "16550" && kind != "usb" && kind != "pty")) {
    std::fprintf(stderr, "usage: velmora-bench-gang [--sockets 2..8] [--port uart|usb|pty] [--stop RUNS] [HEX]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto plan = PlanFigures(hex);
  if (!plan) {
    std::fprintf(stderr, "cannot read %s\n", hex.c_str());
    return 1;
  }
  TSimProcess sim;
  if (!sim.Start(VELMORA_SIM_PATH, std::string(DefaultChip().Name), {}, sockets)) {
    std::fprintf(stderr, "cannot start %s\n", VELMORA_SIM_PATH);
    return 1;
  }
  std::vector<std::string> ports;
  for (int port = 1; port <= sockets; ++port) ports.push_back(sim.SlavePath(port));
  const double cycleMs = plan->CycleSeconds * 1000;
  if (stops > 0) return StopBench(sim, ports, kind, hex, *plan, stops);

  std::printf("A round of %d sockets against one socket alone: %s (%d words), velmora program, %s ports on velmora-sim's ptys\n",
              sockets, hex.substr(hex.rfind('/') + 1).c_str(), plan->Words, kind.c_str());
  std::printf("  chip's floor    %.3f s, plan's estimate %.3f s\n", plan->ChipFloor, plan->Estimate);
  TRun alone = Program({ports.front()}, kind, hex);
  PrintRun("one socket alone (--port of socket 1)", alone, 1, {ports.front()}, Reports(sim, 1), cycleMs);
  TRun round = Program(ports, kind, hex);
  PrintRun(("a round of " + std::to_string(sockets) + " sockets").c_str(), round, sockets, ports,
           Reports(sim, ports.size()), cycleMs);

  double worst = -1e9;
  int worstSocket = 0;
  for (std::size_t k = 0; k < ports.size(); ++k) {
    const auto idle = round.LongestIdle.find(ports[k]);
    if (idle == round.LongestIdle.end()) continue;
    std::size_t after = 0;
    const double gap = WorstGap(idle->second, cycleMs, after);
    if (gap > worst) {
      worst = gap;
      worstSocket = static_cast<int>(k + 1);
    }
  }
  std::printf("  round / alone   %.4f (target <= 1.05)\n", round.Wall / alone.Wall);
  std::printf("  round / floor   %.4f, alone / floor %.4f\n", round.Wall / plan->ChipFloor, alone.Wall / plan->ChipFloor);
  std::printf("  CPU per socket  %.3f %% of the wall time (target <= 1 %%)\n", 100 * round.Cpu / round.Wall / sockets);
  if (worstSocket > 0) std::printf("  worst gap       %.3f ms beyond the chip's need, socket %d\n", worst, worstSocket);
  return 0;
}
