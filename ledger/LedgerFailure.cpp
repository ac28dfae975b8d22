#include "ledger/LedgerFailure.h"

#include <unistd.h>

#include <QRegularExpression>
#include <QSqlError>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/LastError.h"
#include "platform/UserText.h"

namespace ledger {
namespace {

// The driver's text on one line: libpq's messages run over several, with "FATAL:  " in front.
std::string OneLine(const QString& Text) {
  QStringList parts;
  for (QString part : Text.split('\n')) {
    part = part.simplified();
    for (const char* level : {"FATAL: ", "ERROR: "}) {
      if (part.startsWith(QLatin1String(level))) part = part.mid(static_cast<int>(std::strlen(level))).simplified();
    }
    while (part.endsWith('.')) part.chop(1);
    // Qt's PostgreSQL driver adds the SQLSTATE on a line of its own; the words say it already.
    static const QRegularExpression sqlState(QStringLiteral("^\\([0-9A-Z]{5}\\)$"));
    if (!part.isEmpty() && !sqlState.match(part).hasMatch()) parts << part;
  }
  return parts.join(QStringLiteral("; ")).toStdString();
}

std::string DriverText(const QSqlError& Error) {
  std::string text = OneLine(Error.databaseText());
  if (text.empty()) text = OneLine(Error.driverText());
  return text.empty() ? "the database driver gave no reason" : text;
}

// Why SQLite could not write: the file or the directory its journal goes into, as the system
// says it, or the driver's words when both can be written.
std::string SQLiteReadOnlyReason(const std::string& Path, const std::string& Driver) {
  const std::filesystem::path file(Path);
  if (access(Path.c_str(), W_OK) != 0 && errno != ENOENT) {
    return "the file cannot be written (" + platform::ErrorMessage(errno) + ")";
  }
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  if (access(dir.c_str(), W_OK) != 0) {
    return "its directory " + platform::DisplayName(dir.string()) + " cannot be written (" +
           platform::ErrorMessage(errno) + "; SQLite keeps its journal there)";
  }
  return Driver;
}

std::string SQLite(const TLedgerLocation& Location, const QSqlError& Error) {
  const std::string driver = DriverText(Error);
  bool numeric = false;
  const int code = Error.nativeErrorCode().toInt(&numeric) & 0xff;
  if (numeric) {
    switch (code) {
      case 5:  // SQLITE_BUSY
      case 6:  // SQLITE_LOCKED
        return LedgerMessage(Location, "is locked",
                             "another program has held it for more than 5 s (" + driver + ")");
      case 3:   // SQLITE_PERM
      case 8:   // SQLITE_READONLY
      case 14:  // SQLITE_CANTOPEN: the journal could not be made, or the file opened
        if (const std::string why = SQLiteReadOnlyReason(Location.Path, driver); why != driver || code != 14) {
          return LedgerMessage(Location, "is read-only", why);
        }
        return LedgerMessage(Location, "cannot be opened", driver);
      case 26:  // SQLITE_NOTADB
        return LedgerMessage(Location, "is not a ledger", driver);
      default:
        break;
    }
  }
  return LedgerMessage(Location, "cannot be used", driver);
}

std::string PostgreSQL(const TLedgerLocation& Location, const QSqlError& Error) {
  const std::string driver = DriverText(Error);
  const std::string state = Error.nativeErrorCode().toStdString();
  if (state == "25006" || state == "42501") return LedgerMessage(Location, "is read-only", driver);
  if (state == "55P03" || state == "57014" || state == "40P01") {
    return LedgerMessage(Location, "is locked", "another session has held it for more than 5 s (" + driver + ")");
  }
  if (state == "3D000") return LedgerMessage(Location, "is missing", driver);
  if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0) {
    return LedgerMessage(Location, "cannot be reached", driver);
  }
  if (state.empty() && Error.type() == QSqlError::ConnectionError) {
    // libpq gives no SQLSTATE for a connection that was refused: its words tell.
    if (driver.find("does not exist") != std::string::npos) return LedgerMessage(Location, "is missing", driver);
    if (driver.find("authentication") != std::string::npos || driver.find("password") != std::string::npos) {
      return LedgerMessage(Location, "refused the login", driver);
    }
    return LedgerMessage(Location, "cannot be reached", driver);
  }
  return LedgerMessage(Location, "cannot be used", driver);
}

}  // namespace

std::string LedgerMessage(const TLedgerLocation& Location, const std::string& What, const std::string& Why) {
  return "ledger " + Location.Shown + " " + What + ": " + Why;
}

std::string FailureMessage(const TLedgerLocation& Location, const QSqlError& Error) {
  return Location.Kind == TLedgerLocation::EKind::SQLite ? SQLite(Location, Error) : PostgreSQL(Location, Error);
}

}  // namespace ledger
