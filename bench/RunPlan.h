#pragma once
// How many acting ticks a programming run of a HEX file needs, counted from the run's rules
// rather than by running it, so that a benchmark can hold a real run against the floor.
#include <optional>
#include <string>

struct TRunPlan {
  int Lines = 0;
  int Words = 0;         // program words the run writes
  int ActingTicks = 0;   // from the first tick after Start to the completing tick
  int TxEmptyWaits = 0;  // acting ticks that must first see a transmitter-empty event and 10 ms
};

// Empty when the file cannot be read. Expects the well-formed lines an assembler writes.
std::optional<TRunPlan> PlanRun(const std::string& HexPath);
