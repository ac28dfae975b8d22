// Files that are no HEX, chosen in the real window with the emulated chip on the port.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>

#include "tests/input/NotHexRun.h"

extern char** environ;

namespace {
using namespace std::chrono_literals;

// Bytes that are no text: anything from a fixed generator, never a line end, Ctrl-Z or NUL when
// NoLineEnds, and never a Ctrl-Z first (that would read as an empty file).
std::string Junk(std::size_t Size, bool NoLineEnds) {
  std::string Out(Size, '\0');
  uint32_t State = 0x9E3779B9u;
  for (char& Ch : Out) {
    do {
      State = State * 1664525u + 1013904223u;
      Ch = static_cast<char>(State >> 24);
    } while (NoLineEnds && (Ch == '\0' || Ch == '\n' || Ch == '\r' || Ch == '\x1A'));
  }
  if (Out[0] == '\x1A') Out[0] = '\0';
  return Out;
}

std::string OwnExecutable() {
  char Path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", Path, sizeof Path - 1);
  return n > 0 ? std::string(Path, static_cast<std::size_t>(n)) : std::string();
}

struct TCase {
  const char* Name;
  std::function<std::string()> Make;  // returns the path to choose
  bool PortOpened;       // false: refused when opening, before the port is touched
  std::string Sent;      // what the chip sees before the failure
  const char* Reason;    // the reason shown with the error
};

}  // namespace

using NotHexFile = NotHexRun;

TEST_F(NotHexFile, EachEndsTheRunWithAFileErrorAndLeavesThePortAlone) {
  const std::vector<unsigned> TwoWords = {0x3001, 0x008C};
  auto Made = [this](const char* Name, int (*Make)(const char*, mode_t), mode_t Mode) {
    const std::string P = Dir + "/" + Name;
    EXPECT_EQ(Make(P.c_str(), Mode), 0);
    return P;
  };
  const TCase Cases[] = {
      {"a program binary", [] { return OwnExecutable(); }, true, "", ""},
      {"random bytes", [this] { return WriteFile("junk.hex", Junk(65536, false)); }, true, "", ""},
      {"records, then random bytes", [&] { return WriteFile("tail.hex", RecordLines(TwoWords) + Junk(65536, false)); },
       true, WordsTranscript(TwoWords), ""},
      {"a directory", [&] { return Made("folder.hex", mkdir, 0755); }, false, "", "Is a directory"},
      {"a named pipe", [&] { return Made("pipe.hex", mkfifo, 0644); }, false, "", "Invalid argument"},
      {"a device", [] { return std::string("/dev/null"); }, false, "", "Invalid argument"},
      {"a path that does not exist", [this] { return Dir + "/missing.hex"; }, false, "", "No such file or directory"},
  };
  // One window for all: each failure must leave it ready for the next run.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Statuses.clear();
    const std::string P = C.Make();
    ASSERT_FALSE(P.empty());
    EXPECT_EQ(RunToFileError(P, C.PortOpened, C.Sent), C.Reason);
  }
  Statuses.clear();
  TChipSession Last = Program(WriteFile("good.hex", RecordLines(TwoWords) + ":00000001FF\n"));
  EXPECT_EQ(Form->Label1->text().toStdString(), "Programming Complete");
  EXPECT_EQ(Last.ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x3001}, {1, 0x008C}}));
}

// A process's command line read through /proc is a regular file that the kernel fills from the
// process's memory on each read, and once the process has gone (and been reaped) the next read
// fails with ESRCH. The real way for an open file to fail part-way, without a device or a mount.
class TCommandLineFile {
 public:
  // Starts "sleep" with Text as its command line; Path() is then that file.
  explicit TCommandLineFile(const std::string& Text) {
    std::string Argument0 = Text;
    char Seconds[] = "60";
    char* Arguments[] = {Argument0.data(), Seconds, nullptr};
    if (posix_spawnp(&Pid, "sleep", nullptr, nullptr, Arguments, environ) != 0) Pid = -1;
  }
  ~TCommandLineFile() { End(); }
  TCommandLineFile(const TCommandLineFile&) = delete;
  TCommandLineFile& operator=(const TCommandLineFile&) = delete;

  bool Started() const { return Pid > 0; }
  std::string Path() const { return "/proc/" + std::to_string(Pid) + "/cmdline"; }
  // Ends the process and reaps it: from now on reads of Path() fail.
  void End() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }

 private:
  pid_t Pid = -1;
};

TEST_F(NotHexFile, ReadFailingPartWayEndsTheRunWhereItFailed) {
  // 24 words in three records, then a line longer than one read of the file (64 KiB), so that
  // the reader comes back for more only after the last word has gone out.
  std::vector<unsigned> Words;
  for (unsigned k = 0; k < 24; ++k) Words.push_back(0x2000 + 0x101 * k);
  TCommandLineFile File(RecordLines(Words) + Junk(100000, true));
  ASSERT_TRUE(File.Started());
  struct stat Info {};
  ASSERT_EQ(stat(File.Path().c_str(), &Info), 0);
  ASSERT_TRUE(S_ISREG(Info.st_mode));

  const long Before = PeakRssKiB();
  StartRun(File.Path());
  ASSERT_TRUE(Form->RunInProgress());
  // The first word goes out in the tick that read the file's first 64 KiB; the rest of the
  // records take some 45 more ticks, while the process is ended now.
  ASSERT_TRUE(QTest::qWaitFor([this] { return Addresses.contains("0"); }, 5000));
  File.End();
  ASSERT_TRUE(WaitForIdle(10s));
  ExpectIdleAfterFileError();
  EXPECT_EQ(Form->Label1->toolTip().toStdString(), "No such process");  // from the read, not from a check
  const auto Session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(Session.has_value());
  EXPECT_EQ(Transcript(*Session), WordsTranscript(Words));
  EXPECT_FALSE(Session->ConfigWritten);
  QTest::qWait(100);
  EXPECT_FALSE(Peer.InSession());
  EXPECT_LT(PeakRssKiB() - Before, 16 * 1024);
}

// A file with no line at all is no HEX file either: nothing in it says the program is complete.
TEST_F(NotHexFile, FileWithoutAnyLineIsAFileErrorNotAProgrammedChip) {
  const std::pair<const char*, std::string> Cases[] = {
      {"empty", ""},
      {"Ctrl-Z alone", "\x1A"},
      {"Ctrl-Z before the records", "\x1A" + RecordLines({0x3001}) + ":00000001FF\n"},
  };
  for (const auto& [Name, Text] : Cases) {
    SCOPED_TRACE(Name);
    Statuses.clear();
    StartRun(WriteFile("nothing.hex", Text));
    ASSERT_TRUE(WaitForIdle(10s));
    EXPECT_EQ(Form->Label1->text().toStdString(), "File Error");
    // Refusing it before opening the port, or after with nothing sent, are both sound.
    if (const auto Session = Peer.WaitForSessionEnd(300ms)) {
      EXPECT_EQ(Transcript(*Session), "");
      EXPECT_FALSE(Session->ConfigWritten);
    }
  }
}
