#pragma once
// Runs of the real window on files that are no HEX: each must end in "File Error" with the window
// idle and everything closed, in constant memory, and the chip never touched.
#include <sys/resource.h>

#include <string>
#include <vector>

#include "tests/support/WindowFixture.h"

// Peak resident memory of this process so far, in KiB.
inline long PeakRssKiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

// Records of 16 bytes (8 words) from word 0 carrying Words, each line ended by a line feed.
inline std::string RecordLines(const std::vector<unsigned>& Words) {
  std::string Out;
  for (std::size_t i = 0; i < Words.size(); i += 8) {
    std::vector<unsigned> Bytes;
    for (std::size_t k = i; k < Words.size() && k < i + 8; ++k) {
      Bytes.push_back(Words[k] & 0xFF);
      Bytes.push_back(Words[k] >> 8);
    }
    Out += DataRecord(static_cast<unsigned>(2 * i), Bytes) + "\n";
  }
  return Out;
}

class NotHexRun : public WindowFixture {
 protected:
  // Runs Path, which must end in "File Error" before the port is opened: idle, timer off, the chip
  // having seen no session at all, and memory not grown by more than MaxGrowthKiB. Returns the
  // tool tip, the reason shown with the error.
  std::string RunToFileError(const std::string& Path, long MaxGrowthKiB = 16 * 1024) {
    const long Before = PeakRssKiB();
    const std::size_t Sessions = Peer.SessionsEnded();
    StartRun(Path);
    EXPECT_TRUE(WaitForIdle(std::chrono::seconds(20)));
    ExpectIdleAfterFileError(Path);
    // Nothing happens afterwards either: no later tick opens the port or sends anything.
    QTest::qWait(100);
    EXPECT_FALSE(Peer.InSession());
    EXPECT_EQ(Peer.SessionsEnded(), Sessions);
    EXPECT_LT(PeakRssKiB() - Before, MaxGrowthKiB);
    return Addresses.isEmpty() ? std::string() : Addresses.last().toStdString();
  }

  // The reason is in the tool tip, with the file's name and line as editors read them, and, with
  // the line alone, as far as it fits, in the address line; returned is the address line's.
  void ExpectIdleAfterFileError(const std::string& Path) {
    EXPECT_EQ(Ui.Label1->text().toStdString(), "File Error");
    ASSERT_FALSE(Statuses.isEmpty());
    EXPECT_EQ(Statuses.last().toStdString(), "File Error");
    ASSERT_FALSE(Addresses.isEmpty());
    EXPECT_EQ(Ui.Label1->toolTip().toStdString().rfind(Path, 0), 0u) << Ui.Label1->toolTip().toStdString();
    EXPECT_FALSE(Ui.Label1->toolTip().isEmpty());
    EXPECT_FALSE(Ui.Label2->text().isEmpty());
    EXPECT_EQ(Ui.LoadButt->text().toStdString(), "Start");
    EXPECT_TRUE(Ui.ComEdit->isEnabled());
    EXPECT_FALSE(Form->Session.Timer1.isActive());
    EXPECT_FALSE(Form->Session.Serial1.IsActive());
  }
};
