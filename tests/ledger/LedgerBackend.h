#pragma once
// The database a ledger test runs on: each test program links one backend (SQLite files, or a
// PostgreSQL server of its own), and the behaviour every ledger must have is tested on both.
#include <memory>
#include <string>

class TLedgerBackend {
 public:
  virtual ~TLedgerBackend() = default;
  // Empty when the backend is ready; why not otherwise.
  virtual std::string Problem() const = 0;
  // A --ledger argument for a new, empty ledger.
  virtual std::string NewLedger() = 0;
  // Runs Statement on the ledger's database beside the tool; the first column of the first row, if
  // any, goes to Result. False if the statement failed.
  virtual bool Sql(const std::string& Ledger, const std::string& Statement, std::string* Result = nullptr) = 0;
};

// Defined by the backend the test program links.
std::unique_ptr<TLedgerBackend> MakeLedgerBackend();
