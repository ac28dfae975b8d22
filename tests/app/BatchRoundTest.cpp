// The loop of chips as the window and a gang drive it: rounds over two sockets at once, a number
// of the ledger for each socket's chip, each chip's end told with its socket, and a Stop that ends
// every chip of the round. Two ptys with the emulated chip behind each, a real SQLite ledger.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <array>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "app/Batch.h"
#include "app/CheckedFile.h"
#include "app/ProgrammerSession.h"
#include "emulator/ChipPeer.h"
#include "ledger/Ledger.h"
#include "tests/support/ConsoleGuard.h"
#include "tests/support/TempDir.h"

namespace {
using namespace std::chrono_literals;

// Two emulated chips behind ptys, one checked hex file, a ledger in a temporary directory and one
// programmer session per pty; socket i of a batch always talks to Peers[i].
class BatchRound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    for (TChipPeer& peer : Peers) {
      ASSERT_TRUE(peer.Start());
      peer.FreshChipEachSession();
    }
    const std::string hex = Dir.Path() + "/tiny.hex";
    // An Intel HEX file holding only the end-of-file record: the chip gets no program words, only
    // the serial number the batch places.
    std::ofstream(hex) << ":00000001FF\n";
    File = CheckHexFileOnce(hex, DefaultChip());
    ASSERT_TRUE(File->Check.Passed);
    std::string problem;
    // The ledger reports why it cannot open through problem, which the assertion prints.
    Book = ledger::TLedger::Open(*ledger::ParseLedgerLocation(Dir.Path() + "/ledger.sqlite", problem), problem);
    ASSERT_TRUE(Book) << problem;
    for (std::size_t i = 0; i < Peers.size(); ++i) {
      const std::string slave = Peers[i].SlavePath();
      // Captures the pty path by value, so each session resolves whatever port it is asked for to
      // its own peer.
      auto resolve = [slave](const std::string&) {
        platform::TPortDevice device;
        device.Path = slave;
        device.Source = platform::TPortDevice::Environment;
        return device;
      };
      Sessions[i] = std::make_unique<TProgrammerSession>(ConsoleGuardedDriver(resolve), slave, resolve);
    }
  }
  // Each chip's serial takes 2 bytes from 1000 on: 1002 is written as 0xEA then 0x03, low byte
  // first, as the first test checks.
  TBatchSettings Settings(int Count) const {
    TBatchSettings settings;
    settings.File = File;
    TSerialPlacement serial;
    serial.Start = 1000;
    serial.Bytes = 2;
    settings.Serial = serial;
    settings.Series = "round";
    settings.Count = Count;
    return settings;
  }
  // Starts a round and waits for its end; false if none started.
  static bool Round(TBatch& Batch) {
    QEventLoop wait;
    bool over = false;
    const auto watch = QObject::connect(&Batch, &TBatch::RoundEnded, &wait, [&] {
      over = true;
      wait.quit();
    });
    // A round that never ends quits the loop after 60 s; over stays false and Round returns false.
    QTimer::singleShot(60s, &wait, &QEventLoop::quit);
    const bool started = Batch.StartRound();
    // The end may come before StartRound returns; exec is then skipped, since its signal has
    // already gone.
    if (started && !over) wait.exec();
    // Drops the handler so a later round's end cannot reach this frame's locals.
    QObject::disconnect(watch);
    return started && over;
  }

  TTempDir Dir{"velmora-batch-round"};
  std::array<TChipPeer, 2> Peers;
  std::array<std::unique_ptr<TProgrammerSession>, 2> Sessions;
  std::shared_ptr<const TCheckedFile> File;
  std::unique_ptr<ledger::TLedger> Book;
};

TEST_F(BatchRound, EachRoundWritesAChipInEverySocketEachWithItsOwnNumber) {
  TBatch batch(Settings(4), *Book);
  batch.AddSocket(*Sessions[0], "1");
  batch.AddSocket(*Sessions[1], "2");
  ASSERT_TRUE(batch.Begin()) << batch.Problem();
  ASSERT_TRUE(Round(batch));
  // With two sockets, round one takes chips 1 and 2, leaving 3 next.
  EXPECT_EQ(batch.NextIndex(), 3);
  ASSERT_TRUE(Round(batch));
  EXPECT_FALSE(batch.Going());
  EXPECT_EQ(batch.Ended(), eBatchEnd::Done);
  // Count 4 is reached after two rounds, so no third starts.
  EXPECT_FALSE(batch.StartRound());

  ASSERT_EQ(batch.Chips().size(), 4u);
  std::set<int64_t> numbers;
  std::array<std::vector<int64_t>, 2> bySocket;
  for (const TBatchChip& chip : batch.Chips()) {
    EXPECT_TRUE(chip.Written()) << TBatch::ChipLine(chip);
    ASSERT_TRUE(chip.Number);
    numbers.insert(chip.Number->Number);
    ASSERT_LT(chip.Socket, 2u);
    // Chips 1 and 3 in the first socket, 2 and 4 in the second.
    EXPECT_EQ(chip.Socket, static_cast<std::size_t>((chip.Index - 1) % 2));
    bySocket[chip.Socket].push_back(chip.Number->Number);
  }
  EXPECT_EQ(numbers, (std::set<int64_t>{1000, 1001, 1002, 1003}));
  for (std::size_t socket = 0; socket < 2; ++socket) {
    for (const int64_t number : bySocket[socket]) {
      // Each peer's sessions end in the order its socket's chips were written, the order bySocket
      // holds.
      const auto chip = Peers[socket].WaitForSessionEnd(10s);
      ASSERT_TRUE(chip);
      EXPECT_EQ(chip->MemoryAtEnd.Eeprom[0], number & 0xFF);
      EXPECT_EQ(chip->MemoryAtEnd.Eeprom[1], number >> 8);
    }
  }
  EXPECT_EQ(batch.Summary(), "4 chips written; serials 1000 to 1003");
}

TEST_F(BatchRound, StopEndsEveryChipOfTheRoundWithItsNumberSpoiled) {
  TBatch batch(Settings(0), *Book);
  batch.AddSocket(*Sessions[0], "1");
  batch.AddSocket(*Sessions[1], "2");
  ASSERT_TRUE(batch.Begin()) << batch.Problem();
  QEventLoop wait;
  QObject::connect(&batch, &TBatch::RoundEnded, &wait, &QEventLoop::quit);
  QTimer::singleShot(60s, &wait, &QEventLoop::quit);
  // Once both chips are on their way.
  QTimer poll;
  // Polls every 5 ms until both peers have taken 10 characters, so Stop lands while both chips are
  // mid-session.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (Peers[0].CurrentSession().Characters >= 10 && Peers[1].CurrentSession().Characters >= 10) {
      poll.stop();
      batch.Stop();
    }
  });
  ASSERT_TRUE(batch.StartRound());
  poll.start(5);
  wait.exec();
  EXPECT_FALSE(batch.InProgress());
  EXPECT_EQ(batch.Ended(), eBatchEnd::Stopped);
  ASSERT_EQ(batch.Chips().size(), 2u);
  for (const TBatchChip& chip : batch.Chips()) EXPECT_EQ(chip.How, eRunEnd::Stopped) << TBatch::ChipLine(chip);
  // Both drawn numbers are marked spoiled, and the summary still names the range drawn.
  EXPECT_EQ(batch.Summary(), "0 chips written, 2 stopped (serials 1000 to 1001 spoiled); serials 1000 to 1001");
  const auto numbers = Book->Numbers("round");
  ASSERT_TRUE(numbers);
  ASSERT_EQ(numbers->size(), 2u);
  for (const ledger::TNumber& n : *numbers) EXPECT_EQ(n.State, "spoiled");
}

}  // namespace
