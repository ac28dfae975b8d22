// velmora batch as a script runs it: the real binary, a line of standard input per chip, velmora-sim
// with a new blank chip after every session, and the ledger read back through its own reader. What
// each chip holds, which numbers the ledger handed out and how it finished them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "emulator/ChipPeer.h"
#include "ledger/Ledger.h"
#include "programming/HexCheck.h"
#include "tests/cli/JsonLines.h"
#include "tests/cli/VelmoraProcess.h"
#include "tests/ledger/Taker.h"
#include "tests/support/DataRecord.h"
#include "tests/support/OpenWatch.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

std::string Str(const QJsonObject& O, const char* Key) { return O.value(QLatin1String(Key)).toString().toStdString(); }

// Words 0 and 1, EEPROM bytes 1 and 2, ID word 0x2000, and RETLW 0 at words 4 and 5 that firmware
// keeps for its number; the __config asks for XT with the power-up timer.
const std::string Small = DataRecord(0x0000, {0x01, 0x30, 0x8C, 0x00}) + "\n" + DataRecord(0x0008, {0x00, 0x34, 0x00, 0x34}) +
                          "\n" + DataRecord(0x4202, {0x41, 0x00, 0x42, 0x00}) + "\n" + DataRecord(0x4000, {0x05, 0x00}) +
                          "\n:02400E00F13F80\n:00000001FF\n";
const THexImage SmallImage{{{0, 0x3001}, {1, 0x008C}, {4, 0x3400}, {5, 0x3400}}, {{0x2000, 5}}, {{1, 0x41}, {2, 0x42}}, 0x3FF1};

// The end record alone: a chip's run is its serial number and the configuration word.
const std::string Tiny = ":00000001FF\n";

// velmora-sim with Ports ports and a new blank chip after each session; what each chip held is in
// Dir/chip-portP-chipC.hex once it has ended.
class TSim {
 public:
  TSim(const std::string& Dir, int Ports) : Out(Dir + "/sim.out"), Err(Dir + "/sim.err") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    TSpawnActions actions;
    actions.Dup(out[1], STDOUT_FILENO);
    actions.Output(Err, STDERR_FILENO);
    actions.Input("/dev/null", STDIN_FILENO);
    Sim.Spawn({VELMORA_SIM_PATH, "--fresh-chip", "--ports", std::to_string(Ports), "--hex-out", Dir + "/chip.hex"},
              EnvironmentWith({}), actions);
    close(out[1]);
    // Its first lines name the ports; the rest of its output (each chip's HEX) is left in the pipe.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Paths.size() < static_cast<std::size_t>(Ports) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char c;
      if (read(out[0], &c, 1) != 1) break;
      if (c != '\n') {
        text += c;
        continue;
      }
      Paths.push_back(text.substr(text.find('=') + 1));
      text.clear();
    }
    OutFd = out[0];
  }
  ~TSim() {
    Sim.End(SIGTERM, 10s);
    if (OutFd >= 0) close(OutFd);
  }
  const std::string& Port(int N) const { return Paths.at(static_cast<std::size_t>(N - 1)); }
  std::size_t Ports() const { return Paths.size(); }
  // Ends it as a user's Ctrl-C would, once every session it was given has been reported.
  bool Finish() {
    std::thread drain([this] {
      char buffer[4096];
      while (read(OutFd, buffer, sizeof buffer) > 0) {
      }
    });
    int status = -1;
    kill(Sim.Pid(), SIGTERM);
    const bool ended = Sim.WaitForExit(30s, status);
    if (!ended) Sim.Kill();
    drain.join();
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::string Errors() const {
    std::ifstream in(Err);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::string Out, Err;
  TChild Sim;
  int OutFd = -1;
  std::vector<std::string> Paths;
};

class Batch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Dir.Path().empty()); }
  std::string File(const std::string& Name, const std::string& Text) {
    return Dir.Write(Name, Text);
  }
  // A script's answers: Lines empty lines (one per chip), then the end of the input.
  std::string Enter(int Lines, const std::string& Name = "enter") { return File(Name, std::string(Lines, '\n')); }
  std::vector<std::pair<std::string, std::string>> Env(const std::string& Port) const {
    return {{"VELMORA_COM1", Port}, {"XDG_CONFIG_HOME", Dir.Path()}, {"XDG_DATA_HOME", Dir.Path()}};
  }
  std::unique_ptr<ledger::TLedger> Reader(const std::string& Location) {
    std::string problem;
    const auto location = ledger::ParseLedgerLocation(Location, problem);
    EXPECT_TRUE(location) << problem;
    if (!location) return nullptr;
    auto book = ledger::TLedger::OpenToRead(*location, problem);
    EXPECT_TRUE(book) << problem;
    return book;
  }
  std::vector<ledger::TNumber> Numbers(const std::string& Location, const std::string& Series) {
    auto book = Reader(Location);
    return book ? book->Numbers(Series).value_or(std::vector<ledger::TNumber>{}) : std::vector<ledger::TNumber>{};
  }
  std::vector<ledger::TRun> Runs(const std::string& Location, const std::string& Series = {}) {
    auto book = Reader(Location);
    return book ? book->Runs({Series, std::nullopt}).value_or(std::vector<ledger::TRun>{}) : std::vector<ledger::TRun>{};
  }

  TTempDir Dir{"velmora-batch"};
};

// Five chips a placement, every placement and format at once on ports of their own: each chip holds
// the file with its own number in place of what the file held there, the JSON says which number
// each chip got, and the ledger holds five written numbers and five runs of each series.
TEST_F(Batch, EachChipHoldsTheFileWithItsOwnSerialInEachPlacementAndFormat) {
  struct TCase {
    const char* Series;
    std::vector<std::string> Options;
    std::vector<int64_t> Serials;
    // Where the number goes, and the values there on each chip in turn.
    enum { Eeprom, Id, Program } Place;
    uint16_t First;
    std::vector<std::vector<uint16_t>> Values;
  };
  const std::vector<TCase> cases = {
      {"le", {"--serial", "0x1FE", "--serial-at", "eeprom:16"}, {0x1FE, 0x1FF, 0x200, 0x201, 0x202}, TCase::Eeprom, 16,
       {{0xFE, 0x01}, {0xFF, 0x01}, {0x00, 0x02}, {0x01, 0x02}, {0x02, 0x02}}},
      {"be", {"--serial", "65534:2", "--serial-at", "eeprom:1", "--serial-bytes", "3", "--serial-format", "be"},
       {65534, 65536, 65538, 65540, 65542}, TCase::Eeprom, 1,
       {{0x00, 0xFF, 0xFE}, {0x01, 0x00, 0x00}, {0x01, 0x00, 0x02}, {0x01, 0x00, 0x04}, {0x01, 0x00, 0x06}}},
      {"bcd", {"--serial", "1098", "--serial-at", "eeprom:16", "--serial-format", "bcd"}, {1098, 1099, 1100, 1101, 1102},
       TCase::Eeprom, 16, {{0x10, 0x98}, {0x10, 0x99}, {0x11, 0x00}, {0x11, 0x01}, {0x11, 0x02}}},
      {"ascii", {"--serial", "998", "--serial-at", "eeprom:16", "--serial-bytes", "4", "--serial-format", "ascii"},
       {998, 999, 1000, 1001, 1002}, TCase::Eeprom, 16,
       {{'0', '9', '9', '8'}, {'0', '9', '9', '9'}, {'1', '0', '0', '0'}, {'1', '0', '0', '1'}, {'1', '0', '0', '2'}}},
      {"id-hex", {"--serial", "0xABFE", "--serial-at", "id"}, {0xABFE, 0xABFF, 0xAC00, 0xAC01, 0xAC02}, TCase::Id, 0x2000,
       {{0xA, 0xB, 0xF, 0xE}, {0xA, 0xB, 0xF, 0xF}, {0xA, 0xC, 0x0, 0x0}, {0xA, 0xC, 0x0, 0x1}, {0xA, 0xC, 0x0, 0x2}}},
      {"id-bcd", {"--serial", "99", "--serial-at", "id", "--serial-format", "bcd"}, {99, 100, 101, 102, 103}, TCase::Id,
       0x2000, {{0, 0, 9, 9}, {0, 1, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {0, 1, 0, 3}}},
      {"retlw", {"--serial", "0x12FF", "--serial-at", "program:4"}, {0x12FF, 0x1300, 0x1301, 0x1302, 0x1303}, TCase::Program,
       4, {{0x34FF, 0x3412}, {0x3400, 0x3413}, {0x3401, 0x3413}, {0x3402, 0x3413}, {0x3403, 0x3413}}},
  };
  const std::string hex = File("small.hex", Small);
  const std::string book = Dir.Path() + "/book.sqlite";
  TSim sim(Dir.Path(), static_cast<int>(cases.size()));
  ASSERT_EQ(sim.Ports(), cases.size()) << sim.Errors();

  std::vector<std::unique_ptr<TVelmoraProcess>> batches;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> args = {"batch", "--json", "--ledger", book, "--series", cases[i].Series};
    args.insert(args.end(), cases[i].Options.begin(), cases[i].Options.end());
    args.push_back(hex);
    // No --count: the end of the input ends the batch.
    batches.push_back(std::make_unique<TVelmoraProcess>(args, Env(sim.Port(static_cast<int>(i) + 1)), false, 0, "", "",
                                                        Enter(5, std::string("enter-") + cases[i].Series)));
  }
  std::vector<TVelmoraResult> results;
  for (auto& b : batches) results.push_back(b->Wait(300s));
  ASSERT_TRUE(sim.Finish()) << sim.Errors();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Series);
    const TVelmoraResult& r = results[i];
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (int chip = 1; chip <= 5; ++chip) {
      EXPECT_TRUE(Contains(r.Err, "Put chip " + std::to_string(chip) +
                                      " in the socket, then press Enter (q and Enter ends the batch)\n"))
          << r.Err;
      EXPECT_TRUE(Contains(r.Err, "chip " + std::to_string(chip) + " written: serial " +
                                      std::to_string(c.Serials[static_cast<std::size_t>(chip - 1)]) + ", checksum 0x"))
          << r.Err;
    }
    // The sixth prompt finds the end of the input.
    EXPECT_TRUE(Contains(r.Err, "Put chip 6 in the socket")) << r.Err;

    const std::vector<QJsonObject> json = JsonLines(r.Out);
    ASSERT_EQ(json.size(), 6u) << r.Out;
    for (std::size_t chip = 0; chip < 5; ++chip) {
      EXPECT_EQ(Str(json[chip], "kind"), "chip");
      EXPECT_EQ(json[chip].value("index").toInt(), static_cast<int>(chip) + 1);
      EXPECT_EQ(json[chip].value("serial").toObject().value("number").toInteger(), c.Serials[chip]);
      EXPECT_EQ(Str(json[chip], "serial_state"), "written");
      EXPECT_EQ(Str(json[chip], "outcome"), "complete");
    }
    const QJsonObject& summary = json[5];
    EXPECT_EQ(Str(summary, "kind"), "summary");
    EXPECT_EQ(summary.value("chips_written").toInt(), 5);
    EXPECT_EQ(summary.value("exit_status").toInt(), 0);
    QJsonArray serials;
    for (const int64_t n : c.Serials) serials.append(static_cast<qint64>(n));
    EXPECT_EQ(summary.value("serials").toArray(), serials);
    EXPECT_EQ(summary.value("spoiled").toArray(), QJsonArray());

    for (std::size_t chip = 0; chip < 5; ++chip) {
      SCOPED_TRACE("chip " + std::to_string(chip + 1));
      THexImage want = SmallImage;
      for (std::size_t k = 0; k < c.Values[chip].size(); ++k) {
        const auto at = static_cast<uint16_t>(c.First + k);
        const uint16_t value = c.Values[chip][k];
        if (c.Place == TCase::Eeprom) want.EepromBytes[static_cast<uint8_t>(at)] = static_cast<uint8_t>(value);
        if (c.Place == TCase::Id) want.IdWords[at] = value;
        if (c.Place == TCase::Program) want.ProgramWords[at] = value;
      }
      const std::string held =
          Dir.Path() + "/chip-port" + std::to_string(i + 1) + "-chip" + std::to_string(chip + 1) + ".hex";
      const THexCheck chipHex = CheckHexFile(held);
      ASSERT_TRUE(chipHex.Passed) << held << ": " << chipHex.Reason;
      EXPECT_EQ(chipHex.ProgramWords, want.ProgramWords);
      EXPECT_EQ(chipHex.IdWords, want.IdWords);
      EXPECT_EQ(chipHex.EepromBytes, want.EepromBytes);
      EXPECT_EQ(chipHex.ConfigWord, want.ConfigWord);
    }
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/chip-port" + std::to_string(i + 1) + "-chip6.hex"));

    const std::vector<ledger::TNumber> numbers = Numbers(book, c.Series);
    ASSERT_EQ(numbers.size(), 5u);
    const std::vector<ledger::TRun> runs = Runs(book, c.Series);
    ASSERT_EQ(runs.size(), 5u);
    for (std::size_t chip = 0; chip < 5; ++chip) {
      EXPECT_EQ(numbers[chip].Number, c.Serials[chip]);
      EXPECT_EQ(numbers[chip].State, "written");
      EXPECT_EQ(runs[chip].Serial, std::optional<int64_t>(c.Serials[chip]));
      EXPECT_EQ(runs[chip].Command, "batch");
      EXPECT_EQ(runs[chip].Outcome, "Programming Complete");
      EXPECT_EQ(runs[chip].Device, sim.Port(static_cast<int>(i) + 1));
      EXPECT_TRUE(runs[chip].Checksum);
    }
  }
}

// kill -9 while chip 3 is being written, then the batch again: the third number is spoiled as
// abandoned, the next chip gets the fourth, and no number is written twice.
TEST_F(Batch, AfterKill9DuringChip3TheNextBatchTakesTheFourthNumber) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.FreshChipEachSession();
  const std::string hex = File("tiny.hex", Tiny);
  const std::string book = Dir.Path() + "/book.sqlite";
  const std::vector<std::string> args = {"batch", "--ledger", book, "--serial", "1000", "--serial-at", "eeprom:0", hex};

  TVelmoraProcess first(args, Env(peer.SlavePath()), false, 0, "", "", Enter(5, "first"));
  for (int chip = 1; chip <= 2; ++chip) ASSERT_TRUE(peer.WaitForSessionEnd(60s)) << "chip " << chip;
  ASSERT_TRUE(peer.WaitForSessionStart(60s));
  ASSERT_TRUE(peer.WaitUntil([](const TChipSession& S) { return S.Characters >= 20; }, 60s));
  first.Signal(SIGKILL);
  const TVelmoraResult killed = first.Wait(60s);
  EXPECT_EQ(killed.Signal, SIGKILL) << killed.Err;
  const auto third = peer.WaitForSessionEnd(30s);
  ASSERT_TRUE(third);

  const TVelmoraResult again = RunVelmora(args, Env(peer.SlavePath()), false, 0, "", "");
  // From /dev/null: the input ends at once, and no chip is begun.
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_TRUE(Contains(again.Err, "0 chips written\n")) << again.Err;
  TVelmoraProcess second(args, Env(peer.SlavePath()), false, 0, "", "", Enter(2, "second"));
  const TVelmoraResult r = second.Wait(120s);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "chip 1 written: serial 1003, ")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "chip 2 written: serial 1004, ")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "2 chips written; serials 1003 to 1004\n")) << r.Err;
  for (const uint8_t low : {0xEB, 0xEC}) {
    const auto chip = peer.WaitForSessionEnd(30s);
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->MemoryAtEnd.Eeprom[0], low);
    EXPECT_EQ(chip->MemoryAtEnd.Eeprom[1], 0x03);
  }

  const std::vector<ledger::TNumber> numbers = Numbers(book, "tiny");
  ASSERT_EQ(numbers.size(), 5u);
  const char* const states[] = {"written", "written", "spoiled", "written", "written"};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i].Number, 1000 + static_cast<int64_t>(i));
    EXPECT_EQ(numbers[i].State, states[i]) << numbers[i].Number;
  }
  EXPECT_FALSE(numbers[2].Reason.empty());
  std::set<int64_t> serials;
  const std::vector<ledger::TRun> runs = Runs(book, "tiny");
  for (const ledger::TRun& run : runs) {
    ASSERT_TRUE(run.Serial);
    EXPECT_TRUE(serials.insert(*run.Serial).second) << *run.Serial << " recorded twice";
  }
  EXPECT_EQ(serials, (std::set<int64_t>{1000, 1001, 1003, 1004}));
}

// Four batches at once on one ledger, five chips each, numbers of one series: every number is
// handed out once, and every one handed out is written or spoiled.
TEST_F(Batch, FourBatchesAtOnceOnOneLedgerNeverShareANumber) {
  TPostgresServer& server = SharedPostgresServer();
  ASSERT_EQ(server.Problem(), "");
  ASSERT_TRUE(server.CreateDatabase("batches")) << server.Problem();
  const std::string hex = File("tiny.hex", Tiny);
  for (const std::string& book : {Dir.Path() + "/book.sqlite", server.Url("batches")}) {
    SCOPED_TRACE(book);
    TTempDir out("velmora-batch-sim");
    TSim sim(out.Path(), 4);
    ASSERT_EQ(sim.Ports(), 4u) << sim.Errors();
    std::vector<std::unique_ptr<TVelmoraProcess>> batches;
    for (int port = 1; port <= 4; ++port) {
      batches.push_back(std::make_unique<TVelmoraProcess>(
          std::vector<std::string>{"batch", "--json", "-q", "--ledger", book, "--series", "shared", "--serial", "1",
                                   "--serial-at", "eeprom:0", hex},
          Env(sim.Port(port)), false, 0, "", "", Enter(5, "enter-" + std::to_string(port))));
    }
    std::set<int64_t> taken;
    for (auto& b : batches) {
      const TVelmoraResult r = b->Wait(300s);
      EXPECT_EQ(r.Status, 0) << r.Err;
      const std::vector<QJsonObject> json = JsonLines(r.Out);
      ASSERT_FALSE(json.empty());
      const QJsonArray serials = json.back().value("serials").toArray();
      EXPECT_EQ(serials.size(), 5);
      for (const QJsonValue& n : serials) EXPECT_TRUE(taken.insert(n.toInteger()).second) << n.toInteger() << " twice";
    }
    ASSERT_TRUE(sim.Finish()) << sim.Errors();
    EXPECT_EQ(taken.size(), 20u);

    const std::vector<ledger::TNumber> numbers = Numbers(book, "shared");
    ASSERT_FALSE(numbers.empty());
    std::set<int64_t> written;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(numbers[i].Number, 1 + static_cast<int64_t>(i)) << "a number left out";
      if (numbers[i].State == "written") {
        written.insert(numbers[i].Number);
      } else {
        EXPECT_EQ(numbers[i].State, "spoiled") << numbers[i].Number;
      }
    }
    EXPECT_EQ(written, taken);
    EXPECT_EQ(Runs(book, "shared").size(), 20u);
  }
}

// Before the port opens: a ledger locked by another program for more than 5 s, or one this user
// cannot write, ends the batch with status 4, no chip written, the ledger and the reason named.
TEST_F(Batch, ALedgerThatCannotBeUsedWritesNoChip) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  TOpenWatch watch;
  ASSERT_TRUE(watch.Watch("port", peer.SlavePath()));
  const std::string hex = File("tiny.hex", Tiny);
  const std::string book = Dir.Path() + "/book.sqlite";
  {
    std::string problem;
    ASSERT_TRUE(ledger::TLedger::Open(*ledger::ParseLedgerLocation(book, problem), problem)) << problem;
  }
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "read-only");
    std::string user;
    std::unique_ptr<TTaker> holder;
    if (locked) {
      holder = std::make_unique<TTaker>(std::vector<std::string>{"hold", book});
      ASSERT_EQ(holder->Line(), "held") << holder->Errors();
    } else if (geteuid() == 0) {
      // Root writes whatever the modes say: the batch runs as a user who may read but not write.
      ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
      ASSERT_EQ(chmod(hex.c_str(), 0644), 0);
      ASSERT_EQ(chmod(book.c_str(), 0444), 0);
      user = "nobody";
    } else {
      ASSERT_EQ(chmod(book.c_str(), 0444), 0);
    }
    const std::string input = Enter(3, locked ? "locked" : "read-only");
    chmod(input.c_str(), 0644);
    TVelmoraProcess velmora({"batch", "--json", "--ledger", book, "--serial", "1000", "--serial-at", "eeprom:0", hex},
                            Env(peer.SlavePath()), false, 0, "", user, input);
    const TVelmoraResult r = velmora.Wait(120s);
    chmod(book.c_str(), 0644);
    chmod(Dir.Path().c_str(), 0700);
    EXPECT_EQ(r.Status, 4) << r.Err;
    const std::string said = "velmora: ledger " + book + (locked ? " is locked: " : " is read-only: ");
    EXPECT_TRUE(Contains(r.Err, said)) << r.Err;
    EXPECT_FALSE(Contains(r.Err, "Put chip")) << r.Err;
    const std::vector<QJsonObject> json = JsonLines(r.Out);
    ASSERT_EQ(json.size(), 1u) << r.Out;
    EXPECT_EQ(Str(json[0], "kind"), "summary");
    EXPECT_EQ(Str(json[0], "outcome"), "ledger-error");
    EXPECT_TRUE(Contains(Str(json[0], "reason"), locked ? "is locked" : "is read-only")) << Str(json[0], "reason");
    if (holder) {
      EXPECT_EQ(holder->Finish(), 0) << holder->Errors();
    }
  }
  EXPECT_EQ(watch.First("port", TOpenWatch::Opened), -1);
  EXPECT_EQ(peer.SessionsEnded(), 0u);
  EXPECT_TRUE(Numbers(book, "tiny").empty());
  EXPECT_TRUE(Runs(book).empty());
}

// What the ledger or the series refuses, before the chip it concerns: a series continued with
// other values writes no chip, and a number that does not fit ends the batch before its chip.
TEST_F(Batch, ASeriesOfOtherValuesOrANumberThatDoesNotFitEndsTheBatchBeforeItsChip) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.FreshChipEachSession();
  const std::string hex = File("tiny.hex", Tiny);
  const std::string book = Dir.Path() + "/book.sqlite";
  const std::vector<std::string> common = {"batch", "--ledger", book, "--serial-at", "eeprom:0", "--serial-bytes", "1"};
  auto with = [&](std::vector<std::string> More) {
    std::vector<std::string> args = common;
    args.insert(args.end(), More.begin(), More.end());
    args.push_back(hex);
    return args;
  };

  TVelmoraProcess fits(with({"--serial", "254"}), Env(peer.SlavePath()), false, 0, "", "", Enter(3, "fits"));
  const TVelmoraResult r = fits.Wait(120s);
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "chip 2 written: serial 255, ")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "256")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "the batch ends before chip 3")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "2 chips written; serials 254 to 255; serial 256 spoiled, no chip begun\n")) << r.Err;
  for (const uint8_t value : {254, 255}) {
    const auto chip = peer.WaitForSessionEnd(30s);
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->MemoryAtEnd.Eeprom[0], value);
  }

  const TVelmoraResult other = RunVelmora(with({"--serial", "254:2", "--serial-format", "be"}), Env(peer.SlavePath()));
  EXPECT_EQ(other.Status, 2) << other.Err;
  EXPECT_TRUE(Contains(other.Err, "velmora: series tiny was started with ")) << other.Err;
  EXPECT_TRUE(Contains(other.Err, "step")) << other.Err;
  EXPECT_TRUE(Contains(other.Err, "be")) << other.Err;
  EXPECT_FALSE(Contains(other.Err, "Put chip")) << other.Err;

  const std::vector<ledger::TNumber> numbers = Numbers(book, "tiny");
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers[2].Number, 256);
  EXPECT_EQ(numbers[2].State, "spoiled");
  EXPECT_EQ(Runs(book, "tiny").size(), 2u);
  EXPECT_EQ(peer.SessionsEnded(), 2u);
}

}  // namespace

// A chip that does not end as written ends the batch there: Ctrl-C and SIGTERM as Stop does, its
// cycle let run, and a port that fails; its number is spoiled with the reason, the one before it
// stays written, and no chip more is asked for.
TEST_F(Batch, AStoppedOrFailedChipEndsTheBatchWithItsNumberSpoiled) {
  struct TCase {
    const char* Name;
    int Signal;  // or the port hangs up
    int Status;
    std::string Line, Summary;
  };
  const TCase cases[] = {
      {"SIGTERM", SIGTERM, 143, "chip 2 stopped: serial 1001 spoiled", "1 chip written, 1 stopped (serial 1001 spoiled)"},
      {"SIGINT", SIGINT, 130, "chip 2 stopped: serial 1001 spoiled", "1 chip written, 1 stopped (serial 1001 spoiled)"},
      {"hang-up", 0, 3, "chip 2 failed (Serial Error): serial 1001 spoiled", "1 chip written, 1 failed (serial 1001 spoiled)"},
  };
  const std::string hex = File("small.hex", Small);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TChipPeer peer;
    ASSERT_TRUE(peer.Start());
    peer.FreshChipEachSession();
    const std::string book = Dir.Path() + "/" + c.Name + ".sqlite";
    TVelmoraProcess velmora({"batch", "--ledger", book, "--serial", "1000", "--serial-at", "eeprom:16", hex},
                            Env(peer.SlavePath()), false, 0, "", "", Enter(5, c.Name));
    const auto first = peer.WaitForSessionEnd(60s);
    ASSERT_TRUE(first);
    if (c.Signal == 0) peer.HangUpAfter(40);
    ASSERT_TRUE(peer.WaitForSessionStart(60s));
    ASSERT_TRUE(peer.WaitUntil([](const TChipSession& S) { return S.Characters >= 20; }, 60s));
    if (c.Signal != 0) velmora.Signal(c.Signal);
    const TVelmoraResult r = velmora.Wait(120s);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "chip 1 written: serial 1000, ")) << r.Err;
    EXPECT_TRUE(Contains(r.Err, c.Line)) << r.Err;
    EXPECT_TRUE(Contains(r.Err, c.Summary + "; serials 1000 to 1001\n")) << r.Err;
    EXPECT_FALSE(Contains(r.Err, "Put chip 3")) << r.Err;
    const auto second = peer.WaitForSessionEnd(30s);
    ASSERT_TRUE(second);
    if (c.Signal != 0) {
      EXPECT_TRUE(second->Faults.empty()) << "a Begin Programming's cycle cut short";
    }
    EXPECT_EQ(peer.SessionsEnded(), 2u);

    const std::vector<ledger::TNumber> numbers = Numbers(book, "small");
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[0].State, "written");
    EXPECT_EQ(numbers[1].State, "spoiled");
    EXPECT_FALSE(numbers[1].Reason.empty());
    const std::vector<ledger::TRun> runs = Runs(book, "small");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].Serial, std::optional<int64_t>(1001));
    EXPECT_NE(runs[1].Outcome, "Programming Complete");
  }
}

// The file is checked once: changed on disk during the batch, the next prompt says so, and the
// next chip is written with what was checked.
TEST_F(Batch, AFileChangedOnDiskIsSaidAtTheNextPromptAndTheCheckedOneWritten) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.FreshChipEachSession();
  const std::string hex = File("small.hex", Small);
  const std::string fifo = Dir.Path() + "/answers";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing first, so that velmora's open of it does not wait for a writer.
  const int answers = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(answers, 0);
  TVelmoraProcess velmora({"batch", "--ledger", Dir.Path() + "/book.sqlite", hex}, Env(peer.SlavePath()), false, 0, "",
                          "", fifo);
  ASSERT_EQ(write(answers, "\n", 1), 1);
  // Changed while chip 1 is written, so surely before the prompt for chip 2.
  ASSERT_TRUE(peer.WaitForSessionStart(60s));
  ASSERT_TRUE(peer.WaitUntil([](const TChipSession& S) { return S.Characters >= 20; }, 60s));
  File("small.hex", Tiny);
  const auto first = peer.WaitForSessionEnd(60s);
  ASSERT_TRUE(first);
  ASSERT_EQ(write(answers, "\n", 1), 1);
  const auto second = peer.WaitForSessionEnd(60s);
  ASSERT_TRUE(second);
  ASSERT_EQ(write(answers, "q\n", 2), 2);
  close(answers);
  const TVelmoraResult r = velmora.Wait(60s);
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::string changed = "velmora: " + hex + " has changed since the batch checked it";
  EXPECT_TRUE(Contains(r.Err, changed)) << r.Err;
  EXPECT_LT(r.Err.find("chip 1 written"), r.Err.find(changed)) << r.Err;
  EXPECT_LT(r.Err.find(changed), r.Err.find("Put chip 2 in the socket")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "2 chips written\n")) << r.Err;
  for (const auto& chip : {first, second}) {
    EXPECT_EQ(chip->ProgramWords, (std::map<uint16_t, uint16_t>{{0, 0x3001}, {1, 0x008C}, {4, 0x3400}, {5, 0x3400}}));
  }
}

// A signal while the batch waits for the next chip's line ends it at once: nothing in progress to
// stop, the chips before written, no number reserved for the next.
TEST_F(Batch, ASignalWhileWaitingForTheNextLineEndsTheBatch) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.FreshChipEachSession();
  const std::string hex = File("tiny.hex", Tiny);
  const std::string book = Dir.Path() + "/book.sqlite";
  const std::string fifo = Dir.Path() + "/answers";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int answers = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(answers, 0);
  TVelmoraProcess velmora({"batch", "--ledger", book, "--serial", "1000", "--serial-at", "eeprom:0", hex},
                          Env(peer.SlavePath()), false, 0, "", "", fifo);
  ASSERT_EQ(write(answers, "\n", 1), 1);
  ASSERT_TRUE(peer.WaitForSessionEnd(60s));
  // Whether it comes while chip 1 is being recorded or at the prompt, the batch ends the same way.
  velmora.Signal(SIGINT);
  const TVelmoraResult r = velmora.Wait(60s);
  close(answers);
  EXPECT_EQ(r.Status, 130) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "1 chip written; serial 1000\n")) << r.Err;
  const std::vector<ledger::TNumber> numbers = Numbers(book, "tiny");
  ASSERT_EQ(numbers.size(), 1u);
  EXPECT_EQ(numbers[0].State, "written");
  EXPECT_EQ(peer.SessionsEnded(), 1u);
}

// On a terminal, an Enter pressed while a chip is written does not start the next one: the next
// chip waits for an Enter after its prompt.
TEST_F(Batch, OnATerminalAnEnterTypedDuringAChipDoesNotStartTheNext) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.FreshChipEachSession();
  const std::string hex = File("small.hex", Small);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, O_NONBLOCK);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string terminal = ttyname(slave);
  TVelmoraProcess velmora({"batch", "--ledger", Dir.Path() + "/book.sqlite", hex}, Env(peer.SlavePath()), false, 0, "",
                          "", terminal);
  // The user's keys, a line at a time, until Stop says otherwise; what the terminal echoes is let go.
  std::atomic<const char*> key{"\n"};
  std::atomic<bool> typing{true};
  std::thread user([&] {
    while (typing) {
      if (const char* line = key) {
        if (write(master, line, std::strlen(line)) < 0) break;
      }
      char echo[256];
      while (read(master, echo, sizeof echo) > 0) {
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  // Enter until chip 1 begins, and on into its run; none once it is well under way, long before
  // its end.
  ASSERT_TRUE(peer.WaitForSessionStart(60s));
  ASSERT_TRUE(peer.WaitUntil([](const TChipSession& S) { return S.Characters >= 100; }, 60s));
  key = nullptr;
  const auto first = peer.WaitForSessionEnd(60s);
  ASSERT_TRUE(first);
  // Typing stopped well before the run's end, which its prompt for chip 2 comes after.
  ASSERT_GE(first->Characters, 250u);
  EXPECT_FALSE(peer.WaitForSessionStart(3s)) << "an Enter typed during chip 1 started chip 2";
  key = "q\n";
  const TVelmoraResult r = velmora.Wait(60s);
  typing = false;
  user.join();
  close(master);
  close(slave);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "Put chip 2 in the socket")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "1 chip written\n")) << r.Err;
  EXPECT_EQ(peer.SessionsEnded(), 1u);
}
