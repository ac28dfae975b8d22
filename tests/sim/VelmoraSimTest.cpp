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
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimProgrammer.h"
#include "tests/support/TempDir.h"

using namespace sim_test;

extern char** environ;

namespace {

constexpr int PatienceMs = 10000;  // only reached when something is broken

std::size_t Occurrences(const std::string& Text, const std::string& Part) {
  std::size_t n = 0;
  for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size())) ++n;
  return n;
}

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
    return ReadWhile([&] { return Out.find(Until) == std::string::npos; });
  }
  const std::string& ReadLines(std::size_t Lines) {
    return ReadWhile([&] { return Occurrences(Out, "\n") < Lines; });
  }
  const std::string& ReadWhile(const std::function<bool()>& More) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PatienceMs);
    while (More()) {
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

  // The ports its first lines name, VELMORA_COM1 to VELMORA_COMn in order; empty if they do not.
  std::vector<std::string> SlavePaths(int N) {
    std::vector<std::string> paths;
    std::size_t at = 0;
    for (int port = 1; port <= N; ++port) {
      const std::string prefix = "VELMORA_COM" + std::to_string(port) + "=";
      const std::string& out = ReadLines(static_cast<std::size_t>(port));
      std::size_t end = out.find('\n', at);
      if (out.compare(at, prefix.size(), prefix) != 0 || end == std::string::npos) return {};
      paths.push_back(out.substr(at + prefix.size(), end - at - prefix.size()));
      at = end + 1;
    }
    return paths;
  }
  std::string SlavePath() {
    std::vector<std::string> paths = SlavePaths(1);
    return paths.empty() ? "" : paths[0];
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

std::string ProgramWord(unsigned Value) { return Command(0x02) + Frame(Value) + Command(0x08); }

// Each session after one that wrote finds a new chip, blank even after a protected one, and each
// chip's HEX has a file of its own.
TEST(VelmoraSim, FreshChipsFindEverySessionABlankChip) {
  TTempDir dir("velmora-sim");
  ASSERT_FALSE(dir.Path().empty());
  const std::string hexOut = dir.Path() + "/chip.hex";
  TSimProcess sim({"--instant", "--fresh-chip", "--hex-out", hexOut});
  ASSERT_TRUE(sim.Running());
  std::string path = sim.SlavePath();
  ASSERT_FALSE(path.empty());

  // Chip 1: word 0, an EEPROM byte and a protecting configuration word.
  const std::string chip1 = ":020000002301DA\n:02400E000D00A3\n:02420000660056\n:00000001FF\n";
  ASSERT_TRUE(SendToSlave(path, ProgramWord(0x0123) + Command(0x03) + Frame(0x66) + Command(0x08) +
                                    Joined(ConfigWordMessages(0x000D))));
  sim.ReadUntil(chip1);
  // Chip 2 takes word 1, and holds nothing of chip 1's.
  const std::string chip2 = ":020002005604A2\n:00000001FF\n";
  ASSERT_TRUE(SendToSlave(path, Command(0x06) + ProgramWord(0x0456)));
  sim.ReadUntil(chip1 + chip2);
  ASSERT_TRUE(SendToSlave(path, Command(0x06)));
  const std::string chip3 = ":00000001FF\n";
  EXPECT_NE(sim.ReadUntil(chip1 + chip2 + chip3).find(chip1 + chip2 + chip3), std::string::npos) << sim.ReadUntil("");
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);

  const std::string& err = sim.Errors();
  EXPECT_NE(err.find("velmora-sim: session 1, chip 1 (PIC16F84): "), std::string::npos) << err;
  EXPECT_NE(err.find("velmora-sim: session 2, chip 2 (PIC16F84): 34 characters, 0 lost at the close, 1 program word "
                     "written, configuration word not written\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("velmora-sim: session 3, chip 3 (PIC16F84): 6 characters"), std::string::npos) << err;
  EXPECT_EQ(Occurrences(err, "left code-protected"), 1u) << err;
  EXPECT_EQ(err.find("ignored"), std::string::npos) << err;
  EXPECT_EQ(Occurrences(err, "velmora-sim: no faults\n"), 3u) << err;

  EXPECT_EQ(ReadFile(dir.Path() + "/chip-chip1.hex"), chip1);
  EXPECT_EQ(ReadFile(dir.Path() + "/chip-chip2.hex"), chip2);
  EXPECT_EQ(ReadFile(dir.Path() + "/chip-chip3.hex"), chip3);
  EXPECT_FALSE(std::filesystem::exists(hexOut));
}

// Four ports written at once, word N - 1 on port N: each chip holds its own word alone.
TEST(VelmoraSim, ServesSeveralPortsEachWithAChipOfItsOwn) {
  TTempDir dir("velmora-sim");
  ASSERT_FALSE(dir.Path().empty());
  TSimProcess sim({"--instant", "--ports", "4", "--once", "--hex-out", dir.Path() + "/chip.hex"});
  ASSERT_TRUE(sim.Running());
  std::vector<std::string> paths = sim.SlavePaths(4);
  ASSERT_EQ(paths.size(), 4u) << sim.ReadUntil("");
  std::vector<std::thread> writers;
  std::vector<int> sent(4, 0);
  for (unsigned port = 1; port <= 4; ++port) {
    writers.emplace_back([&, port] {
      sent[port - 1] = SendToSlave(paths[port - 1], Repeat(Command(0x06), port - 1) + ProgramWord(0x0100 + port));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(sent, std::vector<int>(4, 1));
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();

  const std::string& err = sim.Errors();
  for (unsigned port = 1; port <= 4; ++port) {
    SCOPED_TRACE(port);
    const std::string file = dir.Path() + "/chip-port" + std::to_string(port) + ".hex";
    EXPECT_EQ(ReadHexImage(ReadFile(file)).Program, (std::map<std::uint16_t, std::uint16_t>{{port - 1, 0x0100 + port}}));
    EXPECT_EQ(Occurrences(err, "velmora-sim: port " + std::to_string(port) + ", session 1 (PIC16F84): " +
                                   std::to_string(28 + 6 * (port - 1)) + " characters, 0 lost at the close, 1 program "
                                   "word written"),
              1u)
        << err;
  }
  EXPECT_EQ(Occurrences(err, "velmora-sim: no faults\n"), 4u) << err;

  // A command finds every port in its environment, as the first lines name them.
  TSimProcess command({"--instant", "--ports", "4", "--", "/bin/sh", "-c",
                       "echo \"$VELMORA_COM1 $VELMORA_COM2 $VELMORA_COM3 $VELMORA_COM4\"; printf '\\177\\000\\000\\177\\177\\177' > "
                       "\"$VELMORA_COM3\""});
  ASSERT_TRUE(command.Running());
  paths = command.SlavePaths(4);
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(command.Wait(), 0) << command.Errors();
  EXPECT_NE(command.ReadUntil("").find(paths[0] + " " + paths[1] + " " + paths[2] + " " + paths[3] + "\n"),
            std::string::npos)
      << command.ReadUntil("");
  EXPECT_NE(command.Errors().find("velmora-sim: port 3, session 1 (PIC16F84): 6 characters"), std::string::npos)
      << command.Errors();
  EXPECT_EQ(Occurrences(command.Errors(), ", session "), 1u) << command.Errors();
}

// Port 2 hangs up after 34 characters, a word and an Increment Address: the writer sees the
// adapter gone, the port is gone for good, and ports 1 and 3 go on taking chips.
TEST(VelmoraSim, HangsUpOnePortMidRunAndTheOthersGoOn) {
  TTempDir dir("velmora-sim");
  ASSERT_FALSE(dir.Path().empty());
  TSimProcess sim({"--instant", "--ports", "3", "--hang-up", "2:34", "--hex-out", dir.Path() + "/chip.hex"});
  ASSERT_TRUE(sim.Running());
  std::vector<std::string> paths = sim.SlavePaths(3);
  ASSERT_EQ(paths.size(), 3u);

  int fd = open(paths[1].c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string stream = ProgramWord(0x0222) + Command(0x06) + ProgramWord(0x0333);
  ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, PatienceMs), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  // The hang-up is whole once the session is reported (POLLHUP shows a moment before writes fail).
  sim.ReadUntil(":020000002202DA\n:00000001FF\n");
  EXPECT_EQ(write(fd, stream.data(), 1), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  // The path is not tried again: the system may already have given its number to another test's pty.

  ASSERT_TRUE(SendToSlave(paths[0], ProgramWord(0x0111)));
  sim.ReadUntil(":020000001101EC\n");
  ASSERT_TRUE(SendToSlave(paths[2], ProgramWord(0x0131)));
  sim.ReadUntil(":020000003101CC\n");
  ASSERT_TRUE(SendToSlave(paths[0], Command(0x06) + ProgramWord(0x0112)));
  sim.ReadUntil(":0400000011011201D7\n");
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);

  const std::string& err = sim.Errors();
  EXPECT_NE(err.find("velmora-sim: port 2, session 1 (PIC16F84): 34 characters, 0 lost at the close, 1 program word "
                     "written, configuration word not written\n"
                     "velmora-sim: hung up after 34 characters, as an adapter pulled out: the port takes no more "
                     "sessions\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(Occurrences(err, "hung up"), 1u) << err;
  EXPECT_NE(err.find("velmora-sim: port 1, session 2 (PIC16F84): 34 characters"), std::string::npos) << err;
  EXPECT_NE(err.find("velmora-sim: port 3, session 1 (PIC16F84): 28 characters"), std::string::npos) << err;
  EXPECT_EQ(Occurrences(err, "velmora-sim: no faults\n"), 4u) << err;
  EXPECT_EQ(ReadHexImage(ReadFile(dir.Path() + "/chip-port2.hex")).Program,
            (std::map<std::uint16_t, std::uint16_t>{{0, 0x0222}}));
  EXPECT_EQ(ReadHexImage(ReadFile(dir.Path() + "/chip-port1.hex")).Program,
            (std::map<std::uint16_t, std::uint16_t>{{0, 0x0111}, {1, 0x0112}}));
}

TEST(VelmoraSim, RefusesPortsAndHangUpsItCannotServe) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Error;
  };
  const std::vector<TCase> cases = {
      {{"--ports", "0"}, "--ports 0: give 1 to 8\n"},
      {{"--ports", "9"}, "--ports 9: give 1 to 8\n"},
      {{"--ports", "+2"}, "--ports +2: give 1 to 8\n"},
      {{"--hang-up", "2"}, "--hang-up 2: give the port and the characters after which it hangs up, as 2:500"},
      {{"--hang-up", "2:0"}, "--hang-up 2:0: give the port"},
      {{"--hang-up", ":5"}, "--hang-up :5: give the port"},
      {{"--ports", "2", "--hang-up", "3:10"}, "--hang-up 3:10: there is no port 3 (--ports 2)\n"},
      {{"--hang-up", "1:5", "--hang-up", "1:6"}, "--hang-up 1:6: port 1 already hangs up\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.back());
    TSimProcess sim(c.Args);
    ASSERT_TRUE(sim.Running());
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_EQ(sim.ReadUntil(""), "");  // no port made
    EXPECT_NE(sim.Errors().find("velmora-sim: " + c.Error), std::string::npos) << sim.Errors();
  }
}

}  // namespace
