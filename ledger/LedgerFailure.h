#pragma once
// What a database driver's error means to the user of the ledger, in one line that names the ledger
// and says why: missing, unreachable, locked, read-only, or the driver's own words.
#include <string>

#include "ledger/LedgerLocation.h"

class QSqlError;

namespace ledger {

std::string FailureMessage(const TLedgerLocation& Location, const QSqlError& Error);

// "ledger NAME WHAT: WHY", the form of every message about the ledger.
std::string LedgerMessage(const TLedgerLocation& Location, const std::string& What, const std::string& Why);

}  // namespace ledger
