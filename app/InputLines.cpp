/*
 * Reads lines from a descriptor and hands them out one at a time. ReadSome appends whatever read
 * returns to Pending, TakeLine cuts a line at '\n', and Next loops over both. For a pipe or
 * terminal, Next waits in a nested event loop woken by a QSocketNotifier, which Cancel can quit. A
 * regular file is read straight away.
 */
#include "app/InputLines.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <cerrno>
#include <utility>

namespace {
bool IsPlainFile(int Fd) {
  struct stat st {};
  return fstat(Fd, &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

TInputLines::TInputLines(int Fd) : Fd(Fd), Terminal(isatty(Fd) == 1), PlainFile(IsPlainFile(Fd)) {}

void TInputLines::Cancel() {
  Cancelled = true;
  if (Waiting) Waiting->quit();
}

bool TInputLines::ReadSome() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(Fd, buffer, sizeof buffer);
    if (n > 0) {
      Pending.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    // An interrupted read is retried; a zero read or any other error marks the end of input.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;  // another reader took it: wait again
    AtEnd = true;
    return false;
  }
}

std::optional<std::string> TInputLines::TakeLine() {
  const std::size_t end = Pending.find('\n');
  if (end == std::string::npos) {
    // A last line without its end still counts.
    if (!AtEnd || Pending.empty()) return std::nullopt;
    return std::exchange(Pending, {});
  }
  std::string line = Pending.substr(0, end);
  Pending.erase(0, end + 1);
  // A CRLF ending is dropped with the '\r', so "abc\r\n" gives "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> TInputLines::Next() {
  if (Terminal) {
    Pending.clear();
    tcflush(Fd, TCIFLUSH);
  }
  for (;;) {
    if (Cancelled) return std::nullopt;
    if (std::optional<std::string> line = TakeLine()) return line;
    if (AtEnd) return std::nullopt;
    if (PlainFile) {
      ReadSome();
      continue;
    }
    // Woken by the input or by Cancel from a signal's handler.
    QEventLoop loop;
    QSocketNotifier notifier(Fd, QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, &loop, [this, &loop] {
      ReadSome();
      // The loop quits only once a whole line or the end is in Pending; a partial line keeps it
      // waiting.
      if (AtEnd || Pending.find('\n') != std::string::npos) loop.quit();
    });
    Waiting = &loop;
    loop.exec();
    Waiting = nullptr;
  }
}
