#include "ledger/LedgerDatabase.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUrl>
#include <chrono>

#include "ledger/LedgerFailure.h"

namespace ledger {
namespace {

// Waiting longer for another writer than this means the ledger is locked; the user hears it.
constexpr int LockWaitMilliseconds = 5000;
constexpr int ConnectSeconds = 5;

QString NewConnectionName() {
  static QAtomicInteger<quint64> next = 0;
  return QStringLiteral("velmora-ledger-%1").arg(next.fetchAndAddRelaxed(1));
}

// Connect options go into libpq's conninfo, where Qt turns ';' into spaces.
QString PostgreSQLOptions(const TLedgerLocation& Location) {
  QStringList options = {QStringLiteral("connect_timeout=%1").arg(ConnectSeconds),
                         QStringLiteral("application_name=velmora")};
  for (const auto& [key, value] : Location.Options) {
    options << QString::fromStdString(key) + '=' + QString::fromStdString(value);
  }
  return options.join(';');
}

}  // namespace

std::unique_ptr<TDatabase> TDatabase::Connect(const TLedgerLocation& Location, bool ForWriting, std::string& Error) {
  const bool postgres = Location.Kind == TLedgerLocation::EKind::PostgreSQL;
  const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
  if (!QSqlDatabase::isDriverAvailable(driver)) {
    Error = LedgerMessage(Location, "cannot be used",
                          "Qt's " + driver.toStdString() + " driver is not installed (Debian: " +
                              (postgres ? "libqt6sql6-psql" : "libqt6sql6-sqlite") + ")");
    return nullptr;
  }
  std::unique_ptr<TDatabase> database(new TDatabase(Location, NewConnectionName()));
  QSqlDatabase db = QSqlDatabase::addDatabase(driver, database->Connection);
  if (postgres) {
    if (!Location.Host.empty()) db.setHostName(QString::fromStdString(Location.Host));
    if (Location.Port > 0) db.setPort(Location.Port);
    if (!Location.User.empty()) db.setUserName(QString::fromStdString(Location.User));
    if (!Location.Password.empty()) db.setPassword(QString::fromStdString(Location.Password));
    db.setDatabaseName(QString::fromStdString(Location.Database));
    db.setConnectOptions(PostgreSQLOptions(Location));
  } else {
    db.setDatabaseName(QString::fromStdString(Location.Path));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(LockWaitMilliseconds) +
                         (ForWriting ? QString() : QStringLiteral(";QSQLITE_OPEN_READONLY")));
  }
  if (!db.open()) {
    database->LastError = db.lastError();
    Error = database->Failure();
    return nullptr;
  }
  if (!postgres && !ForWriting && !database->Exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
    // A write-ahead ledger that no velmora has open has no shared-memory file, and one that this
    // user cannot make beside it is read only as a file that nothing changes.
    const int code = database->LastError.nativeErrorCode().toInt() & 0xff;
    if (code != 8 && code != 14) {  // SQLITE_READONLY, SQLITE_CANTOPEN
      Error = database->Failure();
      return nullptr;
    }
    db.close();
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI").arg(LockWaitMilliseconds));
    db.setDatabaseName(QUrl::fromLocalFile(QString::fromStdString(Location.Path)).toString(QUrl::FullyEncoded) +
                       QStringLiteral("?immutable=1"));
    if (!db.open() || !database->Exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
      if (!db.isOpen()) database->LastError = db.lastError();
      Error = database->Failure();
      return nullptr;
    }
  }
  if (!postgres && ForWriting) {
    // A write-ahead log: one sync a commit rather than two, and velmora log reading beside a
    // batch holds up none of its commits. Each commit is synced, so that a number reserved or
    // written stays so after a power cut. A ledger that cannot take the mode keeps its own; the
    // write check that follows says why it cannot be written.
    database->Exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    if (!database->Exec(QStringLiteral("PRAGMA synchronous = FULL"))) {
      Error = database->Failure();
      return nullptr;
    }
  }
  if (postgres) {
    // Notices (such as "relation already exists, skipping") would go to standard error.
    const QString settings = QStringLiteral("SET client_min_messages = warning; SET lock_timeout = %1; SET statement_timeout = %1")
                                 .arg(LockWaitMilliseconds);
    for (const QString& set : settings.split(QStringLiteral("; "))) {
      if (!database->Exec(set)) {
        Error = database->Failure();
        return nullptr;
      }
    }
  }
  return database;
}

TDatabase::TDatabase(const TLedgerLocation& Location, QString Connection)
    : Location(Location), Connection(std::move(Connection)) {}

TDatabase::~TDatabase() {
  {
    QSqlDatabase db = QSqlDatabase::database(Connection, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(Connection);
}

bool TDatabase::BeginWrite(bool Exclusive) {
  if (!IsPostgreSQL()) return Exec(QStringLiteral("BEGIN IMMEDIATE"));
  if (!Exec(QStringLiteral("BEGIN"))) return false;
  // Any fixed key: every velmora that changes the schema takes the same one.
  if (Exclusive && !Exec(QStringLiteral("SELECT pg_advisory_xact_lock(5647381)"))) {
    Rollback();
    return false;
  }
  return true;
}

bool TDatabase::Commit() {
  if (Exec(QStringLiteral("COMMIT"))) return true;
  const QSqlError failure = LastError;
  Rollback();
  LastError = failure;
  LastFailed = true;
  return false;
}

void TDatabase::Rollback() {
  const QSqlError failure = LastError;
  const bool failed = LastFailed;
  // A failed statement may have ended the transaction already (SQLite does so on some errors).
  QSqlQuery query(QSqlDatabase::database(Connection, false));
  query.exec(QStringLiteral("ROLLBACK"));
  LastError = failure;
  LastFailed = failed;
}

bool TDatabase::Exec(const QString& Sql, const std::vector<QVariant>& Values, std::vector<TRow>* Rows) {
  QSqlQuery query(QSqlDatabase::database(Connection, false));
  query.setForwardOnly(true);
  bool ok = Values.empty() ? query.exec(Sql) : query.prepare(Sql);
  if (ok && !Values.empty()) {
    for (const QVariant& value : Values) query.addBindValue(value);
    ok = query.exec();
  }
  LastFailed = !ok;
  if (!ok) {
    LastError = query.lastError();
    return false;
  }
  if (Rows) {
    Rows->clear();
    const int columns = query.record().count();
    while (query.next()) {
      TRow row;
      for (int c = 0; c < columns; ++c) row.push_back(query.value(c));
      Rows->push_back(std::move(row));
    }
    // A step that fails part-way (SQLite busy, a lost server) ends next() early.
    if (query.lastError().isValid()) {
      LastError = query.lastError();
      LastFailed = true;
      return false;
    }
  }
  query.finish();
  return true;
}

std::optional<QVariant> TDatabase::Value(const QString& Sql, const std::vector<QVariant>& Values) {
  std::vector<TRow> rows;
  if (!Exec(Sql, Values, &rows) || rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

bool TDatabase::TableExists(const QString& Name) {
  const QString sql = IsPostgreSQL() ? QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename = ?")
                                     : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
  const std::optional<QVariant> count = Value(sql, {Name});
  return count && count->toLongLong() > 0;
}

std::optional<std::chrono::system_clock::time_point> TDatabase::Now() {
  if (!IsPostgreSQL()) return std::chrono::system_clock::now();
  const std::optional<QVariant> now = Value(QStringLiteral("SELECT floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint"));
  if (!now) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(now->toLongLong()));
}

std::string TDatabase::Failure() const { return FailureMessage(Location, LastError); }

}  // namespace ledger
