/*
 * Starts a program with posix_spawn and keeps it by process id and by a pidfd opened just after,
 * until it is reaped. The environment is this process's, copied with some variables replaced or
 * removed, and the file actions and signal mask go in as given. WaitForExit polls the pidfd, then
 * reaps with waitpid. End signals, then waits a grace before falling back to Kill. A successful
 * wait and Kill both end in Forget, so any later call finds no process and does nothing.
 */
#include "tests/support/Child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace {

// The pointers point into the buffers of Strings, so Strings must live and stay unchanged while
// they are used.
std::vector<char*> Pointers(std::vector<std::string>& Strings) {
  std::vector<char*> pointers;
  for (auto& s : Strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& Set,
                                         const std::vector<std::string>& Unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A variable in Set is left out here and added with its new value below, so it appears once:
    // DISPLAY=:0 with Set {DISPLAY, :5} ends as DISPLAY=:5.
    const bool replaced = std::any_of(Set.begin(), Set.end(), [&](const auto& Var) { return Var.first == name; });
    if (!replaced && std::find(Unset.begin(), Unset.end(), name) == Unset.end()) env.push_back(entry);
  }
  for (const auto& [name, value] : Set) env.push_back(name + "=" + value);
  return env;
}

void TSpawnActions::Output(const std::string& Path, int To) {
  posix_spawn_file_actions_addopen(&Actions, To, Path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
}

void TSpawnActions::Input(const std::string& Path, int To) {
  posix_spawn_file_actions_addopen(&Actions, To, Path.c_str(), O_RDONLY, 0);
}

bool TChild::Spawn(std::vector<std::string> Argv, std::vector<std::string> Env, const TSpawnActions& Actions,
                   const std::vector<int>& Blocked) {
  auto argv = Pointers(Argv);
  auto envp = Pointers(Env);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal : Blocked) sigaddset(&mask, signal);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int failed = posix_spawn(&ProcessId, argv[0], Actions.Get(), &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    ProcessId = -1;
    return false;
  }
  // If this fails, ProcessId stays set, so the destructor's Kill still ends and reaps the child.
  PidFd = static_cast<int>(syscall(SYS_pidfd_open, ProcessId, 0));
  return PidFd >= 0;
}

bool TChild::WaitForExit(std::chrono::milliseconds Timeout, int& Status) {
  if (ProcessId <= 0) return false;
  pollfd p{PidFd, POLLIN, 0};
  // The pidfd turns readable once the process has exited; a negative Timeout is taken as 0, so
  // this never waits forever.
  if (poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, Timeout.count()))) != 1) return false;
  if (waitpid(ProcessId, &Status, 0) != ProcessId) return false;
  Forget();
  return true;
}

void TChild::End(int Signal, std::chrono::milliseconds Grace) {
  if (ProcessId <= 0) return;
  int status;
  if (kill(ProcessId, Signal) == 0 && WaitForExit(Grace, status)) return;
  Kill();
}

void TChild::Kill() {
  if (ProcessId > 0) {
    kill(ProcessId, SIGKILL);
    waitpid(ProcessId, nullptr, 0);
  }
  Forget();
}

void TChild::Forget() {
  ProcessId = -1;
  if (PidFd >= 0) close(PidFd);
  PidFd = -1;
}
