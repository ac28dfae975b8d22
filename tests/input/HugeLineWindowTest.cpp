// A HEX file with a line of 100 MiB, chosen in the real window: read in constant memory and
// refused. Kept apart from the other window tests because reading it is slow under ThreadSanitizer.
#include <fcntl.h>
#include <unistd.h>

#include "tests/input/NotHexRun.h"

using HugeLine = NotHexRun;

TEST_F(HugeLine, OneLineOf100MiBIsAFileErrorInConstantMemory) {
  constexpr off_t Size = 100 << 20;
  const std::vector<unsigned> TwoWords = {0x3001, 0x008C};
  const struct {
    const char* Name;
    std::string Before;
    const char* Reason;
  } Cases[] = {
      {"the only line", "", "line 1: too long: a record holds at most 16 data bytes here"},
      {"after two records", RecordLines(TwoWords), "line 2: too long: a record holds at most 16 data bytes here"},
  };
  for (const auto& [Name, Before, Reason] : Cases) {
    SCOPED_TRACE(Name);
    Statuses.clear();
    // Starts like a record, then zero bytes to the end: a sparse file, nothing on the disk.
    const std::string Path = WriteFile("huge.hex", Before + ":10000000");
    const int Fd = open(Path.c_str(), O_WRONLY);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(ftruncate(Fd, Size), 0);
    close(Fd);
    EXPECT_EQ(RunToFileError(Path), Reason);
    unlink(Path.c_str());
  }
}
