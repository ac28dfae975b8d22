// Runs HEX files that gpasm made from sample.asm through the programming run, and reads its
// messages back as the chip would; and one that gpasm makes but the chip cannot take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/programming/MessageDecoder.h"
#include "tests/support/RunHarness.h"

namespace {

// The program words of sample.asm.
const std::map<int, int> SampleWords = {
    {0x000, 0x2806},                                                                   // goto main
    {0x004, 0x110B}, {0x005, 0x0009},                                                  // bcf INTCON,T0IF; retfie
    {0x006, 0x1683}, {0x007, 0x0186}, {0x008, 0x1283}, {0x009, 0x308C}, {0x00A, 0x0086},  // main
    {0x00B, 0x0986}, {0x00C, 0x280B},                                                  // loop
    {0x010, 0x0782}, {0x011, 0x3400}, {0x012, 0x3401}, {0x013, 0x3402}, {0x014, 0x3403},  // table
    {0x015, 0x3404}, {0x016, 0x3405}, {0x017, 0x3406}, {0x018, 0x3407}, {0x019, 0x3408},
    {0x01A, 0x3409},
    {0x3FE, 0x3FFF}, {0x3FF, 0x0000},
};

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

struct TSample {
  const char* Name;
  const char* Path;
  bool CrLf;
};

void PrintTo(const TSample& Sample, std::ostream* Out) { *Out << Sample.Name; }

class GpasmRun : public testing::TestWithParam<TSample> {};

TEST_P(GpasmRun, ProgramsExactlyTheFilesWords) {
  const std::string Generated = ReadAll(GetParam().Path);
  ASSERT_FALSE(Generated.empty()) << GetParam().Path;
  // The file carries what makes it hard: the leading address record, the configuration word,
  // ID locations and data EEPROM, with line feeds alone.
  EXPECT_EQ(Generated.rfind(":020000040000FA\n", 0), 0u);
  EXPECT_NE(Generated.find("\n:02400E00"), std::string::npos);
  EXPECT_NE(Generated.find("\n:08400000"), std::string::npos);
  EXPECT_NE(Generated.find("\n:08420000"), std::string::npos);
  EXPECT_EQ(Generated.find('\r'), std::string::npos);

  std::string Path = GetParam().Path;
  std::string CopyPath;
  if (GetParam().CrLf) {
    std::string Converted;
    for (char Ch : Generated) Converted += Ch == '\n' ? std::string("\r\n") : std::string(1, Ch);
    CopyPath = testing::TempDir() + "sample-crlf-XXXXXX";
    const int Fd = mkstemp(CopyPath.data());
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(write(Fd, Converted.data(), Converted.size()), static_cast<ssize_t>(Converted.size()));
    close(Fd);
    Path = CopyPath;
  }

  // XT and the power-up timer, as the file's __config asks; the word always comes from the fuses.
  TRunHarness Run;
  Run.FuseSettings = {2, false, true, false};
  ASSERT_TRUE(Run.Start(Path));
  ASSERT_TRUE(Run.RunToEnd());
  if (!CopyPath.empty()) unlink(CopyPath.c_str());
  EXPECT_EQ(Run.Statuses.back(), "Programming Complete");

  // Each word is shown with the address the chip's counter stands at when it is written, each data
  // EEPROM byte with its address in the EEPROM ("EE 3"); the configuration phase shows none.
  TMessageDecoder Chip;
  std::vector<std::string> Shown = {""};
  for (const std::string& Message : Run.Messages) {
    const std::string token = Chip.Token(Message);
    ASSERT_NE(token, "?") << Chip.Problem();
    if (token[0] == 'W' && Chip.Counter < 0x2000) Shown.push_back(token.substr(1));
    if (token[0] == 'E') Shown.push_back("EE " + token.substr(1));
    if (token == "C") Shown.push_back("");
  }
  EXPECT_EQ(Run.Addresses, Shown);
  EXPECT_EQ(Chip.ProgramWrites, SampleWords);
  // The ID locations and data EEPROM as the file holds them; the configuration word from the fuses.
  EXPECT_EQ(Chip.ConfigWrites, (std::map<int, int>{{0x2000, 1}, {0x2001, 2}, {0x2002, 3}, {0x2003, 4}, {0x2007, 0x3FF1}}));
  EXPECT_EQ(Chip.EepromWrites, (std::map<int, int>{{0, 1}, {1, 2}, {2, 3}, {3, 0xFF}}));
  // The check knew beforehand what the run would send.
  EXPECT_EQ(Run.Check.Characters(), static_cast<uint64_t>(Run.CharactersSent));
}

INSTANTIATE_TEST_SUITE_P(Formats, GpasmRun,
                         testing::Values(TSample{"inhx8m", VELMORA_SAMPLE_HEX_INHX8M, false},
                                         TSample{"inhx32", VELMORA_SAMPLE_HEX_INHX32, false},
                                         TSample{"inhx8m_crlf", VELMORA_SAMPLE_HEX_INHX8M, true}),
                         [](const testing::TestParamInfo<TSample>& Info) { return std::string(Info.param.Name); });

// gpasm writes "dw" words in the data EEPROM's space whole; a byte cannot hold them, and the file
// is refused at their line before the port opens, rather than their high byte dropped.
TEST(GpasmFile, EepromWordsThatNoByteHoldsAreRefused) {
  TRunHarness Run;
  EXPECT_FALSE(Run.Start(VELMORA_EEPROM_WORDS_HEX));
  EXPECT_EQ(Run.Reasons,
            std::vector<std::string>{std::string(VELMORA_EEPROM_WORDS_HEX) + ":3: data EEPROM byte 1 is 0x3412: a byte holds 0x00 to 0xFF"});
  EXPECT_EQ(Run.MessagesSent, 0);
  EXPECT_FALSE(Run.PortOpen);
}

}  // namespace
