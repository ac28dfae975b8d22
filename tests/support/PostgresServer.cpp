/*
 * Makes a PostgreSQL cluster of the test's own. The constructor creates a directory under /tmp,
 * gives it to the postgres user when run as root, and starts a watchdog shell on a pipe. It then
 * runs initdb and pg_ctl start, stopping at the first step that fails with its reason in Failure.
 * Run starts each tool, as the server's user when asked, and catches its output in a temporary
 * file; Psql and CreateDatabase go through it. Closing the pipe's write end in the destructor lets
 * the watchdog stop the server and remove the directory.
 */
#include "tests/support/PostgresServer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "tests/support/Child.h"

namespace {

bool IsRoot() { return geteuid() == 0; }

std::string Slurp(const std::string& Path) {
  std::ifstream file(Path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Bin(const std::string& Program) { return std::string(VELMORA_PG_BIN) + "/" + Program; }

// What runs a program as the server's user: nothing for an ordinary user.
std::vector<std::string> AsPostgres() {
  if (!IsRoot()) return {};
  return {VELMORA_RUNUSER, "-u", "postgres", "--"};
}

}  // namespace

TPostgresServer::TPostgresServer() {
  std::string pattern = "/tmp/velmora-pg-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    Failure = "cannot make a directory under /tmp";
    return;
  }
  Dir = pattern;
  if (IsRoot()) {
    const passwd* user = getpwnam("postgres");
    if (!user || chown(Dir.c_str(), user->pw_uid, user->pw_gid) != 0) {
      Failure = "no postgres system user to run the server as (the Debian package postgresql makes it)";
      return;
    }
  }
  // The watchdog waits for the end of the pipe, which comes when this object goes or the test
  // process dies, then stops the server and removes the directory.
  int fds[2];
  // Close-on-exec keeps both ends out of every spawned program. The Dup below gives the watchdog
  // its own copy of the read end as standard input, so the write end is held only here, and its
  // close or this process's death ends the watchdog's read.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    Failure = "no pipe for the watchdog";
    return;
  }
  std::string runAs;
  for (const std::string& word : AsPostgres()) runAs += word + " ";
  // $1 is pg_ctl and $2 the directory; stop fails quietly if no server ever started, and the
  // directory is removed all the same.
  const std::string script = "read _; " + runAs + "\"$1\" -D \"$2/data\" -m immediate -w stop >/dev/null 2>&1; rm -rf \"$2\"";
  TSpawnActions actions;
  actions.Dup(fds[0], 0);
  const bool watching = Watchdog.Spawn({"/bin/sh", "-c", script, "sh", Bin("pg_ctl"), Dir}, EnvironmentWith({}), actions);
  close(fds[0]);
  // Kept even when the spawn failed, so the destructor still closes it.
  WatchdogPipe = fds[1];
  if (!watching) {
    Failure = "cannot start the watchdog";
    return;
  }
  std::string output;
  if (!Run({Bin("initdb"), "-D", Dir + "/data", "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-locale",
            "--no-sync"},
           true, &output)) {
    Failure = "initdb failed: " + output;
    return;
  }
  const std::string options = "-c listen_addresses='' -c unix_socket_directories='" + Dir + "'";
  if (!Run({Bin("pg_ctl"), "-D", Dir + "/data", "-l", Dir + "/server.log", "-o", options, "-w", "-t", "120", "start"},
           true, &output)) {
    Failure = "pg_ctl start failed: " + output + Slurp(Dir + "/server.log");
  }
}

TPostgresServer::~TPostgresServer() {
  if (WatchdogPipe >= 0) close(WatchdogPipe);
  int status;
  Watchdog.WaitForExit(std::chrono::minutes(2), status);
}

std::string TPostgresServer::Url(const std::string& Database, const std::string& User) const {
  std::string host;
  // /tmp/velmora-pg-ab12 becomes %2Ftmp%2Fvelmora-pg-ab12.
  for (const char c : Dir) host += c == '/' ? std::string("%2F") : std::string(1, c);
  return "postgresql://" + User + "@" + host + "/" + Database;
}

bool TPostgresServer::Run(const std::vector<std::string>& Argv, bool AsServerUser, std::string* Output) {
  std::vector<std::string> argv = AsServerUser ? AsPostgres() : std::vector<std::string>{};
  argv.insert(argv.end(), Argv.begin(), Argv.end());
  char log[] = "/tmp/velmora-pg-run-XXXXXX";
  const int fd = mkstemp(log);
  if (fd < 0) return false;
  close(fd);
  TSpawnActions actions;
  actions.Output(log, 1);
  actions.Output(log, 2);
  actions.Input("/dev/null", 0);
  TChild child;
  int status = -1;
  const bool ran = child.Spawn(argv, EnvironmentWith({}, {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD"}),
                               actions) &&
                   child.WaitForExit(std::chrono::minutes(3), status);
  if (Output) *Output = Slurp(log);
  unlink(log);
  // A run still going at three minutes counts as failed; the TChild destructor then kills and
  // reaps it.
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TPostgresServer::Psql(const std::string& Database, const std::string& Sql, std::string* Output) {
  std::string output;
  const bool ok = Run({Bin("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", Dir, "-U", "postgres", "-d",
                       Database, "-c", Sql},
                      false, &output);
  if (!ok) Failure = "psql: " + output;
  if (Output) *Output = output;
  return ok;
}

bool TPostgresServer::CreateDatabase(const std::string& Name) {
  return Psql("postgres", "CREATE DATABASE \"" + Name + "\"");
}

TPostgresServer& SharedPostgresServer() {
  // Built on first call and destroyed at program exit, which stops the server.
  static TPostgresServer server;
  return server;
}
