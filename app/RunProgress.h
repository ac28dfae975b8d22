#pragma once
// What `velmora program` tells its user on standard error while a run goes: a progress bar on a
// terminal (words written of the file's, time spent, time left from the run's plan) in one line that
// fits the terminal's width as it is at each draw, plain status lines elsewhere, failures always,
// and with Quiet nothing but failures.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// "4:05": minutes and seconds, as the progress lines show time.
std::string ClockText(std::chrono::nanoseconds Time);
// The width of the terminal Out shows on, as it is now; 80 when it does not say.
std::size_t TerminalColumns(std::FILE* Out);

class TRunProgress {
 public:
  using TClock = std::chrono::steady_clock;
  TRunProgress(std::FILE* Out, bool Terminal, bool Quiet) : Out(Out), Terminal(Terminal), Quiet(Quiet) {}

  // The run begins: Words to write, in a run that takes Duration.
  void Begin(int32_t Words, std::chrono::nanoseconds Duration, TClock::time_point Now);
  void Status(const std::string& Text, TClock::time_point Now);
  void WordsWritten(int32_t Count, TClock::time_point Now);
  // What the rest of the run takes.
  void Left(std::chrono::nanoseconds TimeLeft, TClock::time_point Now);
  // A failure, in one line: the status text and the reason.
  void Failure(const std::string& Text, const std::string& Reason);
  void Warning(const std::string& Text);
  // Something the user should know, not a warning: "velmora: writing the file's configuration word ...".
  void Note(const std::string& Text);
  // The run's end: the bar drawn a last time with Text, then Text and what was done in a line of
  // its own ("Programming Complete: 24 words ... written; ...").
  void Completed(const std::string& Text, const std::string& Done, TClock::time_point Now);
  // A line of its own after the bar; with Quiet only when Always.
  void Outcome(const std::string& Text, bool Always);
  // The run is over: the bar's line is finished.
  void End();

  // The bar's line as it is drawn on a terminal Columns wide, without the carriage return:
  // always shorter than Columns, so that the terminal never wraps it.
  std::string BarLine(TClock::time_point Now, std::size_t Columns = 80) const;

 private:
  void Draw(TClock::time_point Now);
  void FinishLine();
  // Takes the bar's line away, so that a message can stand where it was.
  void ClearLine();

  std::FILE* Out;
  bool Terminal;
  bool Quiet;
  bool BarShown = false;
  TClock::time_point LastDraw{};
  std::string LastStatus;
  int32_t Words = 0, Written = 0;
  std::chrono::nanoseconds TimeLeft{0};
  TClock::time_point Started{};
};
