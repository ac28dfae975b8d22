#include "platform/BoundedCall.h"

#include <signal.h>

#include <cerrno>

namespace platform {
namespace {

// Interrupting is only ever needed past a deadline; this is how often it is tried again, should
// the signal come just before the call blocked.
constexpr auto InterruptRetry = std::chrono::milliseconds(5);

void Interrupted(int) {}

// Without SA_RESTART, so that the blocked call returns EINTR.
void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(TBoundedCall::InterruptSignal(), &action, nullptr);
  });
}

}  // namespace

int TBoundedCall::InterruptSignal() { return SIGRTMIN + 3; }

TBoundedCall::TBoundedCall(std::function<int()> C) : Call(std::move(C)) {
  InstallHandler();
  // Created with every signal blocked, so that none of the program's reaches this thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  Thread = std::thread([this] { Loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TBoundedCall::~TBoundedCall() {
  {
    std::lock_guard lock(M);
    Quit = true;  // no call is in progress: Run returns only once its call has ended
  }
  Changed.notify_all();
  Thread.join();
}

int TBoundedCall::Run(std::chrono::steady_clock::time_point Deadline) {
  std::unique_lock lock(M);
  Requested = true;
  Busy = true;
  Changed.notify_all();
  if (Changed.wait_until(lock, Deadline, [this] { return !Busy; })) return Result;
  InterruptLocked(lock);
  return ETIMEDOUT;
}

void TBoundedCall::InterruptLocked(std::unique_lock<std::mutex>& Lock) {
  while (Busy) {
    pthread_kill(Thread.native_handle(), InterruptSignal());
    Changed.wait_for(Lock, InterruptRetry, [this] { return !Busy; });
  }
}

void TBoundedCall::Loop() {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, InterruptSignal());
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::unique_lock lock(M);
  for (;;) {
    Changed.wait(lock, [this] { return Requested || Quit; });
    if (Quit) return;
    Requested = false;
    lock.unlock();
    const int result = Call();
    lock.lock();
    Result = result;
    Busy = false;
    Changed.notify_all();
  }
}

}  // namespace platform
