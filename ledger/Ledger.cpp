/*
 * Keeps a ledger of serial number series, reserved numbers and programming runs in a SQL database,
 * SQLite or PostgreSQL, behind TDatabase. Open checks a SQLite file's directory, connects and
 * walks the schema up one migration per transaction; OpenToRead accepts only an absent, empty or
 * current schema. A number's life is UseSeries, then Reserve inside one write, then Finish or
 * Spoil, which only the reserving process (station, pid and process start time) may call. Times
 * are stored as fixed-width UTC text, so the SQL compares them as strings.
 */
#include "ledger/Ledger.h"

#include <unistd.h>

#include <QDateTime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerFailure.h"
#include "ledger/LedgerSchema.h"
#include "platform/ProcessIdentity.h"
#include "platform/PrintableText.h"

namespace ledger {
namespace {

using namespace std::chrono;

// An absent value becomes a null int QVariant, so the column is written as NULL rather than 0.
QVariant Optional(const std::optional<uint16_t>& Value) {
  return Value ? QVariant(static_cast<int>(*Value)) : QVariant(QMetaType::fromType<int>());
}

QVariant Text(const std::string& Value) { return QString::fromStdString(Value); }

std::string Str(const QVariant& Value) { return Value.toString().toStdString(); }

// A NULL column gives no value; any other is read as an int and cut to its low 16 bits.
std::optional<uint16_t> Word(const QVariant& Value) {
  if (Value.isNull()) return std::nullopt;
  return static_cast<uint16_t>(Value.toInt());
}

system_clock::time_point ParseTime(const std::string& Text) {
  const QDateTime time = QDateTime::fromString(QString::fromStdString(Text), Qt::ISODateWithMs);
  return system_clock::time_point(milliseconds(time.toMSecsSinceEpoch()));
}

// The series' values that differ from Wanted, as "step 1, not 2".
std::vector<std::string> Differences(const TSeries& Kept, const TSeries& Wanted) {
  // Numbers are compared as their decimal text so every difference reads the same way, in the
  // fixed order start, step, placement, bytes, format, chip; the name is not compared. A kept step
  // of 1 against a wanted 2 gives "step 1, not 2".
  std::vector<std::string> differ;
  auto compare = [&](const char* What, const std::string& Was, const std::string& Is) {
    if (Was != Is) differ.push_back(std::string(What) + " " + Was + ", not " + Is);
  };
  compare("start", std::to_string(Kept.Start), std::to_string(Wanted.Start));
  compare("step", std::to_string(Kept.Step), std::to_string(Wanted.Step));
  compare("placement", Kept.Placement, Wanted.Placement);
  compare("bytes", std::to_string(Kept.Bytes), std::to_string(Wanted.Bytes));
  compare("format", Kept.Format, Wanted.Format);
  compare("chip", Kept.Chip, Wanted.Chip);
  return differ;
}

// Each pass of the loop is one write transaction that moves the schema up by exactly one version,
// running the migration indexed by the current version. With three migrations, a new ledger goes 0
// to 1, 1 to 2 and 2 to 3, and the fourth pass finds the version equal to SchemaVersion and
// returns. A failure rolls back only the step in progress, so earlier committed steps stay.
bool Migrate(TDatabase& Db, const TLedgerLocation& Location, std::string& Error) {
  const std::vector<TMigration> migrations = Migrations(Db.IsPostgreSQL());
  auto failed = [&] {
    Error = Db.Failure();
    Db.Rollback();
    return false;
  };
  for (;;) {
    // One writer at a time looks at the version and moves it on, so that velmoras started together
    // on a new ledger make its schema once.
    if (!Db.BeginWrite(true)) {
      Error = Db.Failure();
      return false;
    }
    int version = 0;
    // On a new ledger the version table and its 0 are made inside the same transaction, so they
    // are committed together with the first migration or not at all.
    const bool exists = Db.TableExists(QStringLiteral("ledger_version"));
    if (Db.Failed()) return failed();
    if (exists) {
      const std::optional<QVariant> value = Db.Value(QStringLiteral("SELECT max(version) FROM ledger_version"));
      if (Db.Failed()) return failed();
      // An empty version table gives a null max, read as version 0.
      version = value ? value->toInt() : 0;
    } else if (!Db.Exec(QStringLiteral("CREATE TABLE ledger_version (version INTEGER NOT NULL)")) ||
               !Db.Exec(QStringLiteral("INSERT INTO ledger_version (version) VALUES (0)"))) {
      return failed();
    }
    if (version > TLedger::SchemaVersion()) {
      Db.Rollback();
      Error = LedgerMessage(Location, "is newer than this velmora",
                            "its schema is version " + std::to_string(version) + ", this velmora knows up to " +
                                std::to_string(TLedger::SchemaVersion()) + "; use a newer velmora or another ledger");
      return false;
    }
    if (version == TLedger::SchemaVersion()) {
      // Nothing to migrate: one write all the same, undone, so that a ledger that cannot take one
      // fails here, before any chip. It must change a page: SQLite skips an update to the same value.
      if (!Db.Exec(QStringLiteral("INSERT INTO ledger_version (version) VALUES (-1)"))) return failed();
      Db.Rollback();
      return true;
    }
    // The statements that take the schema from this version to the next; at throws if the version
    // is negative.
    for (const QString& statement : migrations.at(static_cast<std::size_t>(version)).Statements) {
      if (!Db.Exec(statement)) return failed();
    }
    // The update has no WHERE, so every row in the table takes the new version and its max moves
    // with it.
    if (!Db.Exec(QStringLiteral("UPDATE ledger_version SET version = ?"), {version + 1}) || !Db.Commit()) {
      return failed();
    }
  }
}

// A bare file name has an empty parent, so "ledger.db" gives ".", the current directory.
std::string ParentOf(const std::string& Path) {
  const std::filesystem::path parent = std::filesystem::path(Path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// A SQLite ledger's directory: made for the default file, required for a named one.
bool DirectoryReady(const TLedgerLocation& Location, std::string& Error) {
  const std::string dir = ParentOf(Location.Path);
  std::error_code failure;
  // create_directories reports no error when the directory is already there, so only a real
  // failure stops the default ledger.
  if (Location.IsDefault) {
    std::filesystem::create_directories(dir, failure);
    if (failure) {
      Error = LedgerMessage(Location, "cannot be made",
                            "the directory " + platform::DisplayName(dir) + " cannot be made (" + failure.message() + ")");
      return false;
    }
  }
  if (!std::filesystem::is_directory(dir, failure)) {
    Error = LedgerMessage(Location, "is missing", "there is no directory " + platform::DisplayName(dir));
    return false;
  }
  // A named path that is itself a directory is refused here; otherwise the connection would fail
  // later with a less clear message.
  if (std::filesystem::is_directory(Location.Path, failure)) {
    Error = LedgerMessage(Location, "cannot be used", "it is a directory; name a file in it");
    return false;
  }
  return true;
}

}  // namespace

// Fixed width, milliseconds and a trailing Z make text order equal time order, which
// SpoilAbandoned's deadline test and the Since filter in Runs rely on.
std::string LedgerTime(system_clock::time_point Time) {
  const qint64 ms = duration_cast<milliseconds>(Time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

// The schema version is the count of migrations in the list built with false.
int TLedger::SchemaVersion() { return static_cast<int>(Migrations(false).size()); }

// ProcessStart is 0 when the start time cannot be read; SpoilAbandoned then judges reservations by
// deadline alone.
TLedger::TLedger(std::unique_ptr<TDatabase> Database, std::string Shown)
    : Db(std::move(Database)), Shown(std::move(Shown)), Station(platform::HostName()), Pid(getpid()),
      ProcessStart(platform::ProcessStartTime(getpid()).value_or(0)) {}

TLedger::~TLedger() = default;

std::unique_ptr<TLedger> TLedger::Open(const TLedgerLocation& Location, std::string& Error) {
  if (Location.Kind == TLedgerLocation::EKind::SQLite && !DirectoryReady(Location, Error)) return nullptr;
  std::unique_ptr<TDatabase> db = TDatabase::Connect(Location, true, Error);
  if (!db || !Migrate(*db, Location, Error)) return nullptr;
  return std::unique_ptr<TLedger>(new TLedger(std::move(db), Location.Shown));
}

// A SQLite file that does not exist gives a ledger with no database rather than an error, and the
// file is not made: Runs and Numbers return empty lists and every write fails with the read-only
// message.
std::unique_ptr<TLedger> TLedger::OpenToRead(const TLedgerLocation& Location, std::string& Error) {
  std::error_code failure;
  if (Location.Kind == TLedgerLocation::EKind::SQLite && !std::filesystem::exists(Location.Path, failure)) {
    return std::unique_ptr<TLedger>(new TLedger(nullptr, Location.Shown));
  }
  std::unique_ptr<TDatabase> db = TDatabase::Connect(Location, false, Error);
  if (!db) return nullptr;
  const bool exists = db->TableExists(QStringLiteral("ledger_version"));
  if (db->Failed()) {
    Error = db->Failure();
    return nullptr;
  }
  int version = 0;
  if (exists) {
    const std::optional<QVariant> value = db->Value(QStringLiteral("SELECT max(version) FROM ledger_version"));
    if (db->Failed()) {
      Error = db->Failure();
      return nullptr;
    }
    version = value ? value->toInt() : 0;
  }
  if (version > SchemaVersion()) {
    Error = LedgerMessage(Location, "is newer than this velmora",
                          "its schema is version " + std::to_string(version) + ", this velmora knows up to " +
                              std::to_string(SchemaVersion()));
    return nullptr;
  }
  // A schema between 1 and the current version is refused, since only Open migrates and the
  // queries here expect the current tables.
  if (version > 0 && version < SchemaVersion()) {
    Error = LedgerMessage(Location, "was written by an older velmora",
                          "any velmora command that writes to it brings it up to date");
    return nullptr;
  }
  // A ledger without its schema holds nothing yet.
  if (version == 0) db.reset();
  return std::unique_ptr<TLedger>(new TLedger(std::move(db), Location.Shown));
}

// Always false, so callers can store a message and fail in one return.
bool TLedger::Fail(const std::string& Message) {
  LastError = Message;
  return false;
}

// Refused is cleared on entry and set only when the series exists with other values, telling a
// caller that refusal apart from a database failure. A step of 0 would give every position the
// same number.
bool TLedger::UseSeries(const TSeries& Series) {
  Refused = false;
  if (!Db) return Fail("ledger " + Shown + " was opened for reading");
  if (Series.Name.empty()) return Fail("a series needs a name");
  if (Series.Step == 0) return Fail("series " + Series.Name + ": the step cannot be 0");
  auto failed = [&] {
    LastError = Db->Failure();
    Db->Rollback();
    return false;
  };
  if (!Db->BeginWrite()) return Fail(Db->Failure());
  // Two stations starting one series at once: the first one's values stand, the other is compared.
  if (!Db->Exec(QStringLiteral("INSERT INTO series (name, start_number, step, placement, bytes, format, chip, created)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name) DO NOTHING"),
                {Text(Series.Name), qint64(Series.Start), qint64(Series.Step), Text(Series.Placement), Series.Bytes,
                 Text(Series.Format), Text(Series.Chip), Text(LedgerTime(system_clock::now()))})) {
    return failed();
  }
  // Read back in the same transaction, with any lock Db->ForUpdate adds, so the values compared
  // are the ones that stand, whichever station inserted them.
  std::vector<TRow> rows;
  if (!Db->Exec(QStringLiteral("SELECT start_number, step, placement, bytes, format, chip FROM series WHERE name = ?") +
                    Db->ForUpdate(),
                {Text(Series.Name)}, &rows)) {
    return failed();
  }
  if (!Db->Commit()) return Fail(Db->Failure());
  // The insert is skipped only when the name already exists, so no row here means the series could
  // be neither made nor found.
  if (rows.empty()) return Fail("series " + Series.Name + " could not be made in ledger " + Shown);
  const TRow& row = rows.front();
  const TSeries kept{Series.Name, row[0].toLongLong(), row[1].toLongLong(), Str(row[2]), row[3].toInt(),
                     Str(row[4]),  Str(row[5])};
  const std::vector<std::string> differ = Differences(kept, Series);
  if (differ.empty()) return true;
  Refused = true;
  std::string text = "series " + Series.Name + " was started with ";
  // Joins the differences as a list: three of them read "a, b and c", two read "a and b".
  for (std::size_t i = 0; i < differ.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == differ.size() ? " and " : ", ") + differ[i];
  }
  return Fail(text + "; continue it with those, or start another series");
}

// Runs inside the caller's transaction and spoils reservations of the series whose reserver is
// gone or late. On this station, a process whose start time cannot be read, or differs because the
// pid was reused, counts as ended; otherwise the deadline text is compared with Now as a string.
// The update repeats state = 'reserved', so a row finished meanwhile is left alone.
bool TLedger::SpoilAbandoned(const std::string& Series, const std::string& Now) {
  std::vector<TRow> rows;
  if (!Db->Exec(QStringLiteral("SELECT number, station, pid, process_start, deadline FROM serials"
                               " WHERE series = ? AND state = 'reserved'"),
                {Text(Series)}, &rows)) {
    return false;
  }
  for (const TRow& row : rows) {
    std::string reason;
    const pid_t pid = static_cast<pid_t>(row[2].toLongLong());
    // Without /proc this process cannot tell a live reservation from a dead one: deadlines decide.
    if (Str(row[1]) == Station && ProcessStart != 0 &&
        platform::ProcessStartTime(pid) != static_cast<uint64_t>(row[3].toLongLong())) {
      reason = "its process (pid " + std::to_string(pid) + ") ended without finishing it";
    } else if (Str(row[4]) < Now) {
      reason = "not finished by its deadline " + Str(row[4]) + " (reserved by pid " + std::to_string(pid) + " on " +
               Str(row[1]) + ")";
    } else {
      continue;
    }
    if (!Db->Exec(QStringLiteral("UPDATE serials SET state = 'spoiled', reason = ?, finished = ?"
                                 " WHERE series = ? AND number = ? AND state = 'reserved'"),
                  {Text(reason), Text(Now), Text(Series), row[0]})) {
      return false;
    }
  }
  return true;
}

// Everything happens in one write transaction: the series row is locked, abandoned reservations
// are spoiled, and the next position is the highest one used plus one. Spoiled rows keep their
// positions, so a number is never handed out twice. The number is start + position times step;
// with start 1000, step 5 and positions 0 to 2 used, position 3 gives 1015. The deadline is the
// database's own time plus Bound, so reservers on different stations share one clock.
std::optional<TReservation> TLedger::Reserve(const std::string& Series, milliseconds Bound) {
  if (!Db) {
    Fail("ledger " + Shown + " was opened for reading");
    return std::nullopt;
  }
  auto failed = [&]() -> std::optional<TReservation> {
    LastError = Db->Failure();
    Db->Rollback();
    return std::nullopt;
  };
  if (!Db->BeginWrite()) {
    Fail(Db->Failure());
    return std::nullopt;
  }
  std::vector<TRow> series;
  if (!Db->Exec(QStringLiteral("SELECT start_number, step FROM series WHERE name = ?") + Db->ForUpdate(),
                {Text(Series)}, &series)) {
    return failed();
  }
  if (series.empty()) {
    Db->Rollback();
    Fail("ledger " + Shown + " has no series " + Series);
    return std::nullopt;
  }
  const std::optional<system_clock::time_point> now = Db->Now();
  if (!now) return failed();
  const std::string nowText = LedgerTime(*now);
  if (!SpoilAbandoned(Series, nowText)) return failed();
  const std::optional<QVariant> last =
      Db->Value(QStringLiteral("SELECT max(position) FROM serials WHERE series = ?"), {Text(Series)});
  if (Db->Failed()) return failed();
  const int64_t start = series[0][0].toLongLong();
  const int64_t step = series[0][1].toLongLong();
  // A series with no serials yet starts at position 0, so its first number is the start itself.
  const int64_t position = last && !last->isNull() ? last->toLongLong() + 1 : 0;
  int64_t offset = 0;
  int64_t number = 0;
  // Either the product or the sum leaving 64 bits ends the series instead of wrapping to a number
  // already used or a negative one.
  if (__builtin_mul_overflow(position, step, &offset) || __builtin_add_overflow(start, offset, &number)) {
    Db->Rollback();
    Fail("series " + Series + " has no numbers left");
    return std::nullopt;
  }
  if (!Db->Exec(QStringLiteral("INSERT INTO serials (series, position, number, state, station, pid, process_start,"
                               " reserved, deadline) VALUES (?, ?, ?, 'reserved', ?, ?, ?, ?, ?)"),
                {Text(Series), qint64(position), qint64(number), Text(Station), qint64(Pid), qint64(ProcessStart),
                 Text(nowText), Text(LedgerTime(*now + Bound))})) {
    return failed();
  }
  if (!Db->Commit()) {
    Fail(Db->Failure());
    return std::nullopt;
  }
  return TReservation{Series, number};
}

// A run without a start time is taken to have started Duration before now. The result is only
// Exec's; callers set LastError and roll back themselves.
bool TLedger::InsertRun(const TRun& Run) {
  const system_clock::time_point started =
      Run.Started.time_since_epoch().count() != 0 ? Run.Started : system_clock::now() - Run.Duration;
  return Db->Exec(
      QStringLiteral("INSERT INTO runs (time, station, port, device, chip, file, file_sha256, configuration_word,"
                     " checksum, outcome, duration_ms, serial, series, command, socket)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      {Text(LedgerTime(started)), Text(Station), Text(Run.Port), Text(Run.Device), Text(Run.Chip), Text(Run.File),
       Text(Run.FileSha256), Optional(Run.ConfigurationWord), Optional(Run.Checksum), Text(Run.Outcome),
       qint64(Run.Duration.count()), Run.Serial ? QVariant(qint64(*Run.Serial)) : QVariant(QMetaType::fromType<qint64>()),
       Text(Run.Series), Text(Run.Command), Text(Run.Socket)});
}

// Runs inside the caller's transaction and rolls it back on any failure, so a caller given nothing
// just returns false. A row reserved by another station, pid or process start is refused the same
// way as a missing one.
std::optional<std::string> TLedger::OwnState(const TReservation& Number) {
  std::vector<TRow> rows;
  if (!Db->Exec(QStringLiteral("SELECT state, station, pid, process_start FROM serials WHERE series = ? AND number = ?") +
                    Db->ForUpdate(),
                {Text(Number.Series), qint64(Number.Number)}, &rows)) {
    LastError = Db->Failure();
    Db->Rollback();
    return std::nullopt;
  }
  if (rows.empty() || Str(rows[0][1]) != Station || rows[0][2].toLongLong() != Pid ||
      static_cast<uint64_t>(rows[0][3].toLongLong()) != ProcessStart) {
    Db->Rollback();
    Fail("number " + std::to_string(Number.Number) + " of series " + Number.Series + " was not reserved by this process");
    return std::nullopt;
  }
  return Str(rows[0][0]);
}

// A number that is already written, or that already has a run, is refused. A reserved number
// becomes written, or spoiled with Reason; a spoiled one that was written becomes written late; a
// spoiled one that was not written keeps its state and first reason. In every accepted case the
// run is recorded with the number, so a second Finish finds that run and is refused.
bool TLedger::Finish(const TReservation& Number, bool Written, const std::string& Reason, TRun Run) {
  if (!Db) return Fail("ledger " + Shown + " was opened for reading");
  auto failed = [&] {
    LastError = Db->Failure();
    Db->Rollback();
    return false;
  };
  const std::string what = "number " + std::to_string(Number.Number) + " of series " + Number.Series;
  if (!Db->BeginWrite()) return Fail(Db->Failure());
  const std::optional<std::string> owned = OwnState(Number);
  if (!owned) return false;
  const std::string& state = *owned;
  // Its run is recorded once, by this call: a number spoiled here before is finished, one spoiled
  // by another process as abandoned is not.
  const std::optional<QVariant> runs = Db->Value(QStringLiteral("SELECT count(*) FROM runs WHERE series = ? AND serial = ?"),
                                                 {Text(Number.Series), qint64(Number.Number)});
  // A count that cannot be read means the query failed, and the transaction is rolled back.
  if (!runs) return failed();
  if (state == "written" || state == "written late" || runs->toLongLong() > 0) {
    Db->Rollback();
    return Fail(what + " is already finished (" + state + ")");
  }
  // Spoiled while this run went on (it outlived its deadline): the chip has the number all the
  // same, and the ledger must say so; a spoiled number stays spoiled with its first reason.
  const std::string now = LedgerTime(system_clock::now());
  if (state == "reserved" || Written) {
    const bool late = state == "spoiled";
    const QString sql = late ? QStringLiteral("UPDATE serials SET state = 'written late', finished = ? WHERE series = ? AND number = ?")
                             : QStringLiteral("UPDATE serials SET state = ?, reason = ?, finished = ? WHERE series = ? AND number = ?");
    const std::vector<QVariant> values =
        late ? std::vector<QVariant>{Text(now), Text(Number.Series), qint64(Number.Number)}
             : std::vector<QVariant>{Written ? QStringLiteral("written") : QStringLiteral("spoiled"),
                                     Text(Written ? std::string() : Reason), Text(now), Text(Number.Series),
                                     qint64(Number.Number)};
    if (!Db->Exec(sql, values)) return failed();
  }
  Run.Serial = Number.Number;
  Run.Series = Number.Series;
  if (!InsertRun(Run)) return failed();
  // True when the commit succeeds; otherwise the database's failure is stored and false is
  // returned.
  return Db->Commit() || Fail(Db->Failure());
}

// Only a number still reserved can be spoiled here, and no run is recorded, so a later Finish of
// the same number still finds no run and can record one.
bool TLedger::Spoil(const TReservation& Number, const std::string& Reason) {
  if (!Db) return Fail("ledger " + Shown + " was opened for reading");
  if (!Db->BeginWrite()) return Fail(Db->Failure());
  const std::optional<std::string> owned = OwnState(Number);
  if (!owned) return false;
  if (*owned != "reserved") {
    Db->Rollback();
    return Fail("number " + std::to_string(Number.Number) + " of series " + Number.Series + " is already finished (" +
                *owned + ")");
  }
  if (!Db->Exec(QStringLiteral("UPDATE serials SET state = 'spoiled', reason = ?, finished = ? WHERE series = ? AND number = ?"),
                {Text(Reason), Text(LedgerTime(system_clock::now())), Text(Number.Series), qint64(Number.Number)})) {
    LastError = Db->Failure();
    Db->Rollback();
    return false;
  }
  return Db->Commit() || Fail(Db->Failure());
}

// A run with no number: serial and series are cleared so it is never counted as the run that
// finishes a number.
bool TLedger::Record(TRun Run) {
  if (!Db) return Fail("ledger " + Shown + " was opened for reading");
  Run.Serial.reset();
  Run.Series.clear();
  return InsertRun(Run) || Fail(Db->Failure());
}

// Filters are added as placeholders to the always-true WHERE; Since is compared as LedgerTime
// text. Runs come in time order, with id breaking ties between runs stamped in the same
// millisecond. Each run's Started is parsed back from its stored time text.
std::optional<std::vector<TRun>> TLedger::Runs(const TRunFilter& Filter) {
  std::vector<TRun> runs;
  if (!Db) return runs;
  QString sql = QStringLiteral("SELECT time, station, port, device, chip, file, file_sha256, configuration_word, checksum,"
                               " outcome, duration_ms, serial, series, command, socket FROM runs WHERE 1 = 1");
  std::vector<QVariant> values;
  if (!Filter.Series.empty()) {
    sql += QStringLiteral(" AND series = ?");
    values.push_back(Text(Filter.Series));
  }
  if (Filter.Since) {
    sql += QStringLiteral(" AND time >= ?");
    values.push_back(Text(LedgerTime(*Filter.Since)));
  }
  sql += QStringLiteral(" ORDER BY time, id");
  std::vector<TRow> rows;
  if (!Db->Exec(sql, values, &rows)) {
    Fail(Db->Failure());
    return std::nullopt;
  }
  for (const TRow& r : rows) {
    TRun run;
    run.Time = Str(r[0]);
    run.Started = ParseTime(run.Time);
    run.Station = Str(r[1]);
    run.Port = Str(r[2]);
    run.Device = Str(r[3]);
    run.Chip = Str(r[4]);
    run.File = Str(r[5]);
    run.FileSha256 = Str(r[6]);
    run.ConfigurationWord = Word(r[7]);
    run.Checksum = Word(r[8]);
    run.Outcome = Str(r[9]);
    run.Duration = milliseconds(r[10].toLongLong());
    if (!r[11].isNull()) run.Serial = r[11].toLongLong();
    run.Series = Str(r[12]);
    run.Command = Str(r[13]);
    run.Socket = Str(r[14]);
    runs.push_back(std::move(run));
  }
  return runs;
}

// Ordered by position, which is the order the numbers were reserved in.
std::optional<std::vector<TNumber>> TLedger::Numbers(const std::string& Series) {
  std::vector<TNumber> numbers;
  if (!Db) return numbers;
  std::vector<TRow> rows;
  if (!Db->Exec(QStringLiteral("SELECT number, state, reason, station, pid, reserved FROM serials WHERE series = ?"
                               " ORDER BY position"),
                {Text(Series)}, &rows)) {
    Fail(Db->Failure());
    return std::nullopt;
  }
  for (const TRow& r : rows) {
    numbers.push_back({r[0].toLongLong(), Str(r[1]), Str(r[2]), Str(r[3]), r[4].toLongLong(), Str(r[5])});
  }
  return numbers;
}

}  // namespace ledger
