#include "app/SignalShutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <utility>

namespace {

constexpr int Caught[] = {SIGTERM, SIGINT, SIGHUP};

// Lock-free, so that the handler may use them.
std::atomic<int> FirstSignal{0};
std::atomic<bool> TakenOver{false};
// Never closed: a signal may come until the very end of the program.
int SignalPipe[2] = {-1, -1};

void OnSignal(int Signal) {
  // Only async-signal-safe work here.
  if (!TakenOver.load()) _exit(128 + Signal);
  const int savedErrno = errno;  // the interrupted code may be about to read it
  int none = 0;
  FirstSignal.compare_exchange_strong(none, Signal);
  const auto byte = static_cast<char>(Signal);
  [[maybe_unused]] const ssize_t ignored = write(SignalPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

void CatchStopSignals() {
  static const bool installed = [] {
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) SignalPipe[0] = SignalPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t set;
    sigemptyset(&set);
    for (int signal : Caught) {
      sigaction(signal, &action, nullptr);
      sigaddset(&set, signal);
    }
    // One sent before this was held back, or the program would never see it: it comes now.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return true;
  }();
  (void)installed;
}

int StopSignal() { return FirstSignal.load(); }

TSignalShutdown::TSignalShutdown(std::function<void(int Signal)> OnSignalCall, QObject* Parent)
    : QObject(Parent), Handler(std::move(OnSignalCall)) {
  CatchStopSignals();
  TakenOver.store(true);
  // Without the pipe a signal is still noted (StopSignal), only not answered until asked for.
  if (SignalPipe[0] < 0) return;
  Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
  connect(Notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    while (read(SignalPipe[0], buffer, sizeof buffer) > 0) {
    }
    const int signal = StopSignal();
    if (signal == 0 || !Handler) return;
    // Once: a second signal finds the run already ending.
    std::exchange(Handler, nullptr)(signal);
  });
}

TSignalShutdown::~TSignalShutdown() {
  delete Notifier;
  Notifier = nullptr;
}
