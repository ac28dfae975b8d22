// What a number costs: reserving it and finishing it (marked written, its run recorded), each in a
// transaction of its own, as a batch does before and after every chip; on a SQLite file and on a
// local PostgreSQL server of the benchmark's own.
//   velmora-bench-ledger [DIR]   the SQLite file in DIR rather than under /tmp
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ledger/Ledger.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono;

constexpr int Numbers = 200;

ledger::TRun Run() {
  ledger::TRun run;
  run.Started = system_clock::now();
  run.Port = "1";
  run.Device = "/dev/ttyUSB0";
  run.Chip = "PIC16F84";
  run.File = "blink.hex";
  run.FileSha256 = std::string(64, '0');
  run.ConfigurationWord = 0x3FF1;
  run.Checksum = 0x2C1E;
  run.Outcome = "Programming Complete";
  run.Duration = milliseconds(9800);
  run.Command = "batch";
  return run;
}

bool Measure(const std::string& What, const std::string& Argument, double Target) {
  std::string problem;
  const auto location = ledger::ParseLedgerLocation(Argument, problem);
  if (!location) return std::fprintf(stderr, "%s\n", problem.c_str()), false;
  const auto book = ledger::TLedger::Open(*location, problem);
  if (!book) return std::fprintf(stderr, "%s\n", problem.c_str()), false;
  if (!book->UseSeries({"bench", 1000, 1, "eeprom:0", 2, "le", "PIC16F84"})) {
    return std::fprintf(stderr, "%s\n", book->Error().c_str()), false;
  }
  std::vector<double> took;
  for (int n = 0; n < Numbers; ++n) {
    const auto start = steady_clock::now();
    const auto number = book->Reserve("bench", minutes(2));
    if (!number || !book->Finish(*number, true, "", Run())) {
      return std::fprintf(stderr, "%s\n", book->Error().c_str()), false;
    }
    took.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::vector<double> sorted = took;
  std::sort(sorted.begin(), sorted.end());
  const double median = (sorted[Numbers / 2 - 1] + sorted[Numbers / 2]) / 2;
  std::printf("Reserve and Finish, %d numbers, %s\n", Numbers, What.c_str());
  std::printf("  ledger   %s\n", book->Name().c_str());
  std::printf("  median   %.2f ms (target <= %.0f ms)\n", median, Target);
  std::printf("  worst    %.2f ms (number %ld)\n", sorted.back(),
              static_cast<long>(std::max_element(took.begin(), took.end()) - took.begin()) + 1);
  std::printf("  first    %.2f ms\n", took.front());
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  // SQLite's cost is its syncs: DIR puts the file on another disk (the default ledger's, when /tmp
  // is a memory file system).
  TTempDir scratch("velmora-bench-ledger");
  const std::string dir = argc > 1 ? argv[1] : scratch.Path();
  const std::string file = dir + "/velmora-bench-ledger.sqlite";
  std::remove(file.c_str());
  bool ok = !dir.empty() && Measure("SQLite file", file, 20);
  std::remove(file.c_str());
  std::remove((file + "-journal").c_str());
  std::printf("\n");
  TPostgresServer server;
  if (!server.Problem().empty() || !server.CreateDatabase("bench")) {
    std::fprintf(stderr, "no PostgreSQL server: %s\n", server.Problem().c_str());
    return 1;
  }
  ok = Measure("PostgreSQL on a Unix socket", server.Url("bench"), 50) && ok;
  return ok ? 0 : 1;
}
