#include "tests/cli/VelmoraProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& Set) {
  const std::vector<std::string> dropped = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool skip = false;
    for (const auto& d : dropped) skip = skip || name == d;
    for (const auto& [n, v] : Set) skip = skip || name == n;
    if (!skip) env.push_back(entry);
  }
  for (const auto& [n, v] : Set) env.push_back(n + "=" + v);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& Strings) {
  std::vector<char*> out;
  for (auto& s : Strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

TVelmoraProcess::TVelmoraProcess(std::vector<std::string> Args, std::vector<std::pair<std::string, std::string>> Env,
                                 bool ErrOnTerminal) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  int errRead = -1, errWrite = -1;
  if (ErrOnTerminal) {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&errRead, &errWrite, nullptr, &raw, nullptr) != 0) return;
    fcntl(errRead, F_SETFD, FD_CLOEXEC);
    fcntl(errWrite, F_SETFD, FD_CLOEXEC);
  } else {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    errRead = err[0];
    errWrite = err[1];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Args.insert(Args.begin(), VELMORA_PATH);
  auto argv = Pointers(Args);
  std::vector<std::string> envStrings = Environment(Env);
  auto envp = Pointers(envStrings);
  if (posix_spawn(&Pid, VELMORA_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(errWrite);
  OutFd = out[0];
  ErrFd = errRead;
}

TVelmoraProcess::~TVelmoraProcess() {
  if (Pid > 0) {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
  if (OutFd >= 0) close(OutFd);
  if (ErrFd >= 0) close(ErrFd);
}

void TVelmoraProcess::Signal(int Number) {
  if (Pid > 0) kill(Pid, Number);
}

TVelmoraResult TVelmoraProcess::Wait(std::chrono::milliseconds Timeout) {
  TVelmoraResult result;
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  // Both outputs until they close: a pty's master reads EIO once the last writer has gone.
  while (OutFd >= 0 || ErrFd >= 0) {
    pollfd fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    int* fd[2] = {&OutFd, &ErrFd};
    std::string* text[2] = {&result.Out, &result.Err};
    for (int i = 0; i < 2; ++i) {
      if (*fd[i] < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(*fd[i], buffer, sizeof buffer);
      if (n > 0) {
        text[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*fd[i]);
        *fd[i] = -1;
      }
    }
  }
  if (Pid <= 0) return result;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(Pid, &status, WNOHANG);
    if (done == Pid) break;
    if (std::chrono::steady_clock::now() > deadline) return result;
    usleep(10'000);
  }
  Pid = -1;
  if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

TVelmoraResult RunVelmora(std::vector<std::string> Args, std::vector<std::pair<std::string, std::string>> Env,
                          bool ErrOnTerminal) {
  TVelmoraProcess process(std::move(Args), std::move(Env), ErrOnTerminal);
  return process.Wait();
}
