#pragma once
// Where the ledger is, from the --ledger argument: a SQLite file, or a PostgreSQL database given as
// a libpq URL. Its shown name never holds the password.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ledger {

struct TLedgerLocation {
  enum class EKind { SQLite, PostgreSQL };
  EKind Kind = EKind::SQLite;
  // The name every message uses: the file's path, or the URL without its password.
  std::string Shown;

  // SQLite
  std::string Path;
  bool IsDefault = false;  // the default file, whose directory is made on first use

  // PostgreSQL; an empty host or port leaves libpq's default, a host starting with '/' is the
  // directory of a Unix socket.
  std::string Host;
  int Port = -1;
  std::string User;
  std::string Password;
  std::string Database;
  std::vector<std::pair<std::string, std::string>> Options;  // further libpq keywords from the query
};

// The default file: $XDG_DATA_HOME/velmora/ledger.sqlite, ~/.local/share/velmora without it.
std::string DefaultLedgerPath();

// Argument empty gives the default; postgresql://[user[:password]@]host[:port]/dbname[?key=value&...]
// (or postgres://) a PostgreSQL database; any other text without a scheme a SQLite file. Nothing,
// with Problem set, for a URL that cannot be used.
std::optional<TLedgerLocation> ParseLedgerLocation(const std::string& Argument, std::string& Problem);

}  // namespace ledger
