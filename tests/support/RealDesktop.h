#pragma once
// The real velmora on an X server of the test's own (Xvfb), driven with xdotool as a user would:
// the processes the test starts, ended by their PID if the test leaves them running.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Child.h"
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

// Xvfb, velmora and xdotool in a directory of the test's own, which also holds their logs and
// velmora's settings (XDG_CONFIG_HOME) and ledger (XDG_DATA_HOME).
class TRealDesktop {
 public:
  TRealDesktop();
  ~TRealDesktop();
  TRealDesktop(const TRealDesktop&) = delete;
  TRealDesktop& operator=(const TRealDesktop&) = delete;

  // The X server, on a display number it picks itself; false if it does not come up.
  bool StartServer();
  // velmora with COM1 mapped to Port, its output in velmora.log; with HexFile, opened at that file
  // (velmora FILE), as a file manager starts it.
  bool StartVelmora(const std::string& Port, const std::string& HexFile = {});
  // xdotool on the display; false if it failed or was still running after AppearTimeout.
  bool XDoTool(std::vector<std::string> Arguments, std::string* Output = nullptr);
  // The first visible window whose name matches Pattern, once there is one; empty if none comes.
  std::string WaitForWindow(const std::string& Pattern);
  // The main window's title when no run is going (a run adds its percentage), on a fresh user's
  // chip, as a pattern for WaitForWindow.
  static inline const std::string IdleTitle = "^Velmora .* PIC16F84$";
  // One click of the first button at Spot in Window.
  bool Click(const std::string& Window, TSpot Spot);
  // The user's first steps: the window appears, Start is clicked, Path is typed into Qt's own
  // file dialog and Return pressed. Empty when done, else what went wrong.
  std::string StartRunWith(const std::string& Path);
  // The window appears and Start is clicked: the run of the file velmora was opened at.
  std::string StartRunOfNamedFile();
  // The window found by StartRunWith or StartRunOfNamedFile.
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
