#include "app/RunProgress.h"

#include <algorithm>

namespace {

constexpr int BarWidth = 24;

std::string Clock(std::chrono::nanoseconds Time) {
  const auto seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(Time).count());
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

void TRunProgress::Begin(int32_t TotalWords, std::chrono::nanoseconds Duration, TClock::time_point Now) {
  Words = TotalWords;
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
  FinishLine();
  std::fprintf(Out, "velmora: warning: %s\n", Text.c_str());
  std::fflush(Out);
}

void TRunProgress::End() { FinishLine(); }

std::string TRunProgress::BarLine(TClock::time_point Now) const {
  const int filled = Words > 0 ? static_cast<int>(int64_t{BarWidth} * std::min(Written, Words) / Words) : 0;
  char counts[64];
  std::snprintf(counts, sizeof counts, "%d/%d words", Written, Words);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(BarWidth - filled), '.') +
         "] " + counts + "  " + Clock(Now - Started) + " spent  " + Clock(TimeLeft) +
         " left  " + LastStatus;
}

void TRunProgress::Draw(TClock::time_point Now) {
  // Back to the line's start, drawn again, the rest of an older, longer line cleared.
  std::fprintf(Out, "\r%s\033[K", BarLine(Now).c_str());
  std::fflush(Out);
  BarShown = true;
}

void TRunProgress::FinishLine() {
  if (!BarShown) return;
  std::fputc('\n', Out);
  std::fflush(Out);
  BarShown = false;
}
