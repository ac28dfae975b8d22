#pragma once
// The ledger's schema as an ordered list of migrations: migration N takes a ledger from version
// N - 1 to N, and each runs in one transaction of its own.
#include <QString>
#include <vector>

namespace ledger {

struct TMigration {
  int Version;
  std::vector<QString> Statements;
};

// For PostgreSQL or SQLite, which differ in little more than how a row gets its own id.
std::vector<TMigration> Migrations(bool PostgreSQL);

}  // namespace ledger
