#pragma once
// One connection to the ledger's database through Qt SQL, with what differs between SQLite and
// PostgreSQL kept here: how a write transaction takes its lock, the time-outs, the clock.
#include <QSqlError>
#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/LedgerLocation.h"

namespace ledger {

using TRow = std::vector<QVariant>;

class TDatabase {
 public:
  // A connection, opened read-write or read-only; nothing, with Error set, if it cannot be made.
  static std::unique_ptr<TDatabase> Connect(const TLedgerLocation& Location, bool ForWriting, std::string& Error);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  bool IsPostgreSQL() const { return Location.Kind == TLedgerLocation::EKind::PostgreSQL; }
  // " FOR UPDATE" where a row lock is taken that way; SQLite's write transaction locks the file.
  QString ForUpdate() const { return IsPostgreSQL() ? QStringLiteral(" FOR UPDATE") : QString(); }

  // A transaction that may write, holding the write lock from its start on SQLite (so that two
  // writers never deadlock on the upgrade from reading) and, with Exclusive, on PostgreSQL too.
  bool BeginWrite(bool Exclusive = false);
  bool Commit();
  void Rollback();

  // Runs Sql with its '?' placeholders bound to Values in order, every row read before it returns.
  bool Exec(const QString& Sql, const std::vector<QVariant>& Values = {}, std::vector<TRow>* Rows = nullptr);
  // The first column of the first row; nothing when there is no row or the statement failed
  // (Failed() says which).
  std::optional<QVariant> Value(const QString& Sql, const std::vector<QVariant>& Values = {});
  bool Failed() const { return LastFailed; }

  bool TableExists(const QString& Name);
  // The database's own clock on PostgreSQL, so that stations agree on deadlines; this machine's on
  // SQLite, which has no server.
  std::optional<std::chrono::system_clock::time_point> Now();

  // The last failure as the user reads it.
  std::string Failure() const;

 private:
  TDatabase(const TLedgerLocation& Location, QString Connection);
  TLedgerLocation Location;
  QString Connection;
  QSqlError LastError;
  bool LastFailed = false;
};

}  // namespace ledger
