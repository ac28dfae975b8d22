#pragma once
// velmora-sim as a child process: the simulated programmer on a pty, outside the measured process.
// Reads the summary it prints after each session (the port opened, used and closed).
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Child.h"

class TSimProcess {
 public:
  TSimProcess() = default;
  ~TSimProcess();  // ends the child
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  // Starts the program at SimPath as the chip named (velmora-sim's --chip), with its other Options
  // (--fresh-chip); false if it does not come up with its pty within 5 s.
  bool Start(const std::string& SimPath, const std::string& Chip, const std::vector<std::string>& Options = {});
  // The pty the tool is to open as COM1.
  const std::string& SlavePath() const { return Path; }
  // The summary of the next ended session, one line per item without the program's prefix.
  // Empty if none arrives within TimeoutMs.
  std::optional<std::string> NextReport(int TimeoutMs);

 private:
  bool ReadMore(int TimeoutMs);
  std::optional<std::string> TakeReport();
  TChild Sim;
  int Fd = -1;  // the child's standard output and error
  std::string Pending;
  std::string Path;
};
