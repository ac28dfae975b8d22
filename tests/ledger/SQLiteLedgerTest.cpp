// What is particular to a SQLite ledger: the default file made with its directory, and a file
// that is missing, read-only or no database failing with one message that says so.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>

#include "ledger/Ledger.h"
#include "tests/ledger/Taker.h"
#include "tests/support/TempDir.h"

namespace {

using ledger::TLedger;

ledger::TLedgerLocation Parse(const std::string& Argument) {
  std::string problem;
  const auto location = ledger::ParseLedgerLocation(Argument, problem);
  EXPECT_TRUE(location) << problem;
  return location.value_or(ledger::TLedgerLocation{});
}

TEST(SQLiteLedger, TheDefaultFileIsMadeWithItsDirectoryOnFirstUse) {
  TTempDir dir("velmora-ledger");
  const std::string data = dir.Path() + "/new/data";
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string restore = saved ? saved : "";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const ledger::TLedgerLocation location = Parse("");
  std::string error;
  // Reading makes nothing: a ledger not yet made holds no runs.
  const auto reader = TLedger::OpenToRead(location, error);
  ASSERT_TRUE(reader) << error;
  EXPECT_TRUE(reader->Runs({})->empty());
  EXPECT_FALSE(std::filesystem::exists(data));
  const auto book = TLedger::Open(location, error);
  saved ? setenv("XDG_DATA_HOME", restore.c_str(), 1) : unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(book) << error;
  EXPECT_EQ(location.Path, data + "/velmora/ledger.sqlite");
  EXPECT_TRUE(std::filesystem::is_regular_file(location.Path));
  EXPECT_EQ(book->Name(), location.Path);
}

// The user the read-only cases run as: file modes bind root only through another user.
struct TReader {
  std::string User;  // empty: this process's own
  uid_t Uid;
  gid_t Gid;
};

TReader Reader() {
  if (geteuid() != 0) return {"", geteuid(), getegid()};
  const passwd* nobody = getpwnam("nobody");
  return {"nobody", nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534};
}

TEST(SQLiteLedger, AFileOrDirectoryThatCannotBeWrittenFailsAtOpenSayingWhy) {
  const TReader reader = Reader();
  struct TCase {
    const char* Name;
    bool FileWritable;
    bool DirectoryWritable;
    std::string Said;
  };
  const TCase cases[] = {
      {"file", false, true, "is read-only: the file cannot be written (Permission denied)"},
      {"directory", true, false, "cannot be written (Permission denied; SQLite keeps its journal there)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir("velmora-ledger");
    const std::string path = dir.Path() + "/ledger.sqlite";
    std::string error;
    ASSERT_TRUE(TLedger::Open(Parse(path), error)) << error;
    // The reader owns what it may write; the rest is another user's, or read-only for itself.
    const uid_t other = reader.User.empty() ? geteuid() : 0;
    ASSERT_EQ(chown(path.c_str(), c.FileWritable ? reader.Uid : other, reader.Gid), 0);
    ASSERT_EQ(chmod(path.c_str(), c.FileWritable ? 0644 : 0444), 0);
    ASSERT_EQ(chown(dir.Path().c_str(), c.DirectoryWritable ? reader.Uid : other, reader.Gid), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), c.DirectoryWritable ? 0755 : 0555), 0);

    const auto start = std::chrono::steady_clock::now();
    TTaker taker({"open", path}, reader.User);
    EXPECT_EQ(taker.Finish(), 1);
    // Refused at once: nothing waits for a lock that is not there.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(taker.Output(), "");
    EXPECT_EQ(taker.Errors().find("ledger " + path + " "), 0u) << taker.Errors();
    EXPECT_NE(taker.Errors().find(c.Said), std::string::npos) << taker.Errors();
    chmod(dir.Path().c_str(), 0700);
  }
}

TEST(SQLiteLedger, AMissingDirectoryOrAFileThatIsNoDatabaseIsNamedWithTheReason) {
  TTempDir dir("velmora-ledger");
  struct TCase {
    std::string Path;
    std::string Said;
  };
  const std::string notDatabase = dir.Path() + "/notes.txt";
  std::ofstream(notDatabase) << "This is a text file, and long enough to be looked at as a database by SQLite.\n"
                             << std::string(200, 'x') << "\n";
  const TCase cases[] = {
      {dir.Path() + "/none/ledger.sqlite", "is missing: there is no directory " + dir.Path() + "/none"},
      {notDatabase, "is not a ledger: file is not a database"},
      {dir.Path(), "cannot be used: it is a directory"},
  };
  for (const TCase& c : cases) {
    std::string error;
    EXPECT_FALSE(TLedger::Open(Parse(c.Path), error));
    EXPECT_EQ(error.rfind("ledger " + c.Path + " " + c.Said, 0), 0u) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/none"));
}

}  // namespace
