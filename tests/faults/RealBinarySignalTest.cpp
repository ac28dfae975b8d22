// SIGTERM, SIGINT and SIGHUP sent to the real velmora, unchanged, in the middle of a run that a
// user started: the program runs on an X server of the test's own (Xvfb), opened at the HEX file
// as a file manager opens it, xdotool clicks Start, the chip is emulated on the master side of
// its port. The program must let the programming cycle in progress run, close the port and end, by
// itself, within a second of the signal; the chip holds exactly the words sent before it.
//
// A pty has no modem lines, so that the close lowers DTR and RTS is shown where a scripted driver
// can see them: OpeningAndClosingMakeTheirCallsInOrderAndDriveDtrAndRts in tests/serial.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>

#include "emulator/ChipPeer.h"
#include "tests/support/RealDesktop.h"
#include "tests/support/StopPhases.h"

namespace {
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The leak check of the address sanitizer build scans the heap of Qt and the X libraries when the
// program ends: about 400 ms here, more on a loaded machine. It is the build's, not the program's.
#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds ExitCheckAllowance = 2s;
#else
constexpr milliseconds ExitCheckAllowance = 0ms;
#endif

struct TSignalCase {
  const char* Name;
  int Signal;
};

void PrintTo(const TSignalCase& Case, std::ostream* Out) { *Out << Case.Name; }

const TSignalCase Signals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

class RealBinarySignal : public ::testing::TestWithParam<TSignalCase> {
 protected:
  void TearDown() override {
    if (HasFailure()) Desktop.PrintLogs();
  }
  TRealDesktop Desktop;
};

}  // namespace

TEST_P(RealBinarySignal, ClosesThePortAndEndsTheProgramWithinASecond) {
  ASSERT_TRUE(Desktop.StartServer()) << "no X server";

  std::atomic<TClock::rep> closedAt{0};
  TChipPeer peer;
  ASSERT_TRUE(peer.Start([&closedAt](const TChipSession&) { closedAt = TClock::now().time_since_epoch().count(); }));
  ASSERT_TRUE(Desktop.StartVelmora(peer.SlavePath(), VELMORA_SIGNAL_HEX));
  TChild& velmora = Desktop.Velmora;

  const std::string failed = Desktop.StartRunOfNamedFile();
  ASSERT_TRUE(failed.empty()) << failed;

  // Inside a program word's cycle; SignalDuringARun ends runs in every phase.
  const stop_phases::TPhase& phase = stop_phases::Phases[0];
  ASSERT_TRUE(peer.WaitUntil(phase.Reached, 30s)) << "the run never got going";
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

  // The chip saw the session end inside the program words, every cycle begun let run, and holds
  // the file's words up to the last one sent.
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
  const sim_test::THexImage file = sim_test::ReadHexImage(sim_test::ReadFile(VELMORA_SIGNAL_HEX));
  EXPECT_TRUE(phase.Within(*session, file)) << "ended after " << session->ProgramWords.size() << " words";
  EXPECT_GE(session->ProgramWords.size(), 2u);
  for (const auto& p : stop_phases::TakenPrefix(*session, stop_phases::SendingOrder(file, 0x3FFB)).Problems) {
    ADD_FAILURE() << p;
  }
}

INSTANTIATE_TEST_SUITE_P(EachSignal, RealBinarySignal, ::testing::ValuesIn(Signals),
                         [](const ::testing::TestParamInfo<TSignalCase>& Info) { return std::string(Info.param.Name); });
