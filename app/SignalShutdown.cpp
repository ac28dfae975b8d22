#include "SignalShutdown.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int SignalPipe[2] = {-1, -1};

void OnSignal(int Signal) {
  const auto byte = static_cast<char>(Signal);
  // Only async-signal-safe work here; the window thread does the rest.
  [[maybe_unused]] ssize_t ignored = write(SignalPipe[1], &byte, 1);
}
}  // namespace

TSignalShutdown::TSignalShutdown(std::function<void(int Signal)> OnSignalCall, QObject* Parent)
    : QObject(Parent), Handler(std::move(OnSignalCall)) {
  if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
  connect(Notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    int signal = 0;
    for (ssize_t n; (n = read(SignalPipe[0], buffer, sizeof buffer)) > 0;) signal = buffer[0];
    if (Handler && signal != 0) Handler(signal);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

TSignalShutdown::~TSignalShutdown() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  delete Notifier;
  Notifier = nullptr;
  for (int& fd : SignalPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}
