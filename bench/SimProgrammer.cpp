/*
 * Runs velmora-sim as a child whose standard output and error share one pipe. Its first line names
 * the pty offered as COM1, and the session summaries are cut from what it prints after that. Start
 * must succeed before NextReport is of use. Both read through ReadMore into Pending, which holds
 * whatever has arrived but not yet been consumed, so a report split across reads is finished on a
 * later call.
 */
#include "bench/SimProgrammer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

extern char** environ;

namespace {
const std::string Prefix = "velmora-sim: ";
}

TSimProgrammer::~TSimProgrammer() {
  if (Fd >= 0) close(Fd);
  if (Pid > 0) {
    kill(Pid, SIGTERM);
    waitpid(Pid, nullptr, 0);
  }
}

bool TSimProgrammer::Start(const std::string& SimPath, const std::string& Chip) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child after exec. The dup2 copies onto standard
  // output and error do not carry the flag, so the child still writes into the pipe.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  char* argv[] = {const_cast<char*>(SimPath.c_str()), const_cast<char*>("--chip"), const_cast<char*>(Chip.c_str()), nullptr};
  const int error = posix_spawn(&Pid, SimPath.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the write end here lets read report end of file once the child is gone, so ReadMore
  // fails at once instead of waiting out its timeout.
  close(fds[1]);
  Fd = fds[0];
  if (error != 0) {
    Pid = -1;
    return false;
  }
  const std::string first = "VELMORA_COM1=";
  std::size_t end;
  while ((end = Pending.find('\n')) == std::string::npos) {
    // Each read may wait 5 s of silence; this is not a limit of 5 s in all.
    if (!ReadMore(5000)) return false;
  }
  if (Pending.rfind(first, 0) != 0) return false;
  Path = Pending.substr(first.size(), end - first.size());
  Pending.erase(0, end + 1);
  return true;
}

bool TSimProgrammer::ReadMore(int TimeoutMs) {
  pollfd p{Fd, POLLIN, 0};
  if (poll(&p, 1, TimeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(Fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  Pending.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> TSimProgrammer::NextReport(int TimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (auto report = TakeReport()) return report;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return std::nullopt;
  }
}

// The chip's HEX comes first and is skipped; the summary ends with "no faults", or with
// "N faults" and one line per fault.
std::optional<std::string> TSimProgrammer::TakeReport() {
  std::string summary;
  std::size_t pos = 0, end, faultsLeft = 0;
  bool counting = false;
  // Every call scans Pending from its start and erases nothing until a whole summary is found, so
  // a partial summary is found again once more has arrived.
  while ((end = Pending.find('\n', pos)) != std::string::npos) {
    const std::string line = Pending.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind(Prefix, 0) != 0) continue;
    summary += line.substr(Prefix.size()) + "\n";
    std::size_t faults = 0;
    bool done = false;
    // After "N faults", each further prefixed line counts as one fault, and the N-th one ends the
    // summary.
    if (counting) {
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
