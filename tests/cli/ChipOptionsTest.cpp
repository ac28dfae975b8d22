// The chip in the socket and its configuration word on the command line: --chip, the chip chosen
// in the window, --config by the headers' names, and the checksum; the real binary against an
// emulated chip of the model named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "emulator/ChipPeer.h"
#include "tests/cli/VelmoraProcess.h"
#include "tests/support/DataRecord.h"
#include "tests/support/EachChip.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string EndRecord = ":00000001FF\n";
// Words 0x3001 to 0x300A at 0 to 9; the file's __config asks for XT with the power-up timer.
const std::string Program10 = DataRecord(0, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x04, 0x30, 0x05, 0x30, 0x06, 0x30,
                                             0x07, 0x30, 0x08, 0x30}) +
                              "\n" + DataRecord(16, {0x09, 0x30, 0x0A, 0x30}) + "\n:02400E00F13F80\n" + EndRecord;

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class ChipOptions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Dir.Path().empty()); }
  std::string File(const std::string& Name, const std::string& Text) {
    return Dir.Write(Name, Text);
  }
  // COM1 on Peer, the other COM numbers on no device, settings of the test's own.
  std::vector<std::pair<std::string, std::string>> Env(const TChipPeer& Peer) const {
    std::vector<std::pair<std::string, std::string>> env = {{"VELMORA_COM1", Peer.SlavePath()},
                                                           {"XDG_CONFIG_HOME", Dir.Path()},
                                                           {"XDG_DATA_HOME", Dir.Path()}};
    for (int n = 2; n <= 9; ++n) env.emplace_back("VELMORA_COM" + std::to_string(n), Dir.Path() + "/no-port");
    return env;
  }
  TTempDir Dir{"velmora-chip"};
};

class ChipOptionsOnEachChip : public ChipOptions, public ::testing::WithParamInterface<const TChipModel*> {};
INSTANTIATE_TEST_SUITE_P(EachChip, ChipOptionsOnEachChip, ::testing::ValuesIn(EachChipModel()), ChipTestName);

// Each chip through --chip, against an emulated chip of that model, which holds the tool to the
// chip's own cycle: every cycle whole, nothing lost, and the chip named in the first line and in
// the last. The file's word: XT, the power-up timer on, which is 0x3FF9 in p16c84.inc.
TEST_P(ChipOptionsOnEachChip, ARunWaitsThisChipsCycleAndSaysWhichChipItWasFor) {
  const TChipModel& chip = *GetParam();
  TChipPeer peer;
  ASSERT_TRUE(peer.Start({}, TWireModel::OverPty(), chip));
  const bool c84 = chip.Name == "PIC16C84";
  const std::string name(chip.Name);
  const TVelmoraResult r =
      RunVelmora({"program", "--chip", name.substr(3), "--config", "_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF",
                  File("ten.hex", Program10)},
                 Env(peer));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err.substr(0, r.Err.find('\n') + 1), "velmora: programming a " + name + " (--chip)\n") << r.Err;
  EXPECT_TRUE(Contains(r.Err, std::string(" written for a ") + name + "; checksum 0x")) << r.Err;
  const auto session = peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ProgramWords.size(), 10u);
  EXPECT_EQ(session->ConfigWord, c84 ? 0x3FF9 : 0x3FF1);
  EXPECT_EQ(session->CharactersLost, 0u);
  for (const auto& f : session->Faults) ADD_FAILURE() << f.Describe();
}

// A file for a 1K chip refused for the 16F83 before the port opens, with the line that goes
// beyond its 512 words; on the 16F84 the same file is written.
TEST_F(ChipOptions, AFileBeyondTheChipsMemoryIsRefusedWithItsLine) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  const std::string hex = File("big.hex", DataRecord(0, {0x01, 0x30}) + "\n" + DataRecord(0x400, {0x02, 0x30}) + "\n" + EndRecord);
  for (const char* command : {"check", "program"}) {
    SCOPED_TRACE(command);
    const TVelmoraResult r = RunVelmora({command, "--chip", "pic16f83", hex}, Env(peer));
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "velmora: " + hex + ":2: word 0x200 is beyond the PIC16F83's 512 words\n");
  }
  EXPECT_FALSE(peer.WaitForSessionStart(200ms));
  const TVelmoraResult check = RunVelmora({"check", hex}, Env(peer));
  EXPECT_EQ(check.Status, 0) << check.Err;
  EXPECT_TRUE(Contains(check.Out, "program words: 2 at 0x000, 0x200\n")) << check.Out;
}

// What a user mistypes is said in one line, with what would work, and the chip is not touched.
TEST_F(ChipOptions, UnknownChipsAndNamesAndOptionsThatClashAreUsageErrors) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  const std::string hex = File("ten.hex", Program10);
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Line;  // the first line of standard error
  } cases[] = {
      {"a chip this tool does not program", {"program", "--chip", "16F628", hex},
       "velmora: --chip 16F628: not a chip this tool programs; give PIC16F84, PIC16F84A, PIC16F83 or PIC16C84"},
      {"on erase too", {"erase", "--chip", "PIC16F877"},
       "velmora: --chip PIC16F877: not a chip this tool programs; give PIC16F84, PIC16F84A, PIC16F83 or PIC16C84"},
      {"a name the header does not have", {"program", "--config", "_XT_OSC & _WTD_OFF", hex},
       "velmora: --config: _WTD_OFF is no name of the PIC16F84's configuration word; p16f84.inc has _RC_OSC _HS_OSC "
       "_XT_OSC _LP_OSC _FOSC_EXTRC _FOSC_HS _FOSC_XT _FOSC_LP _WDT_ON _WDT_OFF _WDTE_ON _WDTE_OFF _PWRTE_ON _PWRTE_OFF "
       "_CP_ON _CP_OFF (or give a number such as 0x3FF1)"},
      {"a name of another chip's header", {"check", "--chip", "16C84", "--config", "_FOSC_XT", hex},
       "velmora: --config: _FOSC_XT is no name of the PIC16C84's configuration word; p16c84.inc has _RC_OSC _HS_OSC "
       "_XT_OSC _LP_OSC _WDT_ON _WDT_OFF _PWRTE_ON _PWRTE_OFF _CP_ON _CP_OFF (or give a number such as 0x3FF1)"},
      {"with a fuse option", {"program", "--config", "_XT_OSC", "--pwrt", hex},
       "velmora: --config does not go with --osc, --cp, --pwrt or --wdt"},
      {"with the file's word", {"program", "--config", "0x3FF1", "--config-from-file", hex},
       "velmora: --config does not go with --config-from-file"},
      {"a word the fuses cannot write", {"program", "--config", "0x3F01", hex},
       "velmora: --config: 0x3F01 (_XT_OSC & _WDT_OFF & _PWRTE_ON & 0x3F0F) cannot be written: this tool writes code "
       "protection all on or all off, and the bits that no setting uses as 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVelmoraResult r = RunVelmora(c.Args, Env(peer));
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_EQ(r.Err.substr(0, r.Err.find('\n')), c.Line);
  }
  EXPECT_FALSE(peer.WaitForSessionStart(200ms));
}

// _CP_ON in --config asks for protection as --cp does: said even with -q, and written.
TEST_F(ChipOptions, CodeProtectionByNameIsAskingForIt) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  const TVelmoraResult r =
      RunVelmora({"program", "-q", "--config", "_CP_ON & _XT_OSC & _PWRTE_ON & _WDT_OFF", File("ten.hex", Program10)}, Env(peer));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "velmora: writing code protection")) << r.Err;
  const auto session = peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ConfigWord, 0x0001);
  EXPECT_TRUE(session->MemoryAtEnd.Protected());
}

// Without --chip, the chip last chosen in the window, said as such; check names it first and
// gives the checksum of what a run writes: 1014 blank words and the ten 0x3001 to 0x300A
// (0xFC00 - 10 x 0x3FFF + 0x1E037 = 0x5C41 in 16 bits) and the file's word 0x3FF1: 0x9C32.
TEST_F(ChipOptions, WithoutChipTheWindowsChoiceAndCheckGivesTheChecksum) {
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  const std::string hex = File("ten.hex", Program10);
  const TVelmoraResult first = RunVelmora({"check", hex}, Env(peer));
  EXPECT_EQ(first.Status, 0) << first.Err;
  EXPECT_TRUE(Contains(first.Out, "ten.hex: 4 lines, a run on a PIC16F84 (the default; --chip names another) would write:\n"))
      << first.Out;
  EXPECT_TRUE(Contains(first.Out, "  configuration word from the file: 0x3FF1 (_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF)\n"))
      << first.Out;
  EXPECT_TRUE(Contains(first.Out, "  checksum 0x9C32\n")) << first.Out;

  std::filesystem::create_directories(Dir.Path() + "/velmora");
  std::ofstream(Dir.Path() + "/velmora/velmora.conf") << "[Window]\nChip=PIC16F84A\n";
  const TVelmoraResult chosen = RunVelmora({"check", hex}, Env(peer));
  EXPECT_EQ(chosen.Status, 0) << chosen.Err;
  EXPECT_TRUE(Contains(chosen.Out, "a run on a PIC16F84A (as last chosen in the window; --chip names another) would write:\n"))
      << chosen.Out;
  // The 16F84A's shorter cycle: 11 cycles of 10 ms rather than 22 ms (the margin included).
  EXPECT_TRUE(Contains(chosen.Out, "a run of about 3.4 s\n")) << chosen.Out;
  const TVelmoraResult named = RunVelmora({"check", "--chip", "16f84", hex}, Env(peer));
  EXPECT_TRUE(Contains(named.Out, "a run on a PIC16F84 (--chip) would write:\n")) << named.Out;
  EXPECT_TRUE(Contains(named.Out, "a run of about 3.5 s\n")) << named.Out;
}

}  // namespace
