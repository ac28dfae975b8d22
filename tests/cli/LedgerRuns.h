#pragma once
// The runs a ledger holds, read as `velmora log` reads them, for tests that check what a command
// recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/Ledger.h"
#include "ledger/LedgerLocation.h"

// Every run in the ledger at Path (a file or a URL), oldest first; a ledger that cannot be read
// fails the test.
inline std::vector<ledger::TRun> LedgerRuns(const std::string& Path) {
  std::string problem;
  const auto location = ledger::ParseLedgerLocation(Path, problem);
  EXPECT_TRUE(location) << problem;
  if (!location) return {};
  const auto book = ledger::TLedger::OpenToRead(*location, problem);
  EXPECT_TRUE(book) << problem;
  if (!book) return {};
  return book->Runs({}).value_or(std::vector<ledger::TRun>{});
}
