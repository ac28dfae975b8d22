#pragma once
// What a run of a HEX file sends and how long the chip needs for it, from the run's own plan, so
// that a benchmark can hold a real run against it.
#include <cstdint>
#include <optional>
#include <string>

#include "programming/ChipModel.h"

struct TPlanFigures {
  int Lines = 0;         // of the file, as the reader cuts them
  int Words = 0;         // program words the run writes
  int64_t Characters = 0;
  int Messages = 0;
  int Cycles = 0;        // programming cycles (Begin Programming)
  double LineSeconds = 0;  // every character x 7.5 ms
  double CycleSeconds = 0;  // the chip's programming cycle
  double ChipFloor = 0;    // the line time and the chip's cycle for every cycle
  double Estimate = 0;     // what the run's plan says the run takes
};

// For a run on Chip; empty when the file is refused.
std::optional<TPlanFigures> PlanFigures(const std::string& HexPath, const TChipModel& Chip = DefaultChip());
