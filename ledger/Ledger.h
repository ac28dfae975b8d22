#pragma once
// The ledger: serial numbers that are never handed out twice, and the record of every run, in a
// SQLite file or a PostgreSQL database shared by several stations. Every call either does all it
// says in one transaction or nothing, and then Error() says why, naming the ledger. A ledger is
// used on the thread that opened it, as Qt SQL's connections are.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/LedgerLocation.h"
#include "ledger/LedgerRecords.h"

namespace ledger {

class TDatabase;

class TLedger {
 public:
  // The schema version this build writes; a ledger with a later one is refused.
  static int SchemaVersion();

  // For writing: makes the ledger and its schema on first use, migrates an older one, and checks
  // in a write transaction that it can be written (not missing, not locked for more than 5 s,
  // not read-only). Nothing, with Error set, if it cannot be used.
  static std::unique_ptr<TLedger> Open(const TLedgerLocation& Location, std::string& Error);
  // For reading only (velmora log): nothing is made or written. A SQLite file that does not exist
  // yet reads as an empty ledger.
  static std::unique_ptr<TLedger> OpenToRead(const TLedgerLocation& Location, std::string& Error);
  ~TLedger();
  TLedger(const TLedger&) = delete;
  TLedger& operator=(const TLedger&) = delete;

  const std::string& Name() const { return Shown; }
  // Why the last call that failed did.
  const std::string& Error() const { return LastError; }

  // Makes the series on first use; refuses one that was started with other values, saying which.
  bool UseSeries(const TSeries& Series);
  // The last UseSeries failed because the series was started with other values, not because the
  // ledger failed.
  bool SeriesRefused() const { return Refused; }
  // The next number of the series, reserved for this process until Finish. Reservations of the
  // series whose process has gone (on this station), or whose Bound has passed since they were
  // made (on any station), are marked spoiled first.
  std::optional<TReservation> Reserve(const std::string& Series, std::chrono::milliseconds Bound);
  // Marks the number written (its run completed) or spoiled with Reason, and records Run, whose
  // Serial and Series are taken from the reservation.
  bool Finish(const TReservation& Number, bool Written, const std::string& Reason, TRun Run);
  // Marks a reserved number spoiled with Reason when no run was made for it (its chip was never
  // begun); no run is recorded.
  bool Spoil(const TReservation& Number, const std::string& Reason);
  // Records a run without a serial number.
  bool Record(TRun Run);

  // The runs that Filter picks, oldest first.
  std::optional<std::vector<TRun>> Runs(const TRunFilter& Filter);
  // Every number of the series handed out so far, in the order of the series.
  std::optional<std::vector<TNumber>> Numbers(const std::string& Series);

 private:
  TLedger(std::unique_ptr<TDatabase> Database, std::string Shown);
  bool Fail(const std::string& Message);
  bool InsertRun(const TRun& Run);
  bool SpoilAbandoned(const std::string& Series, const std::string& Now);
  // Inside a write transaction: the state of Number, which this process must have reserved;
  // nothing, the transaction rolled back and Error set, otherwise.
  std::optional<std::string> OwnState(const TReservation& Number);

  std::unique_ptr<TDatabase> Db;
  std::string Shown;
  std::string LastError;
  std::string Station;
  pid_t Pid;
  uint64_t ProcessStart;
  bool Refused = false;
};

// Time as the ledger writes it: UTC, ISO 8601 with milliseconds ("2025-03-01T09:30:00.250Z"), so
// that text order is time order.
std::string LedgerTime(std::chrono::system_clock::time_point Time);

}  // namespace ledger
