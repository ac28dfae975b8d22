// SIGTERM, SIGINT and SIGHUP sent to the running program inside a word's programming cycle, in
// each phase of a run: it lets the cycle run, closes the port through SetActive(false), says what
// the chip holds and ends with 128 + the signal within a second, and the chip holds exactly the
// words sent before the signal. The
// program is running-velmora (the window, message loop and signal handling of velmora, with the
// Start click done for it), the chip is emulated on the master side of its port.
//
// A pty has no modem lines, so that the close lowers DTR and RTS is shown where a scripted driver
// can see them: OpeningAndClosingMakeTheirCallsInOrderAndDriveDtrAndRts in tests/serial.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/Child.h"
#include "tests/support/StopPhases.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowFixture.h"

namespace {
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

struct TSignalCase {
  const char* Name;
  int Signal;
  const stop_phases::TPhase* Phase;
};

void PrintTo(const TSignalCase& Case, std::ostream* Out) { *Out << Case.Phase->Name << " " << Case.Name; }

// SIGHUP, which the program takes as the other two, in the program words only.
const auto& [ProgramWords, DataEeprom, Configuration] = stop_phases::Phases;
const TSignalCase Signals[] = {
    {"SIGTERM", SIGTERM, &ProgramWords},  {"SIGINT", SIGINT, &ProgramWords}, {"SIGHUP", SIGHUP, &ProgramWords},
    {"SIGTERM", SIGTERM, &DataEeprom},    {"SIGINT", SIGINT, &DataEeprom},   {"SIGTERM", SIGTERM, &Configuration},
    {"SIGINT", SIGINT, &Configuration},
};

// The launcher, started with the port mapped to Port and its settings under ConfigHome; its
// standard output comes through a pipe, its standard error goes to the file Errors.
struct TProgram {
  TChild Child;
  int Output = -1;

  bool Start(const std::string& Port, const std::string& Hex, const std::string& ConfigHome, const std::string& Errors) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    TSpawnActions actions;
    actions.Dup(out[1], STDOUT_FILENO);
    actions.Output(Errors, STDERR_FILENO);
    const bool started = Child.Spawn(
        {VELMORA_RUNNING, Hex},
        EnvironmentWith({{"VELMORA_COM1", Port}, {"XDG_CONFIG_HOME", ConfigHome}, {"XDG_DATA_HOME", ConfigHome},
                         {"QT_QPA_PLATFORM", "offscreen"}}),
        actions);
    close(out[1]);
    Output = out[0];
    return started;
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
    if (Output >= 0) close(Output);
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
  const std::string hex = VELMORA_SIGNAL_HEX;
  const sim_test::THexImage file = sim_test::ReadHexImage(sim_test::ReadFile(hex));
  ASSERT_EQ(file.Program.size(), 12u);
  ASSERT_EQ(file.Eeprom.size(), 6u);
  ASSERT_EQ(file.Id.size(), 4u);
  const stop_phases::TPhase& phase = *GetParam().Phase;

  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  TProgram program;
  const std::string errors = Dir + "/stderr";
  ASSERT_TRUE(program.Start(peer.SlavePath(), hex, Dir, errors));
  ASSERT_TRUE(peer.WaitUntil(phase.Reached, 30s)) << "the run never got into the phase";

  const auto sent = TClock::now();
  ASSERT_EQ(kill(program.Child.Pid(), GetParam().Signal), 0);
  int status = 0;
  ASSERT_TRUE(program.Child.WaitForExit(5s, status)) << "still running 5 s after " << GetParam().Name;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - sent);
  std::cout << "[ measured ] " << phase.Name << " " << GetParam().Name << ": signal to exit " << took.count() << " ms"
            << std::endl;
  RecordProperty("signal_to_exit_ms", static_cast<int>(took.count()));
  EXPECT_LE(took, 1000ms);
  // Killed by the signal would mean the port was left to the kernel to close.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam().Signal);

  // Closed by the shutdown, before the window was destroyed at the program's end.
  auto report = program.Report();
  EXPECT_EQ(report["port-active"], "0");
  EXPECT_EQ(report["port-descriptors"], "0");
  EXPECT_EQ(report["timer-active"], "0");
  EXPECT_EQ(report["run-in-progress"], "0");
  EXPECT_EQ(report["file-descriptors"], "0");

  // The chip saw the session end inside the phase, every cycle begun let run, and holds what
  // the program says it sent.
  auto session = peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
  EXPECT_TRUE(phase.Within(*session, file)) << "ended after " << session->ProgramWords.size() << " words, "
                                            << session->EepromBytes.size() << " EEPROM bytes, "
                                            << session->IdWords.size() << " ID words";
  // The configuration word is the window's own, RC and nothing checked; never reached here.
  const stop_phases::TPrefix held = stop_phases::TakenPrefix(*session, stop_phases::SendingOrder(file, 0x3FFB));
  for (const auto& p : held.Problems) ADD_FAILURE() << p;
  EXPECT_EQ(report["cycles-sent"], std::to_string(held.Length));
  EXPECT_EQ(report["words-written"], std::to_string(session->ProgramWords.size()));
  // As the command line says it: how far the run got.
  const std::string said = sim_test::ReadFile(errors);
  EXPECT_NE(said.find("velmora: stopped after " + report["words-written"] + " of 12 words"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(EachSignal, SignalDuringARun, ::testing::ValuesIn(Signals),
                         [](const ::testing::TestParamInfo<TSignalCase>& Info) {
                           return std::string(Info.param.Phase->Name) + "_" + Info.param.Name;
                         });
