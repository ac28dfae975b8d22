// SIGTERM, SIGINT and SIGHUP sent to the running program in the middle of a run: it closes the
// port through SetActive(false) and ends within a second. The program is running-velmora (the
// window, message loop and signal handling of velmora, with the Start click done for it), the
// chip is emulated on the master side of its port.
//
// A pty has no modem lines, so that the close lowers DTR and RTS is shown where a scripted driver
// can see them: OpeningAndClosingMakeTheirCallsInOrderAndDriveDtrAndRts in tests/serial.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/WindowFixture.h"

extern char** environ;

namespace {
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

struct TSignalCase {
  const char* Name;
  int Signal;
};

void PrintTo(const TSignalCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TSignalCase Signals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

// The launcher, started with the port mapped to Port and its settings under ConfigHome; its
// standard output comes through a pipe.
struct TProgram {
  pid_t Pid = -1;
  int PidFd = -1;
  int Output = -1;

  bool Start(const std::string& Port, const std::string& Hex, const std::string& ConfigHome) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("VELMORA_COM1=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
          entry.rfind("XDG_CONFIG_HOME=", 0) != 0) {
        env.push_back(entry);
      }
    }
    env.push_back("VELMORA_COM1=" + Port);
    env.push_back("XDG_CONFIG_HOME=" + ConfigHome);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string path = VELMORA_RUNNING;
    char* argv[] = {path.data(), const_cast<char*>(Hex.c_str()), nullptr};
    const int spawned = posix_spawn(&Pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    Output = out[0];
    if (spawned != 0) {
      Pid = -1;
      return false;
    }
    PidFd = static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
    return PidFd >= 0;
  }

  // Waits for the end of the process; false if it is still running after Timeout.
  bool WaitForExit(std::chrono::milliseconds Timeout, int& Status) {
    pollfd p{PidFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(Timeout.count())) != 1) return false;
    if (waitpid(Pid, &Status, 0) != Pid) return false;
    Pid = -1;
    return true;
  }

  // What it printed, as name -> value.
  std::map<std::string, std::string> Report() {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(Output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string name, value;
    while (lines >> name >> value) values[name] = value;
    return values;
  }

  ~TProgram() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    for (int fd : {PidFd, Output}) {
      if (fd >= 0) close(fd);
    }
  }
};

class SignalDuringARun : public ::testing::TestWithParam<TSignalCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(Dir.empty()); }
  TTempDir Temp{"velmora-signal"};
  const std::string Dir = Temp.Path();
};

}  // namespace

TEST_P(SignalDuringARun, ClosesThePortAndEndsTheProgramWithinASecond) {
  // 32 words in four records: a couple of seconds of programming.
  std::string text;
  for (unsigned record = 0; record < 4; ++record) {
    std::vector<unsigned> bytes;
    for (unsigned i = 0; i < 16; ++i) bytes.push_back(i % 2 ? 0x00 : record * 16 + i);
    text += DataRecord(record * 16, bytes) + "\n";
  }
  const std::string hex = Dir + "/long.hex";
  std::ofstream(hex) << text << ":00000001FF\n";

  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  TProgram program;
  ASSERT_TRUE(program.Start(peer.SlavePath(), hex, Dir));
  ASSERT_TRUE(peer.WaitUntil([](const TChipSession& S) { return S.ProgramWords.size() >= 3; }, 30s))
      << "the run never got going";

  const auto sent = TClock::now();
  ASSERT_EQ(kill(program.Pid, GetParam().Signal), 0);
  int status = 0;
  ASSERT_TRUE(program.WaitForExit(5s, status)) << "still running 5 s after " << GetParam().Name;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - sent);
  std::cout << "[ measured ] " << GetParam().Name << ": signal to exit " << took.count() << " ms" << std::endl;
  RecordProperty("signal_to_exit_ms", static_cast<int>(took.count()));
  EXPECT_LE(took, 1000ms);
  // Killed by the signal would mean the port was left to the kernel to close.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Closed by the shutdown, before the window was destroyed at the program's end.
  auto report = program.Report();
  EXPECT_EQ(report["port-active"], "0");
  EXPECT_EQ(report["port-descriptors"], "0");
  EXPECT_EQ(report["timer-active"], "0");
  EXPECT_EQ(report["run-in-progress"], "0");
  EXPECT_EQ(report["file-descriptors"], "0");

  // The chip saw the session end mid-run, with whole messages and no configuration word.
  auto session = peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_GE(session->ProgramWords.size(), 3u);
  EXPECT_LT(session->ProgramWords.size(), 32u);
  EXPECT_FALSE(session->ConfigWritten);
  EXPECT_EQ(session->Count(ccLoadConfiguration), 0u);
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
}

INSTANTIATE_TEST_SUITE_P(EachSignal, SignalDuringARun, ::testing::ValuesIn(Signals),
                         [](const ::testing::TestParamInfo<TSignalCase>& Info) { return std::string(Info.param.Name); });
