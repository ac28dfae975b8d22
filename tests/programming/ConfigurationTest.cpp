// Each chip's configuration word against the gputils header that users' __config lines take their
// names from: the header is read here, and the tool's names, words and fuses are held to it.
#include "programming/Configuration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/EachChip.h"

namespace {

const std::string HeaderDir = "/usr/share/gputils/header/";

// The header's configuration names and values: every "_NAME EQU H'xxxx'" but the addresses it
// names in configuration space (_CONFIG, _IDLOC0, _DEVID1).
std::map<std::string, uint16_t> HeaderNames(const TChipModel& Chip) {
  std::ifstream in(HeaderDir + std::string(Chip.Header));
  std::map<std::string, uint16_t> names;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, equ, value;
    fields >> name >> equ >> value;
    if (name.size() < 2 || name[0] != '_' || equ != "EQU" || value.size() < 4 || value.rfind("H'", 0) != 0) continue;
    const auto number = static_cast<uint16_t>(std::stoul(value.substr(2, value.find('\'', 2) - 2), nullptr, 16));
    if (number >= 0x2000 && number < 0x2100) continue;
    names[name] = number;
  }
  return names;
}

class Configuration : public ::testing::TestWithParam<const TChipModel*> {
 protected:
  const TChipModel& Chip = *GetParam();
  const std::map<std::string, uint16_t> Header = HeaderNames(Chip);
};
INSTANTIATE_TEST_SUITE_P(EachChip, Configuration, ::testing::ValuesIn(EachChipModel()), ChipTestName);

TEST_P(Configuration, EveryNameOfTheHeaderGivesTheHeadersValueAndNoOtherNameIsTaken) {
  ASSERT_GE(Header.size(), 10u) << "no names read from " << HeaderDir << Chip.Header;
  std::map<std::string, uint16_t> model;
  for (const TConfigName& n : Chip.Configuration.Names) model[std::string(n.Name)] = n.Value;
  EXPECT_EQ(model, Header);
  for (const auto& [name, value] : Header) {
    SCOPED_TRACE(name);
    const TParsedConfiguration parsed = ParseConfiguration(Chip, name);
    ASSERT_TRUE(parsed.Word) << parsed.Problem;
    EXPECT_EQ(*parsed.Word, value);
  }
}

// Whatever bits a word has, its names (and the number for bits no name gives) & back to it.
TEST_P(Configuration, EveryWordDecodesToNamesWhoseAndGivesItBack) {
  for (uint32_t word = 0; word <= 0x3FFF; ++word) {
    const std::string names = ConfigurationNames(Chip, static_cast<uint16_t>(word));
    const TParsedConfiguration parsed = ParseConfiguration(Chip, names);
    ASSERT_TRUE(parsed.Word) << names << ": " << parsed.Problem;
    ASSERT_EQ(*parsed.Word, word) << names;
  }
}

// The fuse controls mean the same on every chip: PWRT ticked is the header's _PWRTE_ON, whatever
// the bit's polarity, and the word is the & of the header's values for what the controls say.
TEST_P(Configuration, TheFusesMakeTheWordTheHeadersNamesSay) {
  const char* const oscillators[] = {"_RC_OSC", "_HS_OSC", "_XT_OSC", "_LP_OSC"};
  for (int osc = 0; osc < 4; ++osc) {
    for (int bits = 0; bits < 8; ++bits) {
      const TFuses fuses{osc, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
      const std::string want = std::string(oscillators[osc]) + (fuses.WDT ? " & _WDT_ON" : " & _WDT_OFF") +
                               (fuses.PWRT ? " & _PWRTE_ON" : " & _PWRTE_OFF") + (fuses.CP ? " & _CP_ON" : " & _CP_OFF");
      SCOPED_TRACE(want);
      uint16_t fromHeader = 0x3FFF;
      for (const char* name : {oscillators[osc], fuses.WDT ? "_WDT_ON" : "_WDT_OFF", fuses.PWRT ? "_PWRTE_ON" : "_PWRTE_OFF",
                               fuses.CP ? "_CP_ON" : "_CP_OFF"}) {
        ASSERT_EQ(Header.count(name), 1u);
        fromHeader &= Header.at(name);
      }
      const uint16_t word = ConfigurationWord(Chip, fuses);
      EXPECT_EQ(word, fromHeader);
      EXPECT_EQ(ConfigurationNames(Chip, word), want);
      EXPECT_EQ(FusesOf(Chip, word), fuses);
    }
  }
}

// Words the controls cannot show: code protection on part of the memory, and on the 16C84 a bit
// that no setting uses at 0.
TEST(ConfigurationWords, WordsTheFusesCannotShowHaveNoFusesAndANumberInTheirNames) {
  const TChipModel& f84 = *FindChip("16F84");
  const TChipModel& c84 = *FindChip("16C84");
  EXPECT_EQ(FusesOf(f84, 0x3F01), std::nullopt);
  EXPECT_EQ(ConfigurationNames(f84, 0x3F01), "_XT_OSC & _WDT_OFF & _PWRTE_ON & 0x3F0F");
  EXPECT_EQ(DescribeConfiguration(f84, 0x3F01), "XT, watchdog off, power-up timer on, code protection partial");
  // A 16F84's protected word on a 16C84: protected there too, and its power-up timer off.
  EXPECT_EQ(FusesOf(c84, 0x0001), std::nullopt);
  EXPECT_EQ(ConfigurationNames(c84, 0x0001), "_XT_OSC & _WDT_OFF & _PWRTE_OFF & _CP_ON & 0x001F");
  EXPECT_EQ(DescribeConfiguration(c84, 0x3FE9), "XT, watchdog off, power-up timer on, code protection on");
}

TEST(ConfigurationWords, ExpressionsAsUsersWriteThemAndWhyOthersAreRefused) {
  const TChipModel& f84 = *FindChip("16F84");
  const TChipModel& c84 = *FindChip("16C84");
  const struct {
    const TChipModel& Chip;
    const char* Expression;
    std::optional<uint16_t> Word;
    const char* Problem;  // a part of it
  } cases[] = {
      {f84, "_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF", 0x3FF1, ""},
      {f84, "_CP_OFF&_PWRTE_ON&_WDTE_OFF&_FOSC_XT", 0x3FF1, ""},
      {f84, "  _xt_osc &_pwrte_on  ", 0x3FF5, ""},
      {f84, "0x3FF1", 0x3FF1, ""},
      {f84, "16369", 0x3FF1, ""},
      {f84, "_HS_OSC & 0x3FF7", 0x3FF6, ""},
      {c84, "_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_ON", 0x3FE9, ""},
      {c84, "_FOSC_XT", std::nullopt, "_FOSC_XT is no name of the PIC16C84's configuration word; p16c84.inc has _RC_OSC"},
      {f84, "_XT_OSC & _WTD_OFF", std::nullopt,
       "_WTD_OFF is no name of the PIC16F84's configuration word; p16f84.inc has _RC_OSC _HS_OSC"},
      {f84, "3FF1", std::nullopt, "(or give a number such as 0x3FF1)"},
      {f84, "0x4000", std::nullopt, "0x4000 does not fit the configuration word's 14 bits"},
      {f84, "_XT_OSC & _HS_OSC", std::nullopt, "_XT_OSC and _HS_OSC both set the oscillator, differently"},
      {f84, "_XT_OSC &", std::nullopt, "missing"},
      {f84, "", std::nullopt, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expression);
    const TParsedConfiguration parsed = ParseConfiguration(c.Chip, c.Expression);
    EXPECT_EQ(parsed.Word, c.Word);
    EXPECT_NE(parsed.Problem.find(c.Problem), std::string::npos) << parsed.Problem;
    EXPECT_EQ(parsed.Problem.empty(), c.Word.has_value());
  }
}

}  // namespace
