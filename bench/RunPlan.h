#pragma once
// A dry run of a HEX file: the real programming run through the test harness, on the harness's
// clock, with the line time of 1200 baud 7N1 and no port, so that a benchmark can hold a real run
// against its figures.
#include <cstdint>
#include <optional>
#include <string>

struct TRunPlan {
  int Lines = 0;         // of the file, as the reader cuts them
  int Words = 0;         // program words the run writes
  int ActingTicks = 0;   // from the first tick after Start to the completing tick
  int TicksFired = 0;    // up to the completing tick, those that could not act too
  int64_t Characters = 0;
  int Messages = 0;
  int TxEmptyWaits = 0;  // messages after which the next acting tick waits for the transmitter-empty event and 10 ms
  double Seconds = 0;    // from Start to the completing tick
  std::string Status;    // the last status shown
};

// Empty when the file cannot be opened.
std::optional<TRunPlan> PlanRun(const std::string& HexPath);
