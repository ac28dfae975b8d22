// What is particular to a PostgreSQL ledger: a server, a database or a role that cannot serve it
// fails at open with one message that names the ledger, never its password, and says why.
#include <gtest/gtest.h>

#include "ledger/Ledger.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"

namespace {

using ledger::TLedger;

// Parses the argument, expects Open to fail, and returns Open's message. If parsing fails, that is
// reported as a test failure and the parse problem is returned, so the caller's comparison fails
// too.
std::string OpenFailure(const std::string& Argument) {
  std::string problem;
  const auto location = ledger::ParseLedgerLocation(Argument, problem);
  EXPECT_TRUE(location) << problem;
  if (!location) return problem;
  std::string error;
  EXPECT_FALSE(TLedger::Open(*location, error)) << Argument;
  return error;
}

TEST(PostgresLedger, AReadOnlyRoleOrDatabaseFailsAtOpenAsReadOnly) {
  TPostgresServer& server = SharedPostgresServer();
  ASSERT_EQ(server.Problem(), "");
  // Both databases live on the server shared by the whole test program, so their names must not
  // clash with other tests.
  for (const char* database : {"role_ro", "database_ro"}) ASSERT_TRUE(server.CreateDatabase(database)) << server.Problem();
  // Both made first, so that the schema is there to be read.
  for (const char* database : {"role_ro", "database_ro"}) {
    std::string problem, error;
    // Opening as the owner first creates the schema that the restricted cases then try to write.
    ASSERT_TRUE(TLedger::Open(*ledger::ParseLedgerLocation(server.Url(database), problem), error)) << error;
  }
  // The reader role gets only SELECT, so Open's first write fails with a permission error on
  // ledger_version.
  ASSERT_TRUE(server.Psql("role_ro", "CREATE ROLE reader LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader"))
      << server.Problem();
  // The setting is applied from the postgres database and takes effect in new sessions, so Open's
  // own session starts read-only.
  ASSERT_TRUE(server.Psql("postgres", "ALTER DATABASE database_ro SET default_transaction_read_only = on"))
      << server.Problem();

  struct TCase {
    std::string Url, Said;
  };
  const TCase cases[] = {
      {server.Url("role_ro", "reader"), "is read-only: permission denied for table ledger_version"},
      {server.Url("database_ro"), "is read-only: cannot execute INSERT in a read-only transaction"},
  };
  for (const TCase& c : cases) {
    const std::string error = OpenFailure(c.Url);
    EXPECT_EQ(error, "ledger " + c.Url + " " + c.Said) << error;
  }
}

TEST(PostgresLedger, NoServerOrNoDatabaseIsNamedWithoutThePassword) {
  TPostgresServer& server = SharedPostgresServer();
  ASSERT_EQ(server.Problem(), "");
  TTempDir empty("velmora-no-server");
  std::string socketDir;
  // Each slash becomes %2F so the directory can stand as the URL's host. For example, /tmp/x
  // becomes %2Ftmp%2Fx, which the parser reads back as a socket directory.
  for (const char c : empty.Path()) socketDir += c == '/' ? std::string("%2F") : std::string(1, c);
  std::string withPassword = server.Url("no_such_database");
  // Inserts a password just before the @ of the server's URL, so the message must name the ledger
  // without it.
  withPassword.insert(withPassword.find('@'), ":s3cret");
  struct TCase {
    std::string Url, Shown, Said;
  };
  const TCase cases[] = {
      {withPassword, server.Url("no_such_database"), "is missing: "},
      {"postgresql:///velmora?host=" + empty.Path() + "&password=s3cret", "postgresql:///velmora?host=" + empty.Path(),
       "cannot be reached: "},
      {"postgresql://" + socketDir + ":5999/velmora", "postgresql://" + socketDir + ":5999/velmora",
       "cannot be reached: "},
  };
  for (const TCase& c : cases) {
    const std::string error = OpenFailure(c.Url);
    // The message must start with the ledger as shown and its reason, and the password must appear
    // nowhere in it.
    EXPECT_EQ(error.rfind("ledger " + c.Shown + " " + c.Said, 0), 0u) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
}

}  // namespace
