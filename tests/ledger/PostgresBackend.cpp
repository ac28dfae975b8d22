// The ledger tests on a PostgreSQL server of the test program's own, one database a ledger, read
// beside the tool with psql.
#include "tests/ledger/LedgerBackend.h"
#include "tests/support/PostgresServer.h"

namespace {

class TPostgresBackend : public TLedgerBackend {
 public:
  std::string Problem() const override { return Server.Problem(); }
  std::string NewLedger() override {
    const std::string name = "ledger_" + std::to_string(++Made);
    if (!Server.CreateDatabase(name)) return "";
    return Server.Url(name);
  }
  bool Sql(const std::string& Ledger, const std::string& Statement, std::string* Result) override {
    std::string output;
    if (!Server.Psql(Ledger.substr(Ledger.rfind('/') + 1), Statement, &output)) return false;
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    if (Result) *Result = output.substr(0, output.find('\n'));
    return true;
  }

 private:
  TPostgresServer& Server = SharedPostgresServer();
  // Databases outlive a test (the server is the program's): each gets a name of its own.
  static inline int Made = 0;
};

}  // namespace

std::unique_ptr<TLedgerBackend> MakeLedgerBackend() { return std::make_unique<TPostgresBackend>(); }
