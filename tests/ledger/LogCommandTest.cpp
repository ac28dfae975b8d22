// velmora log, the real binary as a user runs it: the ledger's runs as a table and as CSV, picked
// by series and date, and the exit status of a ledger that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ledger/Ledger.h"
#include "platform/ProcessIdentity.h"
#include "tests/ledger/TestSeries.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono;

// Status stays -1 when the child cannot be spawned, does not exit within the wait, or is ended by
// a signal. Out and Err hold whatever the child wrote to its output files.
struct TLog {
  int Status = -1;
  std::string Out, Err;
};

// If the file cannot be opened, the stream fails at once and the result is an empty string.
std::string Slurp(const std::string& Path) {
  std::ifstream file(Path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// As another user when AsUser is given, through runuser.
TLog Velmora(const TTempDir& Dir, std::vector<std::string> Args, const std::string& AsUser = "") {
  // Output goes to files in the test's directory. Both files are removed first, so a run that
  // writes nothing cannot show an earlier run's text.
  const std::string out = Dir.Path() + "/out", err = Dir.Path() + "/err";
  std::remove(out.c_str());
  std::remove(err.c_str());
  TSpawnActions actions;
  // Standard input is /dev/null, so the binary never waits for input.
  actions.Input("/dev/null", 0);
  actions.Output(out, 1);
  actions.Output(err, 2);
  Args.insert(Args.begin(), VELMORA_PATH);
  // The runuser prefix is inserted after the binary's path, so it ends up in front of it. For
  // example, {"log","--csv"} run as nobody becomes runuser -u nobody -- followed by the binary,
  // log and --csv.
  if (!AsUser.empty()) Args.insert(Args.begin(), {VELMORA_RUNUSER, "-u", AsUser, "--"});
  TChild velmora;
  int status = 0;
  TLog log;
  // The default ledger, when a test asks for it, is the test's own.
  if (velmora.Spawn(Args, EnvironmentWith({{"XDG_DATA_HOME", Dir.Path() + "/data"}}, {"DISPLAY", "WAYLAND_DISPLAY"}),
                    actions) &&
      velmora.WaitForExit(seconds(60), status) && WIFEXITED(status)) {
    // Only a normal exit sets Status. Either way, the output files are read below.
    log.Status = WEXITSTATUS(status);
  }
  log.Out = Slurp(out);
  log.Err = Slurp(err);
  return log;
}

// Prepends the log subcommand, so callers pass only log's own options.
TLog Log(const TTempDir& Dir, std::vector<std::string> Args, const std::string& AsUser = "") {
  Args.insert(Args.begin(), "log");
  return Velmora(Dir, Args, AsUser);
}

// Each test gets a fresh SQLite ledger with two runs. The first is reserved and finished in series
// blink. The second is recorded directly, with no number, no checksum, command program, and a file
// name holding quotes and a comma.
class LogCommand : public ::testing::Test {
 protected:
  // A failing ASSERT here stops the test before its body runs.
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    std::string problem, error;
    const auto location = ledger::ParseLedgerLocation(Path, problem);
    ASSERT_TRUE(location) << problem;
    auto book = ledger::TLedger::Open(*location, error);
    ASSERT_TRUE(book) << error;
    ASSERT_TRUE(book->UseSeries(TestSeries("blink")));
    const auto number = book->Reserve("blink", minutes(1));
    ASSERT_TRUE(number);
    ledger::TRun run = TestRun();
    // The 250 ms fraction shows that the CSV keeps milliseconds while the table prints whole
    // seconds.
    run.Started = system_clock::time_point(milliseconds(1735689600250));  // 2025-01-01T00:00:00.250Z
    ASSERT_TRUE(book->Finish(*number, true, "", run)) << book->Error();
    ledger::TRun odd = TestRun();
    odd.Started = system_clock::time_point(milliseconds(1738368000000));  // 2025-02-01T00:00:00.000Z
    odd.File = "my \"best\", blink.hex";
    odd.Command = "program";
    // With no checksum, the checksum field comes out empty in the CSV.
    odd.Checksum.reset();
    odd.Outcome = "Serial Error";
    // Record stores a run without reserving a number, so this run's series and serial fields are
    // empty.
    ASSERT_TRUE(book->Record(odd)) << book->Error();
  }

  TTempDir Dir{"velmora-log"};
  // Dir is declared before Path, so it is built first and Path can use its directory.
  std::string Path = Dir.Path() + "/ledger.sqlite";
};

TEST_F(LogCommand, ListsTheRunsAsATableAndAsCsvBySeriesAndDate) {
  const TLog table = Log(Dir, {"--ledger", Path});
  ASSERT_EQ(table.Status, 0) << table.Err;
  EXPECT_EQ(table.Err, "");
  std::istringstream lines(table.Out);
  std::string header, first, second, more;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  // Exactly one header and two rows are expected, in order of start time.
  EXPECT_FALSE(std::getline(lines, more));
  // rfind(prefix, 0) == 0 is a starts-with check.
  EXPECT_EQ(header.rfind("time (UTC)", 0), 0u) << header;
  EXPECT_EQ(first.rfind("2025-01-01 00:00:00  ", 0), 0u) << first;
  for (const char* field : {"batch", "PIC16F84", "blink.hex", "0x3FF1", "0x2C1E", "blink", "1000", "Programming Complete", "9.8"}) {
    EXPECT_NE(first.find(field), std::string::npos) << field << " in " << first;
  }
  EXPECT_NE(second.find("my \"best\", blink.hex"), std::string::npos) << second;
  // Columns line up: each row's outcome starts where the header's does.
  EXPECT_EQ(first.find("Programming Complete"), header.find("outcome"));
  EXPECT_EQ(second.find("Serial Error"), header.find("outcome"));

  const TLog csv = Log(Dir, {"--ledger", Path, "--csv"});
  ASSERT_EQ(csv.Status, 0) << csv.Err;
  // The CSV uses CRLF line ends and three decimals for durations. A field holding quotes or a
  // comma is wrapped in quotes, with each inner quote doubled. Empty fields stay empty between
  // commas.
  EXPECT_EQ(csv.Out,
            "time,station,command,port,device,chip,file,file_sha256,configuration_word,checksum,outcome,duration_s,"
            "series,serial,socket\r\n"
            "2025-01-01T00:00:00.250Z," + platform::HostName() + ",batch,1,/dev/pts/7,PIC16F84,blink.hex," + std::string(64, 'a') +
                ",0x3FF1,0x2C1E,Programming Complete,9.800,blink,1000,\r\n"
                "2025-02-01T00:00:00.000Z," + platform::HostName() + ",program,1,/dev/pts/7,PIC16F84,\"my \"\"best\"\", blink.hex\"," +
                std::string(64, 'a') + ",0x3FF1,,Serial Error,9.800,,,\r\n");

  struct TCase {
    std::vector<std::string> Args;
    std::size_t Rows;
  };
  // The since filter includes a run that starts exactly at the given instant and drops it one
  // second later. A date with no time of day is accepted. Series and since combine, so together
  // they can leave no rows.
  const TCase cases[] = {
      {{"--series", "blink"}, 1},
      {{"--since", "2025-01-15"}, 1},
      {{"--since", "2025-02-01T00:00:00Z"}, 1},
      {{"--since", "2025-02-01T00:00:01Z"}, 0},
      {{"--series", "blink", "--since", "2025-01-15"}, 0},
      {{"--series", "other"}, 0},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"--ledger", Path, "--csv"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TLog picked = Log(Dir, args);
    ASSERT_EQ(picked.Status, 0) << picked.Err;
    // Each CSV row ends in a newline, so the count is the number of rows plus one for the header.
    EXPECT_EQ(static_cast<std::size_t>(std::count(picked.Out.begin(), picked.Out.end(), '\n')), c.Rows + 1)
        << c.Args.back() << "\n" << picked.Out;
  }
  // Without --csv, a filter that matches nothing prints a sentence naming the series and the
  // ledger instead of an empty table.
  const TLog none = Log(Dir, {"--ledger", Path, "--series", "other"});
  EXPECT_EQ(none.Out, "no runs of series other in ledger " + Path + "\n");
}

TEST_F(LogCommand, ALedgerThatCannotBeWrittenIsListedAllTheSame) {
  // Root writes whatever the modes say: the reader is then another user.
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(Path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(Dir.Path().c_str(), root ? 0755 : 0555), 0);
  const TLog log = Log(Dir, {"--ledger", Path, "--csv"}, root ? "nobody" : "");
  // The mode is restored unconditionally after the run, so the temporary directory can be removed.
  chmod(Dir.Path().c_str(), 0700);
  EXPECT_EQ(log.Status, 0) << log.Err;
  // Three lines: the header and both runs.
  EXPECT_EQ(std::count(log.Out.begin(), log.Out.end(), '\n'), 3) << log.Out;
  // Reading a ledger that cannot be written must not leave SQLite's shared-memory file beside it.
  EXPECT_FALSE(std::filesystem::exists(Path + "-shm"));
}

// A bad option value exits with status 2, and a ledger that cannot be used exits with status 4.
TEST_F(LogCommand, ABadDateIsAUsageErrorAndALedgerThatCannotBeUsedIsStatusFour) {
  const TLog date = Log(Dir, {"--ledger", Path, "--since", "last tuesday"});
  EXPECT_EQ(date.Status, 2);
  EXPECT_NE(date.Err.find("--since takes a date"), std::string::npos) << date.Err;

  const std::string notLedger = Dir.Path() + "/notes.txt";
  // 4096 bytes of text make a file that exists but is not a database.
  std::ofstream(notLedger) << std::string(4096, 'x');
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Said;
  };
  const TCase cases[] = {
      {{"--ledger", notLedger}, 4, "velmora: ledger " + notLedger + " is not a ledger: "},
      {{"--ledger", "ftp://host/file"}, 4, "velmora: ledger ftp://host/file: only postgresql://"},
      {{"--ledger", Path, "--port", "2"}, 2, "velmora: --port does not go with log"},
      {{"--ledger", Path, "extra.hex"}, 2, "velmora: log takes no file"},
  };
  for (const TCase& c : cases) {
    const TLog log = Log(Dir, c.Args);
    EXPECT_EQ(log.Status, c.Status) << log.Err;
    // Only the start of the message is checked, because the reason that follows comes from the
    // database layer.
    EXPECT_EQ(log.Err.rfind(c.Said, 0), 0u) << log.Err;
    EXPECT_EQ(log.Out, "");
  }
}

TEST(LogCommandDefault, HelpListsTheCommandItsOptionsAndItsExitStatus) {
  TTempDir dir("velmora-log");
  const TLog help = Velmora(dir, {"--help"});
  EXPECT_EQ(help.Status, 0);
  for (const char* part : {"  log [options]", "--series S", "--since DATE", "--csv", "--ledger L",
                           "\n  4      the ledger cannot be used\n"}) {
    EXPECT_NE(help.Out.find(part), std::string::npos) << part << "\n" << help.Out;
  }
  // The log's options are the log's.
  const TLog program = Velmora(dir, {"program", "--csv", "blink.hex"});
  EXPECT_EQ(program.Status, 2);
  EXPECT_EQ(program.Err.rfind("velmora: --csv does not go with program", 0), 0u) << program.Err;
}

// With no --ledger, the default path lies under the XDG_DATA_HOME that Velmora sets to the test's
// data directory. Listing it must create nothing there.
TEST(LogCommandDefault, TheDefaultLedgerNotYetMadeHoldsNoRunsAndIsNotMade) {
  TTempDir dir("velmora-log");
  const TLog log = Log(dir, {});
  EXPECT_EQ(log.Status, 0) << log.Err;
  EXPECT_EQ(log.Out, "no runs in ledger " + dir.Path() + "/data/velmora/ledger.sqlite\n");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/data"));
}

}  // namespace
