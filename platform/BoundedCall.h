#pragma once
// A blocking system call that must not hold its caller past a deadline: it runs on a thread of
// its own, which a signal interrupts when the caller gives up. The kernel's drain of a tty is
// such a call: a USB converter that stopped sending would hold it for ever.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class TBoundedCall {
 public:
  // Call returns 0 or an errno value; it must give up with EINTR when interrupted. The thread
  // starts here and waits for Run.
  explicit TBoundedCall(std::function<int()> Call);
  ~TBoundedCall();
  TBoundedCall(const TBoundedCall&) = delete;
  TBoundedCall& operator=(const TBoundedCall&) = delete;

  // Runs the call once: its result, or ETIMEDOUT once Deadline has passed (the call is then
  // interrupted, and has ended when this returns).
  int Run(std::chrono::steady_clock::time_point Deadline);

  // The signal that interrupts the call. Only this class's threads take it; they block all others.
  static int InterruptSignal();

 private:
  void Loop();
  void InterruptLocked(std::unique_lock<std::mutex>& Lock);

  std::function<int()> Call;
  std::mutex M;
  std::condition_variable Changed;
  bool Requested = false;
  bool Busy = false;
  bool Quit = false;
  int Result = 0;
  std::thread Thread;
};

}  // namespace platform
