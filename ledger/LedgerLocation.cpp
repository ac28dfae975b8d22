#include "ledger/LedgerLocation.h"

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>

#include "platform/UserText.h"

namespace ledger {
namespace {

bool HasScheme(const std::string& Text) {
  const std::size_t colon = Text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = Text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

// Values go into libpq's conninfo through the Qt driver, which separates options with spaces:
// only plain words may pass.
bool PlainWord(const QString& Value) {
  for (const QChar c : Value) {
    if (!c.isLetterOrNumber() && c != '.' && c != '_' && c != '-' && c != '/') return false;
  }
  return !Value.isEmpty();
}

// The argument as typed, less the password in the user part and in the query.
std::string WithoutPassword(const std::string& Url) {
  std::string shown = Url;
  // This is only reached for arguments that start with a postgres scheme, so "://" is always
  // found.
  const std::size_t authority = shown.find("://") + 3;
  const std::size_t end = shown.find_first_of("/?", authority);
  const std::size_t at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = shown.find(':', authority);
    if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
  }
  const std::size_t query = shown.find('?');
  if (query == std::string::npos) return shown;
  std::string kept;
  std::size_t from = query + 1;
  // Empty pairs and password= pairs are dropped, so "?a=1&&password=x" keeps "?a=1", and a query
  // left empty loses its '?' too.
  while (from <= shown.size()) {
    std::size_t amp = shown.find('&', from);
    if (amp == std::string::npos) amp = shown.size();
    const std::string pair = shown.substr(from, amp - from);
    if (pair.rfind("password=", 0) != 0 && !pair.empty()) kept += (kept.empty() ? "" : "&") + pair;
    from = amp + 1;
  }
  return shown.substr(0, query) + (kept.empty() ? "" : "?" + kept);
}

std::string Decoded(const std::string& Text) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(Text)).toStdString();
}

// libpq's URL form, read by hand: QUrl refuses a percent-encoded '/' in the host, which is how a
// Unix socket's directory is written there.
std::optional<TLedgerLocation> PostgreSQL(const std::string& Argument, std::string& Problem) {
  TLedgerLocation location;
  location.Kind = TLedgerLocation::EKind::PostgreSQL;
  location.Shown = platform::DisplayName(WithoutPassword(Argument));
  auto refuse = [&](const std::string& Why) {
    Problem = "ledger " + location.Shown + ": " + Why;
    return std::nullopt;
  };
  // The query is split off before the path, and the path before the user part, so a '/' or '@' in
  // the query never ends the host early.
  std::string rest = Argument.substr(Argument.find("://") + 3);
  std::string query;
  if (const std::size_t mark = rest.find('?'); mark != std::string::npos) {
    query = rest.substr(mark + 1);
    rest.erase(mark);
  }
  std::string database;
  if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
    database = rest.substr(slash + 1);
    rest.erase(slash);
  }
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
    const std::string user = rest.substr(0, at);
    const std::size_t colon = user.find(':');
    location.User = Decoded(user.substr(0, colon));
    if (colon != std::string::npos) location.Password = Decoded(user.substr(colon + 1));
    rest.erase(0, at + 1);
  }
  std::string port;
  // A bracketed IPv6 host is taken as written; only a plain host is percent-decoded, so
  // "%2Fvar%2Frun%2Fpostgresql" becomes the socket directory "/var/run/postgresql".
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return refuse("the host's '[' is not closed");
    location.Host = rest.substr(1, close - 1);
    rest.erase(0, close + 1);
    if (!rest.empty() && rest[0] != ':') return refuse("text after the host's ']'");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const std::size_t colon = rest.find(':');
    location.Host = Decoded(rest.substr(0, colon));
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  auto setPort = [&](const std::string& Text) {
    // At most five digits, so stoi cannot overflow. "0" and "70000" are refused, and a refused
    // port leaves Port at 0.
    const bool digits = !Text.empty() && Text.size() <= 5 && Text.find_first_not_of("0123456789") == std::string::npos;
    location.Port = digits ? std::stoi(Text) : 0;
    return location.Port > 0 && location.Port <= 65535;
  };
  if (!port.empty() && !setPort(port)) return refuse("port " + port + " is no port");
  location.Database = Decoded(database);
  std::size_t from = 0;
  // Parameters are applied after the URL's parts and override them. Other keys pass into the
  // driver's connect options only when both key and value are plain words.
  while (from < query.size()) {
    std::size_t amp = query.find('&', from);
    if (amp == std::string::npos) amp = query.size();
    const std::string pair = query.substr(from, amp - from);
    from = amp + 1;
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos) return refuse("the parameter " + pair + " has no value");
    const std::string key = Decoded(pair.substr(0, equals));
    const std::string value = Decoded(pair.substr(equals + 1));
    if (key == "host") {
      location.Host = value;
    } else if (key == "port") {
      if (!setPort(value)) return refuse("port " + value + " is no port");
    } else if (key == "user") {
      location.User = value;
    } else if (key == "password") {
      location.Password = value;
    } else if (key == "dbname") {
      location.Database = value;
    } else if (PlainWord(QString::fromStdString(key)) && PlainWord(QString::fromStdString(value))) {
      location.Options.emplace_back(key, value);
    } else {
      return refuse("the parameter " + key + " cannot be passed on");
    }
  }
  // An empty database is refused whether it came from the path or from dbname.
  if (location.Database.empty()) return refuse("no database named (postgresql://host/dbname)");
  return location;
}

}  // namespace

std::string DefaultLedgerPath() {
  // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share without it.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(data).filePath(QStringLiteral("velmora/ledger.sqlite")).toStdString();
}

std::optional<TLedgerLocation> ParseLedgerLocation(const std::string& Argument, std::string& Problem) {
  Problem.clear();
  if (Argument.rfind("postgresql://", 0) == 0 || Argument.rfind("postgres://", 0) == 0) {
    return PostgreSQL(Argument, Problem);
  }
  if (HasScheme(Argument)) {
    Problem = "ledger " + platform::DisplayName(Argument) +
              ": only postgresql:// URLs and SQLite files can be ledgers";
    return std::nullopt;
  }
  TLedgerLocation location;
  // Only the empty argument selects the default file; IsDefault records that for later messages
  // and checks.
  location.IsDefault = Argument.empty();
  location.Path = location.IsDefault ? DefaultLedgerPath() : Argument;
  location.Shown = platform::DisplayName(location.Path);
  return location;
}

}  // namespace ledger
