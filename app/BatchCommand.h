#pragma once
// `velmora batch`: one checked file written to chip after chip through one adapter, or round after
// round through a gang of them, a line of standard input before each chip or round (Enter on a
// terminal), each chip with its own serial number from the ledger, a line after each chip and a
// summary at the end.
#include <optional>
#include <string>

#include "app/CommandLineRun.h"
#include "programming/SerialNumber.h"

struct TBatchOptions : TProgramOptions {
  int Count = 0;  // 0: until the input ends or says q
  std::optional<TSerialPlacement> Serial;
  std::string Series;  // with Serial
};

// The series a batch of File uses without --series: the file's name without its directory and
// its last extension.
std::string DefaultSeries(const std::string& File);

// The exit status (ExitStatus.h): 0 when every chip begun was written; 2 for a series the ledger
// holds with other values, or a number that does not fit its place; 3 when a port failed; 4 for
// the ledger; 128 + the signal that ended the batch. A gang's batch goes on past a socket's port
// failure, and ends with 3 all the same.
int BatchChips(const TBatchOptions& Options);
