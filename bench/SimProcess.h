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
  // (--fresh-chip), on Ports ptys, a chip each; false if it does not come up with them within 5 s.
  bool Start(const std::string& SimPath, const std::string& Chip, const std::vector<std::string>& Options = {},
             int Ports = 1);
  // The pty the tool is to open as COM1, or as COM<Port>.
  const std::string& SlavePath(int Port = 1) const { return Paths.at(static_cast<std::size_t>(Port - 1)); }
  // The summary of the next ended session, one line per item without the program's prefix.
  // Empty if none arrives within TimeoutMs.
  std::optional<std::string> NextReport(int TimeoutMs);

 private:
  bool ReadMore(int TimeoutMs);
  std::optional<std::string> TakeReport();
  TChild Sim;
  int Fd = -1;  // the child's standard output and error
  std::string Pending;
  std::vector<std::string> Paths;
};
