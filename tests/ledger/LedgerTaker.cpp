// A velmora-like process on a ledger, for the tests that need several at once or one that dies:
//   ledger-taker take LEDGER SERIES N SEED   reserves N numbers one after the other, spoiling
//                                            about one in four at random; prints "written N" or
//                                            "spoiled N" for each
//   ledger-taker reserve LEDGER SERIES       reserves one number, prints it, and waits to be killed
//   ledger-taker hold LEDGER                 holds the ledger's write lock until its input ends
//   ledger-taker open LEDGER                 opens it for writing; prints "opened" or the error
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "ledger/Ledger.h"
#include "ledger/LedgerDatabase.h"
#include "tests/ledger/TestSeries.h"

namespace {

int Fail(const std::string& Message) {
  std::fprintf(stderr, "%s\n", Message.c_str());
  return 1;
}

void WaitForEndOfInput() {
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc < 3) return Fail("usage: ledger-taker take|reserve|hold|open LEDGER ...");
  const std::string mode = argv[1];
  std::string problem;
  const auto location = ledger::ParseLedgerLocation(argv[2], problem);
  if (!location) return Fail(problem);

  if (mode == "hold") {
    const auto db = ledger::TDatabase::Connect(*location, true, problem);
    if (!db) return Fail(problem);
    const bool held = db->IsPostgreSQL() ? db->BeginWrite() && db->Exec("LOCK TABLE ledger_version, series, serials, runs IN ACCESS EXCLUSIVE MODE")
                                         : db->Exec("BEGIN EXCLUSIVE");
    if (!held) return Fail(db->Failure());
    std::printf("held\n");
    std::fflush(stdout);
    WaitForEndOfInput();
    db->Rollback();
    return 0;
  }

  const auto book = ledger::TLedger::Open(*location, problem);
  if (!book) return Fail(problem);
  if (mode == "open") {
    std::printf("opened\n");
    return 0;
  }
  if (argc < 4) return Fail("no series");
  if (!book->UseSeries(TestSeries(argv[3]))) return Fail(book->Error());

  if (mode == "reserve") {
    const auto number = book->Reserve(argv[3], std::chrono::hours(1));
    if (!number) return Fail(book->Error());
    std::printf("%lld\n", static_cast<long long>(number->Number));
    std::fflush(stdout);
    WaitForEndOfInput();
    return 0;
  }
  if (mode != "take" || argc < 6) return Fail("usage: ledger-taker take LEDGER SERIES N SEED");
  std::mt19937 random(static_cast<unsigned>(std::stoul(argv[5])));
  for (int n = std::stoi(argv[4]); n > 0; --n) {
    const auto number = book->Reserve(argv[3], std::chrono::minutes(10));
    if (!number) return Fail(book->Error());
    const bool written = random() % 4 != 0;
    if (!book->Finish(*number, written, written ? "" : "Stop", TestRun())) return Fail(book->Error());
    std::printf("%s %lld\n", written ? "written" : "spoiled", static_cast<long long>(number->Number));
  }
  return 0;
}
