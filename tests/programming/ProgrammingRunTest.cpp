// The programming run on its own: a clock of the test's own, a port that records each message.
#include "programming/ProgrammingRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "programming/PulseFrames.h"
#include "tests/programming/MessageDecoder.h"
#include "tests/support/RunHarness.h"
#include "tests/support/TempDir.h"

namespace {

const std::string EndRecord = ":00000001FF";
const std::string TwoWords = ":0400000001308C003F";  // 0x3001 and 0x008C at word 0

// One token per message as the chip takes it, but a word by its value: "W3001" a word message,
// "I" an increment, "C" the configuration entry.
std::string Transcript(const TRunHarness& Run) {
  TMessageDecoder chip;
  chip.Rewrites = true;
  std::string out;
  for (const auto& m : Run.Messages) {
    std::string token = chip.Token(m);
    if (token[0] == 'W') {
      char text[8];
      std::snprintf(text, sizeof text, "W%04X", static_cast<unsigned>(chip.Writes.back().Value));
      token = text;
    }
    out += (out.empty() ? "" : " ") + token;
  }
  return out;
}

const std::string Configuration = "C I I I I I I I W3FFB";

std::string Repeat(const std::string& Text, int Times) {
  std::string out;
  for (int i = 0; i < Times; ++i) out += Text;
  return out;
}

class Run : public ::testing::Test {
 protected:
  std::string File(const std::string& Text) {
    const std::string path = Dir.Path() + "/" + std::to_string(++Files) + ".hex";
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }
  // Runs the file to its end.
  void Program(const std::string& Text) {
    ASSERT_TRUE(H->Start(File(Text)));
    ASSERT_TRUE(H->RunToEnd());
  }
  void ExpectIdle() {
    EXPECT_FALSE(H->Run.InProgress());
    EXPECT_TRUE(H->Ended);
    EXPECT_FALSE(H->PortOpen);
    EXPECT_FALSE(H->Run.HexFile.IsOpen());
  }

  TTempDir Dir{"velmora-run"};
  int Files = 0;
  std::unique_ptr<TRunHarness> H = std::make_unique<TRunHarness>();
};

TEST_F(Run, OneRecordOfTwoWordsMessageByMessage) {
  Program(TwoWords + "\r\n" + EndRecord + "\r\n");
  EXPECT_EQ(Transcript(*H), "W3001 I W008C " + Configuration);
  EXPECT_EQ(H->Addresses, (std::vector<std::string>{"", "0", "1", ""}));
  EXPECT_EQ(H->Statuses, (std::vector<std::string>{"Programming Location", "Programming Location", "Set Configuration",
                                                  "Programming Complete"}));
  EXPECT_EQ(H->How, eRunEnd::Complete);
  ExpectIdle();
  // One thing a tick: 2 opening ticks, 3 messages and the record used up, the end record, 9
  // configuration messages, the completing tick.
  EXPECT_EQ(H->ActingTicks, 2 + 4 + 1 + 9 + 1);

  // Every message leaves at least 10 ms after the line went idle behind the one before.
  for (std::size_t i = 0; i + 1 < H->Messages.size(); ++i) {
    const uint64_t idle = H->SentUs[i] + H->CharacterUs * H->Messages[i].size();
    EXPECT_GE(H->SentUs[i + 1], idle + 10'000) << "after message " << i;
  }
}

// With a driver that is slow to report the line idle, the messages that must be waited for show:
// the record's first one and every configuration message. The others go on without the event.
TEST_F(Run, TheRecordsFirstMessageAndEachConfigurationMessageWaitForTheTransmitter) {
  H->TxEmptyDelayUs = 200'000;
  Program(TwoWords + "\r\n" + EndRecord + "\r\n");
  ASSERT_EQ(Transcript(*H), "W3001 I W008C " + Configuration);
  const std::set<std::size_t> waited = {0, 3, 4, 5, 6, 7, 8, 9, 10};
  for (std::size_t i = 0; i + 1 < H->Messages.size(); ++i) {
    SCOPED_TRACE("after message " + std::to_string(i));
    const uint64_t reported = H->SentUs[i] + H->CharacterUs * H->Messages[i].size() + H->TxEmptyDelayUs;
    if (waited.count(i)) {
      EXPECT_GE(H->SentUs[i + 1], reported + 10'000);
    } else {
      EXPECT_LT(H->SentUs[i + 1], reported);
    }
  }
  // The completing tick too.
  EXPECT_EQ(H->Statuses.back(), "Programming Complete");
  // The harness counts those waits, and the completing tick's after the configuration word.
  EXPECT_EQ(H->TxEmptyWaits, static_cast<int64_t>(waited.size()) + 1);
}

TEST_F(Run, IncrementsCoverTheGapToEachRecordAndTheFusesMakeTheWord) {
  H->FuseSettings = {2, false, true, true};  // XT, power-up timer, watchdog: 0x3FF5
  Program(":0400000011002200C9\n:020004003300C7\n:02000A0055009F\n" + EndRecord + "\n");
  EXPECT_EQ(Transcript(*H), "W0011 I W0022 I W0033 I I I W0055 C I I I I I I I W3FF5");
}

TEST_F(Run, EndRecordAloneSendsTheNineConfigurationMessages) {
  Program(EndRecord + "\n");
  EXPECT_EQ(Transcript(*H), Configuration);
  EXPECT_EQ(H->Statuses.back(), "Programming Complete");
}

// After the program words: the data EEPROM bytes, at the addresses the counter's low 6 bits give,
// reached by increments only; then the configuration phase with the ID words in it.
TEST_F(Run, DataEepromAndIdLocationsFollowTheProgramWords) {
  struct TCase {
    const char* Name;
    std::string Lines;
    std::string Sent;
  };
  const std::string config = ":02400E00F13F80\n";  // passed over: the fuses give the word
  const TCase cases[] = {
      {"data EEPROM only, at 5 and 2: rising order, from word 0", ":02420A0055005D\n:02420400440074\n" + config,
       "I I E2 I I I E5 C I I I I I I I W8199"},
      {"ID words only, at 0x2001 and 0x2003", ":02400200340088\n:024006001200A6\n",
       "C I W8193 I I W8195 I I I I W8199"},
      {"program words, then the EEPROM wraps within its 64 bytes",
       ":040078001100220051\n:02420400770041\n", Repeat("I ", 60) + "W60 I W61 I I I I I E2 C I I I I I I I W8199"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    H = std::make_unique<TRunHarness>();
    ASSERT_TRUE(H->Start(File(c.Lines + EndRecord + "\n")));
    ASSERT_TRUE(H->RunToEnd());
    TMessageDecoder chip;
    std::string sent;
    for (const auto& m : H->Messages) sent += (sent.empty() ? "" : " ") + chip.Token(m);
    EXPECT_EQ(sent, c.Sent);
    EXPECT_EQ(H->Statuses.back(), "Programming Complete");
    EXPECT_EQ(std::count(H->Statuses.begin(), H->Statuses.end(), "Programming EEPROM"), chip.EepromWrites.empty() ? 0 : 1);
    // What the check said the run would send, it sent.
    EXPECT_EQ(H->Run.FileCheck().Characters, static_cast<uint64_t>(H->CharactersSent));
  }
}

TEST_F(Run, ConfigurationSpaceTheChipCannotTakeIsRefused) {
  const struct {
    const char* Line;
    const char* Reason;
  } cases[] = {
      {":024008000000B6", "line 1: word 0x2004 is reserved on this chip"},
      {":02401000FF3F70", "line 1: word 0x2008 is reserved on this chip"},
      {":0242800001003B", "line 1: word 0x2140 is beyond the data EEPROM on this chip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    H = std::make_unique<TRunHarness>();
    EXPECT_FALSE(H->Start(File(std::string(c.Line) + "\n" + EndRecord + "\n")));
    EXPECT_EQ(H->Reasons, std::vector<std::string>{c.Reason});
  }
}

// The whole file is read before the port opens: a run would stop in it, so none begins.
TEST_F(Run, AFileARunWouldStopInIsRefusedBeforeThePortOpens) {
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Reason;
  };
  const TCase cases[] = {
      {"blank line before the end", TwoWords + "\n\n" + EndRecord + "\n", "line 2: blank line"},
      {"bad checksum", TwoWords + "\n:0400000001308C0040\n" + EndRecord + "\n", "line 2: checksum does not match"},
      {"no line at all", "", "the file holds no lines"},
      {"no end record", TwoWords + "\n", "no end record: the file may be cut short"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    H = std::make_unique<TRunHarness>();
    EXPECT_FALSE(H->Start(File(c.Text)));
    EXPECT_EQ(H->Statuses, std::vector<std::string>{"File Error"});
    EXPECT_EQ(H->Reasons, std::vector<std::string>{c.Reason});
    EXPECT_EQ(H->Addresses, std::vector<std::string>{c.Reason});
    EXPECT_FALSE(H->Run.HexFile.IsOpen());
    EXPECT_FALSE(H->Run.InProgress());
  }
}

// Without the whole file read first (a descriptor attached), the run stops at the line itself.
TEST_F(Run, ALineTheRunRefusesEndsItWithoutTheConfigurationWord) {
  const int fd = open(File(TwoWords + "\n\n" + EndRecord + "\n").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  H->StartOn(fd);
  ASSERT_TRUE(H->RunToEnd());
  EXPECT_EQ(Transcript(*H), "W3001 I W008C");
  EXPECT_EQ(H->Statuses.back(), "File Error");
  EXPECT_EQ(H->Reasons.back(), "line 2: blank line");
  EXPECT_EQ(H->How, eRunEnd::FileError);
  ExpectIdle();
}

// A file rewritten between the check and the run is not read on: the run ends as soon as it sees.
TEST_F(Run, AFileRewrittenAfterTheCheckEndsTheRun) {
  const std::string path = File(TwoWords + "\n" + EndRecord + "\n");
  H->OnSend = [&path](TRunHarness& h, const std::string&) {
    if (h.Messages.size() == 1) std::ofstream(path, std::ios::binary | std::ios::app) << ":0400040001308C0037\n";
  };
  ASSERT_TRUE(H->Start(path));
  ASSERT_TRUE(H->RunToEnd());
  EXPECT_EQ(H->Statuses.back(), "File Error");
  EXPECT_EQ(H->Reasons.back(), "the file changed during the run");
  EXPECT_EQ(Transcript(*H), "W3001 I W008C");
  ExpectIdle();
}

TEST_F(Run, AFileThatCannotBeOpenedNeverStarts) {
  EXPECT_FALSE(H->Start(Dir.Path() + "/missing.hex"));
  EXPECT_EQ(H->Statuses, std::vector<std::string>{"File Error"});
  EXPECT_EQ(H->Reasons, std::vector<std::string>{"No such file or directory"});
  EXPECT_FALSE(H->Run.InProgress());
}

// Stop and a failing port, at the first send of each phase: the opening ticks (before any send),
// the program words, the configuration phase.
TEST_F(Run, StopAndSerialFailuresEndEveryPhaseAtOnce) {
  enum class eEnd { Stop, Failure };
  struct TCase {
    const char* Name;
    eEnd End;
    int AtTick;           // 0: at the send numbered AtSend
    std::size_t AtSend;
    std::string Sent;
  };
  const TCase cases[] = {
      {"stop while opening", eEnd::Stop, 1, 0, ""},
      {"stop while programming", eEnd::Stop, 0, 2, "W3001 I"},
      {"stop in the configuration phase", eEnd::Stop, 0, 5, "W3001 I W008C C I"},
      {"port fails while programming", eEnd::Failure, 0, 1, "W3001"},
      {"port fails in the configuration phase", eEnd::Failure, 0, 4, "W3001 I W008C C"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    H = std::make_unique<TRunHarness>();
    H->OnSend = [&c](TRunHarness& h, const std::string&) {
      if (c.AtTick != 0 || h.Messages.size() != c.AtSend) return;
      if (c.End == eEnd::Failure) {
        h.Run.SerialFailed("Input/output error");
        h.Run.SerialFailed("Input/output error");  // the close fails too: no second end
      }
    };
    ASSERT_TRUE(H->Start(File(TwoWords + "\n" + EndRecord + "\n")));
    for (int tick = 0; tick < 1000 && H->Run.InProgress(); ++tick) {
      if (c.End == eEnd::Stop && ((c.AtTick != 0 && tick == c.AtTick) || (c.AtTick == 0 && H->Messages.size() == c.AtSend)))
        H->Run.Stop();
      else
        H->Tick();
    }
    EXPECT_EQ(Transcript(*H), c.Sent);
    EXPECT_EQ(H->Statuses.back(), c.End == eEnd::Stop ? "Idle" : "Serial Error");
    EXPECT_EQ(H->Reasons.back(), c.End == eEnd::Stop ? "" : "Input/output error");
    EXPECT_EQ(std::count(H->Statuses.begin(), H->Statuses.end(), H->Statuses.back()), 1);
    EXPECT_EQ(H->Addresses.back(), c.End == eEnd::Stop ? "" : "Input/output error");
    ExpectIdle();
    // Nothing more once it has ended.
    const std::size_t sent = H->Messages.size();
    for (int i = 0; i < 10; ++i) H->Tick();
    EXPECT_EQ(H->Messages.size(), sent);
  }
}

TEST_F(Run, AFailureWhileThePortOpensEndsTheRunBeforeItBegins) {
  ASSERT_TRUE(H->Run.Open(File(EndRecord + "\n")));
  H->Run.SerialFailed("No such file or directory");
  EXPECT_EQ(H->Statuses, std::vector<std::string>{"Serial Error"});
  EXPECT_FALSE(H->Run.HexFile.IsOpen());
  H->Run.Begin(H->Now());  // the owner finds the port closed and does not begin; nor would it matter
  EXPECT_FALSE(H->Run.InProgress());
}

}  // namespace
