/*
 * Starts the ledger-taker helper, optionally through runuser as another user, with its standard
 * input and output on pipes and its standard error sent to a temporary file. Output is read in
 * chunks by ReadSome into Out, and Line hands it out one newline-ended line at a time, with Taken
 * marking how far it has been consumed. Finish closes the input, drains the output until end of
 * file or the deadline, then collects the exit status. The destructor closes both pipe ends,
 * passes SIGTERM and a ten-second limit to Child.End, and removes the error file.
 */
#include "tests/ledger/Taker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

TTaker::TTaker(const std::vector<std::string>& Args, const std::string& AsUser) {
  // If mkstemp fails, ErrPath stays empty and Errors returns an empty string, because the stream
  // cannot open.
  char err[] = "/tmp/velmora-taker-err-XXXXXX";
  const int errFd = mkstemp(err);
  if (errFd >= 0) {
    close(errFd);
    ErrPath = err;
  }
  int in[2], out[2];
  // On a pipe failure no child is started and In and OutFd stay -1, so Line returns "" at once.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) return;
  TSpawnActions actions;
  actions.Dup(in[0], 0);
  actions.Dup(out[1], 1);
  actions.Output(ErrPath, 2);
  std::vector<std::string> argv;
  if (!AsUser.empty()) argv = {VELMORA_RUNUSER, "-u", AsUser, "--"};
  argv.push_back(VELMORA_LEDGER_TAKER);
  argv.insert(argv.end(), Args.begin(), Args.end());
  Child.Spawn(argv, EnvironmentWith({}), actions);
  // The parent drops its copies of the child's ends, so closing In gives the child end of file and
  // the child's exit gives end of file on OutFd.
  close(in[0]);
  close(out[1]);
  In = in[1];
  OutFd = out[0];
}

TTaker::~TTaker() {
  if (In >= 0) close(In);
  if (OutFd >= 0) close(OutFd);
  Child.End(SIGTERM, std::chrono::seconds(10));
  if (!ErrPath.empty()) unlink(ErrPath.c_str());
}

bool TTaker::ReadSome(int TimeoutMs) {
  pollfd p{OutFd, POLLIN, 0};
  if (OutFd < 0 || poll(&p, 1, TimeoutMs) != 1) return false;
  char buffer[4096];
  const ssize_t n = read(OutFd, buffer, sizeof buffer);
  // Zero (end of file) or an error closes OutFd, which ends Finish's loop and makes later reads
  // fail at once.
  if (n <= 0) {
    close(OutFd);
    OutFd = -1;
    return false;
  }
  Out.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string TTaker::Line(std::chrono::milliseconds Timeout) {
  const auto until = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    // The search starts at Taken, so consumed lines are not scanned again; Out keeps everything
    // for Output(). For example, with Out "ab\ncd" and Taken 0, this returns "ab" and sets Taken
    // to 3.
    const std::size_t end = Out.find('\n', Taken);
    if (end != std::string::npos) {
      const std::string line = Out.substr(Taken, end - Taken);
      Taken = end + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // An unfinished line stays in Out for a later call.
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return "";
  }
}

int TTaker::Finish(std::chrono::milliseconds Timeout) {
  if (In >= 0) close(In);
  In = -1;
  const auto until = std::chrono::steady_clock::now() + Timeout;
  while (OutFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ReadSome(static_cast<int>(left.count()));
  }
  int status = 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  // The remaining time is clamped at zero because the draining may have used the whole budget.
  if (!Child.WaitForExit(std::max(left, std::chrono::milliseconds(0)), status)) return -1;
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TTaker::Errors() const {
  std::ifstream file(ErrPath);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
