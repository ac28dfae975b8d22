#pragma once
// A PostgreSQL server of the test's own: a cluster made with initdb in a directory under /tmp,
// listening only on a Unix socket in that directory, stopped and removed when the object goes, or,
// through a watchdog that outlives it, when the test process dies. As root it runs as the
// postgres system user, since the server refuses to run as root.
#include <string>
#include <vector>

#include "tests/support/Child.h"

class TPostgresServer {
 public:
  TPostgresServer();
  ~TPostgresServer();
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // Empty once the server is up; what went wrong otherwise.
  const std::string& Problem() const { return Failure; }
  const std::string& SocketDirectory() const { return Dir; }

  // postgresql://User@%2Ftmp%2F...%2F/Database, the socket directory percent-encoded as libpq takes it.
  std::string Url(const std::string& Database, const std::string& User = "postgres") const;
  // Runs Sql through psql as the superuser in Database; false, with psql's words in Problem(), when
  // it fails. What psql printed goes to Output.
  bool Psql(const std::string& Database, const std::string& Sql, std::string* Output = nullptr);
  bool CreateDatabase(const std::string& Name);

 private:
  bool Run(const std::vector<std::string>& Argv, bool AsServerUser, std::string* Output);
  std::string Dir;
  std::string Failure;
  int WatchdogPipe = -1;
  TChild Watchdog;
};

// The one server of this test program, started on first use.
TPostgresServer& SharedPostgresServer();
