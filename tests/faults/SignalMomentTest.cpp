// SIGINT, SIGTERM and SIGHUP at every moment of the program's life, from its spawn on: velmora
// program, erase and check, and the window (running-velmora), with the chip emulated behind the
// port. Whatever the moment, the program ends by itself with 128 + the signal, and the chip is
// untouched or holds exactly a leading part of the file, never all of it; a signal that certainly
// came before the port opened leaves the port unopened. A signal once a run has completed leaves
// the command line's status that of the completed run.
//
// The moments come from what the program has done, never from a sleep: spawned with the signals
// blocked (one sent at once waits for main), its handlers in place (/proc), its HEX file opened or
// its port opened (inotify), words on the chip, the run's session over. Whether the signal came
// before the port could open is known afterwards from the order of events: the program still held
// the signals blocked, or its HEX file was closed only after a mark the test made once it had sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "emulator/ChipPeer.h"
#include "tests/support/Child.h"
#include "tests/support/DataRecord.h"
#include "tests/support/OpenWatch.h"
#include "tests/support/StopPhases.h"
#include "tests/support/TempDir.h"

namespace {
using namespace std::chrono_literals;

enum class eFace { Program, Erase, Check, Window };
enum class eMoment { Spawn, Handlers, FileOpen, PortOpen, MidRun, RunOver };

struct TCase {
  eFace Face;
  eMoment Moment;
  int Signal;
};

const char* FaceName(eFace Face) {
  switch (Face) {
    case eFace::Program: return "Program";
    case eFace::Erase: return "Erase";
    case eFace::Check: return "Check";
    case eFace::Window: return "Window";
  }
  return "?";
}

const char* MomentName(eMoment Moment) {
  switch (Moment) {
    case eMoment::Spawn: return "AtSpawn";
    case eMoment::Handlers: return "HandlersInPlace";
    case eMoment::FileOpen: return "ReadingTheFile";
    case eMoment::PortOpen: return "PortOpened";
    case eMoment::MidRun: return "MidRun";
    case eMoment::RunOver: return "RunOver";
  }
  return "?";
}

std::string SignalName(int Signal) { return Signal == SIGINT ? "SIGINT" : Signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

std::string CaseName(const TCase& Case) {
  return std::string(FaceName(Case.Face)) + "_" + MomentName(Case.Moment) + "_" + SignalName(Case.Signal);
}

void PrintTo(const TCase& Case, std::ostream* Out) { *Out << CaseName(Case); }

// Every moment of `program` with each signal; the other faces at their own moments, the signals
// taken in turn. The window's signals inside each phase of a run: SignalDuringARun.
std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (eMoment m : {eMoment::Spawn, eMoment::Handlers, eMoment::FileOpen, eMoment::PortOpen, eMoment::MidRun,
                    eMoment::RunOver}) {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) cases.push_back({eFace::Program, m, s});
  }
  const int turn[] = {SIGINT, SIGTERM, SIGHUP};
  int next = 0;
  for (eMoment m : {eMoment::Spawn, eMoment::Handlers, eMoment::PortOpen, eMoment::MidRun}) {
    cases.push_back({eFace::Erase, m, turn[next++ % 3]});
  }
  for (eMoment m : {eMoment::Spawn, eMoment::Handlers, eMoment::FileOpen}) {
    cases.push_back({eFace::Check, m, turn[next++ % 3]});
  }
  for (eMoment m : {eMoment::Spawn, eMoment::Handlers, eMoment::FileOpen, eMoment::PortOpen, eMoment::RunOver}) {
    cases.push_back({eFace::Window, m, turn[next++ % 3]});
  }
  return cases;
}

// A line of /proc/PID/status ("SigCgt", "SigBlk") as a mask; false once the process has gone.
bool StatusMask(pid_t Pid, const std::string& Field, unsigned long long& Mask) {
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(Field + ":", 0) == 0) {
      Mask = std::stoull(line.substr(Field.size() + 1), nullptr, 16);
      return true;
    }
  }
  return false;
}

bool HasAll(unsigned long long Mask) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    if ((Mask & (1ull << (s - 1))) == 0) return false;
  }
  return true;
}

// A file a run reads for a while: two million extended address records that change nothing, then
// the signal run's records. Made once for all the cases.
const std::string& SlowHex() {
  static TTempDir dir("velmora-slow-hex");
  static const std::string path = [] {
    const std::string p = dir.Path() + "/slow.hex";
    std::ofstream out(p, std::ios::binary);
    const std::string record = ":020000040000FA\n";
    std::string block;
    for (int i = 0; i < 10000; ++i) block += record;
    for (int i = 0; i < 200; ++i) out << block;
    std::ifstream in(VELMORA_SIGNAL_HEX, std::ios::binary);
    out << in.rdbuf();
    return p;
  }();
  return path;
}

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class SignalAtEveryMoment : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    ASSERT_TRUE(Peer.Start());
    ASSERT_TRUE(Watch.Watch("port", Peer.SlavePath()));
    std::ofstream(Mark) << "mark\n";
    ASSERT_TRUE(Watch.Watch("mark", Mark));
  }

  TTempDir Dir{"velmora-moment"};
  const std::string Mark = Dir.Path() + "/mark";
  TChipPeer Peer;
  TOpenWatch Watch;
};

}  // namespace

TEST_P(SignalAtEveryMoment, EndsWithTheSignalsStatusAndTheChipUntouchedOrHoldingAPrefix) {
  const TCase c = GetParam();
  // One word for a run that is to complete; the slow file where the reading is to take a while (a
  // check of the signal run's file is over in a moment); the signal run's file otherwise.
  const std::string oneWord = Dir.Path() + "/one.hex";
  std::ofstream(oneWord) << DataRecord(0, {0x01, 0x30}) << "\n:00000001FF\n";
  const std::string hex = c.Moment == eMoment::FileOpen || c.Face == eFace::Check ? SlowHex()
                          : c.Moment == eMoment::RunOver                          ? oneWord
                                                                                  : VELMORA_SIGNAL_HEX;
  ASSERT_TRUE(Watch.Watch("hex", hex));

  std::vector<std::string> args;
  switch (c.Face) {
    case eFace::Program: args = {VELMORA_PATH, "program", hex}; break;
    case eFace::Erase: args = {VELMORA_PATH, "erase"}; break;
    case eFace::Check: args = {VELMORA_PATH, "check", hex}; break;
    case eFace::Window: args = {VELMORA_RUNNING, hex}; break;
  }
  const std::string out = Dir.Path() + "/out", err = Dir.Path() + "/err";
  TSpawnActions actions;
  actions.Input("/dev/null", STDIN_FILENO);
  actions.Output(out, STDOUT_FILENO);
  actions.Output(err, STDERR_FILENO);
  std::vector<std::pair<std::string, std::string>> env = {{"VELMORA_COM1", Peer.SlavePath()},
                                                          {"XDG_CONFIG_HOME", Dir.Path()},
                                                          {"XDG_DATA_HOME", Dir.Path()}};
  if (c.Face == eFace::Window) env.emplace_back("QT_QPA_PLATFORM", "offscreen");
  const std::vector<int> blocked =
      c.Moment == eMoment::Spawn ? std::vector<int>{SIGINT, SIGTERM, SIGHUP} : std::vector<int>{};
  TChild velmora;
  ASSERT_TRUE(velmora.Spawn(args, EnvironmentWith(env, {"DISPLAY", "WAYLAND_DISPLAY"}), actions, blocked));
  const pid_t pid = velmora.Pid();

  switch (c.Moment) {
    case eMoment::Spawn: break;
    case eMoment::Handlers: {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      unsigned long long caught = 0;
      while (!(StatusMask(pid, "SigCgt", caught) && HasAll(caught))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the handlers never came";
        std::this_thread::sleep_for(1ms);
      }
      break;
    }
    case eMoment::FileOpen: ASSERT_TRUE(Watch.WaitForOpen("hex", 20s)) << "the file was never opened"; break;
    case eMoment::PortOpen: ASSERT_TRUE(Watch.WaitForOpen("port", 20s)) << "the port was never opened"; break;
    case eMoment::MidRun: {
      bool (*const going)(const TChipSession&) =
          c.Face == eFace::Erase ? [](const TChipSession& S) { return !S.Messages.empty(); } : stop_phases::Phases[0].Reached;
      ASSERT_TRUE(Peer.WaitUntil(going, 30s)) << "the run never got going";
      break;
    }
    case eMoment::RunOver: ASSERT_TRUE(Peer.WaitForSessionEnd(30s)) << "the run never ended"; break;
  }
  kill(pid, c.Signal);
  // The signal came before the program could reach its port when it was still held back once sent.
  unsigned long long blockedNow = 0;
  bool beforePort = c.Moment == eMoment::Spawn && StatusMask(pid, "SigBlk", blockedNow) && HasAll(blockedNow);
  { std::ofstream(Mark, std::ios::app) << "sent\n"; }

  int status = 0;
  ASSERT_TRUE(velmora.WaitForExit(20s, status)) << "still running 20 s after " << SignalName(c.Signal);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  const std::string said = ReadAll(err);
  // Events before the mark came before the signal; the file is closed only once it has been read,
  // and the port opened only after that.
  const int mark = Watch.First("mark", TOpenWatch::Opened);
  const auto closedBefore = [&](const std::string& Name) {
    const int last = Watch.Last(Name);
    return last >= 0 && last < mark && Watch.Events()[static_cast<std::size_t>(last)].Kind == TOpenWatch::Closed;
  };
  const int hexClosed = Watch.First("hex", TOpenWatch::Closed);
  const bool stillReading = Watch.First("hex", TOpenWatch::Opened) >= 0 && (hexClosed < 0 || hexClosed > mark);
  beforePort = beforePort || stillReading;
  const bool portOpened = Watch.First("port", TOpenWatch::Opened) >= 0;
  std::cout << "[ moment ] " << CaseName(c) << ": status " << WEXITSTATUS(status) << ", "
            << (beforePort ? "sent before the port could open" : portOpened ? "the port opened" : "the port not opened")
            << std::endl;
  if (c.Face == eFace::Check || beforePort) {
    EXPECT_FALSE(portOpened) << "the port was opened after the signal";
  }

  // A command that had finished when the signal came keeps its status (a run that completed does,
  // whenever the signal comes after it); the window, idle or not, and everything else end with it.
  const bool finishedFirst = c.Face == eFace::Check ? closedBefore("hex") && !stillReading : closedBefore("port");
  if (c.Face != eFace::Window && WEXITSTATUS(status) == 0) {
    EXPECT_TRUE(finishedFirst) << "status 0 after a signal that came while it ran\n" << said;
    EXPECT_FALSE(beforePort);
    EXPECT_TRUE(c.Face == eFace::Check || Contains(said, " Complete")) << said;
    EXPECT_FALSE(Contains(said, "stopped")) << said;
    return;
  }
  EXPECT_FALSE(c.Moment == eMoment::RunOver && c.Face == eFace::Program) << "a completed run ended with " << WEXITSTATUS(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + c.Signal) << said;
  if (!portOpened || (c.Face == eFace::Window && Contains(said, "Programming Complete"))) {
    EXPECT_FALSE(Contains(said, "stopped")) << said;  // nothing to say: nothing was under way
    return;
  }

  // The run was under way: stopped as Stop stops it, said so, every cycle let run. A session that
  // sent nothing may pass the chip by unseen (it notices an opening only by what comes).
  const bool written = Watch.First("port", TOpenWatch::Written) >= 0;
  std::optional<TChipSession> session = Peer.WaitForSessionEnd(written ? 5s : 0s);
  if (!written && !session) session = TChipSession{};
  ASSERT_TRUE(session) << "the port is still open";
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
  if (c.Face == eFace::Erase) {
    EXPECT_TRUE(Contains(said, "velmora: stopped during the erase: the chip may be erased only in part")) << said;
    return;
  }
  EXPECT_TRUE(Contains(said, "velmora: stopped after ")) << said;
  const sim_test::THexImage file = sim_test::ReadHexImage(sim_test::ReadFile(VELMORA_SIGNAL_HEX));
  const auto order = stop_phases::SendingOrder(file, 0x3FFB);
  const stop_phases::TPrefix held = stop_phases::TakenPrefix(*session, order);
  for (const auto& p : held.Problems) ADD_FAILURE() << p;
  // Sent seconds before the run's end: never the whole chip.
  if (!closedBefore("port")) {
    EXPECT_LT(held.Length, order.size()) << "the whole chip was written after the signal";
  }
}

INSTANTIATE_TEST_SUITE_P(Each, SignalAtEveryMoment, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& Info) { return CaseName(Info.param); });
