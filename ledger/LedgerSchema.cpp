/*
 * Builds the ledger's schema as a list holding one migration, version 1, which creates the series,
 * serials and runs tables and their indexes. The statements are plain SQL text, the same for both
 * databases except for the type of the runs table's own id.
 */
#include "ledger/LedgerSchema.h"

namespace ledger {

// The flag picks only the id column's type, so a column added to any statement here appears in
// both databases alike.
std::vector<TMigration> Migrations(bool PostgreSQL) {
  // SQLite fills an INTEGER PRIMARY KEY column with the row's own id when none is inserted, and
  // BIGSERIAL gives PostgreSQL a 64-bit id from a sequence; runs has no other key, and no other
  // table takes such an id.
  const QString id = PostgreSQL ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
  // Versions rise by one from 1 in list order. The CHECK on serials lists the same four states as
  // TNumber, and the nullable or '' defaulted columns of runs hold TRun's optional values and its
  // empty Series or Socket. The indexes fit looking up a series' numbers by state, and runs by
  // time over all series or within one.
  return {
      {1,
       {
           // Times are UTC text, ISO 8601 with milliseconds: the same in both databases, and
           // ordered as text.
           QStringLiteral("CREATE TABLE series ("
                          " name TEXT PRIMARY KEY,"
                          " start_number BIGINT NOT NULL,"
                          " step BIGINT NOT NULL,"
                          " placement TEXT NOT NULL,"
                          " bytes INTEGER NOT NULL,"
                          " format TEXT NOT NULL,"
                          " chip TEXT NOT NULL,"
                          " created TEXT NOT NULL)"),
           // A number is start_number + position * step; the keys make a number, and a place in
           // the series, impossible to hand out twice.
           QStringLiteral("CREATE TABLE serials ("
                          " series TEXT NOT NULL REFERENCES series (name),"
                          " position BIGINT NOT NULL,"
                          " number BIGINT NOT NULL,"
                          " state TEXT NOT NULL CHECK (state IN ('reserved', 'written', 'spoiled', 'written late')),"
                          " reason TEXT NOT NULL DEFAULT '',"
                          " station TEXT NOT NULL,"
                          " pid BIGINT NOT NULL,"
                          " process_start BIGINT NOT NULL,"
                          " reserved TEXT NOT NULL,"
                          " deadline TEXT NOT NULL,"
                          " finished TEXT,"
                          " PRIMARY KEY (series, number),"
                          " UNIQUE (series, position))"),
           QStringLiteral("CREATE INDEX serials_state ON serials (series, state)"),
           QStringLiteral("CREATE TABLE runs ("
                          " id ") + id + QStringLiteral(","
                          " time TEXT NOT NULL,"
                          " station TEXT NOT NULL,"
                          " port TEXT NOT NULL,"
                          " device TEXT NOT NULL,"
                          " chip TEXT NOT NULL,"
                          " file TEXT NOT NULL,"
                          " file_sha256 TEXT NOT NULL,"
                          " configuration_word INTEGER,"
                          " checksum INTEGER,"
                          " outcome TEXT NOT NULL,"
                          " duration_ms BIGINT NOT NULL,"
                          " serial BIGINT,"
                          " series TEXT NOT NULL DEFAULT '',"
                          " command TEXT NOT NULL,"
                          " socket TEXT NOT NULL DEFAULT '')"),
           QStringLiteral("CREATE INDEX runs_time ON runs (time)"),
           QStringLiteral("CREATE INDEX runs_series ON runs (series, time)"),
       }},
  };
}

}  // namespace ledger
