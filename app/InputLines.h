#pragma once
// Lines of the user's input (a terminal, a pipe, a file) read on the event loop, so that a signal
// is answered while the program waits for the next one.
#include <QObject>
#include <optional>
#include <string>

class QEventLoop;

class TInputLines : public QObject {
  Q_OBJECT

 public:
  // Reads Fd, which stays open and blocking as the caller left it.
  explicit TInputLines(int Fd);

  bool IsTerminal() const { return Terminal; }
  // The next line, without its end; nothing at the end of the input or once Cancel was called. The
  // event loop runs while it waits. On a terminal, what was typed before the call is dropped:
  // an Enter pressed during the last chip does not start the next.
  std::optional<std::string> Next();
  // From the event loop's thread: Next returns nothing, now and from then on.
  void Cancel();

 private:
  // Takes what Fd has; false at its end.
  bool ReadSome();
  std::optional<std::string> TakeLine();

  const int Fd;
  const bool Terminal;
  const bool PlainFile;  // a regular file never blocks, and poll cannot wait for one
  std::string Pending;
  bool AtEnd = false;
  bool Cancelled = false;
  QEventLoop* Waiting = nullptr;  // Next's, while it waits
};
