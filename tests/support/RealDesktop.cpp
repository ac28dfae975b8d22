#include "tests/support/RealDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int Remaining(TClock::time_point Deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(Deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Runs a short command to its end and returns its standard output; false if it fails or is still
// running at the deadline (then it is killed).
bool RunTool(std::vector<std::string> Argv, std::vector<std::string> Env, milliseconds Timeout, std::string& Output) {
  const auto deadline = TClock::now() + Timeout;
  Output.clear();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  TSpawnActions actions;
  actions.Dup(out[1], STDOUT_FILENO);
  TChild tool;
  const bool started = tool.Spawn(std::move(Argv), std::move(Env), actions);
  close(out[1]);
  bool ended = false;
  while (started && !ended) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, Remaining(deadline)) != 1) break;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) Output.append(buffer, static_cast<std::size_t>(n));
    ended = n == 0;
  }
  close(out[0]);
  int status = 0;
  return ended && tool.WaitForExit(milliseconds(Remaining(deadline)), status) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}
}  // namespace

TRealDesktop::TRealDesktop() = default;

TRealDesktop::~TRealDesktop() {
  Velmora.Kill();
  Server.End(SIGTERM, 5s);
}

bool TRealDesktop::StartServer() {
  if (Dir().empty()) return false;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  // Xvfb writes its display number to descriptor 3 once it takes connections.
  TSpawnActions actions;
  actions.Dup(ready[1], 3);
  actions.Output(Dir() + "/xvfb.log", STDERR_FILENO);
  const bool started = Server.Spawn({XVFB, "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                     "1024x768x24"},
                                    EnvironmentWith({}), actions);
  close(ready[1]);
  std::string number;
  const auto deadline = TClock::now() + AppearTimeout;
  while (started && number.find('\n') == std::string::npos) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, Remaining(deadline)) != 1) break;
    char buffer[16];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) return false;
  Display = ":" + number.substr(0, number.find('\n'));
  return true;
}

bool TRealDesktop::StartVelmora(const std::string& Port, const std::string& HexFile) {
  TSpawnActions actions;
  actions.Output(Dir() + "/velmora.log", STDOUT_FILENO);
  actions.Output(Dir() + "/velmora.log", STDERR_FILENO);
  // Qt, fontconfig and the X libraries keep memory to the end of the process; only theirs is
  // let pass the leak check of the sanitizer build, and only for this child.
  std::string lsan = std::string("suppressions=") + VELMORA_X_LEAKS;
  if (const char* old = std::getenv("LSAN_OPTIONS")) lsan = std::string(old) + ":" + lsan;
  // No desktop here, so Qt's own file dialog; the settings are the test's own.
  std::vector<std::string> argv = {VELMORA};
  if (!HexFile.empty()) argv.push_back(HexFile);
  return Velmora.Spawn(std::move(argv),
                       EnvironmentWith({{"DISPLAY", Display},
                                        {"QT_QPA_PLATFORM", "xcb"},
                                        {"QT_QPA_PLATFORMTHEME", ""},
                                        {"XDG_CURRENT_DESKTOP", ""},
                                        {"VELMORA_COM1", Port},
                                        {"XDG_RUNTIME_DIR", Dir()},
                                        {"XDG_CONFIG_HOME", Dir()},
                                        {"XDG_DATA_HOME", Dir()},
                                        {"LSAN_OPTIONS", lsan}}),
                       actions);
}

bool TRealDesktop::XDoTool(std::vector<std::string> Arguments, std::string* Output) {
  Arguments.insert(Arguments.begin(), XDOTOOL);
  std::string output;
  const bool done = RunTool(std::move(Arguments), EnvironmentWith({{"DISPLAY", Display}}), AppearTimeout, output);
  if (Output) *Output = output;
  return done;
}

std::string TRealDesktop::WaitForWindow(const std::string& Pattern) {
  std::string output;
  if (!XDoTool({"search", "--sync", "--onlyvisible", "--name", Pattern}, &output)) return {};
  std::string id;
  std::istringstream(output) >> id;
  return id;
}

bool TRealDesktop::Click(const std::string& Window, TSpot Spot) {
  return XDoTool({"mousemove", "--window", Window, std::to_string(Spot.X), std::to_string(Spot.Y), "click", "1"});
}

std::string TRealDesktop::StartRunOfNamedFile() {
  Main = WaitForWindow(IdleTitle);
  if (Main.empty()) return "no window within " + std::to_string(AppearTimeout.count()) + " ms";
  if (!Click(Main, StartButton)) return "no click on Start";
  return {};
}

std::string TRealDesktop::StartRunWith(const std::string& Path) {
  const std::string timeout = std::to_string(AppearTimeout.count()) + " ms";
  if (const std::string failed = StartRunOfNamedFile(); !failed.empty()) return failed;
  // Qt's own dialog, by its default title.
  const std::string dialog = WaitForWindow("^Open$");
  if (dialog.empty()) return "no file dialog within " + timeout + " of the Start click";
  // The name field holds the filter's "*.hex": replace it. On a loaded machine the field may take
  // the focus only after the first keys have gone, so a dialog still open is typed into again.
  auto closed = [this, &dialog] {
    const std::vector<std::string> shown = VisibleWindows();
    return std::find(shown.begin(), shown.end(), dialog) == shown.end();
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!XDoTool({"windowfocus", "--sync", dialog}) || !XDoTool({"key", "--delay", "5", "ctrl+a"}) ||
        !XDoTool({"type", "--delay", "5", Path}) || !XDoTool({"key", "Return"})) {
      if (attempt > 0 && closed()) return {};
      return "cannot type into the dialog";
    }
    const auto deadline = TClock::now() + AppearTimeout / 4;
    do {
      if (closed()) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (TClock::now() < deadline);
  }
  return "the dialog stayed open after the path was typed three times";
}

std::vector<std::string> TRealDesktop::VisibleWindows() {
  std::string output;
  // xdotool fails when nothing matches: that is no window.
  XDoTool({"search", "--onlyvisible", "--pid", std::to_string(Velmora.Pid())}, &output);
  std::vector<std::string> ids;
  std::istringstream lines(output);
  for (std::string id; lines >> id;) ids.push_back(id);
  return ids;
}

void TRealDesktop::PrintLogs() const {
  for (const char* name : {"/velmora.log", "/xvfb.log"}) {
    std::ostringstream text;
    text << std::ifstream(Dir() + name).rdbuf();
    std::cout << "--- " << name + 1 << ":\n" << text.str() << std::endl;
  }
}
