// The window's runs in its ledger: one row for each run, a ledger that cannot take one stopping
// the run before the port opens, and a record that fails after the chip was written shown where
// the user looks. The real window offscreen, the emulated chip on a pty, a real SQLite file.
#include <QMenu>
#include <cstdio>

#include "ledger/Ledger.h"
#include "tests/ledger/Taker.h"
#include "tests/support/OpenWatch.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/WindowFixture.h"

namespace {
using namespace std::chrono_literals;

class WindowLedger : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    ASSERT_TRUE(Watch.Watch("port", Peer.SlavePath()));
  }
  std::unique_ptr<ledger::TLedger> Book() {
    std::string problem;
    auto book = ledger::TLedger::Open(*ledger::ParseLedgerLocation(LedgerFile.toStdString(), problem), problem);
    EXPECT_TRUE(book) << problem;
    return book;
  }
  std::vector<ledger::TRun> Runs() {
    const auto book = Book();
    return book ? book->Runs({}).value_or(std::vector<ledger::TRun>{}) : std::vector<ledger::TRun>{};
  }
  TOpenWatch Watch;
};

TEST_F(WindowLedger, EachRunOfTheWindowLeavesOneRowWithWhatItWrote) {
  const std::string hex = WriteFile("two.hex", ":0400000001308C003F\n:00000001FF\n");
  const TChipSession chip = Program(hex);
  EXPECT_EQ(chip.ProgramWords.size(), 2u);
  Dialogs.EraseAgreed = true;
  Form->MakeMenu()->actions().at(0)->trigger();  // "Erase the chip"
  ASSERT_TRUE(WaitForIdle());

  const std::vector<ledger::TRun> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  const ledger::TRun& run = runs[0];
  EXPECT_EQ(run.Command, "window");
  EXPECT_EQ(run.Port, "COM1");
  EXPECT_EQ(run.Device, Peer.SlavePath());
  EXPECT_EQ(run.Chip, "PIC16F84");
  EXPECT_EQ(run.File, hex);
  EXPECT_EQ(run.FileSha256, Sha256Sum(hex));
  // The fuse controls as a new window has them: RC, every box clear.
  EXPECT_EQ(run.ConfigurationWord, std::optional<uint16_t>(chip.ConfigWord));
  EXPECT_EQ(run.ConfigurationWord, std::optional<uint16_t>(0x3FFB));
  // 1022 blank words, 0x3001, 0x008C and the word, in 16 bits.
  EXPECT_EQ(run.Checksum, std::optional<uint16_t>(static_cast<uint16_t>(0xFC00 - 2 * 0x3FFF + 0x3001 + 0x008C + 0x3FFB)));
  EXPECT_EQ(run.Outcome, "Programming Complete");
  EXPECT_GT(run.Duration, 100ms);
  EXPECT_EQ(runs[1].Command, "window");
  EXPECT_EQ(runs[1].Outcome, "Erase Complete");
  EXPECT_EQ(runs[1].File, "");
  EXPECT_TRUE(Dialogs.Problems.isEmpty()) << Dialogs.Problems.join("\n").toStdString();

  // The menu says where the runs go.
  bool named = false;
  for (QAction* item : Form->MakeMenu()->actions()) named = named || item->text().contains(LedgerFile);
  EXPECT_TRUE(named);
}

// Locked by another program for more than 5 s: "Ledger Error" with the reason, and no port opened.
TEST_F(WindowLedger, ALockedLedgerStopsTheRunBeforeThePortOpens) {
  ASSERT_TRUE(Book());
  TTaker holder({"hold", LedgerFile.toStdString()});
  ASSERT_EQ(holder.Line(), "held") << holder.Errors();
  StartRun(WriteFile("two.hex", ":0400000001308C003F\n:00000001FF\n"));
  EXPECT_FALSE(Form->RunInProgress());
  EXPECT_EQ(Ui.Label1->text(), "Ledger Error");
  const std::string reason = Ui.Label1->toolTip().toStdString();
  EXPECT_EQ(reason.rfind("ledger " + LedgerFile.toStdString() + " is locked: ", 0), 0u) << reason;
  EXPECT_EQ(Statuses.last(), "Ledger Error");
  EXPECT_EQ(holder.Finish(), 0) << holder.Errors();
  EXPECT_EQ(Watch.First("port", TOpenWatch::Opened), -1) << "the port was opened";
  EXPECT_TRUE(Runs().empty());
}

// Taken by another program while the chip is written: the run completes, its record fails after
// its 5 s, and the user is told, in a message box and in the status line's tool tip.
TEST_F(WindowLedger, ARecordThatFailsAfterTheChipWasWrittenIsShown) {
  std::string words;
  for (unsigned record = 0; record < 3; ++record) {
    words += DataRecord(record * 16, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x04, 0x30, 0x05, 0x30, 0x06, 0x30, 0x07,
                                      0x30, 0x08, 0x30}) +
             "\n";
  }
  StartRun(WriteFile("words.hex", words + ":00000001FF\n"));
  ASSERT_TRUE(Form->RunInProgress());
  TTaker holder({"hold", LedgerFile.toStdString()});
  ASSERT_EQ(holder.Line(), "held") << holder.Errors();
  ASSERT_TRUE(WaitForIdle(60s));
  EXPECT_EQ(holder.Finish(), 0) << holder.Errors();

  EXPECT_EQ(Ui.Label1->text(), "Programming Complete");
  ASSERT_EQ(Dialogs.Problems.size(), 1);
  const std::string said = Dialogs.Problems.front().toStdString();
  EXPECT_EQ(said.rfind("the chip is written, but the run is not recorded: ledger " + LedgerFile.toStdString() + " is locked: ", 0),
            0u)
      << said;
  EXPECT_TRUE(Ui.Label1->toolTip().contains(Dialogs.Problems.front())) << Ui.Label1->toolTip().toStdString();
  const auto chip = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->ProgramWords.size(), 24u);
  EXPECT_TRUE(Runs().empty());
}

}  // namespace
