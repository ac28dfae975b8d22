// What every ledger does, on the backend this test program links: its schema made once and
// versioned, series that keep their values, numbers never handed out twice (not after a process
// dies, not past a deadline, not with four processes at once), runs recorded, and a ledger locked
// by another process failing after its 5 s.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ledger/Ledger.h"
#include "tests/ledger/LedgerBackend.h"
#include "tests/ledger/Taker.h"
#include "tests/ledger/TestSeries.h"

namespace {

using namespace std::chrono;
using ledger::TLedger;

// Each test gets a new, empty ledger from the linked backend, through SetUp. Argument is the
// --ledger text for that ledger, and the helpers below reopen it from Argument each time, so two
// handles in one test share the same database.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Backend is built by its member initializer before SetUp runs. An unready backend therefore
    // stops the test here, with its reason, before any ledger is asked for.
    ASSERT_TRUE(Backend->Problem().empty()) << Backend->Problem();
    Argument = Backend->NewLedger();
    ASSERT_FALSE(Argument.empty());
  }

  // Parses Argument afresh on each call. A parse failure is reported as a test failure, and a
  // default location is returned, so the Open that follows fails instead of the test crashing.
  ledger::TLedgerLocation Location() const {
    std::string problem;
    const auto location = ledger::ParseLedgerLocation(Argument, problem);
    EXPECT_TRUE(location) << problem;
    return location.value_or(ledger::TLedgerLocation{});
  }

  // Returns null when the ledger cannot be opened, with the error attached to the failed
  // expectation, so callers only need ASSERT_TRUE on the pointer.
  std::unique_ptr<TLedger> Open() {
    std::string error;
    auto book = TLedger::Open(Location(), error);
    EXPECT_TRUE(book) << error;
    return book;
  }

  // Reads one value straight from the database, bypassing the ledger. A statement that returns no
  // row leaves the result empty, and a failed statement is a test failure showing the statement.
  std::string Scalar(const std::string& Statement) {
    std::string result;
    EXPECT_TRUE(Backend->Sql(Argument, Statement, &result)) << Statement;
    return result;
  }

  // Keys the series' numbers by their value, so tests can look one up with at(). A failed listing
  // counts as a failure and gives an empty map.
  std::map<int64_t, ledger::TNumber> Numbers(TLedger& Book, const std::string& Series) {
    std::map<int64_t, ledger::TNumber> numbers;
    const auto list = Book.Numbers(Series);
    EXPECT_TRUE(list) << Book.Error();
    for (const auto& n : list.value_or(std::vector<ledger::TNumber>{})) numbers[n.Number] = n;
    return numbers;
  }

  std::unique_ptr<TLedgerBackend> Backend = MakeLedgerBackend();
  std::string Argument;
};

// The version table holds one row after the first Open. If a later Open added a row, the count of
// 1 below would fail.
TEST_F(LedgerTest, FirstUseMakesTheSchemaOnceAndALaterOneIsRefused) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(Scalar("SELECT max(version) FROM ledger_version"), std::to_string(TLedger::SchemaVersion()));
  EXPECT_EQ(Scalar("SELECT count(*) FROM ledger_version"), "1");
  // Opening again migrates nothing and keeps what was there.
  {
    auto book = Open();
    ASSERT_TRUE(book);
    ASSERT_TRUE(book->UseSeries(TestSeries("blink")));
  }
  ASSERT_TRUE(Open());
  EXPECT_EQ(Scalar("SELECT count(*) FROM series"), "1");

  // Version 7 is written directly to the table, making the ledger claim a schema this build does
  // not have.
  ASSERT_TRUE(Backend->Sql(Argument, "UPDATE ledger_version SET version = 7"));
  // Refusal must hold for both the writing and the read-only way of opening.
  for (const bool reading : {false, true}) {
    std::string error;
    const auto book = reading ? TLedger::OpenToRead(Location(), error) : TLedger::Open(Location(), error);
    EXPECT_FALSE(book);
    EXPECT_NE(error.find("ledger " + Location().Shown + " is newer than this velmora"), std::string::npos) << error;
    EXPECT_NE(error.find("version 7"), std::string::npos) << error;
  }
  // Both refusals left the stored version as it was.
  EXPECT_EQ(Scalar("SELECT max(version) FROM ledger_version"), "7");
}

// The first handle creates the series. The second, on the same database, may continue it only with
// identical values.
TEST_F(LedgerTest, ASeriesContinuedWithOtherValuesIsRefusedSayingWhatDiffers) {
  auto first = Open();
  ASSERT_TRUE(first && first->UseSeries(TestSeries("blink")));
  auto book = Open();
  ASSERT_TRUE(book);
  EXPECT_TRUE(book->UseSeries(TestSeries("blink"))) << book->Error();

  struct TCase {
    void (*Change)(ledger::TSeries&);
    std::string Said;
  };
  // Each case changes a copy of the series. The expected text names the old and the new value, and
  // the last case shows that several differing fields are all named in one message.
  const TCase cases[] = {
      {[](ledger::TSeries& s) { s.Step = 2; }, "series blink was started with step 1, not 2;"},
      {[](ledger::TSeries& s) { s.Start = 5000; }, "series blink was started with start 1000, not 5000;"},
      {[](ledger::TSeries& s) { s.Chip = "PIC16F84A"; }, "with chip PIC16F84, not PIC16F84A;"},
      {[](ledger::TSeries& s) {
         s.Placement = "id";
         s.Bytes = 4;
         s.Format = "hex";
       },
       "with placement eeprom:16, not id, bytes 2, not 4 and format le, not hex;"},
  };
  for (const TCase& c : cases) {
    ledger::TSeries other = TestSeries("blink");
    c.Change(other);
    EXPECT_FALSE(book->UseSeries(other));
    EXPECT_NE(book->Error().find(c.Said), std::string::npos) << book->Error();
  }
  // Refused means unchanged: the series still hands out its own numbers.
  const auto number = book->Reserve("blink", minutes(1));
  ASSERT_TRUE(number) << book->Error();
  EXPECT_EQ(number->Number, 1000);
  EXPECT_FALSE(book->Reserve("no-such-series", minutes(1)));
  EXPECT_NE(book->Error().find("has no series no-such-series"), std::string::npos) << book->Error();
}

TEST_F(LedgerTest, NumbersAreReservedAndFinishedAndEveryRunIsRecorded) {
  auto book = Open();
  ASSERT_TRUE(book);
  // Start 10 and step 5 give the three reservations below as 10, 15, 20.
  ledger::TSeries fives = TestSeries("fives");
  fives.Start = 10;
  fives.Step = 5;
  ASSERT_TRUE(book->UseSeries(fives) && book->UseSeries(TestSeries("blink"))) << book->Error();

  // A second earlier than now, which gives the Started comparison below some slack.
  const auto before = system_clock::now() - seconds(1);
  std::vector<int64_t> got;
  // The middle run is finished as not written, with reason Ctrl-C. Its number must end up
  // "spoiled", and its run must be recorded as Stopped with no checksum.
  for (const bool written : {true, false, true}) {
    const auto number = book->Reserve("fives", minutes(1));
    ASSERT_TRUE(number) << book->Error();
    got.push_back(number->Number);
    ledger::TRun run = TestRun();
    if (!written) {
      run.Outcome = "Stopped";
      run.Checksum.reset();
    }
    ASSERT_TRUE(book->Finish(*number, written, written ? "" : "Ctrl-C", run)) << book->Error();
    // Finished once: the second time is refused and changes nothing.
    EXPECT_FALSE(book->Finish(*number, true, "", run));
  }
  EXPECT_EQ(got, (std::vector<int64_t>{10, 15, 20}));
  const auto blink = book->Reserve("blink", minutes(1));
  ASSERT_TRUE(blink && book->Finish(*blink, true, "", TestRun())) << book->Error();
  EXPECT_EQ(blink->Number, 1000);
  ledger::TRun erase = TestRun();
  erase.Command = "erase";
  erase.File.clear();
  erase.FileSha256.clear();
  erase.ConfigurationWord.reset();
  erase.Checksum.reset();
  erase.Outcome = "Erase Complete";
  // A run with no number at all, so the ledger holds five runs: three for fives, one for blink and
  // this erase.
  ASSERT_TRUE(book->Record(erase)) << book->Error();

  const auto numbers = Numbers(*book, "fives");
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers.at(10).State, "written");
  EXPECT_EQ(numbers.at(15).State, "spoiled");
  EXPECT_EQ(numbers.at(15).Reason, "Ctrl-C");
  EXPECT_EQ(numbers.at(20).State, "written");

  const auto all = book->Runs({});
  ASSERT_TRUE(all) << book->Error();
  ASSERT_EQ(all->size(), 5u);
  // The first run listed is the first one recorded, serial 10, and every field sent with it must
  // come back unchanged.
  const ledger::TRun& first = all->front();
  const ledger::TRun sent = TestRun();
  EXPECT_EQ(first.Serial, 10);
  EXPECT_EQ(first.Series, "fives");
  EXPECT_FALSE(first.Station.empty());
  EXPECT_GE(first.Started, before);
  // The stored time is checked only by its length of 24 characters and its trailing Z.
  EXPECT_EQ(first.Time.size(), 24u) << first.Time;
  EXPECT_EQ(first.Time.back(), 'Z');
  EXPECT_EQ(first.Port, sent.Port);
  EXPECT_EQ(first.Device, sent.Device);
  EXPECT_EQ(first.Chip, sent.Chip);
  EXPECT_EQ(first.File, sent.File);
  EXPECT_EQ(first.FileSha256, sent.FileSha256);
  EXPECT_EQ(first.ConfigurationWord, sent.ConfigurationWord);
  EXPECT_EQ(first.Checksum, sent.Checksum);
  EXPECT_EQ(first.Outcome, sent.Outcome);
  EXPECT_EQ(first.Duration, sent.Duration);
  EXPECT_EQ(first.Command, "batch");
  EXPECT_EQ((*all)[1].Outcome, "Stopped");
  EXPECT_FALSE((*all)[1].Checksum);
  const ledger::TRun& last = all->back();
  EXPECT_EQ(last.Command, "erase");
  EXPECT_FALSE(last.Serial);
  EXPECT_EQ(last.Series, "");
  EXPECT_FALSE(last.ConfigurationWord);

  // The filter is a series and an optional earliest start. An hour ahead matches nothing, and
  // blink since before matches its single run.
  const auto fivesRuns = book->Runs({"fives", std::nullopt});
  ASSERT_TRUE(fivesRuns);
  EXPECT_EQ(fivesRuns->size(), 3u);
  EXPECT_EQ(book->Runs({"", system_clock::now() + hours(1)})->size(), 0u);
  EXPECT_EQ(book->Runs({"blink", before})->size(), 1u);
}

// A deadline of 0 ms plus a 20 ms sleep makes the first reservation overdue before the other
// handle reserves.
TEST_F(LedgerTest, AReservationPastItsDeadlineIsSpoiledAndItsRunThatCompletesStaysWrittenLate) {
  auto slow = Open();
  auto other = Open();
  ASSERT_TRUE(slow && other);
  ASSERT_TRUE(slow->UseSeries(TestSeries("blink")));
  const auto late = slow->Reserve("blink", milliseconds(0));
  ASSERT_TRUE(late) << slow->Error();
  std::this_thread::sleep_for(milliseconds(20));
  const auto next = other->Reserve("blink", minutes(1));
  ASSERT_TRUE(next) << other->Error();
  // The overdue number is spoiled, not handed out again: the next one is one higher.
  EXPECT_EQ(next->Number, late->Number + 1);
  auto numbers = Numbers(*other, "blink");
  EXPECT_EQ(numbers.at(late->Number).State, "spoiled");
  EXPECT_NE(numbers.at(late->Number).Reason.find("deadline"), std::string::npos) << numbers.at(late->Number).Reason;
  // Not past its deadline: left alone.
  EXPECT_EQ(numbers.at(next->Number).State, "reserved");

  // The overdue reservation can still be finished by its own handle, and it is then recorded as
  // "written late" rather than "written".
  ASSERT_TRUE(slow->Finish(*late, true, "", TestRun())) << slow->Error();
  ASSERT_TRUE(other->Finish(*next, true, "", TestRun())) << other->Error();
  const auto again = other->Reserve("blink", minutes(1));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Number, next->Number + 1);
  numbers = Numbers(*other, "blink");
  EXPECT_EQ(numbers.at(late->Number).State, "written late");
  EXPECT_EQ(numbers.at(next->Number).State, "written");
  EXPECT_EQ(other->Runs({"blink", std::nullopt})->front().Serial, late->Number);
}

TEST_F(LedgerTest, AKilledProcessesNumberIsSpoiledAtTheNextUseAndALiveOnesIsNot) {
  ASSERT_TRUE(Open());
  // Two child processes each reserve a number from the same ledger, and each prints it as a line.
  // Only the first is killed.
  TTaker killed({"reserve", Argument, "blink"});
  const std::string killedNumber = killed.Line();
  ASSERT_FALSE(killedNumber.empty()) << killed.Errors();
  TTaker alive({"reserve", Argument, "blink"});
  const std::string aliveNumber = alive.Line();
  ASSERT_FALSE(aliveNumber.empty()) << alive.Errors();
  const pid_t killedPid = killed.Pid();
  killed.Kill();

  auto book = Open();
  ASSERT_TRUE(book && book->UseSeries(TestSeries("blink")));
  // Another process's reservation is not this one's to finish.
  EXPECT_FALSE(book->Finish({"blink", std::stoll(aliveNumber)}, true, "", TestRun()));
  EXPECT_NE(book->Error().find("was not reserved by this process"), std::string::npos) << book->Error();

  const auto number = book->Reserve("blink", minutes(1));
  ASSERT_TRUE(number) << book->Error();
  EXPECT_EQ(killedNumber, "1000");
  EXPECT_EQ(aliveNumber, "1001");
  // Reserving here is the next use: it spoils 1000, whose process has ended, leaves 1001 reserved
  // and hands out 1002.
  EXPECT_EQ(number->Number, 1002);
  auto numbers = Numbers(*book, "blink");
  EXPECT_EQ(numbers.at(1000).State, "spoiled");
  EXPECT_NE(numbers.at(1000).Reason.find("pid " + std::to_string(killedPid) + ") ended"), std::string::npos)
      << numbers.at(1000).Reason;
  EXPECT_EQ(numbers.at(1001).State, "reserved");
  EXPECT_EQ(alive.Finish(), 0) << alive.Errors();

  // The killed one's number is never handed out again, nor the live one's.
  ASSERT_TRUE(book->Finish(*number, true, "", TestRun()));
  const auto after = book->Reserve("blink", minutes(1));
  ASSERT_TRUE(after);
  // Neither 1000 nor 1001 comes back, so after 1002 the next number is 1003, and the series holds
  // four numbers.
  EXPECT_EQ(after->Number, 1003);
  EXPECT_EQ(Numbers(*book, "blink").size(), 4u);
}

TEST_F(LedgerTest, FourProcessesAtOnceTakeTwoHundredDistinctNumbersWithoutAGap) {
  ASSERT_TRUE(Open());
  std::vector<std::unique_ptr<TTaker>> takers;
  // Four children run at the same time, each taking 50 numbers with its own seed. Each prints a
  // state and a number per line.
  for (int seed = 1; seed <= 4; ++seed) {
    takers.push_back(std::make_unique<TTaker>(std::vector<std::string>{"take", Argument, "blink", "50", std::to_string(seed)}));
  }
  std::map<int64_t, std::string> said;
  for (auto& taker : takers) {
    ASSERT_EQ(taker->Finish(), 0) << taker->Errors();
    std::istringstream lines(taker->Output());
    std::string state;
    int64_t number;
    while (lines >> state >> number) {
      // Every number may be said only once across all four outputs.
      EXPECT_TRUE(said.emplace(number, state).second) << number << " handed out twice";
    }
  }
  // With 200 distinct numbers from 1000 to 1199, and 1199 − 1000 + 1 = 200, the range has no gap.
  ASSERT_EQ(said.size(), 200u);
  EXPECT_EQ(said.begin()->first, 1000);
  EXPECT_EQ(said.rbegin()->first, 1199);

  auto book = Open();
  ASSERT_TRUE(book);
  const auto numbers = Numbers(*book, "blink");
  ASSERT_EQ(numbers.size(), 200u);
  // The ledger's state for each number must match what the process that took it printed.
  for (const auto& [number, entry] : numbers) {
    ASSERT_TRUE(said.count(number)) << number;
    EXPECT_EQ(entry.State, said.at(number)) << number;
  }
  EXPECT_EQ(book->Runs({"blink", std::nullopt})->size(), 200u);
}

TEST_F(LedgerTest, ALedgerLockedByAnotherProcessFailsAfterFiveSecondsSayingSo) {
  auto book = Open();
  ASSERT_TRUE(book && book->UseSeries(TestSeries("blink")));
  // Once the holder has printed "held", timing starts and the lock is known to be taken.
  TTaker holder({"hold", Argument});
  ASSERT_EQ(holder.Line(), "held") << holder.Errors();

  const std::string locked = "ledger " + Location().Shown + " is locked: ";
  auto start = steady_clock::now();
  // Reserving must wait out the lock's 5 s, then fail with a message that starts with the locked
  // text.
  EXPECT_FALSE(book->Reserve("blink", minutes(1)));
  auto waited = steady_clock::now() - start;
  EXPECT_EQ(book->Error().find(locked), 0u) << book->Error();
  // Not at once, and not for ever: the 5 s, with a wide margin above for a busy machine.
  EXPECT_GE(waited, milliseconds(4500));
  EXPECT_LT(waited, seconds(60));

  std::string error;
  start = steady_clock::now();
  // Opening the ledger waits and fails the same way.
  EXPECT_FALSE(TLedger::Open(Location(), error));
  waited = steady_clock::now() - start;
  EXPECT_EQ(error.find(locked), 0u) << error;
  EXPECT_GE(waited, milliseconds(4500));
  EXPECT_LT(waited, seconds(60));

  EXPECT_EQ(holder.Finish(), 0) << holder.Errors();
  const auto number = book->Reserve("blink", minutes(1));
  ASSERT_TRUE(number) << book->Error();
  // The refused calls reserved nothing, so the first number after the holder ends is still 1000.
  EXPECT_EQ(number->Number, 1000);
}

}  // namespace
