#include "serial/Thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The hand-over between the worker and the window thread goes through our own mutex and condition
// variable only. Qt sees nothing but an eventfd becoming readable on the window thread's event loop,
// so no Qt state is shared across threads (Qt's own locks are invisible to ThreadSanitizer).
struct TThread::State {
  enum TDelivery { None, Pending, Running, Done, Dropped };

  std::thread Worker;
  std::atomic<bool> StartedFlag{false};
  std::atomic<bool> TerminatedFlag{false};
  std::thread::id WindowThread;  // the thread whose event loop takes the deliveries

  std::mutex M;
  std::condition_variable Cv;
  TDelivery Delivery = None;
  const std::function<void()>* Fn = nullptr;
  bool Dropping = false;
  bool Finished = false;  // Execute has returned

  int WakeFd = -1;
  QSocketNotifier* Notifier = nullptr;

  // Window thread: runs the pending function, if there is one that has not been taken yet.
  void RunPending() {
    std::unique_lock lock(M);
    if (Delivery != Pending) return;
    Delivery = Running;
    const std::function<void()>* fn = Fn;
    lock.unlock();
    struct TDone {
      State* S;
      ~TDone() {
        std::lock_guard lock(S->M);
        S->Delivery = Done;
        S->Cv.notify_all();
      }
    } done{this};
    (*fn)();
  }
};

TThread::TThread() : S(std::make_unique<State>()) {
  // Deliveries go to the thread that made the component when it runs an event loop: the window
  // thread, or a thread of its own with a loop (each socket of a gang).
  if (QCoreApplication::instance() == nullptr || QThread::currentThread()->eventDispatcher() == nullptr) return;
  S->WindowThread = std::this_thread::get_id();
  S->WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (S->WakeFd < 0) return;
  S->Notifier = new QSocketNotifier(S->WakeFd, QSocketNotifier::Read);
  State* state = S.get();
  QObject::connect(S->Notifier, &QSocketNotifier::activated, [state] {
    eventfd_t count;
    (void)eventfd_read(state->WakeFd, &count);
    state->RunPending();
  });
}

TThread::~TThread() {
  Terminate();
  WaitFor();
  if (S->Notifier != nullptr && std::this_thread::get_id() != S->WindowThread) {
    // The notifier belongs to the window thread: cut it loose from this state, and let the
    // window thread delete it and close the descriptor it watches.
    QObject::disconnect(S->Notifier, &QSocketNotifier::activated, nullptr, nullptr);
    const int fd = S->WakeFd;
    QObject::connect(S->Notifier, &QObject::destroyed, [fd] { close(fd); });
    S->Notifier->deleteLater();
  } else {
    delete S->Notifier;
    if (S->WakeFd >= 0) close(S->WakeFd);
  }
}

void TThread::Resume() {
  if (S->StartedFlag.exchange(true)) return;
  S->Worker = std::thread([this] {
    Execute();
    std::lock_guard lock(S->M);
    S->Finished = true;
    S->Cv.notify_all();
  });
}

void TThread::Terminate() { S->TerminatedFlag.store(true); }

bool TThread::Terminated() const { return S->TerminatedFlag.load(); }

bool TThread::Started() const { return S->StartedFlag.load(); }

void TThread::WaitFor() {
  if (!S->StartedFlag.load() || !S->Worker.joinable()) return;
  if (std::this_thread::get_id() == S->WindowThread) {
    // The worker may be waiting for a delivery; the window thread cannot take it from its event
    // loop while it waits here, so it serves it itself.
    std::unique_lock lock(S->M);
    for (;;) {
      S->Cv.wait(lock, [this] { return S->Finished || S->Delivery == State::Pending; });
      if (S->Finished) break;
      lock.unlock();
      S->RunPending();
      lock.lock();
    }
  }
  S->Worker.join();
}

bool TThread::Synchronize(const std::function<void()>& Fn) {
  if (std::this_thread::get_id() == S->WindowThread) {
    Fn();
    return true;
  }
  if (S->Notifier == nullptr) return false;
  std::unique_lock lock(S->M);
  if (S->Dropping) return false;
  S->Fn = &Fn;
  S->Delivery = State::Pending;
  S->Cv.notify_all();  // a window thread inside WaitFor
  (void)eventfd_write(S->WakeFd, 1);
  S->Cv.wait(lock, [this] { return S->Delivery == State::Done || S->Delivery == State::Dropped; });
  bool ran = S->Delivery == State::Done;
  S->Delivery = State::None;
  S->Fn = nullptr;
  return ran;
}

void TThread::DropPendingDelivery() {
  std::lock_guard lock(S->M);
  S->Dropping = true;
  if (S->Delivery == State::Pending) {
    S->Delivery = State::Dropped;
    S->Cv.notify_all();
  }
}

void TThread::AcceptDeliveries() {
  std::lock_guard lock(S->M);
  S->Dropping = false;
}
