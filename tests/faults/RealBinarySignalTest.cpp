// SIGTERM, SIGINT and SIGHUP sent to the real velmora, unchanged, in the middle of a run that a
// user started: the program runs on an X server of the test's own (Xvfb), xdotool clicks Start
// and types the HEX file's name into the file dialog, the chip is emulated on the master side of
// its port. The program must close the port and end, by itself, within a second of the signal.
//
// A pty has no modem lines, so that the close lowers DTR and RTS is shown where a scripted driver
// can see them: OpeningAndClosingMakeTheirCallsInOrderAndDriveDtrAndRts in tests/serial.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/ChipPeer.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Where LoadButt's middle is in the window (it is at 160,55, 65 x 21; there is no window manager,
// so the window is its client area).
constexpr int StartX = 160 + 65 / 2;
constexpr int StartY = 55 + 21 / 2;
// What the X server, the window and the dialog may take to appear on a loaded machine.
constexpr milliseconds AppearTimeout = 20s;
// The leak check of the address sanitizer build scans the heap of Qt and the X libraries when the
// program ends: about 400 ms here, more on a loaded machine. It is the build's, not the program's.
#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds ExitCheckAllowance = 2s;
#else
constexpr milliseconds ExitCheckAllowance = 0ms;
#endif

int Remaining(TClock::time_point Deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(Deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// This process's environment with the named variables set to the given values.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& Set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : Set) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : Set) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& Strings) {
  std::vector<char*> pointers;
  for (auto& s : Strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&Actions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&Actions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  void Dup(int Fd, int To) { posix_spawn_file_actions_adddup2(&Actions, Fd, To); }
  void Output(const std::string& Path, int To) {
    posix_spawn_file_actions_addopen(&Actions, To, Path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  const posix_spawn_file_actions_t* Get() const { return &Actions; }

 private:
  posix_spawn_file_actions_t Actions;
};

// A child process the test started; ended by its PID if the test leaves it running.
class TChild {
 public:
  TChild() = default;
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() { Kill(); }

  bool Spawn(std::vector<std::string> Argv, std::vector<std::string> Env, const TSpawnActions& Actions) {
    auto argv = Pointers(Argv);
    auto envp = Pointers(Env);
    if (posix_spawn(&ProcessId, argv[0], Actions.Get(), nullptr, argv.data(), envp.data()) != 0) {
      ProcessId = -1;
      return false;
    }
    PidFd = static_cast<int>(syscall(SYS_pidfd_open, ProcessId, 0));
    return PidFd >= 0;
  }

  // Reaps the child if it ends within Timeout; false if it is still running.
  bool WaitForExit(milliseconds Timeout, int& Status) {
    if (ProcessId <= 0) return false;
    pollfd p{PidFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(Timeout.count())) != 1) return false;
    if (waitpid(ProcessId, &Status, 0) != ProcessId) return false;
    Forget();
    return true;
  }

  // Asks it to end with Signal, then kills it if it has not within Grace.
  void End(int Signal, milliseconds Grace) {
    if (ProcessId <= 0) return;
    int status;
    if (kill(ProcessId, Signal) == 0 && WaitForExit(Grace, status)) return;
    Kill();
  }

  void Kill() {
    if (ProcessId > 0) {
      kill(ProcessId, SIGKILL);
      waitpid(ProcessId, nullptr, 0);
    }
    Forget();
  }

  pid_t Pid() const { return ProcessId; }

 private:
  void Forget() {
    ProcessId = -1;
    if (PidFd >= 0) close(PidFd);
    PidFd = -1;
  }
  pid_t ProcessId = -1;
  int PidFd = -1;
};

// Runs a short command to its end and returns its standard output; false if it fails or is still
// running at the deadline (then it is killed).
bool RunTool(std::vector<std::string> Argv, std::vector<std::string> Env, milliseconds Timeout,
             std::string& Output) {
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

// An X server with no screen of its own, on a display number it picks itself.
class TXServer {
 public:
  bool Start(const std::string& Log) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    // Xvfb writes its display number to descriptor 3 once it takes connections.
    TSpawnActions actions;
    actions.Dup(ready[1], 3);
    actions.Output(Log, STDERR_FILENO);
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
    Name = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  ~TXServer() { Server.End(SIGTERM, 5s); }
  const std::string& Display() const { return Name; }

 private:
  TChild Server;
  std::string Name;
};

struct TSignalCase {
  const char* Name;
  int Signal;
};

void PrintTo(const TSignalCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TSignalCase Signals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

class RealBinarySignal : public ::testing::TestWithParam<TSignalCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.empty());
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const char* name : {"/velmora.log", "/xvfb.log"}) {
        std::ostringstream text;
        text << std::ifstream(Dir + name).rdbuf();
        std::cout << "--- " << name + 1 << ":\n" << text.str() << std::endl;
      }
    }
  }

  // xdotool on the test's display; false if it failed or was still running after AppearTimeout.
  bool XDoTool(std::vector<std::string> Arguments, std::string* Output = nullptr) {
    Arguments.insert(Arguments.begin(), XDOTOOL);
    std::string output;
    const bool done = RunTool(std::move(Arguments), EnvironmentWith({{"DISPLAY", Display}}), AppearTimeout, output);
    if (Output) *Output = output;
    return done;
  }
  // The first visible window whose name matches Pattern, once there is one; empty if none comes.
  std::string WaitForWindow(const std::string& Pattern) {
    std::string output;
    if (!XDoTool({"search", "--sync", "--onlyvisible", "--name", Pattern}, &output)) return {};
    std::string id;
    std::istringstream(output) >> id;
    return id;
  }

  TTempDir Temp{"velmora-real-signal"};
  const std::string Dir = Temp.Path();
  std::string Display;
};

}  // namespace

TEST_P(RealBinarySignal, ClosesThePortAndEndsTheProgramWithinASecond) {
  TXServer server;
  ASSERT_TRUE(server.Start(Dir + "/xvfb.log")) << "no X server";
  Display = server.Display();

  std::atomic<TClock::rep> closedAt{0};
  TChipPeer peer;
  ASSERT_TRUE(peer.Start([&closedAt](const TChipSession&) { closedAt = TClock::now().time_since_epoch().count(); }));
  TSpawnActions actions;
  actions.Output(Dir + "/velmora.log", STDOUT_FILENO);
  actions.Output(Dir + "/velmora.log", STDERR_FILENO);
  // Qt, fontconfig and the X libraries keep memory to the end of the process; only theirs is
  // let pass the leak check of the sanitizer build, and only for this child.
  std::string lsan = std::string("suppressions=") + VELMORA_X_LEAKS;
  if (const char* old = std::getenv("LSAN_OPTIONS")) lsan = std::string(old) + ":" + lsan;
  TChild velmora;
  ASSERT_TRUE(velmora.Spawn({VELMORA},
                            EnvironmentWith({{"DISPLAY", Display},
                                             {"QT_QPA_PLATFORM", "xcb"},
                                             {"VELMORA_COM1", peer.SlavePath()},
                                             {"XDG_RUNTIME_DIR", Dir},
                                             {"XDG_CONFIG_HOME", Dir},
                                             {"LSAN_OPTIONS", lsan}}),
                            actions));

  // The user's steps: Start, then the file's name in the dialog and Return.
  const std::string window = WaitForWindow("^Velmora$");
  ASSERT_FALSE(window.empty()) << "no window within " << AppearTimeout.count() << " ms";
  ASSERT_TRUE(XDoTool({"mousemove", "--window", window, std::to_string(StartX), std::to_string(StartY), "click", "1"}));
  // Qt's own dialog, by its default title.
  const std::string dialog = WaitForWindow("^Open$");
  ASSERT_FALSE(dialog.empty()) << "no file dialog within " << AppearTimeout.count() << " ms of the Start click";
  ASSERT_TRUE(XDoTool({"windowfocus", "--sync", dialog}));
  // The name field has the focus and holds the filter's "*.hex": replace it.
  ASSERT_TRUE(XDoTool({"key", "--delay", "5", "ctrl+a"}));
  ASSERT_TRUE(XDoTool({"type", "--delay", "5", VELMORA_SIGNAL_HEX}));
  ASSERT_TRUE(XDoTool({"key", "Return"}));

  ASSERT_TRUE(peer.WaitUntil([](const TChipSession& S) { return S.ProgramWords.size() >= 3; }, 30s))
      << "the run never got going";
  const auto sent = TClock::now();
  ASSERT_EQ(kill(velmora.Pid(), GetParam().Signal), 0);
  int status = 0;
  ASSERT_TRUE(velmora.WaitForExit(10s, status)) << "still running 10 s after " << GetParam().Name;
  const auto took = std::chrono::duration_cast<milliseconds>(TClock::now() - sent);
  auto session = peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session) << "the port is still open";
  const auto closed = std::chrono::duration_cast<milliseconds>(
      TClock::time_point(TClock::duration(closedAt.load())) - sent);
  std::cout << "[ measured ] " << GetParam().Name << ": signal to port closed " << closed.count()
            << " ms, to exit " << took.count() << " ms" << std::endl;
  RecordProperty("signal_to_port_closed_ms", static_cast<int>(closed.count()));
  RecordProperty("signal_to_exit_ms", static_cast<int>(took.count()));
  EXPECT_LE(closed, 1000ms);
  EXPECT_LE(took, 1000ms + ExitCheckAllowance);
  // Killed by the signal would mean the port was left to the kernel to close.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The chip saw the session end mid-run, with whole messages and no configuration word.
  EXPECT_GE(session->ProgramWords.size(), 3u);
  EXPECT_LT(session->ProgramWords.size(), 32u);
  EXPECT_FALSE(session->ConfigWritten);
  EXPECT_EQ(session->Count(ccLoadConfiguration), 0u);
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
  for (const auto& [address, word] : session->ProgramWords) {
    EXPECT_EQ(word, 0x3400 | address) << "word " << address;  // retlw with its own address
  }
}

INSTANTIATE_TEST_SUITE_P(EachSignal, RealBinarySignal, ::testing::ValuesIn(Signals),
                         [](const ::testing::TestParamInfo<TSignalCase>& Info) { return std::string(Info.param.Name); });
