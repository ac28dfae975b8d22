// The --ledger argument: the default file, SQLite paths, and libpq's URL form with a Unix socket's
// directory, the password used but never shown.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ledger/LedgerLocation.h"

namespace {

using ledger::TLedgerLocation;
using EKind = TLedgerLocation::EKind;

// The test changes XDG_DATA_HOME for the whole process, so it puts the variable back before any
// EXPECT runs. If the variable was unset at the start, the unsetenv below already leaves it as it
// was found.
TEST(LedgerLocation, TheDefaultIsUnderTheDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied into a string because the setenv call that follows can invalidate the
  // pointer that getenv returned.
  const std::string restore = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  const std::string withVariable = ledger::DefaultLedgerPath();
  unsetenv("XDG_DATA_HOME");
  const std::string withoutVariable = ledger::DefaultLedgerPath();
  if (saved) setenv("XDG_DATA_HOME", restore.c_str(), 1);
  // With the variable set, the default is that directory plus velmora/ledger.sqlite. Without it,
  // the default falls back to HOME plus .local/share.
  EXPECT_EQ(withVariable, "/srv/data/velmora/ledger.sqlite");
  EXPECT_EQ(withoutVariable, std::string(std::getenv("HOME")) + "/.local/share/velmora/ledger.sqlite");

  std::string problem;
  // An empty argument stands for the default ledger. It must come back as a SQLite location with
  // IsDefault set.
  const auto location = ledger::ParseLedgerLocation("", problem);
  ASSERT_TRUE(location);
  EXPECT_TRUE(location->IsDefault);
  EXPECT_EQ(location->Kind, EKind::SQLite);
}

TEST(LedgerLocation, ArgumentsAreReadAsLibpqReadsThem) {
  struct TCase {
    std::string Argument;
    EKind Kind;
    std::string Path, Host;
    int Port;
    std::string User, Password, Database, Shown;
  };
  // The query-string row shows the order kept in Shown: host and port stay, password=x is dropped,
  // and user=bob stays. The bracketed IPv6 host loses its brackets in Host.
  const TCase cases[] = {
      {"ledger.sqlite", EKind::SQLite, "ledger.sqlite", "", -1, "", "", "", "ledger.sqlite"},
      {"/var/lib/shop/ledger.db", EKind::SQLite, "/var/lib/shop/ledger.db", "", -1, "", "", "", "/var/lib/shop/ledger.db"},
      {"postgresql://db.example/velmora", EKind::PostgreSQL, "", "db.example", -1, "", "", "velmora",
       "postgresql://db.example/velmora"},
      {"postgres://ann@db.example:6543/shop", EKind::PostgreSQL, "", "db.example", 6543, "ann", "", "shop",
       "postgres://ann@db.example:6543/shop"},
      {"postgresql://ann:p%40ss@db/shop", EKind::PostgreSQL, "", "db", -1, "ann", "p@ss", "shop",
       "postgresql://ann@db/shop"},
      {"postgresql://%2Ftmp%2Fpg/velmora", EKind::PostgreSQL, "", "/tmp/pg", -1, "", "", "velmora",
       "postgresql://%2Ftmp%2Fpg/velmora"},
      {"postgresql:///velmora?host=/tmp/pg&port=5433&password=x&user=bob", EKind::PostgreSQL, "", "/tmp/pg", 5433,
       "bob", "x", "velmora", "postgresql:///velmora?host=/tmp/pg&port=5433&user=bob"},
      {"postgresql://[::1]:5432/velmora", EKind::PostgreSQL, "", "::1", 5432, "", "", "velmora",
       "postgresql://[::1]:5432/velmora"},
  };
  for (const TCase& c : cases) {
    // SCOPED_TRACE tags every failure in this pass with the argument that caused it.
    SCOPED_TRACE(c.Argument);
    std::string problem;
    const auto location = ledger::ParseLedgerLocation(c.Argument, problem);
    // ASSERT ends the whole test at the first argument that does not parse, and prints the
    // parser's problem text.
    ASSERT_TRUE(location) << problem;
    EXPECT_EQ(location->Kind, c.Kind);
    EXPECT_EQ(location->Path, c.Path);
    EXPECT_EQ(location->Host, c.Host);
    EXPECT_EQ(location->Port, c.Port);
    EXPECT_EQ(location->User, c.User);
    EXPECT_EQ(location->Password, c.Password);
    EXPECT_EQ(location->Database, c.Database);
    EXPECT_EQ(location->Shown, c.Shown);
    // None of these arguments is empty, so none may be marked as the default.
    EXPECT_FALSE(location->IsDefault);
  }
}

// Each refusal message begins with "ledger" and the argument as shown. In the second case, the
// password in the argument does not appear in that message.
TEST(LedgerLocation, WhatCannotBeALedgerIsRefusedWithoutThePassword) {
  struct TCase {
    std::string Argument, Said;
  };
  const TCase cases[] = {
      {"mysql://db/velmora", "ledger mysql://db/velmora: only postgresql:// URLs and SQLite files can be ledgers"},
      {"postgresql://ann:secret@db", "ledger postgresql://ann@db: no database named (postgresql://host/dbname)"},
      {"postgresql://db:http/velmora", "ledger postgresql://db:http/velmora: port http is no port"},
      {"postgresql://db/velmora?options=-c%20x%3Dy", "ledger postgresql://db/velmora?options=-c%20x%3Dy: the parameter options cannot be passed on"},
  };
  for (const TCase& c : cases) {
    std::string problem;
    // A refused argument yields an empty optional, and the reason is written into problem.
    EXPECT_FALSE(ledger::ParseLedgerLocation(c.Argument, problem));
    EXPECT_EQ(problem, c.Said);
  }
}

}  // namespace
