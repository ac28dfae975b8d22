#include "app/RunProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr std::size_t BarWidth = 24;
constexpr std::size_t ShortestBar = 8;
constexpr std::size_t UnknownColumns = 80;

}  // namespace

std::string ClockText(std::chrono::nanoseconds Time) {
  const auto seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(Time).count());
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  return text;
}

void TRunProgress::Begin(int32_t TotalWords, std::chrono::nanoseconds Duration, TClock::time_point Now) {
  Words = TotalWords;
  LastStatus.clear();  // a run of its own, whatever the one before ended with
  Written = 0;
  TimeLeft = Duration;
  Started = Now;
}

void TRunProgress::Status(const std::string& Text, TClock::time_point Now) {
  if (Text == LastStatus) return;
  LastStatus = Text;
  if (Quiet) return;
  if (Terminal) {
    Draw(Now);
  } else {
    std::fprintf(Out, "%s\n", Text.c_str());
    std::fflush(Out);
  }
}

void TRunProgress::WordsWritten(int32_t Count, TClock::time_point Now) {
  if (Count == Written) return;
  Written = Count;
  if (Terminal && !Quiet) Draw(Now);
}

void TRunProgress::Left(std::chrono::nanoseconds Left, TClock::time_point Now) {
  TimeLeft = Left;
  if (Terminal && !Quiet) Draw(Now);
}

void TRunProgress::Failure(const std::string& Text, const std::string& Reason) {
  FinishLine();
  std::fprintf(Out, "velmora: %s%s%s\n", Text.c_str(), Reason.empty() ? "" : ": ", Reason.c_str());
  std::fflush(Out);
}

void TRunProgress::Warning(const std::string& Text) {
  if (Quiet) return;
  // The warning stays on the screen, the bar goes on below it.
  const bool redraw = BarShown;
  ClearLine();
  std::fprintf(Out, "velmora: warning: %s\n", Text.c_str());
  std::fflush(Out);
  if (redraw) Draw(LastDraw);
}

void TRunProgress::Note(const std::string& Text) {
  if (Quiet) return;
  FinishLine();
  std::fprintf(Out, "velmora: %s\n", Text.c_str());
  std::fflush(Out);
}

void TRunProgress::Completed(const std::string& Text, const std::string& Done, TClock::time_point Now) {
  LastStatus = Text;
  if (Quiet) return;
  if (Terminal) Draw(Now);
  Outcome(Text + (Done.empty() ? "" : ": " + Done), false);
}

void TRunProgress::Outcome(const std::string& Text, bool Always) {
  if (Quiet && !Always) return;
  FinishLine();
  std::fprintf(Out, "%s\n", Text.c_str());
  std::fflush(Out);
}

void TRunProgress::End() { FinishLine(); }

std::string TRunProgress::BarLine(TClock::time_point Now, std::size_t Columns) const {
  char counts[64];
  std::snprintf(counts, sizeof counts, "%d/%d words", Written, Words);
  const std::string spent = "  " + ClockText(Now - Started) + " spent";
  const std::string rest = "  " + ClockText(TimeLeft) + " left  " + LastStatus;
  // The last column stays free: a terminal wraps a line that fills it.
  const std::size_t room = Columns > 0 ? Columns - 1 : 0;
  std::string line = counts + spent + rest;
  // What gives way first: the bar narrows, then goes, then the time spent, then the status's end.
  if (line.size() + 3 + ShortestBar <= room) {
    const std::size_t width = std::min(BarWidth, room - line.size() - 3);
    const std::size_t filled = Words > 0 ? width * static_cast<std::size_t>(std::clamp(Written, 0, Words)) /
                                               static_cast<std::size_t>(Words)
                                         : 0;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + line;
  }
  if (line.size() > room) line = counts + rest;
  line.resize(std::min(line.size(), room));
  return line;
}

std::size_t TerminalColumns(std::FILE* Out) {
  winsize size{};
  if (ioctl(fileno(Out), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return UnknownColumns;
  return size.ws_col;
}

void TRunProgress::Draw(TClock::time_point Now) {
  // Back to the line's start, drawn again, the rest of an older, longer line cleared. The width is
  // asked for at each draw, so a resized terminal gets a line that fits.
  std::fprintf(Out, "\r%s\033[K", BarLine(Now, TerminalColumns(Out)).c_str());
  std::fflush(Out);
  BarShown = true;
  LastDraw = Now;
}

void TRunProgress::ClearLine() {
  if (!BarShown) return;
  std::fputs("\r\033[K", Out);
  BarShown = false;
}

void TRunProgress::FinishLine() {
  if (!BarShown) return;
  std::fputc('\n', Out);
  std::fflush(Out);
  BarShown = false;
}
