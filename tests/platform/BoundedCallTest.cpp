// A blocking call given up at its deadline: a real blocking read stands in for a tty drain that a
// stopped USB converter would hold for ever, which no pty can be made to do.
#include "platform/BoundedCall.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "emulator/Pty.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

struct TPipe {
  int Fd[2] = {-1, -1};
  TPipe() { EXPECT_EQ(pipe2(Fd, O_CLOEXEC), 0); }
  ~TPipe() {
    for (int fd : Fd) close(fd);
  }
};

// Blocks until the pipe has a byte or a signal interrupts it.
int BlockingRead(int Fd) {
  char c;
  return read(Fd, &c, 1) == 1 ? 0 : errno;
}

TEST(BoundedCall, ACallThatBlocksIsInterruptedAtItsDeadlineAndCanRunAgain) {
  TPipe pipe;
  std::atomic<int> calls{0};
  platform::TBoundedCall call([&] {
    ++calls;
    return BlockingRead(pipe.Fd[0]);
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto started = TClock::now();
    EXPECT_EQ(call.Run(started + 100ms), ETIMEDOUT);
    const auto took = TClock::now() - started;
    EXPECT_GE(took, 100ms);
    // A call left blocked would hold this for ever; 5 s is only reached when broken.
    EXPECT_LT(took, 5s);
  }
  EXPECT_EQ(calls.load(), 3);
  // One that finishes gives its result.
  ASSERT_EQ(write(pipe.Fd[1], "x", 1), 1);
  EXPECT_EQ(call.Run(TClock::now() + 5s), 0);
}

TEST(BoundedCall, DrainsAPtyAtOnce) {
  TPty pty;
  ASSERT_TRUE(pty.Open(true));
  platform::TBoundedCall drain([fd = pty.Slave()] { return tcdrain(fd) == 0 ? 0 : errno; });
  ASSERT_EQ(write(pty.Slave(), "abc", 3), 3);
  EXPECT_EQ(drain.Run(TClock::now() + 5s), 0);
}

}  // namespace
