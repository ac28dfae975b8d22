// Names shown to the user, messages about files, and numbers whatever the locale.
#include "platform/PrintableText.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintableText, ANameIsShownWithItsControlCharactersEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"blink.hex", "blink.hex"},
      {"/home/ana/pic/blink.hex", "/home/ana/pic/blink.hex"},
      {"two\nlines.hex", "two\\nlines.hex"},
      {"tab\there.hex", "tab\\there.hex"},
      {"\x1b[31mred.hex", "\\x1b[31mred.hex"},  // would colour the terminal
      {"bell\a.hex", "bell\\a.hex"},
      {"cr\r.hex", "cr\\r.hex"},
      {"del\x7f.hex", "del\\x7f.hex"},
      {"grüße.hex", "grüße.hex"},                       // UTF-8 stays as it is
      {"latin1\xfc.hex", "latin1\\xfc.hex"},             // a byte that is no UTF-8
      {"c1\xc2\x9b" "31m.hex", "c1\\xc2\\x9b31m.hex"},    // CSI as one character: a control too
      {"cut\xe2\x80", "cut\\xe2\\x80"},                  // a sequence cut short
      {"", ""},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(platform::DisplayName(name), shown) << shown;
}

TEST(PrintableText, AVeryLongNameKeepsItsStartAndItsFileName) {
  const std::string directories = "/home/ana/" + std::string(150, 'd') + "/projects/";
  const std::string shown = platform::DisplayName(directories + "blink.hex");
  EXPECT_EQ(platform::DisplayWidth(shown), 100u) << shown;
  EXPECT_EQ(shown.rfind("/home/ana/ddd", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 13), "\xE2\x80\xA6/blink.hex") << shown;

  // A file name that is long itself: its start and its end, around the ellipsis.
  const std::string name = "a" + std::string(200, 'x') + "z.hex";
  const std::string cut = platform::DisplayName("/tmp/" + name);
  EXPECT_EQ(platform::DisplayWidth(cut), 100u) << cut;
  EXPECT_EQ(cut.rfind("/tmp/axx", 0), 0u) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 5), "z.hex") << cut;

  // An escape is never cut in two, and counts as wide as it is shown.
  const std::string escapes = platform::DisplayName(std::string(80, '\n') + "/x.hex");
  std::string kept;
  for (int i = 0; i < 46; ++i) kept += "\\n";
  EXPECT_EQ(escapes, kept + "\xE2\x80\xA6/x.hex");
  // Up to the limit nothing is cut.
  const std::string hundred = std::string(90, 'p') + "/blink.hex";
  EXPECT_EQ(platform::DisplayName(hundred), hundred);
}

TEST(PrintableText, FileMessagesAreInTheGnuForm) {
  EXPECT_EQ(platform::FileMessage("blink.hex", 37, "checksum does not match"), "blink.hex:37: checksum does not match");
  EXPECT_EQ(platform::FileMessage("blink.hex", 0, "no end record: the file may be cut short"),
            "blink.hex: no end record: the file may be cut short");
  EXPECT_EQ(platform::FileMessage("a\nb.hex", 2, "blank line"), "a\\nb.hex:2: blank line");
}

// The command line's figures under a locale with a decimal comma: see the command-line tests.
TEST(PrintableText, NumbersHaveADot) {
  EXPECT_EQ(platform::Decimal(0.69, 1), "0.7");
  EXPECT_EQ(platform::Decimal(7.5, 2), "7.50");
  EXPECT_EQ(platform::Decimal(1234.0, 0), "1234");
}

}  // namespace
