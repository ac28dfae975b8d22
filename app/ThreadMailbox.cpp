#include "app/ThreadMailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

TThreadMailbox::TThreadMailbox() : WakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (WakeFd < 0) {
    // Without it nothing posted would ever run: every run would hang rather than fail.
    std::perror("velmora: eventfd");
    std::abort();
  }
  Notifier = new QSocketNotifier(WakeFd, QSocketNotifier::Read);
  QObject::connect(Notifier, &QSocketNotifier::activated, [this] { RunPosted(); });
}

TThreadMailbox::~TThreadMailbox() {
  delete Notifier;
  // A Post on another thread may have handed over the function that ended this thread's loop and
  // not yet written its wake-up: the descriptor closes only once that write is done, so that it
  // never reaches another file opened under the same number.
  std::lock_guard lock(Lock);
  close(WakeFd);
}

void TThreadMailbox::Post(std::function<void()> Fn) {
  std::lock_guard lock(Lock);
  Posted.push_back(std::move(Fn));
  (void)eventfd_write(WakeFd, 1);
}

void TThreadMailbox::RunPosted() {
  eventfd_t count;
  (void)eventfd_read(WakeFd, &count);
  // One at a time, the lock not held: what runs may post again, or run a loop of its own in which
  // the next ones are taken.
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(Lock);
      if (Posted.empty()) return;
      next = std::move(Posted.front());
      Posted.pop_front();
    }
    next();
  }
}
