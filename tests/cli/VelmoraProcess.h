#pragma once
// The real velmora binary run as a user runs it from a terminal or a Makefile: no display, its own
// environment, standard output on a pipe and standard error on a pipe or on a terminal (a pty).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Child.h"

struct TVelmoraResult {
  int Status = -1;      // the exit status; -1 when it did not exit by itself
  int Signal = 0;       // the signal that ended it, if one did
  std::string Out;      // standard output
  std::string Err;      // standard error
};

class TVelmoraProcess {
 public:
  // Env holds the variables to set on top of this process's environment, without DISPLAY and
  // WAYLAND_DISPLAY, and without QT_QPA_PLATFORM: the command line must need none of them.
  // A terminal is Columns wide; 0 leaves its size unset. It runs in WorkingDir, or where the test
  // does when that is empty, and as the user AsUser (through runuser) when that is given. Without
  // XDG_DATA_HOME in Env, its default ledger is one of this test program's own. It reads standard
  // input from InputFile (a file or a FIFO), or from /dev/null when that is empty. Given a HostName,
  // it runs as on a station of that name (a host name of its own, through unshare; root only).
  TVelmoraProcess(std::vector<std::string> Args, std::vector<std::pair<std::string, std::string>> Env,
                  bool ErrOnTerminal = false, unsigned short Columns = 0, const std::string& WorkingDir = {},
                  const std::string& AsUser = {}, const std::string& InputFile = {},
                  const std::string& HostName = {});
  ~TVelmoraProcess();  // ends it by its id if the test left it running
  TVelmoraProcess(const TVelmoraProcess&) = delete;
  TVelmoraProcess& operator=(const TVelmoraProcess&) = delete;

  bool Started() const { return Velmora.Pid() > 0; }
  pid_t Pid() const { return Velmora.Pid(); }
  void Signal(int Number);
  // Reads its output until it ends, at most Timeout; the result once it has ended.
  TVelmoraResult Wait(std::chrono::milliseconds Timeout = std::chrono::seconds(60));

 private:
  TChild Velmora;
  int OutFd = -1;
  int ErrFd = -1;
};

// Whether this test program may run velmora under a host name of its own.
bool CanNameStations();

// Runs velmora to its end.
TVelmoraResult RunVelmora(std::vector<std::string> Args, std::vector<std::pair<std::string, std::string>> Env = {},
                          bool ErrOnTerminal = false, unsigned short Columns = 0, const std::string& WorkingDir = {},
                          const std::string& AsUser = {});
