/*
 * Runs the simulator with its output and error on one pipe, reads each port's device path from its
 * first lines, then takes session reports from that stream one at a time. Start must succeed
 * before NextReport. Bytes read but not yet used stay in Pending, so text that arrives in pieces
 * or between reports is kept for the next call.
 */
#include "bench/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {
const std::string Prefix = "velmora-sim: ";
}

TSimProcess::~TSimProcess() {
  if (Fd >= 0) close(Fd);
  Sim.End(SIGTERM, std::chrono::seconds(5));
}

bool TSimProcess::Start(const std::string& SimPath, const std::string& Chip, const std::vector<std::string>& Options,
                        int Ports) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  TSpawnActions actions;
  actions.Dup(fds[1], STDOUT_FILENO);
  actions.Dup(fds[1], STDERR_FILENO);
  std::vector<std::string> argv = {SimPath, "--chip", Chip, "--ports", std::to_string(Ports)};
  argv.insert(argv.end(), Options.begin(), Options.end());
  const bool started = Sim.Spawn(argv, EnvironmentWith({}), actions);
  // Closing the parent's write end lets a read see end of file once the child exits, so ReadMore
  // fails at once instead of waiting out its timeout.
  close(fds[1]);
  Fd = fds[0];
  if (!started) return false;
  // Its first lines: VELMORA_COM1=... to VELMORA_COMn=...
  for (int port = 1; port <= Ports; ++port) {
    const std::string first = "VELMORA_COM" + std::to_string(port) + "=";
    std::size_t end;
    // Lines must come in port order; a wrong prefix, or five seconds without data, fails Start.
    while ((end = Pending.find('\n')) == std::string::npos) {
      if (!ReadMore(5000)) return false;
    }
    if (Pending.rfind(first, 0) != 0) return false;
    Paths.push_back(Pending.substr(first.size(), end - first.size()));
    Pending.erase(0, end + 1);
  }
  return true;
}

bool TSimProcess::ReadMore(int TimeoutMs) {
  pollfd p{Fd, POLLIN, 0};
  if (poll(&p, 1, TimeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(Fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  Pending.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> TSimProcess::NextReport(int TimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (auto report = TakeReport()) return report;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each wait gets only the time left, so several partial reads together stay within TimeoutMs.
    if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return std::nullopt;
  }
}

// The chip's HEX comes first and is skipped; the summary ends with "no faults", or with
// "N faults" and one line per fault.
std::optional<std::string> TSimProcess::TakeReport() {
  std::string summary;
  std::size_t pos = 0, end, faultsLeft = 0;
  bool counting = false;
  while ((end = Pending.find('\n', pos)) != std::string::npos) {
    const std::string line = Pending.substr(pos, end - pos);
    pos = end + 1;
    // Skipped lines stay in Pending and are scanned again until a report completes and is erased
    // with them.
    if (line.rfind(Prefix, 0) != 0) continue;
    summary += line.substr(Prefix.size()) + "\n";
    std::size_t faults = 0;
    bool done = false;
    if (counting) {
      // After "N faults", each prefixed line is one fault: "2 faults" ends the report two lines
      // later, "0 faults" at once.
      done = --faultsLeft == 0;
    } else if (line == Prefix + "no faults") {
      done = true;
    } else if (std::sscanf(line.c_str(), "velmora-sim: %zu faults", &faults) == 1) {
      counting = true;
      faultsLeft = faults;
      done = faults == 0;
    }
    if (done) {
      Pending.erase(0, pos);
      return summary;
    }
  }
  return std::nullopt;
}
