#include <QString>

#include "app/Application.h"
#include "app/CommandLine.h"

int main(int argc, char* argv[]) {
  // A command needs no display; velmora alone, or with a file, opens the window.
  if (argc == 2 && IsWindowFile(argv[1])) return RunWindow(argc, argv, QString::fromLocal8Bit(argv[1]));
  if (argc > 1) return RunCommandLine(argc, argv);
  return RunWindow(argc, argv, {});
}
