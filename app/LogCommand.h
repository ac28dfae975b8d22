#pragma once
// velmora log: the runs the ledger recorded, as a table or as CSV.
#include <string>
#include <vector>

#include "ledger/LedgerRecords.h"

struct TLogOptions {
  std::string Series;  // empty: every series, and the runs without one
  std::string Since;   // a date or date and time, ISO 8601; empty: from the first run
  bool Csv = false;
  std::string Ledger;  // as --ledger gives it; empty: the default file
};

// Prints the runs on standard output; 0, 2 for a usage error, 4 for a ledger that cannot be used.
int LogCommand(const TLogOptions& Options);

// The runs as CSV (RFC 4180: CRLF line ends, fields quoted where they need it), with a header row.
std::string RunsCsv(const std::vector<ledger::TRun>& Runs);
