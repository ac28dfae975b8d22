// A process told apart from a later one with the same id: its start time while it runs, and
// nothing once it has ended, also while it waits as a zombie to be reaped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/ProcessIdentity.h"

namespace {

TEST(ProcessIdentity, AProcessHasItsStartTimeWhileItRunsAndNoneOnceItEnds) {
  const auto own = platform::ProcessStartTime(getpid());
  ASSERT_TRUE(own);
  EXPECT_EQ(platform::ProcessStartTime(getpid()), own);

  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    pause();
    _exit(0);
  }
  const auto child = platform::ProcessStartTime(running);
  ASSERT_TRUE(child);
  EXPECT_GE(*child, *own);

  kill(running, SIGKILL);
  // Ended but not reaped: a zombie holds nothing any more.
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = !platform::ProcessStartTime(running);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  ASSERT_EQ(waitpid(running, nullptr, 0), running);
  EXPECT_FALSE(platform::ProcessStartTime(running));
  EXPECT_FALSE(platform::ProcessStartTime(0));
}

TEST(ProcessIdentity, TheHostNameIsTheSystemsOwn) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(platform::HostName(), name);
}

}  // namespace
