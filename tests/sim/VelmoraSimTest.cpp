// velmora-sim as a user's script runs it: a process with a pty, its path on the first line, the
// chip's HEX after each session.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sim/SimProgrammer.h"

using namespace sim_test;

extern char** environ;

namespace {

constexpr int PatienceMs = 10000;  // only reached when something is broken

class TSimProcess {
 public:
  explicit TSimProcess(std::vector<std::string> Args) {
    Args.insert(Args.begin(), VELMORA_SIM_PATH);
    std::vector<char*> argv;
    for (auto& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    OutFd = out[0];
    ErrFd = err[0];
  }
  ~TSimProcess() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (OutFd >= 0) close(OutFd);
    if (ErrFd >= 0) close(ErrFd);
  }

  bool Running() const { return Pid > 0; }

  // Reads standard output until it holds Until (or ends); returns everything read so far.
  const std::string& ReadUntil(const std::string& Until) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PatienceMs);
    while (Out.find(Until) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A descriptor at its end is left out (poll skips negative ones).
      pollfd p[2] = {{OutFd, POLLIN, 0}, {ErrOpen ? ErrFd : -1, POLLIN, 0}};
      if (left.count() <= 0 || poll(p, 2, static_cast<int>(left.count())) <= 0) break;
      if (p[1].revents && !Drain(ErrFd, Err)) ErrOpen = false;
      if (p[0].revents && !Drain(OutFd, Out)) break;
    }
    return Out;
  }

  // Waits for the process to end by itself; -1 if it does not.
  int Wait() {
    ReadUntil(std::string(1, '\0'));  // to the end of its output
    while (ErrOpen && Drain(ErrFd, Err)) {
    }
    ErrOpen = false;
    int status = 0;
    if (waitpid(Pid, &status, 0) != Pid) return -1;
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Signal(int Sig) { kill(Pid, Sig); }
  const std::string& Errors() const { return Err; }

  std::string SlavePath() {
    const std::string prefix = "VELMORA_COM1=";
    std::string out = ReadUntil("\n");
    if (out.rfind(prefix, 0) != 0 || out.find('\n') == std::string::npos) return "";
    return out.substr(prefix.size(), out.find('\n') - prefix.size());
  }

 private:
  static bool Drain(int Fd, std::string& To) {
    char buf[4096];
    ssize_t n = read(Fd, buf, sizeof buf);
    if (n <= 0) return false;
    To.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t Pid = -1;
  int OutFd = -1;
  int ErrFd = -1;
  bool ErrOpen = true;
  std::string Out, Err;
};

std::size_t Occurrences(const std::string& Text, const std::string& Part) {
  std::size_t n = 0;
  for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size())) ++n;
  return n;
}

bool SendToSlave(const std::string& Path, const std::string& Stream) {
  int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // blocking: the simulator keeps reading
  if (fd < 0) return false;
  bool ok = write(fd, Stream.data(), Stream.size()) == static_cast<ssize_t>(Stream.size());
  close(fd);
  return ok;
}

// The senders below write everything and close at once; on the 1200 baud line (the default) that
// would lose most of it, so they run on an instant line. The line's own test is the last one.
TEST(VelmoraSim, PrintsItsPortAndTheHexOfWhatWasProgrammed) {
  std::string expected = ReadFile(VELMORA_EXAMPLES_DIR "/blink.hex");
  ASSERT_FALSE(expected.empty());
  std::filesystem::path hexOut = std::filesystem::temp_directory_path() / ("velmora-sim-" + std::to_string(getpid()) + ".hex");

  TSimProcess sim({"--instant", "--once", "--hex-out", hexOut.string()});
  ASSERT_TRUE(sim.Running());
  std::string path = sim.SlavePath();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << sim.ReadUntil("\n");
  ASSERT_TRUE(SendToSlave(path, ProgramMessages(ReadHexImage(expected))));
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();

  std::string out = sim.ReadUntil("");
  EXPECT_EQ(out.substr(out.find('\n') + 1), WithoutExtendedAddress(expected));
  EXPECT_EQ(ReadFile(hexOut.string()), WithoutExtendedAddress(expected));
  EXPECT_NE(sim.Errors().find("configuration word 0x3FF1"), std::string::npos) << sim.Errors();
  EXPECT_NE(sim.Errors().find("no faults"), std::string::npos) << sim.Errors();
  std::filesystem::remove(hexOut);
}

TEST(VelmoraSim, ReportsEverySessionAndEndsCleanlyOnSigterm) {
  TSimProcess sim({"--instant"});
  ASSERT_TRUE(sim.Running());
  std::string path = sim.SlavePath();
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(SendToSlave(path, Command(0x02) + Frame(0x3FFF) + Command(0x08)));
  sim.ReadUntil(":00000001FF\n");
  ASSERT_TRUE(SendToSlave(path, Command(0x06) + Command(0x02) + Frame(0x0123) + Command(0x08) + std::string(1, 0x41)));
  // The chip holds both sessions' words: 0x3FFF at 0, 0x0123 at 1.
  EXPECT_NE(sim.ReadUntil(":04000000FF3F23019A\n:00000001FF\n").find(":04000000FF3F23019A\n:00000001FF\n"), std::string::npos);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_NE(sim.Errors().find("session 2"), std::string::npos) << sim.Errors();
  EXPECT_NE(sim.Errors().find("character 0x41 is not a bit"), std::string::npos) << sim.Errors();
  EXPECT_NE(sim.Errors().find("velmora-sim: 2 faults\n"), std::string::npos) << sim.Errors();
  EXPECT_NE(sim.Errors().find(", 1 program word written, "), std::string::npos) << sim.Errors();
}

// A chip protected in one session ignores the next one's program word but takes its EEPROM byte,
// until the disable-code-protection sequence erases it (erased, though not closed: a fault).
TEST(VelmoraSim, ReportsIgnoredWritesAProtectedChipAndItsErase) {
  TSimProcess sim({"--instant"});
  ASSERT_TRUE(sim.Running());
  std::string path = sim.SlavePath();
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(SendToSlave(path, Joined(ConfigWordMessages(0x000D))));
  sim.ReadUntil(":00000001FF\n");
  ASSERT_TRUE(SendToSlave(path, Command(0x02) + Frame(0x0123) + Command(0x08) + Command(0x03) + Frame(0x66) + Command(0x08)));
  sim.ReadUntil(":02420000");  // the EEPROM byte, at word 0x2100
  std::vector<std::string> disable = DisableProtectionMessages();
  disable.pop_back();
  ASSERT_TRUE(SendToSlave(path, Joined(disable)));
  sim.ReadUntil(":00000001FF\n:00000001FF\n");  // an erased chip: the end record alone
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  const std::string& err = sim.Errors();
  EXPECT_NE(err.find("session 2 (PIC16F84): 56 characters, 0 lost at the close, 0 program words written"), std::string::npos)
      << err;
  EXPECT_NE(err.find("velmora-sim: 1 write ignored: the chip is code-protected\n"), std::string::npos) << err;
  // After sessions 1 and 2, not after the erase.
  std::size_t third = err.find("session 3");
  ASSERT_NE(third, std::string::npos) << err;
  EXPECT_EQ(Occurrences(err.substr(0, third), "the chip is left code-protected (configuration word 0x000D)\n"), 2u) << err;
  EXPECT_EQ(err.find("code-protected", third), std::string::npos) << err;
  EXPECT_NE(err.find("the disable-code-protection erase at character 76: program memory, ID locations, configuration "
                     "word and data EEPROM erased, "),
            std::string::npos)
      << err;
  EXPECT_EQ(Occurrences(err, "velmora-sim: no faults\n"), 2u) << err;
  EXPECT_NE(err.find("velmora-sim: 1 fault\nvelmora-sim:   at character 82: the session ended before the "
                     "disable-code-protection sequence was closed"),
            std::string::npos)
      << err;
}

// The chip named on the command line, in every report: a 1K image sent to a 16F83 shows which
// words were overwritten, and its HEX holds the chip's 512 words only.
TEST(VelmoraSim, ActsAsTheChipItIsToldAndShowsWordsThatLandedOnOthers) {
  THexImage image;
  for (std::uint16_t w = 0; w < 0x400; ++w) image.Program[w] = static_cast<std::uint16_t>(0x3400 | (w & 0xFF));
  TSimProcess sim({"--chip", "pic16f83", "--instant", "--once"});
  ASSERT_TRUE(sim.Running());
  std::string path = sim.SlavePath();
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(SendToSlave(path, ProgramMessages(image)));
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  const std::string& err = sim.Errors();
  EXPECT_NE(err.find("session 1 (PIC16F83): 34810 characters, 0 lost at the close, 512 program words written"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("velmora-sim: 512 program words at addresses beyond the PIC16F83's 512 words landed on its own "
                     "words, over what they held (the first at 0x0200, on 0x0000)\n"),
            std::string::npos)
      << err;
  const std::string out = sim.ReadUntil("");
  EXPECT_EQ(Occurrences(out, "\n:10"), 64u) << out;  // 512 words, 8 to a record
  EXPECT_NE(out.find("\n:1003F000"), std::string::npos) << out;  // the last record, words 0x1F8 to 0x1FF

  TSimProcess unknown({"--chip", "16F628"});
  ASSERT_TRUE(unknown.Running());
  EXPECT_EQ(unknown.Wait(), 2);
  EXPECT_NE(unknown.Errors().find("--chip 16F628: not a chip this programmer takes; give PIC16F84, PIC16F84A, PIC16F83 or "
                                  "PIC16C84"),
            std::string::npos)
      << unknown.Errors();
}

TEST(VelmoraSim, HelpAndVersionGoToStandardOutput) {
  struct TCase {
    std::string Arg;
    int Status;
    std::string Out;  // what standard output begins with
    bool UsageOnErrors;
  };
  const std::vector<TCase> cases = {
      {"--help", 0, "usage: velmora-sim [--chip NAME] [--instant]", false},
      {"--version", 0, "velmora-sim " VELMORA_VERSION "\n", false},
      {"--no-such-option", 2, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arg);
    TSimProcess sim({c.Arg});
    ASSERT_TRUE(sim.Running());
    EXPECT_EQ(sim.Wait(), c.Status);
    std::string out = sim.ReadUntil("");
    EXPECT_EQ(out.substr(0, c.Out.size()), c.Out);
    EXPECT_EQ(out.empty(), c.Out.empty()) << out;
    EXPECT_EQ(sim.Errors().find("usage: ") != std::string::npos, c.UsageOnErrors) << sim.Errors();
  }
}

TEST(VelmoraSim, RunsACommandOnItsPortAndEndsWithIt) {
  // One Increment Address, written by a shell to the port it is given.
  TSimProcess sim({"--instant", "--", "/bin/sh", "-c", "printf '\\177\\000\\000\\177\\177\\177' > \"$VELMORA_COM1\"; exit 3"});
  ASSERT_TRUE(sim.Running());
  EXPECT_EQ(sim.Wait(), 3) << sim.Errors();
  EXPECT_NE(sim.Errors().find("Increment Address 1"), std::string::npos) << sim.Errors();
  EXPECT_NE(sim.ReadUntil("").find(":00000001FF\n"), std::string::npos);
}

TEST(VelmoraSim, RunsTheLineByDefaultAndReportsWhatTheCloseLost) {
  TSimProcess sim({"--once"});
  ASSERT_TRUE(sim.Running());
  std::string path = sim.SlavePath();
  ASSERT_FALSE(path.empty());
  // 1.1 s on the line, closed at once.
  ASSERT_TRUE(SendToSlave(path, Repeat(Command(0x06), 20) + Command(0x02) + Frame(0x0123) + Command(0x08)));
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_NE(sim.Errors().find("148 characters, "), std::string::npos) << sim.Errors();
  EXPECT_EQ(sim.Errors().find(" 0 lost at the close"), std::string::npos) << sim.Errors();
  EXPECT_NE(sim.Errors().find("characters not wholly on the line when the port closed"), std::string::npos)
      << sim.Errors();
  EXPECT_NE(sim.Errors().find("0 program words written"), std::string::npos) << sim.Errors();
}

}  // namespace
