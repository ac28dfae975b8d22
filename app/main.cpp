#include <QString>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/SignalShutdown.h"

int main(int argc, char* argv[]) {
  // Before anything else: from here on a signal is the program's to answer, never its end.
  CatchStopSignals();
  // A command needs no display; velmora alone, or with a file, opens the window.
  if (argc == 2 && IsWindowFile(argv[1])) return RunWindow(argc, argv, QString::fromLocal8Bit(argv[1]));
  if (argc > 1) return RunCommandLine(argc, argv);
  return RunWindow(argc, argv, {});
}
