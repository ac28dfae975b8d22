#pragma once
// Runs of the real window on files that are no HEX: each must end in "File Error" with the window
// idle and everything closed, in constant memory, and send nothing after the failure.
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/WindowFixture.h"

// Peak resident memory of this process so far, in KiB.
inline long PeakRssKiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

// The chip's view of a run, one token per command: "D3001" Load Data, "B" Begin Programming,
// "I" Increment Address, "C0000" Load Configuration.
inline std::string Transcript(const TChipSession& Session) {
  std::string Out;
  char Token[16];
  for (const TChipMessage& m : Session.Messages) {
    switch (m.Command) {
      case ccLoadData: std::snprintf(Token, sizeof Token, "D%04X", m.Frame); break;
      case ccLoadConfiguration: std::snprintf(Token, sizeof Token, "C%04X", m.Frame); break;
      case ccBeginProgramming: std::snprintf(Token, sizeof Token, "B"); break;
      case ccIncrementAddress: std::snprintf(Token, sizeof Token, "I"); break;
      default: std::snprintf(Token, sizeof Token, "?%02X", m.Command); break;
    }
    if (!Out.empty()) Out += ' ';
    Out += Token;
  }
  return Out;
}

// What the chip sees for consecutive words programmed from word 0.
inline std::string WordsTranscript(const std::vector<unsigned>& Words) {
  std::string Out;
  char Token[16];
  for (unsigned w : Words) {
    std::snprintf(Token, sizeof Token, "%sD%04X B", Out.empty() ? "" : " I ", w & 0x3FFF);
    Out += Token;
  }
  return Out;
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
  // Runs Path, which must end in "File Error": idle, timer off, port closed, the chip having seen
  // exactly Sent (no session at all when PortOpened is false), and memory not grown by more than
  // MaxGrowthKiB. Returns the tool tip, the reason shown with the error.
  std::string RunToFileError(const std::string& Path, bool PortOpened, const std::string& Sent,
                         long MaxGrowthKiB = 16 * 1024) {
    const long Before = PeakRssKiB();
    const std::size_t Sessions = Peer.SessionsEnded();
    StartRun(Path);
    EXPECT_TRUE(WaitForIdle(std::chrono::seconds(20)));
    ExpectIdleAfterFileError();
    if (PortOpened) {
      const auto Session = Peer.WaitForSessionEnd(std::chrono::seconds(5));  // the port was closed
      EXPECT_TRUE(Session.has_value());
      if (Session) {
        EXPECT_EQ(Transcript(*Session), Sent);
        EXPECT_FALSE(Session->ConfigWritten);
        for (const auto& f : Session->Faults) ADD_FAILURE() << f.Describe();
      }
    }
    // Nothing more happens: no later tick opens the port or sends anything.
    QTest::qWait(100);
    EXPECT_FALSE(Peer.InSession());
    EXPECT_EQ(Peer.SessionsEnded(), Sessions + (PortOpened ? 1 : 0));
    EXPECT_LT(PeakRssKiB() - Before, MaxGrowthKiB);
    return Form->Label1->toolTip().toStdString();
  }

  void ExpectIdleAfterFileError() {
    EXPECT_EQ(Form->Label1->text().toStdString(), "File Error");
    ASSERT_FALSE(Statuses.isEmpty());
    EXPECT_EQ(Statuses.last().toStdString(), "File Error");
    EXPECT_EQ(Form->Label2->text().toStdString(), "");
    EXPECT_EQ(Form->LoadButt->text().toStdString(), "Start");
    EXPECT_TRUE(Form->ComEdit->isEnabled());
    EXPECT_FALSE(Form->Timer1.isActive());
    EXPECT_FALSE(Form->Serial1.IsActive());
  }
};
