// What a batch costs per chip beyond the chip's own run: the real velmora batch in a process of its
// own, velmora-sim with a new blank chip after every session, each chip's Enter written by the
// benchmark as a script would, every chip with a serial number from a SQLite ledger.
//
//   velmora-bench-batch [CHIPS] [HEX]   CHIPS chips (10) of HEX (short.hex)
//
// It prints figures and judges nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/SimProcess.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Percentile(std::vector<double> Values, double P) {
  std::sort(Values.begin(), Values.end());
  return Values[static_cast<std::size_t>(P * static_cast<double>(Values.size() - 1))];
}

struct TChipLine {
  double At = 0;        // when the benchmark read it
  double Duration = 0;  // the chip's run, as the tool measured it
  double Estimate = 0;
  std::string Outcome;
};

}  // namespace

int main(int argc, char** argv) {
  const int chips = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string hex = argc > 2 ? argv[2] : VELMORA_BENCH_DIR "/short.hex";
  if (chips < 2) {
    std::fprintf(stderr, "usage: velmora-bench-batch [CHIPS (2 or more)] [HEX]\n");
    return 2;
  }
  TSimProcess sim;
  if (!sim.Start(VELMORA_SIM_PATH, "PIC16F84", {"--fresh-chip"})) {
    std::fprintf(stderr, "velmora-bench-batch: velmora-sim did not start\n");
    return 1;
  }
  TTempDir home("velmora-bench-batch");
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return 1;
  TSpawnActions actions;
  actions.Dup(in[0], STDIN_FILENO);
  actions.Dup(out[1], STDOUT_FILENO);
  actions.Output(home.Path() + "/stderr", STDERR_FILENO);
  TChild velmora;
  const double spawned = Now();
  if (!velmora.Spawn({VELMORA_PATH, "batch", "--json", "--count", std::to_string(chips), "--ledger",
                      home.Path() + "/ledger.sqlite", "--serial", "1000", "--serial-at", "eeprom:0", hex},
                     EnvironmentWith({{"VELMORA_COM1", sim.SlavePath()}, {"XDG_CONFIG_HOME", home.Path()},
                                      {"XDG_DATA_HOME", home.Path()}}),
                     actions)) {
    std::fprintf(stderr, "velmora-bench-batch: cannot run %s\n", VELMORA_PATH);
    return 1;
  }
  close(in[0]);
  close(out[1]);
  // The script: an Enter for every chip at once, as `yes '' | velmora batch` gives them.
  const std::string enters(static_cast<std::size_t>(chips), '\n');
  if (write(in[1], enters.data(), enters.size()) != static_cast<ssize_t>(enters.size())) return 1;
  close(in[1]);

  std::vector<TChipLine> lines;
  std::string pending, summary;
  for (;;) {
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const double at = Now();
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(pending.substr(0, end))).object();
      if (o.value("kind").toString() != "chip") {
        summary = o.value("text").toString().toStdString();
        continue;
      }
      lines.push_back({at, o.value("duration_s").toDouble(), o.value("estimate_s").toDouble(),
                       o.value("outcome").toString().toStdString()});
    }
  }
  int status = 0;
  velmora.WaitForExit(std::chrono::minutes(1), status);
  const double ended = Now();
  if (static_cast<int>(lines.size()) != chips) {
    std::fprintf(stderr, "velmora-bench-batch: %zu chip lines of %d; see %s/stderr\n", lines.size(), chips,
                 home.Path().c_str());
    return 1;
  }
  int faults = 0;
  for (int i = 0; i < chips; ++i) {
    const auto report = sim.NextReport(10000);
    if (!report || report->find("no faults") == std::string::npos) ++faults;
  }

  // Between one chip's line and the next's, the next chip's run and whatever the batch does around
  // it: the number reserved and finished, its run recorded, the file looked at, the prompt, the
  // port opened and closed.
  // Against the plan's estimate, the run's own lateness counts too.
  std::vector<double> beyond, beyondEstimate;
  double runs = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    runs += lines[i].Duration;
    if (i == 0) continue;
    const double between = lines[i].At - lines[i - 1].At;
    beyond.push_back(between - lines[i].Duration);
    beyondEstimate.push_back(between - lines[i].Estimate);
  }
  const double wall = ended - spawned;
  std::printf("Batch: %d chips of %s through velmora batch --json --serial (SQLite ledger), velmora-sim --fresh-chip, "
              "an Enter for each from a pipe\n",
              chips, hex.c_str());
  std::printf("  exit status     %d (%s)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, summary.c_str());
  std::printf("  chips           %d complete, velmora-sim: %d sessions with faults\n",
              static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const TChipLine& L) { return L.Outcome == "complete"; })),
              faults);
  std::printf("  a chip's run    %.3f s (its estimate %.3f s)\n", lines[1].Duration, lines[1].Estimate);
  std::printf("  beyond the run  median %.3f s, worst %.3f s, chip to chip (target <= 0.3 s)\n", Percentile(beyond, 0.5),
              Percentile(beyond, 1.0));
  std::printf("  beyond estimate median %.3f s, worst %.3f s\n", Percentile(beyondEstimate, 0.5),
              Percentile(beyondEstimate, 1.0));
  std::printf("  start-up        %.3f s (spawn to chip 1's line, less its run)\n", lines[0].At - spawned - lines[0].Duration);
  std::printf("  wall time       %.3f s, %.3f s a chip beyond its run on average, start-up and exit included\n", wall,
              (wall - runs) / chips);
  return 0;
}
