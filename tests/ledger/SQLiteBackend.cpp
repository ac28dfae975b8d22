// The ledger tests on SQLite files in a directory of the test's own, read beside the tool through
// Qt's own SQLite driver.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "tests/ledger/LedgerBackend.h"
#include "tests/support/TempDir.h"

namespace {

// Each NewLedger names a fresh file in one temporary directory. Sql reads or changes it through a
// separate Qt connection, beside the code under test.
class TSQLiteBackend : public TLedgerBackend {
 public:
  // An empty path means the temporary directory could not be made.
  std::string Problem() const override { return Dir.Path().empty() ? "no directory under /tmp" : ""; }
  std::string NewLedger() override { return Dir.Path() + "/ledger-" + std::to_string(++Made) + ".sqlite"; }
  bool Sql(const std::string& Ledger, const std::string& Statement, std::string* Result) override {
    bool ok = false;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("beside"));
      db.setDatabaseName(QString::fromStdString(Ledger));
      if (db.open()) {
        QSqlQuery query(db);
        ok = query.exec(QString::fromStdString(Statement));
        // Only the first column of the first row is returned, and Result is left untouched when
        // there are no rows.
        if (ok && Result && query.next()) *Result = query.value(0).toString().toStdString();
      }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("beside"));
    return ok;
  }

 private:
  TTempDir Dir{"velmora-ledger"};
  int Made = 0;
};

}  // namespace

std::unique_ptr<TLedgerBackend> MakeLedgerBackend() { return std::make_unique<TSQLiteBackend>(); }
