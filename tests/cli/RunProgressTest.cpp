// The progress line on a terminal of a given width (a pty): one line redrawn in place, never
// wrapped, a resize followed at the next draw, and a warning kept on the screen above the bar.
#include "app/RunProgress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/cli/Screen.h"

namespace {

using namespace std::chrono_literals;

class RunProgressOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, &raw, nullptr), 0);
    Out = fdopen(Slave, "w");
    ASSERT_NE(Out, nullptr);
  }
  void TearDown() override {
    if (Out) std::fclose(Out);
    close(Master);
  }
  void Resize(unsigned short Columns) {
    winsize size{};
    size.ws_col = Columns;
    size.ws_row = 24;
    ASSERT_EQ(ioctl(Master, TIOCSWINSZ, &size), 0);
  }
  // Everything written so far.
  std::string Drawn() {
    std::string text;
    char buffer[4096];
    pollfd p{Master, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      const ssize_t n = read(Master, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  int Master = -1, Slave = -1;
  std::FILE* Out = nullptr;
  const TRunProgress::TClock::time_point Start{};
};

TEST_F(RunProgressOnATerminal, TheBarFitsEachWidthAndFollowsAResize) {
  TRunProgress progress(Out, true, false);
  progress.Begin(1024, 6000 * 7500us, Start);
  for (unsigned short columns : {80, 40, 20, 12, 100}) {
    SCOPED_TRACE(columns);
    Resize(columns);
    progress.Status("Programming Location", Start + 1s);
    progress.WordsWritten(columns, Start + 2s);
    const std::string drawn = Drawn();
    EXPECT_LT(WidestDrawnLine(drawn), columns) << drawn;
    EXPECT_EQ(ScreenLines(drawn, columns).size(), 1u) << drawn;
    // The words written stay in the line down to the narrowest.
    EXPECT_NE(drawn.find(std::to_string(columns) + "/1024"), std::string::npos) << drawn;
    if (columns >= 80) {
      EXPECT_NE(drawn.find("Programming Location"), std::string::npos) << drawn;
    }
  }
  progress.End();
}

TEST_F(RunProgressOnATerminal, AWarningStaysOnTheScreenAboveTheBar) {
  Resize(60);
  TRunProgress progress(Out, true, false);
  progress.Begin(10, 200 * 7500us, Start);
  progress.Status("Programming Location", Start);
  progress.WordsWritten(4, Start + 1s);
  progress.Warning("the adapter answered late");
  progress.WordsWritten(5, Start + 2s);
  progress.End();
  const std::vector<std::string> screen = ScreenLines(Drawn(), 60);
  ASSERT_EQ(screen.size(), 2u) << ::testing::PrintToString(screen);
  EXPECT_EQ(screen[0], "velmora: warning: the adapter answered late");
  EXPECT_NE(screen[1].find("5/10 words"), std::string::npos) << screen[1];
}

}  // namespace
