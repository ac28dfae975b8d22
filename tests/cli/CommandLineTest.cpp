// velmora's command line, the real binary with no display, against the emulated chip on a pty.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "emulator/ChipPeer.h"
#include "tests/cli/Screen.h"
#include "tests/cli/VelmoraProcess.h"
#include "tests/support/ChipImage.h"
#include "tests/support/DataRecord.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string EndRecord = ":00000001FF";
// Two records: words 0 to 7 and 8 to 9; the file's __config asks for XT with the power-up timer.
const std::string Program10 = DataRecord(0, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x04, 0x30, 0x05, 0x30, 0x06, 0x30,
                                             0x07, 0x30, 0x08, 0x30}) +
                              "\n" + DataRecord(16, {0x09, 0x30, 0x0A, 0x30}) + "\n:02400E00F13F80\n" + EndRecord + "\n";
const std::map<std::uint16_t, std::uint16_t> Program10Words = {{0, 0x3001}, {1, 0x3002}, {2, 0x3003}, {3, 0x3004},
                                                               {4, 0x3005}, {5, 0x3006}, {6, 0x3007}, {7, 0x3008},
                                                               {8, 0x3009}, {9, 0x300A}};

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// The first line of program: the chip it assumes, with settings of the test's own.
const std::string DefaultChipLine = "velmora: programming a PIC16F84 (the default; --chip names another)\n";

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Peer.Start());
    ASSERT_FALSE(Dir.Path().empty());
  }
  std::string File(const std::string& Name, const std::string& Text) {
    const std::string path = Dir.Path() + "/" + Name;
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }
  // The environment a user's shell gives, with COM1 on the emulated chip and settings of its own.
  // The other COM numbers name no device, so that none of them reaches the machine's serial ports
  // (one of them is its console).
  std::vector<std::pair<std::string, std::string>> Env(const std::string& Com1 = {}) {
    std::vector<std::pair<std::string, std::string>> env = OnlyCom1(Com1);
    for (int n = 2; n <= 9; ++n) env.emplace_back("VELMORA_COM" + std::to_string(n), Dir.Path() + "/no-port");
    return env;
  }
  std::vector<std::pair<std::string, std::string>> OnlyCom1(const std::string& Com1 = {}) {
    return {{"VELMORA_COM1", Com1.empty() ? Peer.SlavePath() : Com1},
            {"XDG_CONFIG_HOME", Dir.Path()},
            {"XDG_DATA_HOME", Dir.Path()}};
  }

  TChipPeer Peer;
  TTempDir Dir{"velmora-cli"};
};

TEST_F(CommandLine, ProgramsTheFileExactlyWithTheConfigurationWordOfItsOptions) {
  const std::string hex = File("ten.hex", Program10);
  const TVelmoraResult r = RunVelmora({"program", "--osc", "HS", "--wdt", hex}, Env());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  // Not a terminal: plain status lines, and the warning that the file asks for another word.
  EXPECT_TRUE(Contains(r.Err, "velmora: warning: the file asks for configuration word 0x3FF1 (_XT_OSC & _WDT_OFF & "
                              "_PWRTE_ON & _CP_OFF); writing 0x3FFE (_HS_OSC & _WDT_ON & _PWRTE_OFF & _CP_OFF)"))
      << r.Err;
  // The checksum: 1014 blank words (1024 x 0x3FFF is 0x3FFFC00, 0xFC00 in 16 bits, less 10 x
  // 0x3FFF = 0x27FF6), the ten words 0x3001 to 0x300A (0x1E037) and the word 0x3FFE:
  // 0xFC00 - 0x27FF6 + 0x1E037 + 0x3FFE = 0x9C3F in 16 bits.
  EXPECT_TRUE(Contains(r.Err, "Programming Location\nSet Configuration\nProgramming Complete: 10 words and configuration word "
                              "0x3FFE (_HS_OSC & _WDT_ON & _PWRTE_OFF & _CP_OFF) written for a PIC16F84; checksum 0x9C3F, "
                              "if the chip was blank; the adapter cannot read the chip back; "))
      << r.Err;
  EXPECT_FALSE(Contains(r.Err, "\r"));
  const auto session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ProgramWords, Program10Words);
  EXPECT_TRUE(session->ConfigWritten);
  EXPECT_EQ(session->ConfigWord, 0x3FFE);  // HS, watchdog on
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
}

TEST_F(CommandLine, AGpasmFileReachesTheChipWholeWithItsIdLocationsAndDataEeprom) {
  const TVelmoraResult check = RunVelmora({"check", VELMORA_EEPROM_HEX32}, Env());
  EXPECT_EQ(check.Status, 0) << check.Err;
  EXPECT_TRUE(Contains(check.Out, "ID locations: 0x2000=0x0001 0x2001=0x0002 0x2002=0x0003 0x2003=0x0004\n")) << check.Out;
  EXPECT_TRUE(Contains(check.Out, "data EEPROM: 0=0xA0 1=0xA1 2=0xA2 31=0x5F 32=0xFF")) << check.Out;
  EXPECT_TRUE(Contains(check.Out, " 63=0x7E\n")) << check.Out;

  const TVelmoraResult r = RunVelmora({"program", "--osc", "LP", "--cp", VELMORA_EEPROM_HEX32}, Env());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "Programming Location\nProgramming EEPROM\nSet Configuration\nProgramming Complete: 4 words, 4 ID words, ")) << r.Err;
  const auto session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ProgramWords, (std::map<std::uint16_t, std::uint16_t>{{0, 0x2801}, {1, 0x3055}, {2, 0x0086}, {3, 0x2801}}));
  EXPECT_EQ(session->IdWords, (std::map<std::uint16_t, std::uint16_t>{{0x2000, 1}, {0x2001, 2}, {0x2002, 3}, {0x2003, 4}}));
  std::map<std::uint8_t, std::uint8_t> eeprom = {{0, 0xA0}, {1, 0xA1}, {2, 0xA2}, {31, 0x5F}, {63, 0x7E}};
  for (std::uint8_t a = 32; a < 63; ++a) eeprom[a] = 0xFF;
  EXPECT_EQ(session->EepromBytes, eeprom);
  EXPECT_EQ(session->ConfigWord, 0x0008);  // LP, code protection on, power-up timer off
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
}

TEST_F(CommandLine, TakesTheFilesConfigurationWordWhenAskedAndOnlyWhenTheFusesCanSayIt) {
  const TVelmoraResult r = RunVelmora({"program", "--config-from-file", "-q", File("ten.hex", Program10)}, Env());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // quiet: nothing but failures
  const auto session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ConfigWord, 0x3FF1);

  // Code protection on part of the memory only, and no word at all: usage errors, chip untouched.
  for (const std::string config : {":02400E00113F60\n", ""}) {
    SCOPED_TRACE(config);
    const TVelmoraResult refused =
        RunVelmora({"program", "--config-from-file", File("partial.hex", config + EndRecord + "\n")}, Env());
    EXPECT_EQ(refused.Status, 2) << refused.Err;
    EXPECT_TRUE(Contains(refused.Err, "--config-from-file")) << refused.Err;
  }
  EXPECT_FALSE(Peer.WaitForSessionStart(200ms));
}

std::vector<std::string> Lines(const std::string& Path) {
  std::ifstream in(Path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string text;
  for (const auto& l : Lines) text += l + "\n";
  return text;
}

// Spoiled copies of a file gpasm made: each is refused with its line before the port is opened,
// and check says the same as program.
TEST_F(CommandLine, ASpoiledFileIsRefusedWithItsLineAndTheChipIsNotTouched) {
  const std::vector<std::string> blink = Lines(VELMORA_EXAMPLES_DIR "/blink.hex");
  ASSERT_EQ(blink.size(), 8u);  // address record, 5 data records, __config, end record
  ASSERT_EQ(blink[5].substr(7, 2), "00");
  ASSERT_EQ(blink.back(), EndRecord);
  auto spoiled = [&](const std::function<void(std::vector<std::string>&)>& Spoil) {
    std::vector<std::string> lines = blink;
    Spoil(lines);
    return Joined(lines);
  };
  const struct {
    const char* Name;
    std::string Text;
    int Line;  // 0: the file as a whole
    const char* Why;
  } cases[] = {
      {"checksum wrong in the last data record",
       spoiled([](auto& L) { L[5].back() = L[5].back() == '0' ? '1' : '0'; }), 6, "checksum does not match"},
      {"a record for word 0x400 before the end record",
       spoiled([](auto& L) { L.insert(L.end() - 1, DataRecord(0x800, {1, 2})); }), 8,
       "word 0x400 is beyond the PIC16F84's 1024 words"},
      {"no end record", spoiled([](auto& L) { L.pop_back(); }), 0, "no end record: the file may be cut short"},
      {"a data record cut to 11 characters", spoiled([](auto& L) { L[3].resize(11); }), 4,
       "byte count does not match the line's length"},
      {"a second record at word 0", spoiled([](auto& L) { L.insert(L.begin() + 4, L[1]); }), 5, "records out of order"},
      {"a blank line after the end record", spoiled([](auto& L) { L.push_back(""); }), 9, "blank line"},
      // The file would end at the Ctrl-Z, the rest of the program unwritten.
      {"a Ctrl-Z in the middle", spoiled([](auto& L) { L[3].insert(0, "\x1A"); }), 0,
       "no end record: the file may be cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string hex = File("spoiled.hex", c.Text);
    // Both name the file as compilers do: file, line, reason.
    const std::string message = "velmora: " + hex + (c.Line ? ":" + std::to_string(c.Line) : "") + ": " + c.Why + "\n";
    const TVelmoraResult program = RunVelmora({"program", hex}, Env());
    EXPECT_EQ(program.Status, 1);
    EXPECT_EQ(program.Err, message);
    const TVelmoraResult check = RunVelmora({"check", hex}, Env());
    EXPECT_EQ(check.Status, 1);
    EXPECT_EQ(check.Err, message);
  }
  EXPECT_FALSE(Peer.WaitForSessionStart(200ms));
}

TEST_F(CommandLine, CheckSaysWhatARunWouldWrite) {
  const TVelmoraResult r = RunVelmora({"check", "--osc", "XT", "--pwrt", File("ten.hex", Program10)}, Env());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Out, "program words: 10 at 0x000-0x009\n")) << r.Out;
  EXPECT_TRUE(Contains(r.Out, "configuration word from the options: 0x3FF1 (_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF); "
                              "the file's, not written: the same\n"))
      << r.Out;
  // What a run sends and takes, from the run's own plan, and the same with an erase first.
  EXPECT_TRUE(Contains(r.Out, "  28 messages, 426 characters, a run of about 3.5 s\n")) << r.Out;
  EXPECT_TRUE(Contains(r.Out, "  with --erase: the erase, then 10 program words (0 blank ones passed over) and 0 data "
                              "EEPROM bytes, a run of about 4.8 s\n"))
      << r.Out;
  EXPECT_FALSE(Peer.WaitForSessionStart(200ms));
}

TEST_F(CommandLine, SerialFailuresEndWithStatusThree) {
  const std::string hex = File("end.hex", EndRecord + "\n");
  // A port that does not exist.
  TVelmoraResult r = RunVelmora({"program", hex}, Env(Dir.Path() + "/no-such-port"));
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Err, DefaultChipLine + "velmora: Serial Error: " + Dir.Path() +
                       "/no-such-port does not exist; 'velmora ports' lists the serial devices present\n");

  // One another program holds.
  const int holder = open(Peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  r = RunVelmora({"program", "--port", Peer.SlavePath(), hex}, Env());
  close(holder);
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Err, DefaultChipLine + "velmora: Serial Error: " + Peer.SlavePath() + " is in use by another program\n");
  Peer.WaitForSessionEnd(1s);  // the holder's opening was a session of its own

  // The adapter goes away in the middle of the configuration phase (92 characters), after the ten
  // words and their nine increments (334): the failure says how far the run got, as a Stop does.
  Peer.HangUpAfter(334 + 40);
  r = RunVelmora({"program", "-q", File("ten.hex", Program10)}, Env());
  EXPECT_EQ(r.Status, 3);
  EXPECT_TRUE(Contains(r.Err, "velmora: Serial Error: " + Peer.SlavePath() + " has gone")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "; stopped after 10 of 10 words; the configuration word was ")) << r.Err;
  const auto session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ProgramWords, Program10Words);
}

// Anything but 1 to 9 is a device path, one in the directory velmora runs in too, with or without "./".
TEST_F(CommandLine, APortArgumentThatIsNoNumberIsADevicePathRelativeOnesToo) {
  const std::string hex = File("end.hex", EndRecord + "\n");
  std::filesystem::create_symlink(Peer.SlavePath(), Dir.Path() + "/port");
  for (const std::string port : {"port", "./port"}) {
    SCOPED_TRACE(port);
    const TVelmoraResult r = RunVelmora({"program", "-q", "--port", port, hex}, Env(), false, 0, Dir.Path());
    EXPECT_EQ(r.Status, 0) << r.Err;
    const auto session = Peer.WaitForSessionEnd(5s);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->ConfigWritten);
  }
}

TEST_F(CommandLine, SigintStopsTheRunClosesThePortAndEndsWith130) {
  TVelmoraProcess velmora({"program", File("ten.hex", Program10)}, Env());
  ASSERT_TRUE(velmora.Started());
  ASSERT_TRUE(Peer.WaitUntil([](const TChipSession& S) { return S.ProgramWords.size() >= 2; }, 20s));
  velmora.Signal(SIGINT);
  const TVelmoraResult r = velmora.Wait(10s);
  EXPECT_EQ(r.Signal, 0) << "killed by the signal instead of ending by itself";
  EXPECT_EQ(r.Status, 130);
  // The port was closed by the program: its session has ended, without the configuration word.
  const auto session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->ConfigWritten);
  EXPECT_LT(session->ProgramWords.size(), Program10Words.size());
}

TEST_F(CommandLine, AProgressBarOnATerminalAndPlainLinesOnAPipe) {
  const std::string hex = File("ten.hex", Program10);
  const TVelmoraResult onTerminal = RunVelmora({"program", "--osc", "XT", "--pwrt", hex}, Env(), true);
  EXPECT_EQ(onTerminal.Status, 0) << onTerminal.Err;
  // After the line that names the chip, the first frame has the file's totals and no time spent yet.
  ASSERT_EQ(onTerminal.Err.substr(0, DefaultChipLine.size() + 2), DefaultChipLine + "\r[") << onTerminal.Err;
  const std::string bar = onTerminal.Err.substr(DefaultChipLine.size());
  const std::string first = bar.substr(0, bar.find('\r', 1));
  EXPECT_TRUE(Contains(first, "] 0/10 words  0:00 spent  0:03 left  Programming Location")) << first;
  EXPECT_TRUE(Contains(onTerminal.Err, "] 10/10 words  ")) << onTerminal.Err;
  EXPECT_TRUE(Contains(onTerminal.Err, " left  Programming Complete")) << onTerminal.Err;
  EXPECT_FALSE(Contains(onTerminal.Err, "warning")) << "the options give the file's word";
  ASSERT_TRUE(Peer.WaitForSessionEnd(5s));

  const TVelmoraResult onPipe = RunVelmora({"program", "--osc", "XT", "--pwrt", hex}, Env());
  // The checksum as above, with the word 0x3FF1: 0x9C32.
  EXPECT_EQ(onPipe.Err, DefaultChipLine +
                            "Programming Location\nSet Configuration\nProgramming Complete: 10 words and configuration "
                            "word 0x3FF1 (_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF) written for a PIC16F84; checksum "
                            "0x9C32, if the chip was blank; the adapter cannot read the chip back; locations the file "
                            "does not hold keep their old values, and a code-protected chip takes none of it; written "
                            "over the chip's old contents: 'velmora program --erase' makes the chip hold exactly this "
                            "file\n");
}

TEST_F(CommandLine, PortsListsWhatEachComNumberStandsFor) {
  // COM2 to COM9 keep their serial ports here: listing them must not open them, as asserted below.
  const TVelmoraResult r = RunVelmora({"ports"}, OnlyCom1());
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::istringstream lines(r.Out);
  std::map<std::string, std::string> com;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  COM", 0) == 0) com[line.substr(2, 4)] = line;
  }
  ASSERT_EQ(com.size(), 9u) << r.Out;
  EXPECT_TRUE(Contains(com["COM1"], Peer.SlavePath())) << com["COM1"];
  EXPECT_TRUE(Contains(com["COM1"], "(VELMORA_COM1)  can be opened")) << com["COM1"];
  // Serial ports of the machine are never opened to find out: one of them is its console.
  EXPECT_TRUE(Contains(com["COM2"], "/dev/ttyS1")) << com["COM2"];
  EXPECT_TRUE(Contains(com["COM2"], "not tried")) << com["COM2"];
  EXPECT_TRUE(Contains(r.Out, "Serial devices:\n")) << r.Out;
  Peer.WaitForSessionEnd(1s);  // opening COM1 to see was a session of its own
}

TEST_F(CommandLine, UsageErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"frobnicate"}, {"program"}, {"program", "a.hex", "b.hex"}, {"program", "--port", "", "a.hex"},
      {"program", "--osc", "QZ", "a.hex"}, {"check", "--port", "2", "a.hex"}, {"ports", "a.hex"}, {"--no-such-option"},
      {"--help-all"}, {"batch", "--count", "0", "a.hex"}, {"batch", "--series", "s", "a.hex"},
      {"batch", "--serial", "5", "a.hex"}, {"program", "--count", "2", "a.hex"}, {"program", "--serial", "5", "a.hex"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const TVelmoraResult r = RunVelmora(args, Env());
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(Contains(r.Err, "Try 'velmora --help'.")) << r.Err;
  }
  const TVelmoraResult version = RunVelmora({"--version"}, Env());
  EXPECT_EQ(version.Out, "velmora " VELMORA_VERSION "\n");
}

// What a user reads when something is wrong, exactly: the binary's standard error as a terminal shows it.
TEST_F(CommandLine, EachMistakeIsToldInOneLineThatSaysWhatWouldWork) {
  const std::string cut = File("cut.hex", DataRecord(0, {0x01, 0x30}) + "\n");
  const std::string checksum = File("checksum.hex", DataRecord(0, {0x01, 0x30}) + "\n:0000000100\n");
  std::filesystem::create_directory(Dir.Path() + "/notes.txt");
  const std::string odd = File("blink\x1b[2J\n.hex", ":00000001FF\n");
  const std::string end = File("end.hex", EndRecord + "\n");
  const std::string hint = "'velmora ports' lists the serial devices present";
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::pair<std::string, std::string>> Env;
    int Status;
    std::string Line;  // the first line of standard error after the one that names the chip a run assumes
  } cases[] = {
      {"a line of the file", {"check", checksum}, Env(), 1, "velmora: " + checksum + ":2: checksum does not match"},
      {"a file cut short", {"check", cut}, Env(), 1, "velmora: " + cut + ": no end record: the file may be cut short"},
      {"a directory", {"check", Dir.Path() + "/notes.txt"}, Env(), 1, "velmora: " + Dir.Path() + "/notes.txt: Is a directory"},
      {"a missing file", {"check", Dir.Path() + "/none.hex"}, Env(), 1,
       "velmora: " + Dir.Path() + "/none.hex: No such file or directory"},
      {"a control character in a file name", {"check", odd + "x"}, Env(), 1,
       "velmora: " + Dir.Path() + "/blink\\x1b[2J\\n.hexx: No such file or directory"},
      {"a port named as on Windows", {"program", "--port", "COM1", end}, Env(), 3,
       "velmora: Serial Error: COM1 does not exist; use --port 1 for COM1, or a device path such as /dev/ttyUSB0; " +
           hint},
      {"a device without its directory", {"program", "--port", "ttyUSB0", end}, Env(), 3,
       "velmora: Serial Error: ttyUSB0 does not exist; use a device path such as /dev/ttyUSB0, or --port 1 to 9 for "
       "COM1 to COM9; " + hint},
      {"a device that is not there", {"program", "--port", Dir.Path() + "/ttyUSB9", end}, Env(), 3,
       "velmora: Serial Error: " + Dir.Path() + "/ttyUSB9 does not exist; " + hint},
      {"an empty VELMORA_COM1", {"program", end}, {{"VELMORA_COM1", ""}, {"XDG_CONFIG_HOME", Dir.Path()}}, 3,
       "velmora: Serial Error: VELMORA_COM1 is set but empty; unset it, or set it to a device path such as /dev/ttyUSB0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVelmoraResult r = RunVelmora(c.Args, c.Env);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    const std::string err = r.Err.rfind(DefaultChipLine, 0) == 0 ? r.Err.substr(DefaultChipLine.size()) : r.Err;
    EXPECT_EQ(err.substr(0, err.find('\n')), c.Line) << r.Err;
  }
  // A name with control characters that a run would write is shown escaped as well.
  const TVelmoraResult shown = RunVelmora({"check", odd}, Env());
  EXPECT_EQ(shown.Status, 0) << shown.Err;
  EXPECT_TRUE(Contains(shown.Out, Dir.Path() + "/blink\\x1b[2J\\n.hex: 1 lines")) << shown.Out;
  EXPECT_FALSE(Peer.WaitForSessionStart(200ms));
}

// A display number nothing serves: no socket and no lock file of an X server.
std::string UnservedDisplay() {
  for (int n = 917; n < 999; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock"))
      return ":" + number;
  }
  return {};
}

TEST_F(CommandLine, WithoutADisplayTheWindowSaysSoInOneLineInsteadOfCrashing) {
  const std::string hex = File("end.hex", EndRecord + "\n");
  const std::string display = UnservedDisplay();
  ASSERT_FALSE(display.empty());
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::pair<std::string, std::string>> Env;
  } cases[] = {
      {"no display set", {}, Env()},
      {"a file for the window", {hex}, Env()},
      {"a display no server serves", {}, {{"DISPLAY", display}, {"XDG_CONFIG_HOME", Dir.Path()}}},
      {"the xcb platform without a display", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", Dir.Path()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVelmoraResult r = RunVelmora(c.Args, c.Env);
    EXPECT_EQ(r.Signal, 0) << "killed by a signal";
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err,
              "velmora: no display: the window needs a desktop session; use 'velmora program FILE' from a terminal, "
              "or 'velmora --help'\n");
    EXPECT_EQ(r.Out, "");
  }
}

TEST_F(CommandLine, TheProgressBarNeverWrapsOnANarrowTerminal) {
  const TVelmoraResult r = RunVelmora({"program", "--osc", "XT", "--pwrt", File("ten.hex", Program10)}, Env(), true, 40);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "10/10 words")) << r.Err;
  // The bar, after the line that names the chip and up to the line that says what was written
  // (messages, which the terminal may wrap).
  ASSERT_EQ(r.Err.rfind(DefaultChipLine.substr(0, DefaultChipLine.size() - 1), 0), 0u) << r.Err;
  const std::size_t from = r.Err.find('\n') + 1;
  const std::string bar = r.Err.substr(from, r.Err.rfind("\nProgramming Complete: ") + 1 - from);
  EXPECT_LT(WidestDrawnLine(bar), 40u) << bar;
  // Drawn in place: one line on the screen in the end.
  EXPECT_EQ(ScreenLines(bar, 40).size(), 1u) << ::testing::PrintToString(ScreenLines(bar, 40));
  ASSERT_TRUE(Peer.WaitForSessionEnd(5s));
}

TEST_F(CommandLine, PortsKeepsItsColumnsWhateverThePathsLengths) {
  const std::string longPath = Dir.Path() + "/" + std::string(60, 'l');
  auto env = OnlyCom1(longPath);
  env.emplace_back("VELMORA_COM2", Peer.SlavePath());
  env.emplace_back("VELMORA_COM3", "");
  const TVelmoraResult r = RunVelmora({"ports"}, env);
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::istringstream lines(r.Out);
  std::vector<std::string> com;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  COM", 0) == 0) com.push_back(line);
  }
  ASSERT_EQ(com.size(), 9u) << r.Out;
  EXPECT_TRUE(Contains(com[0], longPath + "  (VELMORA_COM1)")) << com[0];
  EXPECT_TRUE(Contains(com[2], "(VELMORA_COM3 is set but empty)")) << com[2];
  // Where each line's source and its state begin: the same column on every line that has one.
  const std::size_t from = com[0].find('(');
  const std::size_t state = com[0].find_first_not_of(' ', com[0].find(')') + 1);
  for (const std::string& line : com) {
    EXPECT_EQ(line.find('('), from) << line;
    if (line.find(')') + 1 == line.size()) continue;  // nothing to open
    EXPECT_EQ(line.find_first_not_of(' ', line.find(')') + 1), state) << line;
  }
  EXPECT_TRUE(Contains(com[0], "cannot be opened: no such port")) << com[0];
  EXPECT_TRUE(Contains(com[1], "can be opened")) << com[1];
  Peer.WaitForSessionEnd(1s);  // opening COM2 to see was a session of its own
}

TEST_F(CommandLine, HelpListsTheExitStatusesAndTheVariablesAndNothingOfQts) {
  const TVelmoraResult help = RunVelmora({"--help"}, Env());
  EXPECT_EQ(help.Status, 0);
  for (const std::string part : {"program [options] FILE", "check [options] FILE", "ports", "--port P", "--config-from-file",
                                 "-q, --quiet", "VELMORA_COM1 ... VELMORA_COM9", "0      Programming Complete",
                                 "1      File Error", "2      usage error", "3      Serial Error", "128+N  stopped by signal N",
                                 "erase [--port P]", "--erase", "program writes the file's configuration word",
                                 "1 to 9 for COM1 to COM9, anything else a device path"}) {
    EXPECT_TRUE(Contains(help.Out, part)) << part << "\n" << help.Out;
  }
  EXPECT_FALSE(Contains(help.Out, "help-all")) << help.Out;
  EXPECT_FALSE(Contains(help.Out, "-?")) << help.Out;
}

// A locale with a decimal comma, made from the system's locale sources in the test's own
// directory; nullopt where they or localedef are missing.
std::optional<std::string> CommaLocale(const std::string& Dir) {
  const std::string command = "localedef -i de_DE -f UTF-8 " + Dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return Dir;
}

TEST_F(CommandLine, FiguresHaveADotUnderALocaleWithADecimalComma) {
  const auto locales = CommaLocale(Dir.Path());
  if (!locales) GTEST_SKIP() << "localedef or the de_DE locale source is missing";
  // The locale made does write a comma: the case shows the fault it is for.
  const std::string printf = "LOCPATH=" + *locales + " LC_ALL=de_DE.UTF-8 /usr/bin/printf %.1f 0.5";
  std::FILE* shell = popen(printf.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char comma[16] = {};
  const std::size_t got = std::fread(comma, 1, sizeof comma - 1, shell);
  pclose(shell);
  EXPECT_EQ(std::string(comma, got), "0,5");

  auto env = Env();
  env.insert(env.end(), {{"LOCPATH", *locales}, {"LC_ALL", "de_DE.UTF-8"}});
  const TVelmoraResult r = RunVelmora({"check", File("ten.hex", Program10)}, env);
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::size_t unit = r.Out.find(" s\n");
  ASSERT_NE(unit, std::string::npos) << r.Out;
  const std::size_t figure = r.Out.rfind(' ', unit - 1) + 1;
  const std::string seconds = r.Out.substr(figure, unit - figure);
  EXPECT_TRUE(Contains(seconds, ".") && !Contains(seconds, ",")) << seconds;
}

}  // namespace

// A chip protected by one run takes nothing from the next, and is rewritten whole by an erase
// first; `erase` alone leaves it blank. Every cycle whole, in both sessions of an erase-first run.
TEST_F(CommandLine, AProtectedChipIsRewrittenExactlyAfterAnErase) {
  const TVelmoraResult protect = RunVelmora({"program", "--osc", "XT", "--pwrt", "--cp", "-q", File("ten.hex", Program10)}, Env());
  ASSERT_EQ(protect.Status, 0) << protect.Err;
  // Said even when quiet: it decides whether the chip can be written again.
  EXPECT_TRUE(Contains(protect.Err, "velmora: writing code protection")) << protect.Err;
  EXPECT_FALSE(Contains(protect.Err, "the last run")) << protect.Err;
  ASSERT_TRUE(Peer.WaitForSessionEnd(5s));
  ASSERT_TRUE(Peer.Memory().Protected());

  // Another file: two words, an ID word and EEPROM bytes, its own configuration word.
  const std::string other = DataRecord(0x0004, {0x21, 0x00, 0x22, 0x00}) + "\n" + DataRecord(0x4000, {0x07, 0x00}) + "\n" +
                            DataRecord(0x4202, {0x5A, 0x00}) + "\n:02400E00F53F7C\n" + EndRecord + "\n";
  const std::string hex = File("other.hex", other);
  // The run before on this port is remembered: said before writing, even when quiet.
  const TVelmoraResult plain = RunVelmora({"program", "-q", hex}, Env());
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_EQ(plain.Err, "velmora: the last run on " + Peer.SlavePath() +
                           " left code protection on: a protected chip takes none of this file; --erase erases it first\n");
  const auto ignored = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(ignored);
  EXPECT_GT(ignored->IgnoredWrites, 0u) << "a protected chip took words";

  const TVelmoraResult erased = RunVelmora({"program", "--erase", "-q", hex}, Env());
  ASSERT_EQ(erased.Status, 0) << erased.Err;
  for (int session = 0; session < 2; ++session) {
    const auto s = Peer.WaitForSessionEnd(5s);
    ASSERT_TRUE(s) << "session " << session;
    EXPECT_EQ(s->CharactersLost, 0u);
    for (const auto& f : s->Faults) ADD_FAILURE() << "session " << session << ": " << f.Describe();
  }
  ExpectChipHolds(Peer.Memory(), {{{2, 0x21}, {3, 0x22}}, {{0x2000, 0x07}}, {{1, 0x5A}}, 0x3FF5});

  const TVelmoraResult erase = RunVelmora({"erase"}, Env());
  ASSERT_EQ(erase.Status, 0) << erase.Err;
  EXPECT_TRUE(Contains(erase.Err, "Erase Complete")) << erase.Err;
  const auto s = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(s);
  for (const auto& f : s->Faults) ADD_FAILURE() << f.Describe();
  ExpectChipHolds(Peer.Memory(), {});
  EXPECT_FALSE(Peer.Memory().Protected());
}

// The file's configuration word unless fuse options replace it; code protection only when asked.
TEST_F(CommandLine, TheFilesConfigurationWordByDefaultAndProtectionOnlyWhenAskedFor) {
  const TVelmoraResult r = RunVelmora({"program", File("ten.hex", Program10)}, Env());
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "velmora: writing the file's configuration word 0x3FF1 (_XT_OSC & _WDT_OFF & _PWRTE_ON & "
                              "_CP_OFF)"))
      << r.Err;
  auto session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ConfigWord, 0x3FF1);

  // A file whose word turns code protection on: refused without --cp, chip untouched; written
  // with --config-from-file, saying so.
  const std::string protectedHex = File("cp.hex", DataRecord(0, {0x01, 0x30}) + "\n:02400E000100AF\n" + EndRecord + "\n");
  const TVelmoraResult refused = RunVelmora({"program", "-q", protectedHex}, Env());
  EXPECT_EQ(refused.Status, 2);
  EXPECT_TRUE(Contains(refused.Err, "turns code protection on; --config-from-file writes it (so does --cp with no other "
                                    "fuse option)"))
      << refused.Err;
  EXPECT_FALSE(Peer.WaitForSessionStart(200ms));
  // check says so as well, rather than showing a word that program would not write.
  const TVelmoraResult checked = RunVelmora({"check", protectedHex}, Env());
  EXPECT_EQ(checked.Status, 0);
  EXPECT_TRUE(Contains(checked.Out, "0x0001 (_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_ON); program writes it only with "
                                    "--config-from-file or --cp alone\n"))
      << checked.Out;
  const TVelmoraResult consented = RunVelmora({"check", "--cp", protectedHex}, Env());
  EXPECT_TRUE(Contains(consented.Out, "configuration word from the file: 0x0001 (_XT_OSC & _WDT_OFF & _PWRTE_ON & "
                                      "_CP_ON)\n"))
      << consented.Out;
  const TVelmoraResult asked = RunVelmora({"program", "-q", "--config-from-file", protectedHex}, Env());
  EXPECT_EQ(asked.Status, 0) << asked.Err;
  EXPECT_TRUE(Contains(asked.Err, "velmora: writing code protection")) << asked.Err;
  session = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ConfigWord, 0x0001);
}

// --cp alone consents to a file's word that turns protection on; with other fuse options, or over a
// word that does not, it writes the options' word, and says which even when quiet.
TEST_F(CommandLine, CpAloneWritesTheFilesProtectingWordAndFuseOptionsWithItSayWhatTheyWrite) {
  const std::string protecting = File("cp.hex", DataRecord(0, {0x01, 0x30}) + "\n:02400E000100AF\n" + EndRecord + "\n");
  const std::string xt = File("xt.hex", DataRecord(0, {0x01, 0x30}) + "\n:02400E00F13F80\n" + EndRecord + "\n");
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    const std::string* Hex;
    std::uint16_t Written;
    std::string Instead;  // the line that says the options' word is written instead; empty: none
  } cases[] = {
      {"--cp alone, a protecting word", {"--cp"}, &protecting, 0x0001, ""},
      {"--cp and --wdt, a protecting word", {"--cp", "--wdt"}, &protecting, 0x000F,
       "0x0001 (_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_ON); writing 0x000F (_RC_OSC & _WDT_ON & _PWRTE_OFF & _CP_ON)"},
      {"--cp alone, a word without protection", {"--cp"}, &xt, 0x000B,
       "0x3FF1 (_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF); writing 0x000B (_RC_OSC & _WDT_OFF & _PWRTE_OFF & _CP_ON)"},
      {"--osc XT --cp", {"--osc", "XT", "--cp"}, &xt, 0x0009,
       "0x3FF1 (_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF); writing 0x0009 (_XT_OSC & _WDT_OFF & _PWRTE_OFF & _CP_ON)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"program", "-q"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(*c.Hex);
    // Each case on a chip of its own: a protected one takes no word.
    TChipPeer chip;
    ASSERT_TRUE(chip.Start());
    const TVelmoraResult r = RunVelmora(args, Env(chip.SlavePath()));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "velmora: writing code protection")) << r.Err;
    EXPECT_EQ(Contains(r.Err, "velmora: warning: the file asks for configuration word "), !c.Instead.empty()) << r.Err;
    if (!c.Instead.empty()) {
      EXPECT_TRUE(Contains(r.Err, c.Instead + " from the options")) << r.Err;
    }
    const auto session = chip.WaitForSessionEnd(5s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->ConfigWord, c.Written);
  }
}
