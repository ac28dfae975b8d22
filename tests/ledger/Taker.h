#pragma once
// ledger-taker, the test's helper process on a ledger, with its input held open (it waits for
// the end of it) and its output read line by line.
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/Child.h"

class TTaker {
 public:
  // Args follow the program's name; with AsUser, it runs as that user through runuser.
  explicit TTaker(const std::vector<std::string>& Args, const std::string& AsUser = "");
  ~TTaker();
  TTaker(const TTaker&) = delete;
  TTaker& operator=(const TTaker&) = delete;

  pid_t Pid() const { return Child.Pid(); }
  // The next line it prints, without its newline; empty if none comes within Timeout.
  std::string Line(std::chrono::milliseconds Timeout = std::chrono::seconds(60));
  // Ends its input, reads the rest of its output, and waits for it; its exit status, -1 if it
  // did not end by itself within Timeout.
  int Finish(std::chrono::milliseconds Timeout = std::chrono::minutes(5));
  void Kill() { Child.Kill(); }
  const std::string& Output() const { return Out; }
  std::string Errors() const;

 private:
  bool ReadSome(int TimeoutMs);
  TChild Child;
  int In = -1;
  int OutFd = -1;
  std::string Out;
  std::size_t Taken = 0;
  std::string ErrPath;
};
