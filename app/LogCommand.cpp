/*
 * Implements the log command. It parses --since into a time point, opens the ledger for reading,
 * and fetches the runs matching the series and time filter. It prints them as CSV, as an aligned
 * table, or as a one-line note when there are none. Each failure prints a message to standard
 * error and returns its own exit status. RunsCsv writes the raw fields, while Table passes text
 * through DisplayName and shortens times and durations.
 */
#include "app/LogCommand.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/ExitStatus.h"
#include "ledger/Ledger.h"
#include "platform/PrintableText.h"

namespace {

// An absent value is an empty field; otherwise four upper-case hex digits, so 255 gives "0x00FF".
std::string Hex(const std::optional<uint16_t>& Value) {
  if (!Value) return "";
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", *Value);
  return text;
}

// Duration's count is divided by 1000 to give seconds, so 1250 becomes 1.25 before Decimal gives
// it one place.
std::string Seconds(const ledger::TRun& Run) { return platform::Decimal(Run.Duration.count() / 1000.0, 1); }

std::string Serial(const ledger::TRun& Run) { return Run.Serial ? std::to_string(*Run.Serial) : ""; }

// A date alone is the start of that day here; a time without a zone is this machine's time.
std::optional<std::chrono::system_clock::time_point> ParseSince(const std::string& Text) {
  const QDateTime time = QDateTime::fromString(QString::fromStdString(Text), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  // toMSecsSinceEpoch counts from the Unix epoch, as system_clock does in C++20, so the
  // milliseconds convert directly.
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

std::string CsvField(const std::string& Value) {
  // A field with no comma, quote or line end is left bare; otherwise it is wrapped in quotes and
  // each quote is doubled, so a"b becomes "a""b".
  if (Value.find_first_of(",\"\r\n") == std::string::npos) return Value;
  std::string quoted = "\"";
  for (const char c : Value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Table(const std::vector<ledger::TRun>& Runs) {
  std::vector<std::vector<std::string>> rows = {
      {"time (UTC)", "station", "command", "port", "chip", "file", "config", "checksum", "series", "serial", "outcome",
       "seconds"}};
  for (const ledger::TRun& r : Runs) {
    // "2025-03-01T09:30:00.250Z" shown to the second.
    std::string time = r.Time.substr(0, 19);
    std::replace(time.begin(), time.end(), 'T', ' ');
    rows.push_back({time, platform::DisplayName(r.Station), r.Command, platform::DisplayName(r.Port),
                    platform::DisplayName(r.Chip), platform::DisplayName(r.File), Hex(r.ConfigurationWord),
                    Hex(r.Checksum), platform::DisplayName(r.Series), Serial(r), platform::DisplayName(r.Outcome),
                    Seconds(r)});
  }
  // Each column's width is the largest DisplayWidth among its cells, the header row included.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], platform::DisplayWidth(row[c]));
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      // Each cell is padded to its column's width and columns are joined by two spaces; trailing
      // spaces are trimmed afterwards so the last column carries none.
      line += row[c] + std::string(widths[c] - platform::DisplayWidth(row[c]), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace

std::string RunsCsv(const std::vector<ledger::TRun>& Runs) {
  std::string text =
      "time,station,command,port,device,chip,file,file_sha256,configuration_word,checksum,outcome,duration_s,series,"
      "serial,socket\r\n";
  for (const ledger::TRun& r : Runs) {
    const std::vector<std::string> fields = {r.Time,  r.Station, r.Command, r.Port, r.Device, r.Chip,
                                             r.File,  r.FileSha256, Hex(r.ConfigurationWord), Hex(r.Checksum),
                                             r.Outcome, platform::Decimal(r.Duration.count() / 1000.0, 3),
                                             r.Series, Serial(r), r.Socket};
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + CsvField(fields[i]);
    text += "\r\n";
  }
  return text;
}

int LogCommand(const TLogOptions& Options) {
  ledger::TRunFilter filter;
  filter.Series = Options.Series;
  if (!Options.Since.empty()) {
    // An unreadable date is a usage error, reported before the ledger is opened at all.
    filter.Since = ParseSince(Options.Since);
    if (!filter.Since) {
      std::fprintf(stderr,
                   "velmora: --since takes a date such as 2025-03-01 or 2025-03-01T14:30, not %s\nTry 'velmora --help'.\n",
                   platform::DisplayName(Options.Since).c_str());
      return ExitUsage;
    }
  }
  std::string problem;
  const std::optional<ledger::TLedgerLocation> location = ledger::ParseLedgerLocation(Options.Ledger, problem);
  if (!location) {
    std::fprintf(stderr, "velmora: %s\n", problem.c_str());
    return ExitLedger;
  }
  const std::unique_ptr<ledger::TLedger> book = ledger::TLedger::OpenToRead(*location, problem);
  if (!book) {
    std::fprintf(stderr, "velmora: %s\n", problem.c_str());
    return ExitLedger;
  }
  const std::optional<std::vector<ledger::TRun>> runs = book->Runs(filter);
  if (!runs) {
    std::fprintf(stderr, "velmora: %s\n", book->Error().c_str());
    return ExitLedger;
  }
  // CSV is printed even with no runs, giving the header row alone; only the table form prints the
  // "no runs" line.
  if (Options.Csv) {
    std::fputs(RunsCsv(*runs).c_str(), stdout);
  } else if (runs->empty()) {
    std::string what = "no runs";
    if (!Options.Series.empty()) what += " of series " + platform::DisplayName(Options.Series);
    if (!Options.Since.empty()) what += " since " + platform::DisplayName(Options.Since);
    std::printf("%s in ledger %s\n", what.c_str(), book->Name().c_str());
  } else {
    std::fputs(Table(*runs).c_str(), stdout);
  }
  return ExitComplete;
}
