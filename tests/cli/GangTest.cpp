// program and batch with several ports: the real binary writing a chip in each of four sockets at
// once, each an emulated chip on a pty of its own, the ports answering as a pty, a 16550 or a USB
// converter does (the port model preloaded into it), a port hung up in the middle, and signals;
// a batch's rounds, each chip with its own serial number.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "emulator/ChipPeer.h"
#include "tests/cli/JsonLines.h"
#include "tests/cli/LedgerRuns.h"
#include "tests/cli/Screen.h"
#include "tests/cli/VelmoraProcess.h"
#include "tests/support/DataRecord.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr int Sockets = 4;

// Words 0x3000 + n at 0 to Count - 1, eight to a record, and the end record.
std::string ProgramFile(int Count, std::map<std::uint16_t, std::uint16_t>& Words) {
  std::string text;
  for (int first = 0; first < Count; first += 8) {
    std::vector<unsigned> bytes;
    for (int w = first; w < std::min(Count, first + 8); ++w) {
      const auto value = static_cast<std::uint16_t>(0x3000 + w);
      Words[static_cast<std::uint16_t>(w)] = value;
      bytes.push_back(value & 0xFFu);
      bytes.push_back(value >> 8u);
    }
    text += DataRecord(static_cast<std::uint16_t>(first * 2), bytes) + "\n";
  }
  return text + ":00000001FF\n";
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// What the preloaded port model said at the exit: for each device, the shortest idle of its wire
// after a write of each length, on the tool's own clock.
std::map<std::string, std::map<std::size_t, double>> ShortestIdle(const std::string& Err) {
  std::map<std::string, std::map<std::size_t, double>> idle;
  static const QRegularExpression line(R"(tty model \(([^)]+)\): the wire idle at least (-?[0-9.]+) ms after a write of ([0-9]+))");
  for (auto m = line.globalMatch(QString::fromStdString(Err)); m.hasNext();) {
    const QRegularExpressionMatch found = m.next();
    idle[found.captured(1).toStdString()][found.captured(3).toULong()] = found.captured(2).toDouble();
  }
  return idle;
}

// A word message ends in Begin Programming (28 characters); the chip's cycle (20 ms) must pass
// before the next message begins.
constexpr std::size_t WordMessage = 28;
constexpr double CycleMs = 20.0;

class Gang : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& peer : Peers) ASSERT_TRUE(peer.Start());
    ASSERT_FALSE(Dir.Path().empty());
  }
  std::string File(const std::string& Name, const std::string& Text) const { return Dir.Write(Name, Text); }
  // Every socket's port by its path, as --port takes them.
  std::string PortList() const {
    std::string list;
    for (const auto& peer : Peers) list += (list.empty() ? "" : ",") + peer.SlavePath();
    return list;
  }
  // The environment with COM1 to COM4 on the chips, settings and ledger of the test's own, and
  // the port model (Kind: pty, 16550 or usb) preloaded, every device answering as that kind;
  // without a Kind, nothing preloaded, nothing said of the ports at the exit.
  std::vector<std::pair<std::string, std::string>> Env(const std::string& Kind = {}) const {
    std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", Dir.Path()}, {"XDG_DATA_HOME", Dir.Path()}};
    std::string model;
    for (int n = 1; n <= 9; ++n) {
      const std::string device = n <= Sockets ? Peers[n - 1].SlavePath() : Dir.Path() + "/no-port";
      env.emplace_back("VELMORA_COM" + std::to_string(n), device);
      if (n <= Sockets) model += (model.empty() ? "" : ",") + Kind + ":" + device;
    }
    if (Kind.empty()) return env;
    // A sanitizer's runtime must come first of what is loaded.
    env.emplace_back("LD_PRELOAD", std::string(VELMORA_SANITIZER_RUNTIME " ") + VELMORA_TTY_MODEL_LIB);
    env.emplace_back("VELMORA_TTY_MODEL", model);
    return env;
  }
  // The runs of the default ledger, in the test's data directory.
  std::vector<ledger::TRun> Runs() const { return LedgerRuns(Dir.Path() + "/velmora/ledger.sqlite"); }
  // Every programming cycle whole on every port, as the tool's writes left the modelled wire.
  void ExpectEveryCycleWhole(const std::string& Err) const {
    const auto idle = ShortestIdle(Err);
    for (const auto& peer : Peers) {
      SCOPED_TRACE(peer.SlavePath());
      const auto device = idle.find(peer.SlavePath());
      ASSERT_NE(device, idle.end()) << Err;
      const auto afterWord = device->second.find(WordMessage);
      ASSERT_NE(afterWord, device->second.end()) << Err;
      EXPECT_GE(afterWord->second, CycleMs);
    }
  }

  // What the chip found wrong. Behind a pty a loaded machine can hand a Begin Programming over so
  // late that the chip reads the next command as too soon; where the tool's own clock had that
  // port's wire idle a whole cycle after every word (these files have no erase, so every Begin
  // Programming ends a word's write), that is the pty's lag, not the tool's.
  void ExpectNoFaults(const TChipSession& Session, const std::string& Device, const std::string& Err) const {
    const auto idle = ShortestIdle(Err);
    const auto device = idle.find(Device);
    const auto afterWord = device == idle.end() ? std::map<std::size_t, double>::const_iterator{} : device->second.find(WordMessage);
    const bool wholeOnToolsClock = device != idle.end() && afterWord != device->second.end() && afterWord->second >= CycleMs;
    for (const auto& f : Session.Faults) {
      if (f.Kind == cfTooSoon && wholeOnToolsClock) continue;
      ADD_FAILURE() << f.Describe();
    }
  }

  // Signal once every socket's run is two words in (of a file of 60 words), and the result: a fault
  // that runs every chip to its end takes 14 s and more from there.
  TVelmoraResult SignalMidRound(TVelmoraProcess& Velmora, int Signal) {
    EXPECT_TRUE(Velmora.Started());
    for (auto& peer : Peers) {
      EXPECT_TRUE(peer.WaitForSessionStart(30s));
      EXPECT_TRUE(peer.WaitUntil([](const TChipSession& S) { return S.ProgramWords.size() >= 2; }, 30s));
    }
    Velmora.Signal(Signal);
    return Velmora.Wait(6s);
  }

  std::array<TChipPeer, Sockets> Peers;
  TTempDir Dir{"velmora-gang"};
};

class GangOnEachKindOfPort : public Gang, public ::testing::WithParamInterface<const char*> {};

// The ports say empty at once (a pty, and pl2303 or ch341 converters), or only once the wire is
// idle (a 16550's TEMT; a converter's drain, looking every 8 ms).
TEST_P(GangOnEachKindOfPort, EveryChipHoldsTheFileEveryCycleWholeAndTheRunsAtOnce) {
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("ten.hex", ProgramFile(10, words));
  const TVelmoraResult r = RunVelmora({"program", "--json", "--port", "1,2,3,4", hex}, Env(GetParam()));
  ASSERT_EQ(r.Status, 0) << r.Err;

  std::vector<std::optional<TChipSession>> sessions;
  for (auto& peer : Peers) sessions.push_back(peer.WaitForSessionEnd(5s));
  for (int k = 0; k < Sockets; ++k) {
    SCOPED_TRACE("socket " + std::to_string(k + 1));
    const auto& session = sessions[static_cast<std::size_t>(k)];
    ASSERT_TRUE(session);
    EXPECT_EQ(session->ProgramWords, words);
    EXPECT_TRUE(session->ConfigWritten);
    EXPECT_EQ(session->CharactersLost, 0u);
    ExpectNoFaults(*session, Peers[static_cast<std::size_t>(k)].SlavePath(), r.Err);
  }
  ExpectEveryCycleWhole(r.Err);
  // At once, not one after another: every chip's run had begun before any had ended.
  for (const auto& one : sessions) {
    for (const auto& other : sessions) EXPECT_LT(one->Messages.front().Started, other->Messages.back().Started);
  }

  // A chip's object a line, each naming its socket and device, then the round's.
  const std::vector<QJsonObject> json = JsonLines(r.Out);
  ASSERT_EQ(json.size(), static_cast<std::size_t>(Sockets + 1)) << r.Out;
  std::set<int> seen;
  for (int k = 0; k < Sockets; ++k) {
    const QJsonObject& chip = json[static_cast<std::size_t>(k)];
    const int socket = chip["socket"].toInt();
    ASSERT_TRUE(socket >= 1 && socket <= Sockets) << r.Out;
    seen.insert(socket);
    EXPECT_EQ(chip["port"].toString().toStdString(), std::to_string(socket));
    EXPECT_EQ(chip["device"].toString().toStdString(), Peers[static_cast<std::size_t>(socket - 1)].SlavePath());
    EXPECT_EQ(chip["kind"].toString(), "chip");
    EXPECT_EQ(chip["outcome"].toString(), "complete");
    EXPECT_EQ(chip["words_written"].toInt(), 10);
    EXPECT_EQ(chip["exit_status"].toInt(), 0);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(Sockets));
  const QJsonObject& round = json.back();
  EXPECT_EQ(round["kind"].toString(), "summary");
  EXPECT_EQ(round["written"].toArray(), QJsonArray({1, 2, 3, 4}));
  EXPECT_EQ(round["text"].toString(), "sockets 1 to 4 written");
  EXPECT_EQ(round["exit_status"].toInt(), 0);

  // The ledger: a run for each chip, with its socket and device.
  const std::vector<ledger::TRun> runs = Runs();
  ASSERT_EQ(runs.size(), static_cast<std::size_t>(Sockets));
  std::map<std::string, std::string> deviceOf;
  for (const ledger::TRun& run : runs) {
    EXPECT_EQ(run.Outcome, "Programming Complete");
    EXPECT_EQ(run.Command, "program");
    deviceOf[run.Socket] = run.Device;
  }
  for (int k = 0; k < Sockets; ++k) EXPECT_EQ(deviceOf[std::to_string(k + 1)], Peers[static_cast<std::size_t>(k)].SlavePath());
}

INSTANTIATE_TEST_SUITE_P(Ports, GangOnEachKindOfPort, ::testing::Values("pty", "16550", "usb"),
                         [](const auto& Info) { return std::string(Info.param == std::string("16550") ? "Uart16550" : Info.param); });

// An adapter pulled out in the middle of socket 3's run ends that chip as a Stop does; the other
// three are written whole, and the round ends with status 3.
TEST_F(Gang, APortHangingUpMidRunCostsOnlyItsOwnChip) {
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("ten.hex", ProgramFile(10, words));
  // After four words and their increments: 4 * 28 + 4 * 6 characters, and a little of the fifth.
  Peers[2].HangUpAfter(4 * 28 + 4 * 6 + 10);
  const TVelmoraResult r = RunVelmora({"program", "--json", "--port", "1,2,3,4", hex}, Env("16550"));
  EXPECT_EQ(r.Status, 3) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "velmora: socket 3 (COM3): Serial Error: " + Peers[2].SlavePath() + " has gone")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "sockets 1, 2 and 4 written; socket 3 failed")) << r.Err;
  for (int k : {0, 1, 3}) {
    SCOPED_TRACE("socket " + std::to_string(k + 1));
    const auto session = Peers[static_cast<std::size_t>(k)].WaitForSessionEnd(5s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->ProgramWords, words);
    EXPECT_TRUE(session->ConfigWritten);
    ExpectNoFaults(*session, Peers[static_cast<std::size_t>(k)].SlavePath(), r.Err);
  }
  const auto cut = Peers[2].WaitForSessionEnd(5s);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->HungUp);
  EXPECT_FALSE(cut->ConfigWritten);

  const std::vector<QJsonObject> json = JsonLines(r.Out);
  ASSERT_EQ(json.size(), static_cast<std::size_t>(Sockets + 1)) << r.Out;
  for (int k = 0; k < Sockets; ++k) {
    const QJsonObject& chip = json[static_cast<std::size_t>(k)];
    const bool third = chip["socket"].toInt() == 3;
    EXPECT_EQ(chip["outcome"].toString(), third ? "serial-error" : "complete") << r.Out;
    EXPECT_EQ(chip["exit_status"].toInt(), third ? 3 : 0) << r.Out;
  }
  EXPECT_EQ(json.back()["failed"].toArray(), QJsonArray({3}));
  EXPECT_EQ(json.back()["written"].toArray(), QJsonArray({1, 2, 4}));

  std::map<std::string, std::string> outcomeOf;
  for (const ledger::TRun& run : Runs()) outcomeOf[run.Socket] = run.Outcome;
  EXPECT_EQ(outcomeOf, (std::map<std::string, std::string>{{"1", "Programming Complete"},
                                                            {"2", "Programming Complete"},
                                                            {"3", "Serial Error"},
                                                            {"4", "Programming Complete"}}));
}

// Every port is opened and checked before any chip is written: one that does not exist, or that
// another program holds, keeps every socket's chip untouched.
TEST_F(Gang, APortThatCannotBeOpenedKeepsEveryChipUntouched) {
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("ten.hex", ProgramFile(10, words));
  const int holder = open(Peers[1].SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  struct TCase {
    std::string Ports, Said;
  } cases[] = {
      {"1,2,3,4", "velmora: socket 2 (COM2): Serial Error: " + Peers[1].SlavePath() + " is in use by another program\n"},
      {"1,3," + Dir.Path() + "/no-such-port,4", "velmora: socket 3 (" + Dir.Path() + "/no-such-port): Serial Error: " +
                                                    Dir.Path() + "/no-such-port does not exist"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ports);
    const TVelmoraResult r = RunVelmora({"program", "--port", c.Ports, hex}, Env());
    EXPECT_EQ(r.Status, 3);
    EXPECT_TRUE(Contains(r.Err, c.Said)) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "velmora: no chip written: socket ")) << r.Err;
  }
  close(holder);
  // The holder's opening was a session of its own, as was every opening of the gang's; none of
  // them carried a character.
  for (auto& peer : Peers) {
    while (const auto session = peer.WaitForSessionEnd(1s)) EXPECT_EQ(session->Characters, 0u) << peer.SlavePath();
  }
  // Only the sockets that could not be opened have runs, each a Serial Error.
  const std::vector<ledger::TRun> runs = Runs();
  EXPECT_EQ(runs.size(), 2u);
  for (const ledger::TRun& run : runs) EXPECT_EQ(run.Outcome, "Serial Error") << run.Socket;
}

// Ctrl-C or SIGTERM during a round ends every socket's chip as Stop does: each lets its own cycle
// run, every port closes, and the program ends with 128 + the signal, long before the round would.
TEST_F(Gang, ASignalDuringARoundEndsEverySocketWithItsCyclesWhole) {
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("sixty.hex", ProgramFile(60, words));  // about 16 s a chip
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TVelmoraProcess velmora({"program", "--json", "--port", "1,2,3,4", hex}, Env("16550"));
    const TVelmoraResult r = SignalMidRound(velmora, signal);
    EXPECT_EQ(r.Signal, 0) << "killed by the signal instead of ending by itself";
    ASSERT_EQ(r.Status, 128 + signal) << r.Err;
    for (auto& peer : Peers) {
      SCOPED_TRACE(peer.SlavePath());
      const auto session = peer.WaitForSessionEnd(5s);
      ASSERT_TRUE(session);
      EXPECT_FALSE(session->ConfigWritten);
      EXPECT_LT(session->ProgramWords.size(), words.size());
      EXPECT_EQ(session->CharactersLost, 0u);
      ExpectNoFaults(*session, peer.SlavePath(), r.Err);
    }
    ExpectEveryCycleWhole(r.Err);
    const std::vector<QJsonObject> json = JsonLines(r.Out);
    ASSERT_EQ(json.size(), static_cast<std::size_t>(Sockets + 1)) << r.Out;
    EXPECT_EQ(json.back()["stopped"].toArray(), QJsonArray({1, 2, 3, 4}));
    EXPECT_EQ(json.back()["exit_status"].toInt(), 128 + signal);
  }
}

// On a terminal, a line per socket redrawn in place, never wider than the terminal; on a pipe, a
// line per socket for each change of its status.
TEST_F(Gang, ALineForEachSocketOnATerminalAndOnAPipe) {
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("ten.hex", ProgramFile(10, words));
  for (const unsigned short columns : {100, 30}) {
    SCOPED_TRACE(columns);
    const TVelmoraResult r = RunVelmora({"program", "--port", "1,2,3,4", hex}, Env(), true, columns);
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (auto& peer : Peers) ASSERT_TRUE(peer.WaitForSessionEnd(5s));
    // Every drawing of a socket's line fits (the messages above the block wrap as any do).
    std::istringstream drawn(r.Err);
    for (std::string line; std::getline(drawn, line);) {
      const std::size_t start = line.rfind('\r');
      if (start == std::string::npos || line.compare(start + 1, 7, "socket ") != 0) continue;
      if (Contains(line, "): ")) continue;
      EXPECT_LT(WidestDrawnLine(line.substr(start + 1)), columns) << line;
    }
    // The block as it was last drawn, each socket's line with its final status.
    std::vector<std::string> screen = ScreenLines(r.Err, columns);
    std::vector<std::string> block;
    for (const std::string& line : screen) {
      if (line.starts_with("socket ") && !Contains(line, ":")) block.push_back(line);
    }
    ASSERT_EQ(block.size(), static_cast<std::size_t>(Sockets)) << r.Err;
    for (int k = 0; k < Sockets; ++k) {
      EXPECT_TRUE(block[static_cast<std::size_t>(k)].starts_with("socket " + std::to_string(k + 1) + "  ")) << block[k];
      if (columns >= 60) {
        EXPECT_TRUE(Contains(block[static_cast<std::size_t>(k)], "COM" + std::to_string(k + 1))) << block[k];
        EXPECT_TRUE(Contains(block[static_cast<std::size_t>(k)], "Programming Complete")) << block[k];
      }
    }
    EXPECT_EQ(screen.back(), "sockets 1 to 4 written");
  }

  const TVelmoraResult r = RunVelmora({"program", "--port", "1,2,3,4", hex}, Env());
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (auto& peer : Peers) ASSERT_TRUE(peer.WaitForSessionEnd(5s));
  std::map<int, std::vector<std::string>> said;
  static const QRegularExpression line(R"(^socket ([1-4]) \(COM[1-4]\): ([A-Za-z ]+?)(:.*)?$)",
                                       QRegularExpression::MultilineOption);
  for (auto m = line.globalMatch(QString::fromStdString(r.Err)); m.hasNext();) {
    const QRegularExpressionMatch found = m.next();
    said[found.captured(1).toInt()].push_back(found.captured(2).toStdString());
  }
  for (int k = 1; k <= Sockets; ++k) {
    EXPECT_EQ(said[k], (std::vector<std::string>{"Programming Location", "Set Configuration", "Programming Complete"}))
        << r.Err;
  }
  EXPECT_TRUE(r.Err.ends_with("\nsockets 1 to 4 written\n")) << r.Err;
}

// A serial number as --serial-at eeprom:0 puts it: two bytes, the low one first.
std::map<std::uint8_t, std::uint8_t> SerialBytes(int64_t Number) {
  return {{0, static_cast<std::uint8_t>(Number & 0xFF)}, {1, static_cast<std::uint8_t>((Number >> 8) & 0xFF)}};
}

const std::vector<std::string> Serials = {"--serial", "1000", "--serial-at", "eeprom:0"};

// Two rounds of four, each chip with the file and a number of its own, numbered in socket order
// round after round; the count ends the batch.
TEST_F(Gang, ABatchOfTwoRoundsGivesEveryChipTheFileAndItsOwnSerial) {
  for (auto& peer : Peers) peer.FreshChipEachSession();
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("ten.hex", ProgramFile(10, words));
  const std::string enter = File("enter", "\n\n");
  std::vector<std::string> args = {"batch", "--json", "--count", "8", "--port", "1,2,3,4"};
  args.insert(args.end(), Serials.begin(), Serials.end());
  args.push_back(hex);
  TVelmoraProcess velmora(args, Env("16550"), false, 0, "", "", enter);
  const TVelmoraResult r = velmora.Wait(300s);
  ASSERT_EQ(r.Status, 0) << r.Err;

  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < Sockets; ++k) {
      SCOPED_TRACE("round " + std::to_string(round + 1) + ", socket " + std::to_string(k + 1));
      const auto session = Peers[static_cast<std::size_t>(k)].WaitForSessionEnd(5s);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->ProgramWords, words);
      EXPECT_EQ(session->EepromBytes, SerialBytes(1000 + 4 * round + k));
      EXPECT_TRUE(session->ConfigWritten);
      ExpectNoFaults(*session, Peers[static_cast<std::size_t>(k)].SlavePath(), r.Err);
    }
  }
  ExpectEveryCycleWhole(r.Err);
  EXPECT_TRUE(Contains(r.Err, "Put chips in sockets 1 to 4, then press Enter (q and Enter ends the batch)")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "\nround 1: sockets 1 to 4 written (serials 1000 to 1003)\n")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "\nround 2: sockets 1 to 4 written (serials 1004 to 1007)\n")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "\n8 chips written; serials 1000 to 1007\n")) << r.Err;

  // A line for each chip naming its socket and number, then the summary.
  const std::vector<QJsonObject> json = JsonLines(r.Out);
  ASSERT_EQ(json.size(), 9u) << r.Out;
  std::map<int64_t, int> socketOf;
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(json[i]["kind"].toString(), "chip");
    EXPECT_EQ(json[i]["outcome"].toString(), "complete");
    socketOf[json[i]["serial"].toObject()["number"].toInteger()] = json[i]["socket"].toInt();
  }
  for (int64_t n = 1000; n < 1008; ++n) EXPECT_EQ(socketOf[n], (n - 1000) % 4 + 1) << n;
  EXPECT_EQ(json.back()["kind"].toString(), "summary");
  EXPECT_EQ(json.back()["chips_written"].toInt(), 8);
  EXPECT_EQ(json.back()["serials"].toArray().size(), 8);

  // The ledger: each chip's run with its socket, device and number.
  const std::vector<ledger::TRun> runs = Runs();
  ASSERT_EQ(runs.size(), 8u);
  for (const ledger::TRun& run : runs) {
    ASSERT_TRUE(run.Serial);
    const int socket = static_cast<int>((*run.Serial - 1000) % 4 + 1);
    EXPECT_EQ(run.Socket, std::to_string(socket));
    EXPECT_EQ(run.Device, Peers[static_cast<std::size_t>(socket - 1)].SlavePath());
    EXPECT_EQ(run.Command, "batch");
    EXPECT_EQ(run.Outcome, "Programming Complete");
  }
}

// An adapter pulled out in the middle of round 1 costs socket 3's chip and its number only; the
// other three are written. Plugged in again, "r" retries socket 3 alone, with the next number.
TEST_F(Gang, APortHangingUpInABatchSpoilsOnlyItsNumberAndIsRetriedAtTheNextPrompt) {
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("ten.hex", ProgramFile(10, words));
  // Socket 3's adapter by a name that follows it when it comes back (as a udev link does).
  TChipPeer again;
  ASSERT_TRUE(again.Start());
  const std::string third = Dir.Path() + "/adapter3";
  ASSERT_EQ(symlink(Peers[2].SlavePath().c_str(), third.c_str()), 0);
  Peers[2].HangUpAfter(4 * 28 + 4 * 6 + 10);
  const std::string fifo = Dir.Path() + "/answers";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int answers = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(answers, 0);
  std::vector<std::string> args = {"batch", "--port", "1,2," + third + ",4"};
  args.insert(args.end(), Serials.begin(), Serials.end());
  args.push_back(hex);
  TVelmoraProcess velmora(args, Env("16550"), false, 0, "", "", fifo);
  ASSERT_EQ(write(answers, "\n", 1), 1);
  const auto cut = Peers[2].WaitForSessionEnd(120s);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->HungUp);
  EXPECT_FALSE(cut->ConfigWritten);
  std::map<int, TChipSession> written;
  for (int k : {0, 1, 3}) {
    SCOPED_TRACE("socket " + std::to_string(k + 1));
    const auto session = Peers[static_cast<std::size_t>(k)].WaitForSessionEnd(120s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->ProgramWords, words);
    EXPECT_EQ(session->EepromBytes, SerialBytes(1000 + k));
    written.emplace(k, *session);
  }
  ASSERT_EQ(unlink(third.c_str()), 0);
  ASSERT_EQ(symlink(again.SlavePath().c_str(), third.c_str()), 0);
  ASSERT_EQ(write(answers, "r\nq\n", 4), 4);
  const TVelmoraResult r = velmora.Wait(120s);
  close(answers);
  // A port failed in the batch, though the batch went on.
  EXPECT_EQ(r.Status, 3) << r.Err;
  for (const auto& [k, session] : written) ExpectNoFaults(session, Peers[static_cast<std::size_t>(k)].SlavePath(), r.Err);
  const auto retried = again.WaitForSessionEnd(5s);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->ProgramWords, words);
  EXPECT_EQ(retried->EepromBytes, SerialBytes(1004));
  for (const auto& f : retried->Faults) ADD_FAILURE() << f.Describe();
  for (int k : {0, 1, 3}) EXPECT_FALSE(Peers[static_cast<std::size_t>(k)].WaitForSessionEnd(100ms)) << "socket " << k + 1;

  EXPECT_TRUE(Contains(r.Err, "velmora: socket 3 (" + third + "): Serial Error: ")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "round 1: sockets 1, 2 and 4 written (serials 1000 to 1001 and 1003); socket 3 failed "
                              "(serial 1002 spoiled)\n"))
      << r.Err;
  EXPECT_TRUE(Contains(r.Err, "Put chips in sockets 1 to 4, then press Enter; r and Enter retries socket 3 alone")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "round 2: socket 3 written (serial 1004)\n")) << r.Err;

  const std::vector<ledger::TRun> runs = Runs();
  std::map<int64_t, std::pair<std::string, std::string>> numbered;
  for (const ledger::TRun& run : runs) {
    ASSERT_TRUE(run.Serial);
    numbered[*run.Serial] = {run.Socket, run.Outcome};
  }
  EXPECT_EQ(numbered, (std::map<int64_t, std::pair<std::string, std::string>>{
                          {1000, {"1", "Programming Complete"}},
                          {1001, {"2", "Programming Complete"}},
                          {1002, {"3", "Serial Error"}},
                          {1003, {"4", "Programming Complete"}},
                          {1004, {"3", "Programming Complete"}}}));
}

// SIGTERM during a batch's round ends every socket's chip as Stop does, each number spoiled, and
// the batch with them.
TEST_F(Gang, ASignalDuringABatchsRoundSpoilsEveryNumberOfTheRound) {
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("sixty.hex", ProgramFile(60, words));  // about 16 s a chip
  const std::string enter = File("enter", "\n\n");
  std::vector<std::string> args = {"batch", "--json", "--port", "1,2,3,4"};
  args.insert(args.end(), Serials.begin(), Serials.end());
  args.push_back(hex);
  TVelmoraProcess velmora(args, Env("16550"), false, 0, "", "", enter);
  const TVelmoraResult r = SignalMidRound(velmora, SIGTERM);
  ASSERT_EQ(r.Status, 143) << r.Err;
  for (auto& peer : Peers) {
    SCOPED_TRACE(peer.SlavePath());
    const auto session = peer.WaitForSessionEnd(5s);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->ConfigWritten);
    ExpectNoFaults(*session, peer.SlavePath(), r.Err);
    // No second round.
    EXPECT_FALSE(peer.WaitForSessionEnd(100ms));
  }
  ExpectEveryCycleWhole(r.Err);
  EXPECT_TRUE(Contains(r.Err, "round 1: sockets 1 to 4 stopped (serials 1000 to 1003 spoiled)\n")) << r.Err;
  const std::vector<QJsonObject> json = JsonLines(r.Out);
  ASSERT_EQ(json.size(), static_cast<std::size_t>(Sockets + 1)) << r.Out;
  EXPECT_EQ(json.back()["chips_stopped"].toInt(), 4);
  EXPECT_EQ(json.back()["spoiled"].toArray(), QJsonArray({1000, 1001, 1002, 1003}));
  EXPECT_EQ(json.back()["exit_status"].toInt(), 143);
}

// Two gangs of two sockets on two stations, one series on one PostgreSQL server: no number is
// handed out twice, and each run names its station.
TEST_F(Gang, TwoGangsOnTwoStationsSharingPostgresqlNeverShareANumber) {
  if (!CanNameStations()) GTEST_SKIP() << "two host names need unshare as root";
  TPostgresServer& server = SharedPostgresServer();
  ASSERT_EQ(server.Problem(), "");
  ASSERT_TRUE(server.CreateDatabase("gangs")) << server.Problem();
  for (auto& peer : Peers) peer.FreshChipEachSession();
  std::map<std::uint16_t, std::uint16_t> words;
  const std::string hex = File("ten.hex", ProgramFile(10, words));
  const std::string enter = File("enter", "\n\n\n");
  const std::string book = server.Url("gangs");
  std::vector<std::unique_ptr<TVelmoraProcess>> gangs;
  for (const auto& [station, ports] : {std::pair{"station-a", "1,2"}, std::pair{"station-b", "3,4"}}) {
    std::vector<std::string> args = {"batch", "--json", "-q", "--ledger", book, "--series", "shared", "--port", ports};
    args.insert(args.end(), Serials.begin(), Serials.end());
    args.push_back(hex);
    gangs.push_back(std::make_unique<TVelmoraProcess>(args, Env(), false, 0, "", "", enter, station));
  }
  std::set<int64_t> taken;
  for (auto& gang : gangs) {
    const TVelmoraResult r = gang->Wait(300s);
    EXPECT_EQ(r.Status, 0) << r.Err;
    const std::vector<QJsonObject> json = JsonLines(r.Out);
    ASSERT_FALSE(json.empty()) << r.Err;
    const QJsonArray serials = json.back()["serials"].toArray();
    EXPECT_EQ(serials.size(), 6) << r.Out;
    for (const QJsonValue& n : serials) EXPECT_TRUE(taken.insert(n.toInteger()).second) << n.toInteger() << " twice";
  }
  EXPECT_EQ(taken.size(), 12u);
  // Every chip holds the number its gang was handed.
  std::set<int64_t> held;
  for (auto& peer : Peers) {
    while (const auto session = peer.WaitForSessionEnd(1s)) {
      EXPECT_EQ(session->ProgramWords, words);
      ASSERT_EQ(session->EepromBytes.size(), 2u);
      held.insert(session->EepromBytes.at(0) | session->EepromBytes.at(1) << 8);
    }
  }
  EXPECT_EQ(held, taken);
  std::map<std::string, int> runsOf;
  for (const ledger::TRun& run : LedgerRuns(book)) ++runsOf[run.Station];
  EXPECT_EQ(runsOf, (std::map<std::string, int>{{"station-a", 6}, {"station-b", 6}}));
}

TEST_F(Gang, PortListsThatNameNoGangAreUsageErrors) {
  const std::string hex = File("end.hex", ":00000001FF\n");
  struct TCase {
    std::vector<std::string> Args;
    std::string Said;
  } cases[] = {
      {{"program", "--port", "1,,2", hex}, "--port 1,,2: socket 2 names no port"},
      {{"program", "--port", "1,2,", hex}, "--port 1,2,: socket 3 names no port"},
      {{"program", "--port", "1," + Peers[0].SlavePath(), hex},
       "sockets 1 and 2 are one device, " + Peers[0].SlavePath() + "; give each socket a port of its own"},
      {{"erase", "--port", "1,2"}, "--port with several ports goes with program and batch only"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[2]);
    const TVelmoraResult r = RunVelmora(c.Args, Env());
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(r.Err.starts_with("velmora: ")) << r.Err;
    EXPECT_TRUE(Contains(r.Err, c.Said)) << r.Err;
  }
  for (auto& peer : Peers) EXPECT_FALSE(peer.WaitForSessionEnd(100ms)) << "a usage error opened " << peer.SlavePath();
}

}  // namespace
