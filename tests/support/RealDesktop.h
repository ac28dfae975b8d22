#pragma once
// The real velmora on an X server of the test's own (Xvfb), driven with xdotool as a user would:
// the processes the test starts, ended by their PID if the test leaves them running.
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"

// What the X server, the window and a dialog may take to appear on a loaded machine.
constexpr std::chrono::milliseconds AppearTimeout = std::chrono::seconds(20);

// The middles of the window's buttons (LoadButt at 160,55 and ExitButt at 160,78, 65 x 21). There
// is no window manager, so the window is its client area.
struct TSpot {
  int X;
  int Y;
};
constexpr TSpot StartButton{160 + 65 / 2, 55 + 21 / 2};
constexpr TSpot ExitButton{160 + 65 / 2, 78 + 21 / 2};

// This process's environment with the named variables set to the given values.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& Set);

class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&Actions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&Actions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  void Dup(int Fd, int To) { posix_spawn_file_actions_adddup2(&Actions, Fd, To); }
  // Appends what the child writes to descriptor To to the file at Path.
  void Output(const std::string& Path, int To);
  const posix_spawn_file_actions_t* Get() const { return &Actions; }

 private:
  posix_spawn_file_actions_t Actions;
};

class TChild {
 public:
  TChild() = default;
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() { Kill(); }

  bool Spawn(std::vector<std::string> Argv, std::vector<std::string> Env, const TSpawnActions& Actions);
  // Reaps the child if it ends within Timeout; false if it is still running.
  bool WaitForExit(std::chrono::milliseconds Timeout, int& Status);
  // Asks it to end with Signal, then kills it if it has not within Grace.
  void End(int Signal, std::chrono::milliseconds Grace);
  void Kill();
  pid_t Pid() const { return ProcessId; }

 private:
  void Forget();
  pid_t ProcessId = -1;
  int PidFd = -1;
};

// Xvfb, velmora and xdotool in a directory of the test's own, which also holds their logs and
// velmora's settings (XDG_CONFIG_HOME).
class TRealDesktop {
 public:
  TRealDesktop();
  ~TRealDesktop();
  TRealDesktop(const TRealDesktop&) = delete;
  TRealDesktop& operator=(const TRealDesktop&) = delete;

  // The X server, on a display number it picks itself; false if it does not come up.
  bool StartServer();
  // velmora with COM1 mapped to Port, its output in velmora.log.
  bool StartVelmora(const std::string& Port);
  // xdotool on the display; false if it failed or was still running after AppearTimeout.
  bool XDoTool(std::vector<std::string> Arguments, std::string* Output = nullptr);
  // The first visible window whose name matches Pattern, once there is one; empty if none comes.
  std::string WaitForWindow(const std::string& Pattern);
  // One click of the first button at Spot in Window.
  bool Click(const std::string& Window, TSpot Spot);
  // The user's first steps: the window appears, Start is clicked, Path is typed into Qt's own
  // file dialog and Return pressed. Empty when done, else what went wrong.
  std::string StartRunWith(const std::string& Path);
  // The window found by StartRunWith.
  const std::string& MainWindow() const { return Main; }
  // The windows of velmora on screen now.
  std::vector<std::string> VisibleWindows();
  // Prints the logs, for a test that failed.
  void PrintLogs() const;

  const std::string& Dir() const { return Temp.Path(); }
  TChild Velmora;

 private:
  TTempDir Temp{"velmora-desktop"};
  TChild Server;
  std::string Display;
  std::string Main;
};
