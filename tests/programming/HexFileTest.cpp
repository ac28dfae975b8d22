#include "programming/HexFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/Pty.h"
#include "programming/HexCheck.h"
#include "programming/HexRecord.h"
#include "tests/support/DataRecord.h"

namespace {

using namespace std::string_literals;

class HexFileTest : public testing::Test {
 protected:
  void SetUp() override {
    Dir = testing::TempDir() + "hexfile-XXXXXX";
    ASSERT_NE(mkdtemp(Dir.data()), nullptr);
  }
  void TearDown() override {
    for (const auto& P : Made) unlink(P.c_str());
    rmdir(Dir.c_str());
  }
  std::string Write(const std::string& Content) {
    std::string Path = Dir + "/f" + std::to_string(Made.size());
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(Fd, 0);
    EXPECT_EQ(write(Fd, Content.data(), Content.size()), static_cast<ssize_t>(Content.size()));
    close(Fd);
    Made.push_back(Path);
    return Path;
  }
  // The lines a run takes from the file: test for the end, then read one line.
  static std::vector<std::string> RunLines(THexFile& F) {
    std::vector<std::string> Lines;
    std::string Line;
    while (!F.AtEnd() && Lines.size() < 100) {
      EXPECT_TRUE(F.ReadLine(Line));
      Lines.push_back(Line);
    }
    EXPECT_FALSE(F.Failed());
    return Lines;
  }
  std::string Dir;
  std::vector<std::string> Made;
};

TEST_F(HexFileTest, LineEnds) {
  const std::string Long(100, 'x');
  const struct {
    const char* Name;
    std::string Content;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"lone CR", "A\rB\r", {"A", "B"}},
      {"lone LF", "A\nB\n", {"A", "B"}},
      {"CR LF then LF", "A\r\n\nB", {"A", "", "B"}},
      {"LF then CR", "A\n\rB", {"A", "", "B"}},
      {"CR CR LF", "A\r\r\nB", {"A", "", "B"}},
      {"blank lines", "\n\r\n\r", {"", "", ""}},
      {"no final line end", "A\nB", {"A", "B"}},
      {"empty file", "", {}},
      {"Ctrl-Z in a line", "A\x1A" "B\nC\n", {"A"}},
      {"Ctrl-Z at a line's start", "A\n\x1A" "B\n", {"A"}},
      {"Ctrl-Z after CR", "A\r\x1A", {"A"}},
      {"Ctrl-Z at the end", "A\r\n\x1A", {"A"}},
      {"only Ctrl-Z", "\x1A", {}},
      {"NUL is a character", "A\0B\n\0"s, {"A\0B"s, "\0"s}},
      {"long line is cut", Long + "\nB", {Long.substr(0, MaxRecordLineLength + 1), "B"}},
      {"43 characters", Long.substr(0, 43) + "\n", {Long.substr(0, 43)}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    THexFile F;
    ASSERT_TRUE(F.Open(Write(C.Content)));
    EXPECT_EQ(RunLines(F), C.Lines);
    std::string Line = "stale";
    EXPECT_TRUE(F.ReadLine(Line));  // at the end a read gives an empty line
    EXPECT_EQ(Line, "");
  }
}

TEST_F(HexFileTest, LineEndAcrossReads) {
  // CR as the last byte of one buffer, its LF the first of the next.
  const std::string Content = std::string(65535, 'x') + "\r\nB\r\n";
  THexFile F;
  ASSERT_TRUE(F.Open(Write(Content)));
  EXPECT_EQ(RunLines(F), (std::vector<std::string>{std::string(MaxRecordLineLength + 1, 'x'), "B"}));
}

TEST_F(HexFileTest, LineEndsAtCRWithoutWaitingForMore) {
  int P[2];
  ASSERT_EQ(pipe2(P, O_CLOEXEC), 0);
  THexFile F;
  F.Attach(P[0]);
  std::string Line;
  ASSERT_EQ(write(P[1], "A\r", 2), 2);
  alarm(10);  // a reader that waits for the byte after CR blocks here for good
  EXPECT_FALSE(F.AtEnd());
  EXPECT_TRUE(F.ReadLine(Line));
  alarm(0);
  EXPECT_EQ(Line, "A");
  ASSERT_EQ(write(P[1], "\nB\n", 3), 3);
  close(P[1]);
  EXPECT_EQ(RunLines(F), std::vector<std::string>{"B"});
}

TEST_F(HexFileTest, GiantLineInBoundedMemory) {
  // A sparse 1 GiB line of NUL bytes, then an end record.
  const std::string Path = Dir + "/giant";
  Made.push_back(Path);
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(Fd, 0);
  const off_t GiB = off_t{1} << 30;
  const std::string Tail = "\n:00000001FF\n";
  ASSERT_EQ(pwrite(Fd, ":", 1, 0), 1);
  ASSERT_EQ(pwrite(Fd, Tail.data(), Tail.size(), GiB), static_cast<ssize_t>(Tail.size()));
  close(Fd);

  rusage Before{}, After{};
  getrusage(RUSAGE_SELF, &Before);
  THexFile F;
  ASSERT_TRUE(F.Open(Path));
  const auto Lines = RunLines(F);
  getrusage(RUSAGE_SELF, &After);

  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], ":" + std::string(MaxRecordLineLength, '\0'));
  EXPECT_EQ(Lines[1], ":00000001FF");
  THexRecord R;
  EXPECT_EQ(R.CheckHexRecord(Lines[0]), 0);
  EXPECT_EQ(R.CheckHexRecord(Lines[1]), 2);
  EXPECT_LT(After.ru_maxrss - Before.ru_maxrss, 64 * 1024) << "peak memory grew by KiB";
}

TEST_F(HexFileTest, OpenRefusesWhatIsNotAFile) {
  THexFile F;
  EXPECT_FALSE(F.Open(Dir + "/missing"));
  EXPECT_EQ(F.ErrorCode(), ENOENT);
  EXPECT_FALSE(F.IsOpen());

  EXPECT_FALSE(F.Open(Dir));
  EXPECT_EQ(F.ErrorCode(), EISDIR);
  EXPECT_FALSE(F.IsOpen());

  const std::string Fifo = Dir + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  Made.push_back(Fifo);
  alarm(10);  // opening a FIFO with no writer would block
  EXPECT_FALSE(F.Open(Fifo));
  alarm(0);
  EXPECT_FALSE(F.IsOpen());
}

TEST_F(HexFileTest, ReadFailureIsNeverTheEnd) {
  struct {
    const char* Name;
    int Fd;
    int Code;
    std::string Before;  // lines readable before the failure
  } Cases[2];
  TPty Pty;  // a master with no slave left reads EIO once what the slave wrote is taken
  ASSERT_TRUE(Pty.Open(true));
  ASSERT_EQ(write(Pty.Slave(), ":020000040000FA\n:00000001FF", 26), 26);
  Pty.CloseSlave();
  Cases[0] = {"vanished device", dup(Pty.Master()), EIO, ":020000040000FA"};
  Cases[1] = {"directory", open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), EISDIR, ""};

  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_GE(C.Fd, 0);
    THexFile F;
    F.Attach(C.Fd);
    std::string Line;
    if (!C.Before.empty()) {
      ASSERT_FALSE(F.AtEnd());
      EXPECT_TRUE(F.ReadLine(Line));
      EXPECT_EQ(Line, C.Before);
      // The next line is cut off by the failure: it must not come through as a whole one.
      EXPECT_FALSE(F.ReadLine(Line));
    } else {
      EXPECT_FALSE(F.AtEnd());
    }
    EXPECT_TRUE(F.Failed());
    EXPECT_EQ(F.ErrorCode(), C.Code);
    EXPECT_EQ(Line, "");
    for (int i = 0; i < 3; ++i) {  // stays failed, never turns into the end of the file
      EXPECT_FALSE(F.AtEnd());
      EXPECT_FALSE(F.ReadLine(Line));
    }
    F.Close();
    EXPECT_FALSE(F.Failed());
  }
}

TEST_F(HexFileTest, ClosedFileReadsNothing) {
  THexFile F;
  std::string Line = "stale";
  EXPECT_FALSE(F.AtEnd());
  EXPECT_FALSE(F.ReadLine(Line));
  EXPECT_EQ(Line, "");
  ASSERT_TRUE(F.Open(Write(":00000001FF\n")));
  F.Close();
  EXPECT_FALSE(F.IsOpen());
  EXPECT_FALSE(F.ReadLine(Line));
}

// One value for one location, and only values that fit it: the whole file is refused at the line
// that breaks either, with what it gives and what fits or came first.
TEST_F(HexFileTest, EachLocationTakesOneValueThatFits) {
  const std::string End = ":00000001FF\n";
  const std::string Config = DataRecord(0x400E, {0xF9, 0x3F}) + "\n";  // 0x3FF9 at line 1
  const struct {
    const char* Name;
    std::string Text;
    const char* Reason;
  } Cases[] = {
      {"configuration word twice", Config + DataRecord(0x400E, {0xF2, 0x3F}) + "\n",
       "line 2: the configuration word is given a second time (0x3FF2, first 0x3FF9 at line 1)"},
      {"configuration word twice, the same", Config + DataRecord(0, {1, 0}) + "\n" + Config,
       "line 3: the configuration word is given a second time (0x3FF9, first 0x3FF9 at line 1)"},
      {"ID location twice", DataRecord(0x4000, {1, 0, 3, 0}) + "\n" + DataRecord(0x4002, {5, 0}) + "\n",
       "line 2: ID location 0x2001 is given a second time (0x0005, first 0x0003 at line 1)"},
      {"EEPROM byte twice", DataRecord(0x420A, {0x34, 0}) + "\n" + Config + DataRecord(0x4208, {0x11, 0, 0x12, 0}) + "\n",
       "line 3: data EEPROM byte 5 is given a second time (0x12, first 0x34 at line 1)"},
      {"program word twice, where the record before ends", DataRecord(0, {1, 0, 2, 0}) + "\n" + DataRecord(2, {3, 0}) + "\n",
       "line 2: word 0x001 is given a second time (0x0003, first 0x0002 in the record before)"},
      {"configuration word of 16 bits", DataRecord(0x400E, {0xFF, 0xFF}) + "\n",
       "line 1: the configuration word is 0xFFFF: a configuration word has 14 bits (0x3FFF at most)"},
      {"ID word of 15 bits", DataRecord(0x4000, {1, 0, 0, 0x40}) + "\n",
       "line 1: ID location 0x2001 is 0x4000: an ID word has 14 bits (0x3FFF at most)"},
      {"EEPROM byte of 14 bits", Config + DataRecord(0x420A, {0x12, 0x34}) + "\n",
       "line 2: data EEPROM byte 5 is 0x3412: a byte holds 0x00 to 0xFF"},
      {"ID location, half a word", DataRecord(0x4000, {1, 0, 2}) + "\n",
       "line 1: word 0x2001 is half a word: the record ends after its low byte"},
      {"configuration word, half a word", DataRecord(0x400E, {0xF9}) + "\n",
       "line 1: word 0x2007 is half a word: the record ends after its low byte"},
      {"end record with data", Config + ":0100000100FE\n", "line 2: end record with data: an end record carries none"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const THexCheck Check = CheckHexFile(Write(C.Text + End));
    EXPECT_FALSE(Check.Passed);
    EXPECT_EQ(Check.Reason, C.Reason);
  }

  // Each once, over several records, passes; an EEPROM byte is a word's low byte, so a lone one
  // (gpasm's "db" at 0x2100) is whole.
  const THexCheck Check = CheckHexFile(Write(DataRecord(0x4000, {1, 0}) + "\n" + DataRecord(0x4002, {2, 0}) + "\n" +
                                             DataRecord(0x4202, {0x56, 0}) + "\n" + DataRecord(0x4200, {0x12}) + "\n" +
                                             Config + End));
  EXPECT_TRUE(Check.Passed) << Check.Reason;
  EXPECT_EQ(Check.ConfigWord, 0x3FF9);
  EXPECT_EQ(Check.IdWords, (std::map<uint16_t, uint16_t>{{0x2000, 1}, {0x2001, 2}}));
  EXPECT_EQ(Check.EepromBytes, (std::map<uint8_t, uint8_t>{{0, 0x12}, {1, 0x56}}));
}

// A read that fails says how far the file was read, and before the first line, that it was not.
TEST_F(HexFileTest, AFailedReadIsRefusedWithHowFarItGot) {
  TPty Pty;
  ASSERT_TRUE(Pty.Open(true));
  ASSERT_EQ(write(Pty.Slave(), ":020000040000FA\n", 16), 16);
  Pty.CloseSlave();
  const struct {
    const char* Name;
    int Fd;
    std::string Reason;
  } Cases[] = {
      {"before any line", open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
       std::string("reading the file failed: ") + std::strerror(EISDIR)},
      {"after a line", dup(Pty.Master()), std::string("reading after line 1 failed: ") + std::strerror(EIO)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_GE(C.Fd, 0);
    THexFile F;
    F.Attach(C.Fd);
    const THexCheck Check = CheckHexFile(F);
    EXPECT_FALSE(Check.Passed);
    EXPECT_EQ(Check.Line, 0);
    EXPECT_EQ(Check.Reason, C.Reason);
  }
}

}  // namespace
