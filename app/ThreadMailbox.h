#pragma once
// Functions handed from any thread to the thread that made the mailbox, run there in the order they
// came, from that thread's event loop. What passes between a gang's socket threads and the main
// thread goes through one: under a lock of its own, so that ThreadSanitizer sees each hand-over
// (Qt's own cross-thread events go through locks it cannot see).
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

class TThreadMailbox {
 public:
  // On the thread that is to run what is posted; it must run a Qt event loop.
  TThreadMailbox();
  // On that thread too: what has not run yet never does.
  ~TThreadMailbox();
  TThreadMailbox(const TThreadMailbox&) = delete;
  TThreadMailbox& operator=(const TThreadMailbox&) = delete;

  // From any thread.
  void Post(std::function<void()> Fn);

 private:
  void RunPosted();

  int WakeFd = -1;
  QSocketNotifier* Notifier = nullptr;
  std::mutex Lock;
  std::deque<std::function<void()>> Posted;
};
