// The session as the faces use it: a plan checked once and handed to its runs, any number of
// observers that each see everything it tells, and the command line's runs one after another on
// loops of their own, inside whatever loop the program runs. A real pty, the emulated chip behind
// it, a real SQLite ledger.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/CheckedFile.h"
#include "app/CommandLineRun.h"
#include "app/ProgrammerSession.h"
#include "emulator/ChipPeer.h"
#include "app/RunRecorder.h"
#include "ledger/Ledger.h"
#include "tests/ledger/TestSeries.h"
#include "tests/support/ConsoleGuard.h"
#include "tests/support/DataRecord.h"
#include "tests/support/TempDir.h"

namespace {
using namespace std::chrono_literals;

// Everything an observer is told, in order, as one list.
struct TObserver {
  std::vector<std::string> Told;
  void Watch(TProgrammerSession& Session, QObject& Context) {
    QObject::connect(&Session, &TProgrammerSession::RunStarted, &Context, [this] { Told.push_back("started"); });
    QObject::connect(&Session, &TProgrammerSession::StatusChanged, &Context,
                     [this](eRunStatus Status, const QString&) { Told.push_back(RunStatusText(Status)); });
    QObject::connect(&Session, &TProgrammerSession::RunEnded, &Context,
                     [this](eRunEnd How) { Told.push_back(How == eRunEnd::Complete ? "ended" : "ended otherwise"); });
  }
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    ASSERT_TRUE(Peer.Start());
  }
  // On the emulated chip's port, whatever the port's number, as the command line's --port /dev/...
  std::unique_ptr<TProgrammerSession> MakeSession() {
    const std::string slave = Peer.SlavePath();
    auto resolve = [slave](const std::string&) {
      platform::TPortDevice device;
      device.Path = slave;
      device.Source = platform::TPortDevice::Environment;
      return device;
    };
    return std::make_unique<TProgrammerSession>(ConsoleGuardedDriver(resolve), slave, resolve);
  }
  std::string WriteHex(const std::string& Name, const std::string& Text) {
    return Dir.Write(Name, Text);
  }
  TTempDir Dir{"velmora-session"};
  TChipPeer Peer;
};

// Program words, data EEPROM and ID words: every status a run of a file tells.
TEST_F(Session, TwoObserversOfOneSessionBothSeeEveryStatusInOrder) {
  const std::string hex = WriteHex("phases.hex", DataRecord(0x0000, {0x01, 0x30, 0x8C, 0x00}) + "\n" +
                                                    DataRecord(0x4202, {0x41, 0x00}) + "\n" +
                                                    DataRecord(0x4000, {0x05, 0x00}) + "\n:00000001FF\n");
  const auto file = CheckHexFileOnce(hex, DefaultChip());
  ASSERT_TRUE(file->Check.Passed) << file->Check.Reason;
  auto session = MakeSession();
  QObject first, second;
  TObserver one, two;
  one.Watch(*session, first);
  two.Watch(*session, second);

  QEventLoop loop;
  QObject::connect(session.get(), &TProgrammerSession::RunEnded, &loop, &QEventLoop::quit);
  QTimer::singleShot(60s, &loop, &QEventLoop::quit);
  ASSERT_TRUE(session->Start(PlanOf(file), TFuses{}));
  loop.exec();

  // The first word says its phase again, as the address line's first address goes with it.
  const std::vector<std::string> expected = {"started",           "Programming Location", "Programming Location",
                                             "Programming EEPROM", "Set Configuration",    "Programming Complete",
                                             "ended"};
  EXPECT_EQ(one.Told, expected);
  EXPECT_EQ(two.Told, expected);
  EXPECT_EQ(session->Status(), eRunStatus::ProgrammingComplete);
  const auto chip = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->ProgramWords.size(), static_cast<std::size_t>(file->Check.Words));
  EXPECT_TRUE(chip->ConfigWritten);
  for (const auto& f : chip->Faults) ADD_FAILURE() << f.Describe();
}

// Two runs of one plan over one session, started from inside a loop that goes on: neither run
// ends the program's loop, each is recorded, and the chip gets the file twice.
TEST_F(Session, TheCommandLineRunsTwoRunsInARowOverOneSessionEachOnALoopOfItsOwn) {
  const std::string hex = WriteHex("two.hex", ":0400000001308C003F\n:00000001FF\n");
  const auto checked = CheckHexFileOnce(hex, DefaultChip());
  ASSERT_TRUE(checked->Check.Passed);

  std::string problem;
  const auto location = ledger::ParseLedgerLocation(Dir.Path() + "/ledger.sqlite", problem);
  ASSERT_TRUE(location) << problem;
  auto book = ledger::TLedger::Open(*location, problem);
  ASSERT_TRUE(book) << problem;

  std::FILE* said = std::tmpfile();
  ASSERT_NE(said, nullptr);
  TRunProgress progress(said, false, false);
  auto session = MakeSession();
  TCommandLineView view(*session, progress);
  TCommandLineRuns runs(*session, progress, *book, "program", Peer.SlavePath());

  QEventLoop outer;
  std::vector<TRunResult> results;
  bool outerRanOn = false;
  QTimer::singleShot(0, &outer, [&] {
    for (int i = 0; i < 2; ++i) results.push_back(runs.Program(checked, TFuses{}, false));
    outerRanOn = outer.isRunning();
    outer.exit(7);
  });
  QTimer::singleShot(120s, &outer, [&] { outer.exit(1); });
  EXPECT_EQ(outer.exec(), 7);
  EXPECT_TRUE(outerRanOn) << "a run ended the loop it was started from";

  ASSERT_EQ(results.size(), 2u);
  for (const TRunResult& r : results) {
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.How, eRunEnd::Complete);
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.RecordFailure, "");
  }
  for (int i = 0; i < 2; ++i) {
    const auto chip = Peer.WaitForSessionEnd(5s);
    ASSERT_TRUE(chip) << "run " << i + 1;
    EXPECT_EQ(chip->ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x3001}, {1, 0x008C}}));
    for (const auto& f : chip->Faults) ADD_FAILURE() << f.Describe();
  }
  const auto recorded = book->Runs({});
  ASSERT_TRUE(recorded) << book->Error();
  ASSERT_EQ(recorded->size(), 2u);
  for (const ledger::TRun& run : *recorded) {
    EXPECT_EQ(run.Outcome, "Programming Complete");
    EXPECT_EQ(run.FileSha256, checked->Sha256);
  }
  // The second run's progress began afresh: both ended in what they wrote.
  std::rewind(said);
  std::string text;
  for (int c; (c = std::fgetc(said)) != EOF;) text += static_cast<char>(c);
  std::fclose(said);
  std::size_t completions = 0;
  for (std::size_t at = 0; (at = text.find("Programming Complete: 2 words", at)) != std::string::npos; ++at) ++completions;
  EXPECT_EQ(completions, 2u) << text;
}

// A number reserved for a run's chip is finished by the run's end: written with its run, or
// spoiled with what a Stop left on the chip.
TEST_F(Session, ARunsReservedNumberIsMarkedByHowTheRunEnded) {
  const auto checked = CheckHexFileOnce(WriteHex("two.hex", ":0400000001308C003F\n:00000001FF\n"), DefaultChip());
  ASSERT_TRUE(checked->Check.Passed);
  std::string problem;
  auto book = ledger::TLedger::Open(*ledger::ParseLedgerLocation(Dir.Path() + "/ledger.sqlite", problem), problem);
  ASSERT_TRUE(book) << problem;
  ASSERT_TRUE(book->UseSeries(TestSeries("kit"))) << book->Error();
  auto session = MakeSession();
  TRunRecorder recorder(*session, *book, "batch");

  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "complete");
    const auto number = book->Reserve("kit", std::chrono::minutes(5));
    ASSERT_TRUE(number) << book->Error();
    QEventLoop loop;
    QObject::connect(session.get(), &TProgrammerSession::RunEnded, &loop, &QEventLoop::quit);
    if (stop) QObject::connect(session.get(), &TProgrammerSession::MessageSent, session.get(), &TProgrammerSession::Stop);
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    recorder.Expect(checked, "1", number);
    ASSERT_TRUE(session->Start(PlanOf(checked), TFuses{}));
    loop.exec();
    EXPECT_EQ(recorder.Failure(), "");
    ASSERT_TRUE(Peer.WaitForSessionEnd(5s));
  }
  const auto numbers = book->Numbers("kit");
  ASSERT_TRUE(numbers && numbers->size() == 2u);
  EXPECT_EQ((*numbers)[0].State, "written");
  EXPECT_EQ((*numbers)[1].State, "spoiled");
  EXPECT_EQ((*numbers)[1].Reason, "Stopped: stopped after 1 of 2 words; the configuration word was not written");
  const auto runs = book->Runs({"kit", std::nullopt});
  ASSERT_TRUE(runs && runs->size() == 2u);
  EXPECT_EQ((*runs)[0].Serial, std::optional<int64_t>(1000));
  EXPECT_EQ((*runs)[0].Outcome, "Programming Complete");
  EXPECT_EQ((*runs)[1].Serial, std::optional<int64_t>(1001));
  EXPECT_EQ((*runs)[1].Outcome, "Stopped");
}

}  // namespace
