/*
 * Runs the velmora binary as a child for tests: standard output goes to a pipe, standard error to
 * a pipe or to a pty of a chosen width, and standard input to /dev/null or a given file. The
 * command line can be wrapped to run as another user or under its own hostname. Wait drains both
 * outputs until they close or the deadline passes, and only then collects the exit status. Unless
 * a test sets XDG_DATA_HOME, every run in the process shares one temporary data directory.
 */
#include "tests/cli/VelmoraProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/TempDir.h"

namespace {
// Whatever a test forgets, velmora never records in the user's ledger.
const std::string& OwnDataHome() {
  static const TTempDir dir("velmora-cli-data");
  return dir.Path();
}
}  // namespace

// True only for root with an unshare path configured, and only if a probe `unshare --uts
// /bin/true` exits with 0 within 10 s.
bool CanNameStations() {
  if (std::string(VELMORA_UNSHARE).empty() || geteuid() != 0) return false;
  TChild probe;
  int status = -1;
  return probe.Spawn({VELMORA_UNSHARE, "--uts", "/bin/true"}, EnvironmentWith({}, {}), TSpawnActions()) &&
         probe.WaitForExit(std::chrono::seconds(10), status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TVelmoraProcess::TVelmoraProcess(std::vector<std::string> Args, std::vector<std::pair<std::string, std::string>> Env,
                                 bool ErrOnTerminal, unsigned short Columns, const std::string& WorkingDir,
                                 const std::string& AsUser, const std::string& InputFile,
                                 const std::string& HostName) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  int errRead = -1, errWrite = -1;
  if (ErrOnTerminal) {
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_col = Columns;
    size.ws_row = 24;
    // With Columns 0, no window size is passed here.
    if (openpty(&errRead, &errWrite, nullptr, &raw, Columns ? &size : nullptr) != 0) return;
    // openpty takes no close-on-exec flag, so it is set here, as pipe2 sets it for the pipes.
    fcntl(errRead, F_SETFD, FD_CLOEXEC);
    fcntl(errWrite, F_SETFD, FD_CLOEXEC);
  } else {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    errRead = err[0];
    errWrite = err[1];
  }
  TSpawnActions actions;
  actions.Dup(out[1], STDOUT_FILENO);
  actions.Dup(errWrite, STDERR_FILENO);
  actions.Input(InputFile.empty() ? "/dev/null" : InputFile, STDIN_FILENO);
  if (!WorkingDir.empty()) actions.WorkIn(WorkingDir);
  Args.insert(Args.begin(), VELMORA_PATH);
  // Each wrapper goes in front of the previous one, so the final order is unshare, then runuser,
  // then velmora.
  if (!AsUser.empty()) Args.insert(Args.begin(), {VELMORA_RUNUSER, "-u", AsUser, "--"});
  if (!HostName.empty()) {
    // The shell receives HostName as $0, sets it as the hostname, and then execs the remaining
    // arguments.
    Args.insert(Args.begin(), {VELMORA_UNSHARE, "--uts", "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"", HostName});
  }
  if (std::none_of(Env.begin(), Env.end(), [](const auto& Var) { return Var.first == "XDG_DATA_HOME"; })) {
    Env.emplace_back("XDG_DATA_HOME", OwnDataHome());
  }
  Velmora.Spawn(std::move(Args), EnvironmentWith(Env, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}), actions);
  // The parent closes its write ends so that Wait sees end of file, or EIO on a pty, once the
  // child is gone; if it kept a writer open, reads would last until the deadline.
  close(out[1]);
  close(errWrite);
  OutFd = out[0];
  ErrFd = errRead;
}

TVelmoraProcess::~TVelmoraProcess() {
  if (OutFd >= 0) close(OutFd);
  if (ErrFd >= 0) close(ErrFd);
}

void TVelmoraProcess::Signal(int Number) {
  if (Velmora.Pid() > 0) kill(Velmora.Pid(), Number);
}

TVelmoraResult TVelmoraProcess::Wait(std::chrono::milliseconds Timeout) {
  TVelmoraResult result;
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  // Both outputs until they close: a pty's master reads EIO once the last writer has gone.
  while (OutFd >= 0 || ErrFd >= 0) {
    pollfd fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // On EINTR the loop polls again; any other poll error stops reading.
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
  int status = 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A child still running at the deadline leaves Status and Signal at their defaults.
  if (!Velmora.WaitForExit(left, status)) return result;
  if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

TVelmoraResult RunVelmora(std::vector<std::string> Args, std::vector<std::pair<std::string, std::string>> Env,
                          bool ErrOnTerminal, unsigned short Columns, const std::string& WorkingDir,
                          const std::string& AsUser) {
  TVelmoraProcess process(std::move(Args), std::move(Env), ErrOnTerminal, Columns, WorkingDir, AsUser);
  return process.Wait();
}
