// The programming run on its own: a clock of the test's own, a port that records each message.
#include "programming/ProgrammingRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <array>
#include <map>
#include <vector>

#include "programming/PulseFrames.h"
#include "emulator/ChipEmulator.h"
#include "tests/programming/MessageDecoder.h"
#include "tests/support/DataRecord.h"
#include "tests/support/EachChip.h"
#include "tests/support/RunHarness.h"
#include "tests/support/TempDir.h"

namespace {

const std::string EndRecord = ":00000001FF";
const std::string TwoWords = ":0400000001308C003F";  // 0x3001 and 0x008C at word 0

// One token per message as the chip takes it, but a word by its value: "W3001" a word message,
// "I" an increment, "C" the configuration entry.
std::string Transcript(const TRunHarness& Run) {
  TMessageDecoder chip;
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

// The commands of a message as the chip reads them, bit 0 first: "C3FFF" Load Configuration and
// its data, "I" Increment Address, "B" Begin Programming, "M3FFF" Load Data for Data Memory, and
// the others by their code ("01", "07", "0B").
std::string Commands(const std::string& Message) {
  std::string out;
  std::size_t at = 0;
  auto bits = [&](int N) {
    int value = 0;
    for (int b = 0; b < N && at < Message.size(); ++b) value |= (Message[at++] == 0x00 ? 1 : 0) << b;
    return value;
  };
  char token[16];
  while (at < Message.size()) {
    const int code = bits(6);
    if (code == 0x00 || code == 0x02 || code == 0x03) {
      std::snprintf(token, sizeof token, "%s%04X", code == 0x00 ? "C" : code == 0x02 ? "D" : "M", (bits(16) >> 1) & 0x3FFF);
    } else if (code == 0x06 || code == 0x08) {
      std::snprintf(token, sizeof token, "%s", code == 0x06 ? "I" : "B");
    } else {
      std::snprintf(token, sizeof token, "%02X", code);
    }
    out += (out.empty() ? "" : " ") + std::string(token);
  }
  return out;
}

std::string AllCommands(const TRunHarness& H) {
  std::string out;
  for (const std::string& m : H.Messages) out += (out.empty() ? "" : " ") + Commands(m);
  return out;
}

// The erase of the chip's makers: protection off and everything erased, then the data EEPROM.
const std::string EraseCommands = "C3FFF I I I I I I I 01 07 B 01 07 M3FFF 0B B";

class Run : public ::testing::Test {
 protected:
  // A harness of its own for a run on the fixture's chip.
  void NewHarness() {
    H = std::make_unique<TRunHarness>();
    H->Chip = Chip;
  }
  // The chip's need after each message: its programming cycle after a Begin Programming (alone:
  // the erase's).
  uint64_t NeedUs(const std::string& Message) const {
    const bool cycle = Message.size() >= BeginProgrammingCommand.size() &&
                       Message.compare(Message.size() - BeginProgrammingCommand.size(), std::string::npos,
                                       BeginProgrammingCommand) == 0;
    if (!cycle) return 0;
    return static_cast<uint64_t>((Message == BeginProgrammingCommand ? Chip->EraseCycle : Chip->ProgrammingCycle).count());
  }
  std::string File(const std::string& Text) {
    return Dir.Write(std::to_string(++Files) + ".hex", Text);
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
  }
  // Every message starts once the one before has left the wire (after a cycle, as the driver said) and the
  // chip has had its need, and no later than a millisecond beyond that; the close comes after the
  // last cycle has run. True when all of it held.
  void ExpectChipPace(uint64_t SlackUs = 0) {
    ASSERT_FALSE(H->Messages.empty());
    EXPECT_GE(H->SentUs[0], 60'000u) << "the adapter's voltage settles first";
    for (std::size_t i = 0; i + 1 < H->Messages.size(); ++i) {
      const uint64_t earliest = H->DoneUs[i] + NeedUs(H->Messages[i]);
      EXPECT_GE(H->SentUs[i + 1], earliest) << "message " << i + 1 << " too soon";
      EXPECT_LE(H->SentUs[i + 1], earliest + 2'000 + SlackUs) << "message " << i + 1 << " waited";
    }
    uint64_t cycleEnd = 0;
    for (std::size_t i = 0; i < H->Messages.size(); ++i)
      if (NeedUs(H->Messages[i]) > 0) cycleEnd = H->DoneUs[i] + NeedUs(H->Messages[i]);
    if (cycleEnd > 0 && H->How != eRunEnd::SerialError) {
      EXPECT_GE(H->ClosedUs, cycleEnd) << "the close cut a cycle";
    }
  }

  const TChipModel* Chip = &DefaultChip();
  TTempDir Dir{"velmora-run"};
  int Files = 0;
  std::unique_ptr<TRunHarness> H = std::make_unique<TRunHarness>();
};

// The same runs for each chip: its cycle, its erase, its memory.
class RunOnEachChip : public Run, public ::testing::WithParamInterface<const TChipModel*> {
 protected:
  RunOnEachChip() {
    Chip = GetParam();
    NewHarness();
  }
};
INSTANTIATE_TEST_SUITE_P(EachChip, RunOnEachChip, ::testing::ValuesIn(EachChipModel()), ChipTestName);

TEST_F(Run, OneRecordOfTwoWordsMessageByMessage) {
  Program(TwoWords + "\r\n" + EndRecord + "\r\n");
  EXPECT_EQ(Transcript(*H), "W3001 I W008C " + Configuration);
  EXPECT_EQ(H->Addresses, (std::vector<std::string>{"", "0", "1", ""}));
  EXPECT_EQ(H->Statuses, (std::vector<std::string>{"Programming Location", "Programming Location", "Set Configuration",
                                                  "Programming Complete"}));
  // Nothing was erased: written over whatever the chip held, which the adapter cannot see.
  EXPECT_EQ(H->Reasons.back(),
            "2 words and configuration word 0x3FFB (_RC_OSC & _WDT_OFF & _PWRTE_OFF & _CP_OFF) written for a PIC16F84; "
            "checksum 0xEC8A, if the chip was blank; the adapter cannot read the chip back; locations the file does not "
            "hold keep their old values, and a code-protected chip takes none of it; written over the chip's old "
            "contents: an erase first makes the chip hold exactly this file");
  EXPECT_EQ(H->How, eRunEnd::Complete);
  ExpectIdle();
  ExpectChipPace();
}

// The pace rests on when each send returned, never on which of two things the run was told
// first: a driver that reports the line idle at once or only later, and a Stop or a failure
// that falls on the same moment as a due message, before it or after it.
TEST_P(RunOnEachChip, EveryCycleIsWaitedOutAndNothingElseWaitsWhateverTheDriverAndTheOrder) {
  const std::string file = ":0400000011002200C9\n:020004003300C7\n:02000A0055009F\n"  // gaps between records
                           ":02420A0055005D\n:02420400440074\n"                      // EEPROM bytes
                           ":02400200340088\n:024006001200A6\n" + EndRecord + "\n";  // ID words
  for (const uint64_t report : {0u, 4'000u}) {
    for (const bool eventsFirst : {true, false}) {
      SCOPED_TRACE("driver reports " + std::to_string(report) + " us late, events " + (eventsFirst ? "first" : "last"));
      NewHarness();
      H->ReportDelayUs = report;
      H->EventsFirst = eventsFirst;
      Program(file);
      ExpectChipPace();
      // What the plan said the run would take, it took.
      const auto estimate = H->Check.Plan.Duration(std::chrono::microseconds(7'500));
      const uint64_t took = H->ClosedUs;
      // Only a programming cycle waits for the driver's report.
      EXPECT_EQ(H->IdleWaits, H->Run.Plan().Cycles());
      EXPECT_NEAR(static_cast<double>(took), static_cast<double>(estimate.count() + report * H->IdleWaits), 1'000.0);
    }
  }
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
    EXPECT_EQ(H->Check.Characters(), static_cast<uint64_t>(H->CharactersSent));
    ExpectChipPace();
  }
}

TEST_F(Run, ConfigurationSpaceTheChipCannotTakeIsRefused) {
  const struct {
    const char* Line;
    const char* Reason;  // after the file's name
  } cases[] = {
      {":024008000000B6", ":1: word 0x2004 is reserved on the PIC16F84"},
      {":02401000FF3F70", ":1: word 0x2008 is reserved on the PIC16F84"},
      {":0242800001003B", ":1: word 0x2140 is beyond the PIC16F84's 64 bytes of data EEPROM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    H = std::make_unique<TRunHarness>();
    const std::string path = File(std::string(c.Line) + "\n" + EndRecord + "\n");
    EXPECT_FALSE(H->Start(path));
    EXPECT_EQ(H->Reasons, std::vector<std::string>{path + c.Reason});
  }
}

// Each chip's program memory: its last word is written, the word after it is refused with its
// line (it would land on word 0 and overwrite it), also when a record runs over the end.
TEST_P(RunOnEachChip, WordsBeyondTheChipsProgramMemoryAreRefusedWithTheirLine) {
  const unsigned words = static_cast<unsigned>(Chip->ProgramWords);
  char beyond[80];
  std::snprintf(beyond, sizeof beyond, "word 0x%03X is beyond the %s's %u words", words, std::string(Chip->Name).c_str(),
                words);
  const struct {
    const char* Name;
    unsigned FirstWord;
    bool Passes;
  } cases[] = {
      {"the last two words", words - 2, true},
      {"the last word and the one after it", words - 1, false},
      {"the word after the last", words, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    NewHarness();
    const std::string path = File(TwoWords + "\n" + DataRecord(c.FirstWord * 2, {0x01, 0x30, 0x02, 0x30}) + "\n" + EndRecord + "\n");
    ASSERT_EQ(H->Start(path), c.Passes) << H->Reasons.back();
    if (c.Passes) {
      ASSERT_TRUE(H->RunToEnd());
      EXPECT_EQ(H->Statuses.back(), "Programming Complete");
      EXPECT_EQ(H->Check.Ranges, (std::vector<TWordRange>{{0, 1}, {static_cast<int32_t>(words - 2), static_cast<int32_t>(words - 1)}}));
    } else {
      EXPECT_EQ(H->Addresses, std::vector<std::string>{"line 2: " + std::string(beyond)});
      EXPECT_FALSE(H->PortOpen);
    }
  }
}

// The whole file is read before the port opens: a run would stop in it, so none begins.
TEST_F(Run, AFileARunWouldStopInIsRefusedBeforeThePortOpens) {
  // The reason names the file and the line as editors read it; the address line, short of room,
  // the line alone.
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Line;
    const char* Why;
  };
  const TCase cases[] = {
      {"blank line before the end", TwoWords + "\n\n" + EndRecord + "\n", "2", "blank line"},
      {"bad checksum", TwoWords + "\n:0400000001308C0040\n" + EndRecord + "\n", "2", "checksum does not match"},
      {"data at an odd byte address", TwoWords + "\n:02000500AABB94\n" + EndRecord + "\n", "2",
       "data record at odd byte address 0x0005: its bytes would fall across words"},
      {"no line at all", "", "", "the file holds no lines"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + TwoWords + "\n" + EndRecord + "\n", "1",
       "the file starts with a UTF-8 byte-order mark; save it as plain text without one"},
      {"UTF-16 text", std::string(":\0" "0\0" "4\0", 6) + "\n", "1", "the file is UTF-16 text; save it as plain ASCII text"},
      {"no end record", TwoWords + "\n", "", "no end record: the file may be cut short"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    H = std::make_unique<TRunHarness>();
    const std::string path = File(c.Text);
    const std::string line = *c.Line ? std::string(c.Line) : "";
    EXPECT_FALSE(H->Start(path));
    EXPECT_EQ(H->Statuses, std::vector<std::string>{"File Error"});
    EXPECT_EQ(H->Reasons, std::vector<std::string>{path + ":" + (line.empty() ? "" : line + ":") + " " + c.Why});
    EXPECT_EQ(H->Addresses, std::vector<std::string>{(line.empty() ? "" : "line " + line + ": ") + c.Why});
    EXPECT_FALSE(H->Run.InProgress());
    EXPECT_FALSE(H->PortOpen);
  }
}

// What was checked is what is written: the file is read once, so a rewrite during the run, of
// the same size and with its time put back, changes nothing the run sends.
TEST_F(Run, AFileRewrittenDuringTheRunChangesNothingItWrites) {
  const std::string path = File(TwoWords + "\n" + EndRecord + "\n");
  H->OnSend = [&path](TRunHarness& h, const std::string&) {
    if (h.Messages.size() == 1) std::ofstream(path, std::ios::binary) << ":0400000055667700BA\n" << EndRecord << "\n";
  };
  ASSERT_TRUE(H->Start(path));
  ASSERT_TRUE(H->RunToEnd());
  EXPECT_EQ(Transcript(*H), "W3001 I W008C " + Configuration);
  EXPECT_EQ(H->Statuses.back(), "Programming Complete");
}

TEST_F(Run, AFileThatCannotBeOpenedNeverStarts) {
  EXPECT_FALSE(H->Start(Dir.Path() + "/missing.hex"));
  EXPECT_EQ(H->Statuses, std::vector<std::string>{"File Error"});
  EXPECT_EQ(H->Reasons, std::vector<std::string>{Dir.Path() + "/missing.hex: No such file or directory"});
  EXPECT_FALSE(H->Run.InProgress());
}

// Stop and a failing port in each phase. A Stop lets the cycle of a Begin Programming that has
// left the wire run before the close (the adapter's power goes with it); a failed port is closed
// at once, also when it fails in the wait for the driver's report after a Begin Programming. Both
// say what the chip now holds.
TEST_F(Run, StopAndSerialFailuresInEveryPhase) {
  enum class eEnd { Stop, Failure, ReportFailure };
  struct TCase {
    const char* Name;
    eEnd End;
    std::size_t AtSend;  // 0: while the voltage settles
    std::string Sent;
    const char* Reason;
    // A message that needs no wait is due the moment its send returns; taken before the Stop,
    // the next message goes too.
    std::string SentDueFirst = {};
    const char* ReasonDueFirst = nullptr;
  };
  const TCase cases[] = {
      {"stop while settling", eEnd::Stop, 0, "", "stopped after 0 of 2 words; the configuration word was not written"},
      {"stop after a word", eEnd::Stop, 1, "W3001", "stopped after 1 of 2 words; the configuration word was not written"},
      {"stop after an increment", eEnd::Stop, 2, "W3001 I", "stopped after 1 of 2 words; the configuration word was not written",
       "W3001 I W008C", "stopped after 2 of 2 words; the configuration word was not written"},
      {"stop in the configuration phase", eEnd::Stop, 5, "W3001 I W008C C I",
       "stopped after 2 of 2 words; the configuration word was not written", "W3001 I W008C C I I"},
      {"stop after the configuration word", eEnd::Stop, 12, "W3001 I W008C " + Configuration,
       "stopped after 2 of 2 words; the configuration word was written"},
      // A failed send does not count: the word whose send failed is not among those written.
      {"port fails while programming", eEnd::Failure, 1, "W3001",
       "Input/output error; stopped after 0 of 2 words; the configuration word was not written"},
      {"port fails in the configuration phase", eEnd::Failure, 4, "W3001 I W008C C",
       "Input/output error; stopped after 2 of 2 words; the configuration word was not written"},
      // Nor does a word whose cycle the failed port may have cut.
      {"the driver's report after a word fails", eEnd::ReportFailure, 3, "W3001 I W008C",
       "Input/output error; stopped after 1 of 2 words; the configuration word was not written"},
  };
  for (const bool eventsFirst : {true, false}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (eventsFirst ? ", events first" : ", due messages first"));
      H = std::make_unique<TRunHarness>();
      H->EventsFirst = eventsFirst;
      uint64_t failedUs = 0;
      auto fail = [&](TRunHarness& h) {
        failedUs = h.NowUs;
        h.Run.SerialFailed("Input/output error");
        h.Run.SerialFailed("Input/output error");  // the close fails too: no second end
      };
      H->OnWireIdle = [&](TRunHarness& h) {
        if (c.End == eEnd::ReportFailure && h.Messages.size() == c.AtSend) fail(h);
      };
      H->OnSend = [&](TRunHarness& h, const std::string&) {
        if (h.Messages.size() != c.AtSend || c.End == eEnd::ReportFailure) return;
        if (c.End == eEnd::Failure) {
          fail(h);
        } else {
          // Requested while the message is on the wire; taken when the send returns, on the
          // moment the next message is due if it is one that needs no wait.
          h.At(h.NowUs, [](TRunHarness& r) { r.Run.Stop(); });
        }
      };
      ASSERT_TRUE(H->Start(File(TwoWords + "\n" + EndRecord + "\n")));
      if (c.AtSend == 0) H->At(30'000, [](TRunHarness& r) { r.Run.Stop(); });
      ASSERT_TRUE(H->RunToEnd(1000));
      const bool dueFirst = !eventsFirst && !c.SentDueFirst.empty();
      EXPECT_EQ(Transcript(*H), dueFirst ? c.SentDueFirst : c.Sent);
      EXPECT_EQ(H->Statuses.back(), c.End == eEnd::Stop ? "Idle" : "Serial Error");
      EXPECT_EQ(H->Reasons.back(), dueFirst && c.ReasonDueFirst ? c.ReasonDueFirst : c.Reason);
      EXPECT_EQ(std::count(H->Statuses.begin(), H->Statuses.end(), H->Statuses.back()), 1);
      EXPECT_EQ(H->Addresses.back(), c.End == eEnd::Stop ? "" : "Input/output error");
      ExpectIdle();
      if (c.End != eEnd::Stop) {
        EXPECT_EQ(H->ClosedUs, failedUs);
      }
      if (c.End == eEnd::Stop && !H->Messages.empty()) {
        const uint64_t need = NeedUs(H->Messages.back());
        // The cycle is waited out with the run's margin, and nothing else is: the close follows
        // the Stop at once.
        EXPECT_EQ(H->ClosedUs, H->DoneUs.back() + (need ? need + 2'000 : 0));
      }
      // Nothing more once it has ended.
      const std::size_t sent = H->Messages.size();
      for (int i = 0; i < 10; ++i) H->Step();
      EXPECT_EQ(H->Messages.size(), sent);
    }
  }
}

TEST_P(RunOnEachChip, AnEraseAloneSendsTheSequenceAndWaitsOutBothCycles) {
  H->Run.PrepareErase(*Chip);
  H->PortOpen = true;
  H->Run.Begin();
  ASSERT_TRUE(H->RunToEnd());
  EXPECT_EQ(AllCommands(*H), EraseCommands);
  EXPECT_EQ(H->Statuses, (std::vector<std::string>{"Erasing", "Erase Complete"}));
  ExpectIdle();
  ExpectChipPace();
}

// After the erase the port closes once its cycle has run, stays closed while the adapter's supply
// falls, and opens again; the chip then starts afresh at word 0, and what it already holds after
// the erase (words of 0x3FFF, EEPROM bytes of 0xFF) is passed over with the increments alone.
TEST_P(RunOnEachChip, EraseFirstThenTheFileWithoutWhatAnErasedChipHolds) {
  // XT, the power-up timer on, the watchdog off: 0x3FFD & 0x3FFB & 0x3FF7 in p16f84.inc, 0x3FFD &
  // 0x3FFB & 0x3FFF in p16c84.inc (its power-up timer bit is 1 for on).
  H->FuseSettings = {2, false, true, false};
  const std::string word = Chip->Name == "PIC16C84" ? " D3FF9 B" : " D3FF1 B";
  ASSERT_TRUE(
      H->Open(File(":0600000011002200FF3F89\n:060006003300FF3F44003F\n:04420000FF00550066\n" + EndRecord + "\n"), *Chip, true));
  H->PortOpen = true;
  H->Run.Begin();
  ASSERT_TRUE(H->RunToEnd());
  // Words 0, 1, 3 and 5 of 0 to 5 (2 and 4 are 0x3FFF); EEPROM byte 1 (byte 0 is 0xFF), reached
  // by the same increments as without the erase.
  EXPECT_EQ(AllCommands(*H), EraseCommands + " D0011 B I D0022 B I I D0033 B I I D0044 B" + Repeat(" I", 60) +
                                 " M0055 B C0000" + Repeat(" I", 7) + word);
  ASSERT_EQ(H->PowerOffUs.size(), 1u);
  ASSERT_EQ(H->PowerOnUs.size(), 1u);
  const std::size_t lastErase = 15;  // the erase's last message: its second cycle
  EXPECT_GE(H->PowerOffUs[0], H->DoneUs[lastErase] + NeedUs(H->Messages[lastErase])) << "the power went inside the erase's cycle";
  EXPECT_GE(H->PowerOnUs[0], H->PowerOffUs[0] + 200'000) << "the supply had no time to fall";
  EXPECT_GE(H->SentUs[lastErase + 1], H->PowerOnUs[0] + 60'000) << "the voltage had no time to settle";
  EXPECT_EQ(H->Statuses.front(), "Erasing");
  EXPECT_EQ(H->Statuses.back(), "Programming Complete");
  // Erased first: the checksum needs no "if the chip was blank". On a 1K chip, 0xFC00 for the blank
  // words, 0x11 + 0x22 + 0x33 + 0x44 - 4 x 0x3FFF = 0xAA - 0xFFFC for the four written, and the
  // word 0x3FF1: 0x13C9F, 0x3C9F in 16 bits.
  if (*Chip == DefaultChip()) {
    EXPECT_EQ(H->Reasons.back(), "4 words, 1 EEPROM byte and configuration word 0x3FF1 (_XT_OSC & _WDT_OFF & _PWRTE_ON & "
                                 "_CP_OFF) written for a PIC16F84 after an erase: the chip holds exactly this file; "
                                 "checksum 0x3C9F; the adapter cannot read it back");
  }
  EXPECT_NE(H->Reasons.back().find(" written for a " + std::string(Chip->Name) + " after an erase: the chip holds exactly "
                                   "this file; checksum 0x"),
            std::string::npos)
      << H->Reasons.back();
  ExpectIdle();
  // What the plan said the run would take, it took.
  EXPECT_EQ(H->ClosedUs, static_cast<uint64_t>(H->Run.Plan().Duration(std::chrono::microseconds(7'500)).count()));
}

// A Stop inside the erase cannot say which words are blank yet; once the erase's cycles have run,
// the chip is blank and the words count as after any Stop.
TEST_F(Run, AStopDuringAnEraseFirstSaysWhatTheChipMayHold) {
  const struct {
    const char* Name;
    bool AtPowerOff;  // else after the erase's fourth message
    const char* Reason;
  } cases[] = {
      {"in the erase", false, "stopped during the erase: the chip may be erased only in part"},
      {"at the power cycle", true, "stopped after 0 of 1 words; the configuration word was not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    H = std::make_unique<TRunHarness>();
    ASSERT_TRUE(H->Open(File(":020000001100ED\n" + EndRecord + "\n"), true));
    H->PortOpen = true;
    if (c.AtPowerOff) {
      H->OnPower = [](TRunHarness& h, bool On) {
        if (!On) h.At(h.NowUs, [](TRunHarness& r) { r.Run.Stop(); });
      };
    } else {
      H->OnSend = [](TRunHarness& h, const std::string&) {
        if (h.Messages.size() == 4) h.At(h.NowUs, [](TRunHarness& r) { r.Run.Stop(); });
      };
    }
    H->Run.Begin();
    ASSERT_TRUE(H->RunToEnd(1000));
    EXPECT_EQ(H->Statuses.back(), "Idle");
    EXPECT_EQ(H->Reasons.back(), c.Reason);
    ExpectIdle();
  }
}

// A file for the whole chip that is blank but for three words: after the erase only those three
// are written, the increments pass over the rest, and the chip, protected before, holds exactly
// the file.
TEST_F(Run, AfterAnEraseOnlyTheWordsThatAreNotBlankAreWritten) {
  std::string text;
  const std::map<int, std::array<unsigned, 2>> words = {{5, {0x34, 0x12}}, {500, {0x00, 0x00}}, {1023, {0xFE, 0x3F}}};
  for (int record = 0; record < 128; ++record) {
    std::vector<unsigned> bytes;
    for (int w = record * 8; w < record * 8 + 8; ++w) {
      const auto it = words.find(w);
      bytes.push_back(it == words.end() ? 0xFF : it->second[0]);
      bytes.push_back(it == words.end() ? 0x3F : it->second[1]);
    }
    text += DataRecord(static_cast<unsigned>(record * 16), bytes) + "\n";
  }
  const std::string path = File(text + EndRecord + "\n");

  TChipEmulator chip(TWireModel::Instant());
  chip.BeginSession();
  chip.Feed(WordMessage(ValueFrame(0x0ABC)) + ConfigurationEntryMessage + Repeat(IncrementMessage, 7) +
            WordMessage(ValueFrame(0x0001)));  // word 0 and code protection
  chip.EndSession();
  ASSERT_TRUE(chip.Memory().Protected());

  H->OnSend = [&chip](TRunHarness&, const std::string& Message) { chip.Feed(Message); };
  H->OnPower = [&chip](TRunHarness&, bool On) { On ? chip.BeginSession() : (void)chip.EndSession(); };
  ASSERT_TRUE(H->Open(path, true));
  H->PortOpen = true;
  chip.BeginSession();
  H->Run.Begin();
  ASSERT_TRUE(H->RunToEnd());
  chip.EndSession();

  EXPECT_EQ(H->Run.Plan().ProgramWords(), 3);
  EXPECT_EQ(H->Run.Plan().Count(eStep::Increment), 7 + 1023 + 7);  // the erase's, the program's, the configuration's
  for (std::size_t w = 0; w < chip.Memory().Program.size(); ++w) {
    const auto it = words.find(static_cast<int>(w));
    const uint16_t want = it == words.end() ? 0x3FFF : static_cast<uint16_t>((it->second[1] << 8 | it->second[0]) & 0x3FFF);
    ASSERT_EQ(chip.Memory().Program[w], want) << "word " << w;
  }
  EXPECT_EQ(chip.Memory().Config, 0x3FFB);
  EXPECT_FALSE(chip.Memory().Protected());
  // Its time is the erase's, three words', the increments' and the configuration phase's: about a
  // quarter of what writing every word would take.
  const auto all = H->Check.Plan.Duration(std::chrono::microseconds(7'500));
  const auto erased = H->Run.Plan().Duration(std::chrono::microseconds(7'500));
  EXPECT_LT(erased * 3, all);
  EXPECT_EQ(H->ClosedUs, static_cast<uint64_t>(erased.count()));
}

TEST_F(Run, APortThatDoesNotOpenAgainAfterTheEraseIsASerialError) {
  H->PowerOnFails = true;
  ASSERT_TRUE(H->Open(File(TwoWords + "\n" + EndRecord + "\n"), true));
  H->PortOpen = true;
  H->Run.Begin();
  ASSERT_TRUE(H->RunToEnd());
  EXPECT_EQ(AllCommands(*H), EraseCommands);
  EXPECT_EQ(H->Statuses.back(), "Serial Error");
  ExpectIdle();
}

TEST_F(Run, AFailureWhileThePortOpensEndsTheRunBeforeItBegins) {
  ASSERT_TRUE(H->Open(File(EndRecord + "\n")));
  H->Run.SerialFailed("No such file or directory");
  EXPECT_EQ(H->Statuses, std::vector<std::string>{"Serial Error"});
  H->Run.Begin();  // the owner finds the port closed and does not begin; nor would it matter
  EXPECT_FALSE(H->Run.InProgress());
}

}  // namespace
