// Files that are no HEX, chosen in the real window with the emulated chip on the port.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/input/NotHexRun.h"

extern char** environ;

namespace {
using namespace std::chrono_literals;

// Bytes that are no text, from a fixed generator, never a Ctrl-Z first (that would read as an
// empty file).
std::string Junk(std::size_t Size) {
  std::string Out(Size, '\0');
  uint32_t State = 0x9E3779B9u;
  for (char& Ch : Out) {
    State = State * 1664525u + 1013904223u;
    Ch = static_cast<char>(State >> 24);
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
      {"a program binary", [] { return OwnExecutable(); }, "line 1: "},
      {"random bytes", [this] { return WriteFile("junk.hex", Junk(65536)); }, "line 1: "},
      // The records before the junk are not written either: the whole file is read first.
      {"records, then random bytes", [&] { return WriteFile("tail.hex", RecordLines(TwoWords) + Junk(65536)); },
       "line 2: "},
      {"a directory", [&] { return Made("folder.hex", mkdir, 0755); }, "Is a directory"},
      {"a named pipe", [&] { return Made("pipe.hex", mkfifo, 0644); }, "not a regular file"},
      {"a device", [] { return std::string("/dev/null"); }, "not a regular file"},
      {"a path that does not exist", [this] { return Dir + "/missing.hex"; }, "No such file or directory"},
  };
  // One window for all: each failure must leave it ready for the next run.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Statuses.clear();
    const std::string P = C.Make();
    ASSERT_FALSE(P.empty());
    const std::string Reason = RunToFileError(P);
    EXPECT_EQ(Reason.substr(0, std::string(C.Reason).size()), C.Reason) << Reason;
  }
  Statuses.clear();
  TChipSession Last = Program(WriteFile("good.hex", RecordLines(TwoWords) + ":00000001FF\n"));
  EXPECT_EQ(Ui.Label1->text().toStdString(), "Programming Complete");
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
    if (posix_spawnp(&Pid, "sleep", nullptr, nullptr, Arguments, environ) != 0) {
      Pid = -1;
      return;
    }
    // The spawn returns while the new program is still being set up, and its command line reads
    // empty until it is: wait for the text.
    for (int i = 0; i < 5000 && ReadAll().compare(0, Text.size(), Text) != 0; ++i) usleep(1000);
  }
  ~TCommandLineFile() { End(); }
  TCommandLineFile(const TCommandLineFile&) = delete;
  TCommandLineFile& operator=(const TCommandLineFile&) = delete;

  bool Started() const { return Pid > 0; }
  std::string ReadAll() const {
    std::ifstream In(Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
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

TEST_F(NotHexFile, AFileThatGoesAwayDuringTheRunChangesNothingItWrites) {
  // The file passes the check; its process is ended once the port is open, so that any read of it
  // now fails. The run reads nothing more: it writes what was checked, whole.
  // Its command line ends with the arguments after Text; a Ctrl-Z ends the file before them.
  TCommandLineFile File(RecordLines({0x3001, 0x008C}) + ":00000001FF\n\x1A");
  ASSERT_TRUE(File.Started());
  struct stat Info {};
  ASSERT_EQ(stat(File.Path().c_str(), &Info), 0);
  ASSERT_TRUE(S_ISREG(Info.st_mode));
  QObject::connect(Form.get(), &TForm1::StatusShown, [&File](const QString& Text) {
    if (Text == "Programming Location") File.End();
  });

  StartRun(File.Path());
  ASSERT_TRUE(WaitForIdle(10s));
  EXPECT_EQ(Ui.Label1->text().toStdString(), "Programming Complete");
  EXPECT_EQ(std::ifstream(File.Path()).good(), false) << "the file was still there";
  const auto Session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(Session.has_value());
  EXPECT_EQ(Session->ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x3001}, {1, 0x008C}}));
  EXPECT_TRUE(Session->ConfigWritten);
  for (const auto& f : Session->Faults) ADD_FAILURE() << f.Describe();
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
    EXPECT_EQ(RunToFileError(WriteFile("nothing.hex", Text)), "the file holds no lines");
  }
}
